// The input format of the fuzz targets that type keys: terminal bytes with
// the time they arrive.
//
//   byte 0      the decoder's escape timeout, in units of 4 ms (0 .. 1020 ms;
//               0 tests the decoder's own floor of 1 ms)
//   then        every byte is fed to the decoder as it stands, all at the
//               current time (one read's worth of bytes), except 0xFF:
//   0xFF 0xFF   feeds the byte 0xFF
//   0xFF n      (n < 0xFF) time passes: n * 4 ms (0 .. 1016 ms)
//   0xFF        as the last byte: fed as it stands
//
// Most bytes stand for themselves, so a seed is the bytes a terminal sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace molvanex::fuzz {

using Milliseconds = std::chrono::milliseconds;

inline constexpr std::uint8_t kTimeMarker = 0xFF;

// The escape timeout byte 0 asks for.
inline Milliseconds EscapeTimeout(const std::uint8_t* data, std::size_t size) {
    return Milliseconds{size == 0 ? 0 : data[0] * 4};
}

// Calls on_byte(byte) for every byte fed and on_wait(milliseconds) for every
// time step, in input order.
template <class OnByte, class OnWait>
void ForEachEvent(const std::uint8_t* data, std::size_t size, OnByte on_byte, OnWait on_wait) {
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] != kTimeMarker || i + 1 == size) {
            on_byte(data[i]);
        } else if (data[++i] == kTimeMarker) {
            on_byte(kTimeMarker);
        } else {
            on_wait(Milliseconds{data[i] * 4});
        }
    }
}

}  // namespace molvanex::fuzz
