// The real program under the locale a user sets: LC_ALL, LC_CTYPE and LANG
// choose the charset of what it writes and of the keys it reads.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.hpp"

namespace molvanex::e2e {
namespace {

// "1", a pound sign, "2" and Ctrl-C typed into a pipe, the transcript in a
// pipe: the entry as the locale's charset writes it.
TEST(Locale, ChoosesTheCharsetOfTheKeysAndTheTranscript) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::string typed;  // the pound sign in the locale's charset
        std::string shown;
    };
    const Case cases[] = {
        {"the tests' own UTF-8 locale",
         {},
         "1\xC2\xA3"
         "2",
         "1\xC2\xA3"
         "2"},
        {"the C locale",
         {{"LANG", "C"}},
         "1\xA3"
         "2",
         "12"},
        {"LC_ALL in Latin-1 over LANG",
         {{"LC_ALL", "de_DE.ISO-8859-1"}, {"LANG", "C.UTF-8"}},
         "1\xA3"
         "2",
         "1\xA3"
         "2"},
        {"LC_CTYPE in code page 437",
         {{"LC_CTYPE", "en_US.IBM437"}},
         "1\x9C"
         "2",
         "1\x9C"
         "2"},
        {"an empty LC_ALL, LC_CTYPE C",
         {{"LC_ALL", ""}, {"LC_CTYPE", "C"}, {"LANG", "C.UTF-8"}},
         "1\xC2\xA3"
         "2",
         "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        testing::PipedRun run = Piped(folder, c.typed + "\x03");
        run.env = c.env;
        const testing::Outcome out = testing::RunPiped(MOLVANEX_BINARY, run);
        EXPECT_EQ(out.status, 130) << out.err;
        EXPECT_TRUE(out.out.ends_with(std::string(testing::kLowPrompt) + c.shown + "*Break*\n"))
            << out.out;
        folder.ExpectFiles({{"ZIRVO.BIN", folder.image()}});
    }
}

}  // namespace
}  // namespace molvanex::e2e
