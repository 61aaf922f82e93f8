// Where ZIRVO 2.0's program image keeps the fields the run checks and patches.
//
// All four fields are plain ASCII with no terminator, at fixed places counted
// from TemplateBase, a 1-based file position. A position p is byte offset
// p - 1 from the start of the file.
#pragma once

#include <cstdint>
#include <string_view>

namespace molvanex::layout {

inline constexpr std::int32_t kTemplateBase = 43269;

struct Field {
    std::int32_t offset_from_base;
    std::string_view shipped;  // its content in the image as shipped; its length is the width

    // The 1-based position of the field in a file whose fields count from
    // `base` (the run's TemplateBase); every position of a field is this.
    constexpr std::int32_t PositionFrom(std::int32_t base) const { return base + offset_from_base; }
    constexpr std::int32_t position() const { return PositionFrom(kTemplateBase); }
    constexpr std::int64_t byte_offset() const { return position() - 1; }
    constexpr std::size_t width() const { return shipped.size(); }
};

inline constexpr Field kSignatureField{0, "NULLPTR1"};
inline constexpr Field kHighSpeedRateField{36, "0.380"};  // 9600 baud, per minute
inline constexpr Field kLowSpeedRateField{46, "0.213"};   // 1200/2400 baud, per minute
inline constexpr Field kZeroMarkField{200, "00000000"};   // compared only, never written

// The shipped rates are also the defaults for an empty answer.
inline constexpr std::string_view kDefaultLowSpeedRate = kLowSpeedRateField.shipped;
inline constexpr std::string_view kDefaultHighSpeedRate = kHighSpeedRateField.shipped;

static_assert(kSignatureField.byte_offset() == 43268);
static_assert(kHighSpeedRateField.byte_offset() == 43304);
static_assert(kLowSpeedRateField.byte_offset() == 43314);
static_assert(kZeroMarkField.byte_offset() == 43468);

}  // namespace molvanex::layout
