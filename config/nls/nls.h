// The language-string store: numbered UTF-8 texts, English built in, other languages from the
// language partition, each string falling back to English when a pack lacks it.
//
// Every text handed out (nlsGetStrPtr and its non-blocking twin) stays valid for the life of the
// module: a loaded pack is never freed or reused. Every call that writes text takes the size of
// its output and never writes past it; what does not fit is cut at a character boundary.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/keys/nls_keys.h"

extern "C" {

enum {
    NLS_LANG_ENGLISH = 0,
    NLS_LANG_JAPANESE = 14,
    NLS_LANG_CURRENT = -2,          // the printer's current language (key 0x080B003C)
    NLS_LANG_COUNT = 20,            // rows of the master language table
    NLS_FOREIGN_NAME_SLOTS = 27,
};

enum {
    NLS_ENC_UTF8 = 0x80,            // no conversion
    NLS_ENC_OWN = 0x7F,             // the language's own legacy encoding
};

enum {
    NLS_ID_EMPTY = 0,
    NLS_ID_LANG_NAME = 0x4F,        // cNlsStdLangName_FOREIGN_TEXT
    NLS_ID_DIAG_PAGE = 0x3000,      // the default diagnostic page
    NLS_ID_ENGLISH_ONLY_NOTICE = 0x2059,
};

enum {
    NLS_WARN_ENGLISH_ONLY = 0x88,   // status warning raised when the partition is refused
};

// A row of nls_master_languages.
struct NlsMasterLanguage {
    int16_t id;
    const char* name;       // English name
    int encoding;           // default legacy encoding
};

struct NlsLanguageInfo {
    int16_t id;
    char englishName[64];
    char ownName[64];
};

// ---- start-up and support ----
int nlsInit(void);
// limited = 0 verifies the partition and switches to full support when it is sound; anything
// else (or a refused partition) leaves English only. The five package keys are written unless
// noPublish is set. Also called when a new language partition has been written.
int nlsSetLanguageSupport(int limited, int noPublish);
int nlsFullLanguageSupport(void);

// ---- strings ----
const NlsMasterLanguage* nlsCheckLanguageTable(int lang);
// Never null: a text no table holds is the empty string.
const char* nlsGetStrPtr(int id, int lang);
// Never waits for a lookup that holds the main store lock; used on the fatal path.
const char* nlsGetNonblockingStrPtr(int id, int lang);
int nlsGetString(int id, char* out, size_t outSize, int lang, int encoding);
int nlsResolveLegacyEncoding(int lang, int encoding);
// Appends to the text in buffer; returns the new total length.
int nlsAppendString(char* buffer, size_t bufferSize, int id, int lang, int encoding);
int nlsGetLiteralString(const char* text, char* out, size_t outSize);
// "%1" and "%2" are replaced by the texts (a null text drops the placeholder).
int nlsGetMessage(int id, char* out, size_t outSize, int lang, int encoding, const char* text1,
                  const char* text2);
int nlsGetIntMessage(int id, char* out, size_t outSize, int lang, int encoding, int number1,
                     int number2);
int nlsGetCharMessage(int id, char* out, size_t outSize, int lang, int encoding, int stringId1,
                      int stringId2);
int nlsGetByteLength(int id, int lang);
int nlsGetMaxLength(int id);
int nlsGetLanguageInfo(int index, NlsLanguageInfo* out);
int nlsGetLanguageName(int lang, char* out, size_t outSize);

// ---- status and error texts ----
int nlsGetIoCardStatus(int state, int code, char* out, size_t outSize, int lang, int encoding);
int nlsGetErrorStatus(int kind, int code, char* out, size_t outSize, int lang, int encoding);
int nlsConvertErrorCode(int code);
// "  " and the message, padded with blanks or cut to width characters; out holds outSize bytes.
int nlsGetErrorMsg(int code, char* out, size_t outSize, int width, int lang, int encoding);

// ---- the platform layer ----
int nlsMapConvertLanguageId(int platformLanguage);
int nls_arch_brantle_ConvertBrantleLanguageId(int nlsLanguage);
int nlsMapConvertSymbolId(int platformEncoding);
int nls_arch_brantle_ConvertBrantleSymbolSet(int nlsEncoding);
int zkNLSGetUtf8String_brantle(uint32_t id, int language, int country, int destination,
                               int size, char* out);
int zkNLSEncodeString(const char* text, int platformEncoding, int size, char* out);

}  // extern "C"
