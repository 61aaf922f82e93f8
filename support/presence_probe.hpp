// Whether a file can be found and opened for reading.
#pragma once

#include <cstdint>
#include <string>

namespace molvanex {

// -1 (true) when `name` (ending with a NUL the caller appends) opens for
// reading, 0 when the open is refused for whatever reason (or the name is a
// folder); stored into `result` and returned. Nothing is read and no file
// changes. A hardware condition (drive not ready and the like), met by the
// open, the look at what opened or its close, is raised as a TrappedError of
// the calling step instead of being answered.
std::int16_t FileIsPresent(const std::string& name, std::int16_t& result);

}  // namespace molvanex
