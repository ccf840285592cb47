// The platform layer: the platform's language and encoding numbers, and the store's routine
// that the zk layer installs as its text source (brantleNLSInit).
#include <cerrno>
#include <cstring>
#include <string>

#include "config/charset/charset.h"
#include "config/nls/nls_private.h"

namespace {

constexpr int kFirstBadDestination = 17;
constexpr uint32_t kErrBadArgument = 0x90000008;
constexpr uint32_t kErrNullArgument = 0x90000009;
constexpr int kUnknownPlatformLanguage = 20;
constexpr int kUnknownPlatformEncoding = 1;
constexpr int kPlatformOwnEncoding = 10;
constexpr int kFirstBadPlatformEncoding = 15;

struct Pair {
    int platform;
    int nls;
};
const Pair kLanguages[] = {
    {12, 16}, {13, 15}, {15, 18}, {16, 6},  {18, 8},  {20, 0},  {25, 9},  {27, 1},
    {30, 2},  {31, 26}, {33, 22}, {35, 19}, {38, 4},  {39, 14}, {45, 20}, {55, 7},
    {57, 13}, {58, 11}, {61, 17}, {69, 3},  {71, 5},  {76, 21}, {77, 12},
};
const Pair kEncodings[] = {
    {1, 0x7E}, {2, 2}, {5, 5}, {9, 3}, {10, 0x7F}, {11, 0}, {12, 6},
};

void fail(uint32_t code) { errno = int(code); }

}  // namespace

extern "C" {

int nlsMapConvertLanguageId(int platformLanguage) {
    for (const Pair& p : kLanguages)
        if (p.platform == platformLanguage) return p.nls;
    return NLS_LANG_ENGLISH;
}

int nls_arch_brantle_ConvertBrantleLanguageId(int nlsLanguage) {
    for (const Pair& p : kLanguages)
        if (p.nls == nlsLanguage) return p.platform;
    return kUnknownPlatformLanguage;
}

int nlsMapConvertSymbolId(int platformEncoding) {
    for (const Pair& p : kEncodings)
        if (p.platform == platformEncoding) return p.nls;
    return NLS_ENC_ISO_8859_1;
}

int nls_arch_brantle_ConvertBrantleSymbolSet(int nlsEncoding) {
    for (const Pair& p : kEncodings)
        if (p.nls == nlsEncoding) return p.platform;
    return kUnknownPlatformEncoding;
}

int zkNLSGetUtf8String_brantle(uint32_t id, int language, int, int destination, int size,
                               char* out) {
    if (destination >= kFirstBadDestination) return fail(kErrBadArgument), -1;
    if (!out) return fail(kErrNullArgument), -1;
    if (size <= 0) return 0;
    int lang = language == NLS_LANG_CURRENT ? language : nlsMapConvertLanguageId(language);
    return nlsGetString(int(id), out, size_t(size), lang, NLS_ENC_UTF8);
}

int zkNLSEncodeString(const char* text, int platformEncoding, int size, char* out) {
    if (out && size > 0) out[0] = 0;
    if (!out || !text) return fail(kErrNullArgument), -1;
    if (platformEncoding == kPlatformOwnEncoding || platformEncoding >= kFirstBadPlatformEncoding)
        return fail(kErrBadArgument), -1;
    if (size <= 0) return -1;
    // The legacy form is never longer than the UTF-8 text.
    std::string encoded(strlen(text) + 1, '\0');
    int all = 1;
    int n = nlsConvertStringUnicodeUTF8ToLegacy(text, encoded.data(), encoded.size(),
                                                nlsMapConvertSymbolId(platformEncoding), &all);
    size_t keep = std::min(size_t(n), size_t(size) - 1);
    memcpy(out, encoded.data(), keep);
    out[keep] = 0;
    return all && size_t(n) < size_t(size) ? n : -1;
}

}  // extern "C"
