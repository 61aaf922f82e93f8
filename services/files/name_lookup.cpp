/*
 * Matches and resolves file names without regard to letter case, folding each byte through
 * UpperCaseByte. GlobMatch is the backtracking matcher under WildcardMatch. ResolveName first
 * looks at the name exactly as given; only when nothing is there does it list the folder, sorted
 * by ListDirectory, and take the first entry equal in any case. Hardware conditions raise through
 * RaiseIfCritical; other failures give a result marked not found.
 */
#include "services/files/name_lookup.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/file_calls.hpp"
#include "services/errors/errors.hpp"
#include "services/files/errno_table.hpp"
#include "services/text/cp437.hpp"

namespace molvanex {

namespace {

// Plain glob matching: '*' any run, '?' one character, letters folded.
bool GlobMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::optional<std::size_t> star;  // pattern index just after the last '*'
    std::size_t star_name = 0;        // where that '*' started to match in name
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // After a mismatch only the last '*' is retried, taking one more name character. For
            // "A*C" against "ABXC", the mismatches at B and X move star_name to 2, then 3, and C
            // then matches.
            star = ++p;
            star_name = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || UpperCaseByte(pattern[p]) == UpperCaseByte(name[n]))) {
            ++p;
            ++n;
        } else if (star) {
            // Let the last '*' swallow one more character and try again.
            p = *star;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool NamesMatch(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperCaseByte(a[i]) != UpperCaseByte(b[i])) return false;
    return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (GlobMatch(pattern, name)) return true;
    constexpr std::string_view kAnyExtension = ".*";
    // A pattern ending ".*" also matches a name without a dot: "REPORT.*" matches "REPORT" by
    // matching the pattern without ".*".
    if (pattern.ends_with(kAnyExtension) && name.find('.') == std::string_view::npos)
        return GlobMatch(pattern.substr(0, pattern.size() - kAnyExtension.size()), name);
    return false;
}

bool HasWildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& dir,
                                                      std::string_view call) {
    file_calls::Result<std::vector<std::string>> listed =
        file_calls::ListFolder(dir.empty() ? std::string(".") : dir);
    if (!listed.ok()) {
        RaiseIfCritical(listed.error, FileOp::Query, call);
        return std::nullopt;
    }
    // Byte order fixes which case variant ResolveName picks and the order in which callers meet
    // matches.
    std::sort(listed.value.begin(), listed.value.end());
    return std::move(listed.value);
}

ResolvedName ResolveName(std::string_view name, std::string_view call) {
    const std::string given(name);
    // A name holding a NUL byte cannot be passed to the file system, so it comes back unchanged as
    // not found.
    if (given.find('\0') != std::string::npos) return {given, false};

    const std::size_t slash = given.rfind('/');
    // dir keeps its slash, so "a/b" gives dir "a/" and base "b", and dir + entry rebuilds a path.
    const std::string dir = slash == std::string::npos ? std::string() : given.substr(0, slash + 1);
    const std::string_view base = std::string_view(given).substr(dir.size());

    const auto looked = file_calls::LookAt(given, file_calls::Links::DoNotFollow);
    if (looked.ok()) return {given, true};
    const int error = looked.error;
    RaiseIfCritical(error, FileOp::Query, call);
    if (base.empty() || base == "." || base == "..") return {given, false};
    // A path component is not a folder, so listing is pointless; the upper-case form is the name a
    // created file gets.
    if (error == ENOTDIR) return {dir + UpperCase(base), false};
    if (error != ENOENT) return {given, false};  // the caller meets the refusal itself

    // Of several entries that differ only in case, the first in byte order.
    if (const auto entries = ListDirectory(dir, call)) {
        for (const std::string& entry : *entries)
            if (NamesMatch(entry, base)) return {dir + entry, true};
    }
    return {dir + UpperCase(base), false};
}

}  // namespace molvanex
