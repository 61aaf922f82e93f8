// The support routines take names the way the operating system does: a text
// ending with a NUL byte that the caller appends.
#pragma once

#include <string>
#include <string_view>

namespace molvanex {

// The path a NUL-terminated name stands for: what comes before the first NUL.
inline std::string_view PathBeforeNul(const std::string& name) {
    return std::string_view(name).substr(0, name.find('\0'));
}

// `name` with the NUL byte appended, as the support routines take it.
inline std::string WithNul(std::string_view name) { return std::string(name) + '\0'; }

}  // namespace molvanex
