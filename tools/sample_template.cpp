/*
 * Builds a program image from a seeded Mersenne Twister, so the same size and seed always give the
 * same bytes. It then stamps "MZ" and four layout fields, each with its shipped text or a spoilt
 * one chosen by `options.broken`. Because `broken` holds one value, at most one field is spoilt.
 * WriteSampleTemplate writes the image in binary and throws if the stream fails.
 */
#include "tools/sample_template.hpp"

#include <fstream>
#include <random>
#include <stdexcept>

#include "run/template_layout.hpp"

namespace molvanex::sample {

namespace {

// Copying stops at the end of the image, so a field the size cuts short keeps only its leading
// bytes. A field starting past the end writes nothing.
void Put(std::string& image, const layout::Field& field, std::string_view text) {
    const auto offset = static_cast<std::size_t>(field.byte_offset());
    for (std::size_t i = 0; i < text.size() && offset + i < image.size(); ++i)
        image[offset + i] = text[i];
}

}  // namespace

std::string MakeSampleTemplate(const TemplateOptions& options) {
    std::string image(options.size, '\0');
    std::mt19937 random(options.seed);
    // Each 32-bit draw gives only its low byte.
    for (char& byte : image) byte = static_cast<char>(random() & 0xFF);
    // Images shorter than two bytes get no "MZ".
    if (image.size() >= 2) image.replace(0, 2, "MZ");  // looks like a DOS program

    Put(image, layout::kSignatureField,
        options.broken == Broken::Signature       ? "NULLPTR2"
        : options.broken == Broken::SignatureCase ? "nullptr1"
                                                  : layout::kSignatureField.shipped);
    Put(image, layout::kHighSpeedRateField,
        options.broken == Broken::HighSpeedRate ? "0.381" : layout::kHighSpeedRateField.shipped);
    Put(image, layout::kLowSpeedRateField,
        options.broken == Broken::LowSpeedRate ? "0.2l3" : layout::kLowSpeedRateField.shipped);
    Put(image, layout::kZeroMarkField,
        options.broken == Broken::ZeroMark ? "0000O000" : layout::kZeroMarkField.shipped);
    return image;
}

void WriteSampleTemplate(const std::filesystem::path& path, const TemplateOptions& options) {
    const std::string image = MakeSampleTemplate(options);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    out.close();
    // A file that could not be opened also ends here, since the write leaves the stream failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Matching is exact and case-sensitive, and "none" is a valid name.
std::optional<Broken> ParseBroken(std::string_view name) {
    struct Row {
        std::string_view name;
        Broken broken;
    };
    static constexpr Row kRows[] = {
        {"none", Broken::None},
        {"signature", Broken::Signature},
        {"signature-case", Broken::SignatureCase},
        {"high-rate", Broken::HighSpeedRate},
        {"low-rate", Broken::LowSpeedRate},
        {"zero-mark", Broken::ZeroMark},
    };
    for (const Row& row : kRows)
        if (row.name == name) return row.broken;
    return std::nullopt;
}

}  // namespace molvanex::sample
