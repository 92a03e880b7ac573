// embedded_languages.h - the library sources of resources/ (pintra_<code>.rc),
// built into arread when it is configured, so the reader knows the
// project's languages without the source tree.
#pragma once

#include <stddef.h>

namespace arread {

struct EmbeddedLanguage {
    const char *pszCode;           // "de"
    const char *pszFile;           // "pintra_de.rc"
    const unsigned char *pbRc;
    size_t cbRc;
};

extern const EmbeddedLanguage g_aEmbeddedLanguages[];
extern const size_t g_cEmbeddedLanguages;

} // namespace arread
