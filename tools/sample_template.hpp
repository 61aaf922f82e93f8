// A synthetic stand-in for ZIRVO 2.0's program image.
//
// We cannot ship the real image, and the program needs none of it beyond four
// fields at fixed places: this makes a file of arbitrary bytes that carries
// them, for the demo and the tests. Options break one field at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace molvanex::sample {

enum class Broken {
    None,
    Signature,      // "NULLPTR2" where "NULLPTR1" belongs
    SignatureCase,  // "nullptr1": letter case counts
    HighSpeedRate,  // the 9600-baud field does not read "0.380"
    LowSpeedRate,   // the 1200/2400-baud field does not read "0.213"
    ZeroMark,       // the zero mark does not read "00000000"
};

struct TemplateOptions {
    std::size_t size = 48000;  // bytes; a size that ends inside a field cuts it
    Broken broken = Broken::None;
    std::uint32_t seed = 20;  // the arbitrary content is reproducible
};

std::string MakeSampleTemplate(const TemplateOptions& options = {});

// Writes the image; throws std::runtime_error when the file cannot be written.
void WriteSampleTemplate(const std::filesystem::path& path, const TemplateOptions& options = {});

// "signature", "signature-case", "high-rate", "low-rate", "zero-mark", "none".
std::optional<Broken> ParseBroken(std::string_view name);

}  // namespace molvanex::sample
