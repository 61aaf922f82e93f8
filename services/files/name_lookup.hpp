// File names that match without regard to letter case.
//
// The program's names come from a system where letters a-z were upper-cased
// before use, so "zirvo20.bin" and "ZIRVO20.BIN" name the same file. On a
// case-sensitive file system the last component of a name is therefore looked
// up in its directory: an exact match wins, else a match that differs only in
// letter case, else the upper-case form, which is the name a new file gets.
// Only ASCII letters fold; every other byte must match as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molvanex {

struct ResolvedName {
    // The path to use with the file system: the directory part as given,
    // then the entry found (or the upper-cased last component when none was).
    std::string path;
    // True when an entry of that name exists (a dangling symlink included).
    bool found;
};

// Resolves `name` (relative to the current directory, or absolute). The
// directory part is used as given; the last component is looked up in its
// directory: an exact match first, else a case-insensitive match (of several
// that differ only in case, the first in byte order of the name), else, when
// nothing matches, the last component upper-cased. A last component that is
// empty, "." or ".." is not looked up: the name comes back as given.
//
// A hardware condition met while looking (ENOMEDIUM, EIO, ...) is raised
// through RaiseIfCritical(err, FileOp::Query, call). Any other refusal (a
// directory that is missing or cannot be read) is not an error here: the name
// comes back not found, and the call that then uses the path meets the
// refusal itself. A name holding a NUL byte is never found.
ResolvedName ResolveName(std::string_view name, std::string_view call);

// ASCII case-insensitive equality.
bool NamesMatch(std::string_view a, std::string_view b);

// `*` matches any run of characters (none included), `?` exactly one; letters
// match without regard to case. As on the system the names come from, a
// pattern ending in ".*" also matches a name that has no dot at all, so "*.*"
// matches every name and "ZIRVO.*" matches "ZIRVO".
bool WildcardMatch(std::string_view pattern, std::string_view name);

// True when `name` holds `*` or `?`.
bool HasWildcard(std::string_view name);

// The entry names of directory `dir` ("" for the current directory; a
// trailing slash is fine), "." and ".." left out, in byte order. A hardware
// condition is raised through RaiseIfCritical(err, FileOp::Query, call); any
// other refusal (missing, not a directory, no access) gives nullopt.
std::optional<std::vector<std::string>> ListDirectory(const std::string& dir,
                                                      std::string_view call);

}  // namespace molvanex
