// Texts built from the store's strings: encodings, messages with placeholders, language names,
// status and error texts. Every output is bounded by its size.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/charset/charset.h"
#include "config/lm/lm.h"
#include "config/nls/nls_private.h"
#include "platform/ezj/ezj.h"

namespace nls {

namespace {

// Turns strings of the language store into bounded text in a caller's buffer. A lookup yields
// UTF-8 text, placeholders are filled in while it is still UTF-8, and encodeText then either
// copies it or converts it to the set that nlsResolveLegacyEncoding picks. The status and error
// functions first map a state or code to a string id and then take the same route. The code keeps
// no state of its own between calls, so results depend on the arguments, the store and the current
// printer language.
constexpr size_t kLiteralMax = 255;
constexpr int kLogModule = 0x63;
constexpr uint32_t kLogCodeLongArgument = lmLogCode(kLogModule, 1, 0x593);
constexpr int kFoldFirst = 0x80;
constexpr int kFoldLast = 0x99;
constexpr int kErrorCodes = 256;
constexpr int kInitializingCode = 0xF0;
constexpr int kEnglishOnlyCode = 0x88;

enum : int {
    kIdReady = 0x2E,
    kIdDisabled = 0x34,
    kIdNotInUse = 0x44,
    kIdInitializing = 0x4A,
    kIdCardReady = 0x4C,
    kIdCardNotReady = 0x4D,
    kIdCardInitializing = 0x4E,
    kIdAuthInProgress = 0x71,
    kIdAuthFailed = 0x72,
    kIdCardReadyEnglishOnly = 0x2057,
};

// Start of the UTF-8 character that holds byte offset n of text.
size_t utf8Boundary(const char* text, size_t n) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    // n now sits on the first byte of a character or at 0. In "Prêt", offset 3 is the second byte
    // of ê, so the result is 2.
    return n;
}

// Replaces "%1" and "%2"; a null text drops its placeholder.
std::string substitute(const char* format, const char* text1, const char* text2) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        // A '%' that ends the format has nothing to select, so it is copied as it stands.
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        ++p;
        if (*p == '1' || *p == '2') {
            const char* t = *p == '1' ? text1 : text2;
            // Inserted text is not scanned again, so a "%2" inside text1 comes out literally.
            if (t) out += t;
        } else {
            // Other pairs are kept whole and both characters are consumed: "%%1" stays "%%1",
            // because the second '%' can't open a placeholder.
            out += '%';
            out += *p;
        }
    }
    return out;
}

int finishMessage(const std::string& utf8, char* out, size_t outSize, int lang, int encoding) {
    return encodeText(utf8.c_str(), out, outSize, nlsResolveLegacyEncoding(lang, encoding));
}

}  // namespace

// Returns the bytes written without the NUL. The text must not be null.
size_t copyUtf8(char* out, size_t outSize, const char* text) {
    if (!out || outSize == 0) return 0;
    size_t n = strlen(text);
    // The NUL needs one byte, so text[outSize - 1] is the first byte that can't be kept. If it
    // lies inside a character, that whole character is dropped.
    if (n >= outSize) n = utf8Boundary(text, outSize - 1);
    memcpy(out, text, n);
    out[n] = 0;
    return n;
}

int encodeText(const char* utf8, char* out, size_t outSize, int encoding) {
    if (!out || outSize == 0) return 0;
    if (encoding == NLS_ENC_UTF8) return int(copyUtf8(out, outSize, utf8));
    return nlsConvertStringUnicodeUTF8ToLegacy(utf8, out, outSize, encoding, nullptr);
}

int resolveLanguage(int lang) {
    // The current language is filled in before narrowing and folding, so it goes through both like
    // a passed id.
    if (lang == NLS_LANG_CURRENT) lang = currentPrinterLanguage();
    lang = int16_t(lang);
    // 0x85 becomes 5. The result can still be an id outside the table (0x99 gives 25), so callers
    // check it with nlsCheckLanguageTable.
    if (lang >= kFoldFirst && lang <= kFoldLast) lang -= kFoldFirst;
    return lang;
}

}  // namespace nls

using namespace nls;

extern "C" {

// UTF-8 and ISO 8859-1 are honoured for any language. Any other request gives the language's own
// set, or English's when the language is unknown: Russian (17) gives 5, language 99 gives 0.
int nlsResolveLegacyEncoding(int lang, int encoding) {
    if (encoding == NLS_ENC_UTF8 || encoding == NLS_ENC_ISO_8859_1) return encoding;
    const NlsMasterLanguage* l = nlsCheckLanguageTable(resolveLanguage(lang));
    return l ? l->encoding : kMasterLanguages[0].encoding;
}

int nlsGetString(int id, char* out, size_t outSize, int lang, int encoding) {
    lang = resolveLanguage(lang);
    // English replaces an unknown language before both the lookup and the encoding choice, so text
    // and character set belong together.
    if (!nlsCheckLanguageTable(lang)) lang = NLS_LANG_ENGLISH;
    return encodeText(nlsGetStrPtr(id, lang), out, outSize, nlsResolveLegacyEncoding(lang, encoding));
}

// Returns the total length in the buffer, not just the part added.
int nlsAppendString(char* buffer, size_t bufferSize, int id, int lang, int encoding) {
    if (!buffer || bufferSize == 0) return 0;
    size_t used = strnlen(buffer, bufferSize);
    // No NUL was found within the buffer, so its last character gives way to one and nothing is
    // appended.
    if (used == bufferSize) {
        used = utf8Boundary(buffer, bufferSize - 1);
        buffer[used] = 0;
        return int(used);
    }
    return int(used) + nlsGetString(id, buffer + used, bufferSize - used, lang, encoding);
}

int nlsGetLiteralString(const char* text, char* out, size_t outSize) {
    if (!text) text = "";
    // The cap is 255 bytes of text plus the NUL, even when the caller's buffer is larger.
    return int(copyUtf8(out, std::min(outSize, kLiteralMax + 1), text));
}

int nlsGetMessage(int id, char* out, size_t outSize, int lang, int encoding, const char* text1,
                  const char* text2) {
    return finishMessage(substitute(nlsGetStrPtr(id, lang), text1, text2), out, outSize, lang,
                         encoding);
}

int nlsGetIntMessage(int id, char* out, size_t outSize, int lang, int encoding, int number1,
                     int number2) {
    // The longest 32-bit value, "-2147483648", takes 12 bytes with its NUL.
    char n1[16], n2[16];
    snprintf(n1, sizeof n1, "%d", number1);
    snprintf(n2, sizeof n2, "%d", number2);
    return nlsGetMessage(id, out, outSize, lang, encoding, n1, n2);
}

int nlsGetCharMessage(int id, char* out, size_t outSize, int lang, int encoding, int stringId1,
                      int stringId2) {
    // A pack's parameter string longer than a message argument is cut, never fatal.
    char arg[2][kMaxCharMessageArg + 1];
    const int ids[2] = {stringId1, stringId2};
    for (int i = 0; i < 2; ++i) {
        const char* s = nlsGetStrPtr(ids[i], lang);
        if (strlen(s) > kMaxCharMessageArg)
            lmcLog(LM_ERROR, kLogCodeLongArgument, __FILE__, __LINE__, kLogModule, 0, 0,
                   "nlsGetCharMessage: string 0x%x of language %d cut to %u bytes", ids[i], lang,
                   unsigned(kMaxCharMessageArg));
        // This copy makes the cut, on a character boundary; the log call above only reports it.
        // Both arguments stay UTF-8 until the finished message is encoded.
        copyUtf8(arg[i], sizeof arg[i], s);
    }
    return nlsGetMessage(id, out, outSize, lang, encoding, arg[0], arg[1]);
}

int nlsGetByteLength(int id, int lang) { return int(strlen(nlsGetStrPtr(id, lang))); }

int nlsGetMaxLength(int id) { return int(strlen(nlsGetStrPtr(id, NLS_LANG_ENGLISH))); }

// The index is a table position, not a language id: index 10 gives Portuguese, whose id is 11. The
// result is the next index, or -1 past the end, so a caller can loop on it.
int nlsGetLanguageInfo(int index, NlsLanguageInfo* out) {
    if (!out || index < 0 || index >= NLS_LANG_COUNT) return -1;
    const NlsMasterLanguage& l = kMasterLanguages[index];
    out->id = l.id;
    copyUtf8(out->englishName, sizeof out->englishName, l.name);
    copyUtf8(out->ownName, sizeof out->ownName,
             l.id >= 0 && l.id < NLS_FOREIGN_NAME_SLOTS ? kForeignNames[l.id] : "");
    return index + 1;
}

int nlsGetLanguageName(int lang, char* out, size_t outSize) {
    NlsLanguageInfo info;
    for (int i = 0; nlsGetLanguageInfo(i, &info) > 0; ++i)
        if (info.id == lang) return int(copyUtf8(out, outSize, info.englishName));
    // An id missing from the table, such as 10, gives an empty string. Folded ids such as 0x81 are
    // not resolved here.
    return int(copyUtf8(out, outSize, ""));
}

int nlsGetIoCardStatus(int state, int code, char* out, size_t outSize, int lang, int encoding) {
    int id = kIdCardNotReady;
    // Initializing outranks the code tests below, so state 2 with code 0 is not reported as ready.
    if (state == 2 || code >= kInitializingCode) id = kIdCardInitializing;
    else if (code == 0) id = kIdCardReady;
    else if (code == kEnglishOnlyCode) id = kIdCardReadyEnglishOnly;
    return nlsGetString(id, out, outSize, lang, encoding);
}

int nlsGetErrorStatus(int kind, int code, char* out, size_t outSize, int lang, int encoding) {
    if (kind == 1 && code != 0 && code < kInitializingCode) {
        char text[8];
        // The number shown is the translated one in hex: code 92 becomes 85 and prints "55".
        snprintf(text, sizeof text, "%02X", unsigned(nlsConvertErrorCode(code)));
        return int(copyUtf8(out, outSize, text));
    }
    int id = kind == 1 ? (code == 0 ? kIdReady : kIdInitializing) : kind == 2 ? kIdNotInUse
                                                                              : kIdDisabled;
    return nlsGetString(id, out, outSize, lang, encoding);
}

int nlsConvertErrorCode(int code) {
    // errorRow keeps only the low eight bits, so without this check 300 would read row 44.
    return code < 0 || code >= kErrorCodes ? 0 : errorRow(code).displayed;
}

int nlsGetErrorMsg(int code, char* out, size_t outSize, int width, int lang, int encoding) {
    if (!out || outSize == 0) return 0;
    out[0] = 0;
    if (code == 0) return 0;
    // A code without a message has id 0, whose text is empty, so the result is blanks up to the
    // width.
    int id = code == 6 ? kIdAuthFailed
             : code == 11 ? kIdAuthInProgress
             : code > 0 && code < kErrorCodes ? errorRow(code).messageId : 0;
    std::string text = std::string("  ") + nlsGetStrPtr(id, lang);
    int enc = nlsResolveLegacyEncoding(lang, encoding);
    // Width counts characters; in a legacy set a character is one byte.
    std::string encoded(text.size() + 1, '\0');
    encodeText(text.c_str(), encoded.data(), encoded.size(), enc);
    // Drops the unused NULs; otherwise the padding would land behind them and be lost in the copy
    // below.
    encoded.resize(strlen(encoded.c_str()));
    // A negative width would turn into a huge size in the casts below.
    if (width < 0) width = 0;
    if (enc == NLS_ENC_UTF8) {
        int chars = nlsUtf8_CharCount(encoded.c_str());
        // The cut needs a byte offset, as characters differ in length.
        if (chars > width) encoded.resize(size_t(nlsUtf8_CharOffset(encoded.c_str(), width)));
        else encoded.append(size_t(width - chars), ' ');
        return int(copyUtf8(out, outSize, encoded.c_str()));
    }
    // One resize cuts or pads, leaving a byte for the NUL: width 20 in a 16-byte buffer gives 15
    // bytes.
    encoded.resize(std::min(size_t(width), outSize - 1), ' ');
    memcpy(out, encoded.data(), encoded.size());
    out[encoded.size()] = 0;
    return int(encoded.size());
}

}  // extern "C"
