// The codeset libc gives the environment's character-type locale.
#pragma once

#include <optional>
#include <string>

namespace molvanex {

// nl_langinfo(CODESET) of the locale LC_ALL, LC_CTYPE and LANG name for the
// character type ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968" for C), read
// through a locale object of its own: the process's locale stays "C".
// nullopt when libc does not have that locale (not installed, say).
std::optional<std::string> LocaleCodeset();

}  // namespace molvanex
