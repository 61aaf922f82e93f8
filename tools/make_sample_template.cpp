// make-sample-template: writes a synthetic ZIRVO20.BIN for the demo and tests.
//
//   make-sample-template [--size BYTES] [--break FIELD] [--seed N] OUTPUT
//
// FIELD is one of signature, signature-case, high-rate, low-rate, zero-mark.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "tools/sample_template.hpp"

namespace {

int Usage() {
    std::fputs(
        "usage: make-sample-template [--size BYTES] [--break FIELD] [--seed N] OUTPUT\n"
        "  FIELD: signature, signature-case, high-rate, low-rate, zero-mark\n",
        stderr);
    return 2;
}

bool ParseNumber(const char* text, unsigned long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace molvanex::sample;
    TemplateOptions options;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        unsigned long long number = 0;
        if ((arg == "--size" || arg == "--seed") && i + 1 < argc) {
            if (!ParseNumber(argv[++i], number)) return Usage();
            if (arg == "--size")
                options.size = number;
            else
                options.seed = static_cast<std::uint32_t>(number);
        } else if (arg == "--break" && i + 1 < argc) {
            const auto broken = ParseBroken(argv[++i]);
            if (!broken) return Usage();
            options.broken = *broken;
        } else if (!arg.starts_with("-") && output == nullptr) {
            output = argv[i];
        } else {
            return Usage();
        }
    }
    if (output == nullptr) return Usage();
    try {
        WriteSampleTemplate(output, options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-sample-template: %s\n", error.what());
        return 1;
    }
    return 0;
}
