// Text helpers of the configuration pages: messages, display columns and line encoding.
#include "cfgpage/prui_text.h"

#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/printerlink_keys.h"
#include "config/nls/nls.h"
#include "services/zk/zk.h"

namespace {

constexpr int kNlsCategory = 102;
constexpr int kNlsDestination = 16;
constexpr int kOwnEncoding = 10;
constexpr int kDefaultLanguage = 20;

// Bytes of the character led by b (at least one).
int leadLength(unsigned char b) {
    return b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
}

}  // namespace

extern "C" {

int pruiNlsGetString(uint32_t id, char* buf, int language) {
    if (!buf) return 0;
    buf[0] = 0;
    zkUtf8Struct_t request{id, language, kNlsCategory, kNlsDestination, PRUI_TEXT_MAX, buf};
    int n = zkNLSGetUtf8StringStruct(&request);
    if (n < 0) {
        buf[0] = 0;
        return 0;
    }
    return int(strlen(buf));
}

int pruiNlsGetString2(uint32_t id, char* buf, int language, const char* text1, const char* text2) {
    if (pruiNlsGetString(id, buf, language) == 0) return 0;
    std::string s = buf;
    const char* with[2] = {text1 ? text1 : "", text2 ? text2 : ""};
    for (int i = 0; i < 2; ++i) {
        const std::string mark = i == 0 ? "%1" : "%2";
        size_t at = s.find(mark);
        if (at != std::string::npos) s.replace(at, 2, with[i]);
    }
    if (s.size() > PRUI_TEXT_MAX - 1) s.resize(PRUI_TEXT_MAX - 1);
    memcpy(buf, s.c_str(), s.size() + 1);
    pruiTruncateUtf8String(buf, 0);
    return int(strlen(buf));
}

int pruiPeripheral2PellLanMap(int code) {
    switch (code) {
        case 0x8F: return 13;
        case 0x90: return 12;
        case 0x8E: return 39;
        case 0x94: return 45;
        default: return kDefaultLanguage;
    }
}

int pruiGetUtf8ByteCount(const char* s) { return s ? int(strlen(s)) : 0; }

int pruiGetUtf8CharCount(char* s, int limit) {
    if (!s) return 0;
    int count = 0;
    size_t i = 0;
    while (s[i]) {
        const auto b = static_cast<unsigned char>(s[i]);
        int columns = 0, bytes = 1;
        if (b >= 0x20 && b <= 0x7F) columns = 1;
        else if (b >= 0xC0 && b <= 0xDF) columns = 1, bytes = 2;
        else if (b >= 0xE0 && b <= 0xEF) columns = 1, bytes = 3;
        else if (b >= 0xF0 && b <= 0xF7) columns = 2, bytes = 4;
        if (limit != 0 && count + columns > limit) {
            s[i] = 0;
            return count;
        }
        count += columns;
        // A character cut short by the terminator ends the walk.
        for (int k = 1; k < bytes; ++k)
            if (!s[i + size_t(k)]) {
                bytes = k;
                break;
            }
        i += size_t(bytes);
    }
    return count;
}

int pruiTruncateUtf8String(char* s, int limit) { return pruiGetUtf8CharCount(s, limit); }

int pruiGetunicodeStrWidth(const char* s) {
    if (!s) return 0;
    uint32_t code = 0;
    if (dmGetUint32(printerlink::key::kLanguage, &code, 0) < 0) code = 0;
    int language = nls_arch_brantle_ConvertBrantleLanguageId(int(code));
    if (language == kDefaultLanguage && code != 0) language = pruiPeripheral2PellLanMap(int(code));
    if (language == 45 || language == 12 || language == 13) {
        int width = 0;
        for (size_t i = 0; s[i];) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (b < 0x80) {
                ++width, ++i;
                continue;
            }
            width += 2;
            size_t n = size_t(leadLength(b));
            while (n-- && s[i]) ++i;
        }
        return width;
    }
    std::string copy = s;
    return pruiGetUtf8CharCount(copy.data(), 0);
}

int pruiNlsTransformUtf8String(char* buf, int language, int encoding) {
    if (!buf) return 0;
    if (encoding == kOwnEncoding) {
        int lang = language == NLS_LANG_CURRENT ? NLS_LANG_CURRENT : nlsMapConvertLanguageId(language);
        int resolved = nlsResolveLegacyEncoding(lang, NLS_ENC_OWN);
        if (resolved == NLS_ENC_UTF8) return int(strlen(buf));
        encoding = nls_arch_brantle_ConvertBrantleSymbolSet(resolved);
    }
    char out[PRUI_TEXT_MAX];
    if (zkNLSEncodeString(buf, encoding, PRUI_TEXT_MAX, out) < 0) {
        buf[0] = 0;
        return 0;
    }
    memcpy(buf, out, strlen(out) + 1);
    return int(strlen(buf));
}

}  // extern "C"
