// make-sample-template: writes a synthetic ZIRVO20.BIN for the demo and tests.
//
//   make-sample-template [--size BYTES] [--seed N] [--break FIELD] OUTPUT
//
// FIELD is one of signature, signature-case, high-rate, low-rate, zero-mark.
// The command line follows molvanex's own (run/command_line.hpp): --help and
// --version to standard output; a usage error, with the hint to try --help,
// to standard error and exit status 2. An option's value may follow it or be
// joined to it with '=' ("--size=100").
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "run/command_line.hpp"
#include "tools/sample_template.hpp"

namespace {

using molvanex::kExitUsage;
using molvanex::UsageErrorText;
using molvanex::WriteAll;
using molvanex::WriteOrReport;
using namespace molvanex::sample;

// Prefixes every error line and starts the version line; the help text spells the name out itself.
constexpr std::string_view kName = "make-sample-template";

// The defaults are the ones TemplateOptions holds, so the help cannot drift
// from them.
std::string HelpText() {
    const TemplateOptions defaults;
    return "Usage: make-sample-template [OPTION]... OUTPUT\n"
           "Write a synthetic ZIRVO 2.0 program image to OUTPUT, as a template for\n"
           "molvanex: arbitrary bytes that carry the signature, the two shipped rates and\n"
           "the zero mark at their places.\n"
           "\n"
           "Options:\n"
           "  --size BYTES   the image's size (default " +
           std::to_string(defaults.size) +
           "); a size that ends inside a\n"
           "                 field cuts it\n"
           "  --seed N       the seed of the arbitrary bytes (default " +
           std::to_string(defaults.seed) +
           ")\n"
           "  --break FIELD  spoil one field: signature, signature-case, high-rate,\n"
           "                 low-rate or zero-mark (none: spoil nothing)\n"
           "  -h, --help     display this help and exit\n"
           "  -V, --version  output version information and exit\n"
           "\n"
           "Exit status: 0 written; 1 the file could not be written; 2 bad command line.\n";
}

// Sends the formatted message to standard error and hands back kExitUsage, so `main` can return it
// directly. The result of the write is not checked.
int UsageError(const std::string& message) {
    WriteAll(STDERR_FILENO, UsageErrorText(kName, message));
    return kExitUsage;
}

// The first-character test matters because `strtoull` would otherwise skip leading blanks and
// accept a sign, so "-1" would wrap to a huge value. `errno` is cleared because `strtoull` sets it
// only on overflow, as with "99999999999999999999". The `*end` test rejects trailing text such as
// "12k". An empty string is rejected at once.
std::optional<unsigned long long> ParseNumber(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    TemplateOptions options;
    std::optional<std::string> output;
    bool options_ended = false;
    // Arguments are handled in order, and help and version return as soon as they are seen. So
    // "--help --bogus" prints help, while "--bogus --help" is a usage error. A repeated option
    // keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-", any argument not starting with '-', and everything after "--" is taken as
        // OUTPUT. A second such argument is an error.
        if (options_ended || arg == "-" || !arg.starts_with("-")) {
            if (output) return UsageError("unexpected argument '" + arg + "'");
            output = arg;
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h" || arg == "--help")
            return WriteOrReport(kName, HelpText(), STDOUT_FILENO, STDERR_FILENO);
        if (arg == "-V" || arg == "--version") {
            const std::string version =
                std::string(kName) + " (molvanex) " + std::string(molvanex::Version()) + "\n";
            return WriteOrReport(kName, version, STDOUT_FILENO, STDERR_FILENO);
        }
        // --NAME VALUE or --NAME=VALUE.
        const std::size_t equals = arg.find('=');
        // With no '=', `equals` is npos and `name` is the whole argument. A short cluster such as
        // "-x" fails the test below and is reported by its second character.
        const std::string name = arg.substr(0, equals);
        if (name != "--size" && name != "--seed" && name != "--break")
            return UsageError(arg.starts_with("--")
                                  ? "unrecognized option '" + arg + "'"
                                  : "invalid option -- '" + arg.substr(1, 1) + "'");
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            // The next argument is taken even if it starts with '-'. For example, "--size -3"
            // takes "-3", which ParseNumber then rejects.
            value = argv[++i];
        } else {
            return UsageError("option '" + name + "' requires an argument");
        }
        if (name == "--break") {
            const auto broken = ParseBroken(value);
            if (!broken) return UsageError("invalid field '" + value + "' for '--break'");
            options.broken = *broken;
            continue;
        }
        const auto number = ParseNumber(value);
        if (!number) return UsageError("invalid number '" + value + "' for '" + name + "'");
        // The seed keeps only the low 32 bits, so 4294967297 becomes 1. The size is stored as
        // parsed.
        if (name == "--size")
            options.size = *number;
        else
            options.seed = static_cast<std::uint32_t>(*number);
    }
    // OUTPUT is checked only after every option, so "--help" alone still succeeds.
    if (!output) return UsageError("missing OUTPUT");
    // A failed write becomes exit status 1, with the exception's message on standard error.
    try {
        WriteSampleTemplate(*output, options);
    } catch (const std::exception& error) {
        WriteAll(STDERR_FILENO, std::string(kName) + ": " + error.what() + "\n");
        return 1;
    }
    return 0;
}
