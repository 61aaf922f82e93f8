/*
 * Reads the environment's character-type codeset through a locale object of its own, leaving the
 * process's locale untouched.
 */
#include "platform/posix/locale_codeset.hpp"

#include <langinfo.h>
#include <locale.h>

namespace molvanex {

std::optional<std::string> LocaleCodeset() {
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return std::nullopt;
    std::optional<std::string> codeset;
    // An empty name counts as no codeset, so the result is nullopt.
    if (const char* name = nl_langinfo_l(CODESET, locale); name != nullptr && *name != '\0')
        codeset = name;
    // Freed only after the name is copied, since the string nl_langinfo_l returns belongs to the
    // locale.
    freelocale(locale);
    return codeset;
}

}  // namespace molvanex
