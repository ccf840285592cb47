// Language-string helpers: the text routines of the display destinations, message
// substitution and the 8-bit to UTF-8 conversions.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/charset/charset.h"
#include "config/nls/nls.h"
#include "services/zk/zk_private.h"

namespace {

constexpr int kMessageCategory = 102;
constexpr int kMessageDestination = 14;
// The most text bytes a lookup is asked for. Buffers are one byte larger, so that a terminator
// fits behind a full message.
constexpr int kMessageBytes = 256;

// One routine for each destination, null until a handler is set. The entries are atomic so that a
// handler can be replaced while other threads look up text.
std::atomic<zkNLSDispDestRoutine> gNLSDispDestRoutines[ZK_NLS_DESTINATIONS];

// Fetches a message into text (kMessageBytes + 1); false when there is none.
bool fetch(uint32_t messageId, int language, char* text) {
    text[0] = '\0';
    int r = zkNLSGetUtf8String(messageId, language, kMessageCategory, kMessageDestination,
                               kMessageBytes, text);
    // Ends the text even if the routine filled all 256 bytes without a terminator, so the string
    // functions used on it stop in time.
    text[kMessageBytes] = '\0';
    return r >= 0;
}

// The message with "%1" and "%2" replaced, cut at a character boundary to fit size.
int substitute(const char* message, const char* first, const char* second, char* buffer,
               int size) {
    if (!buffer || size <= 0) return 0;
    std::string out;
    // The message is walked once and inserted text is not looked at again, so a "%2" inside first
    // stays as it is. "Tray %1: %2" with "2" and "A4" gives "Tray 2: A4".
    for (const char* p = message; *p; ++p) {
        // Looking at p[1] stays inside the string, because at worst it is the terminator. A "%"
        // followed by anything else is copied like an ordinary character.
        if (p[0] == '%' && (p[1] == '1' || p[1] == '2')) {
            const char* text = p[1] == '1' ? first : second;
            // A null parameter removes its marker from the text instead of leaving "%1" visible.
            if (text) out += text;
            ++p;
        } else {
            out += *p;
        }
    }
    // One byte is kept for the terminator. With size 10 at most nine bytes remain, and if the
    // ninth is the first half of a two-byte character the text is cut to eight.
    if (out.size() > size_t(size - 1))
        out.resize(size_t(nlsUtf8_TruncateAtByteOffset(out.data(), size - 1)));
    memcpy(buffer, out.c_str(), out.size() + 1);
    return int(out.size());
}

}  // namespace

extern "C" {

// A null routine is accepted and switches the destination off, so that lookups fail until a
// handler is set again.
zkStatus_t zkNLSSetDispDestHandlers(int destination, zkNLSDispDestRoutine routine) {
    if (destination == ZK_NLS_ALL_DESTINATIONS) {
        // Each entry is replaced on its own; a lookup running meanwhile may find the new routine
        // for one destination and the old one for another.
        for (auto& r : gNLSDispDestRoutines) r.store(routine);
        return ZK_ST_OK;
    }
    if (destination < 0 || destination >= ZK_NLS_DESTINATIONS) return ZK_ST_FAILURE;
    gNLSDispDestRoutines[destination].store(routine);
    return ZK_ST_OK;
}

// Puts the same routine behind every destination. Until this or another registration has run,
// zkNLSGetUtf8String has nothing to call and returns ZK_ST_FAILURE.
int brantleNLSInit(void) {
    return zkNLSSetDispDestHandlers(ZK_NLS_ALL_DESTINATIONS, zkNLSGetUtf8String_brantle) == ZK_ST_OK
               ? 0
               : -1;
}

int zkNLSGetUtf8String(uint32_t messageId, int language, int category, int destination,
                       int size, char* buffer) {
    if (destination < 0 || destination >= ZK_NLS_DESTINATIONS) return ZK_ST_FAILURE;
    // Loaded once into a local, so the routine tested for null is the one that is called even if a
    // handler is changed in between.
    zkNLSDispDestRoutine routine = gNLSDispDestRoutines[destination].load();
    if (!routine) return ZK_ST_FAILURE;
    return routine(messageId, language, category, destination, size, buffer);
}

int zkNLSGetUtf8StringStruct(const zkUtf8Struct_t* request) {
    if (!request) return ZK_ST_FAILURE;
    return zkNLSGetUtf8String(request->messageId, request->language, request->country,
                              request->destination, request->size, request->buffer);
}

zkStatus_t zkNLSGetLocale(void*) { return ZK_ST_NOT_SUPPORTED; }
zkStatus_t zkNLSGetLocaleInfo(void*) { return ZK_ST_NOT_SUPPORTED; }
zkStatus_t zkNLSGetCountryInfo(void*) { return ZK_ST_NOT_SUPPORTED; }
zkStatus_t zkNLSGetLanguageInfo(void*) { return ZK_ST_NOT_SUPPORTED; }

// The result is 0 for missing or empty buffers, and output is then left untouched.
int zkNLSConvertStringAppleMacRomanToUnicodeUTF8(const char* text, char* output, int size) {
    if (!text || !output || size <= 0) return 0;
    return nlsConvertStringAppleMacRomanToUnicodeUTF8(text, output, size_t(size));
}

int zkNLSConvertStringISO_8859_1ToUnicodeUTF8(const char* text, char* output, int size) {
    if (!text || !output || size <= 0) return 0;
    return nlsConvertStringISO_8859_1ToUnicodeUTF8(text, output, size_t(size));
}

int zkNlsGetMessage(uint32_t messageId, char* buffer, int language, int size, const char* first,
                    const char* second) {
    char message[kMessageBytes + 1];
    // A failed lookup may have left part of a text behind. Clearing it makes the answer an empty,
    // terminated string of length 0.
    if (!fetch(messageId, language, message)) message[0] = '\0';
    return substitute(message, first, second, buffer, size);
}

// The two parameters are themselves messages, looked up in the same language and then put in place
// of "%1" and "%2" in the third.
int zkNlsGetCharMessage(uint32_t firstParameterId, uint32_t secondParameterId,
                        uint32_t messageId, char* buffer, int language, int size) {
    char first[kMessageBytes + 1], second[kMessageBytes + 1];
    fetch(firstParameterId, language, first);
    fetch(secondParameterId, language, second);
    return zkNlsGetMessage(messageId, buffer, language, size, first, second);
}

int zkNlsGetIntMessage(uint32_t messageId, char* buffer, int language, int size, int number) {
    // Sixteen bytes are enough for any int, whose longest form has eleven characters. The null
    // second parameter makes a "%2" vanish.
    char text[16];
    snprintf(text, sizeof text, "%d", number);
    return zkNlsGetMessage(messageId, buffer, language, size, text, nullptr);
}

// Counts bytes, not characters, of the message before substitution and without the terminator, at
// most 256. A buffer for the finished text also needs room for the parameters.
int zkNlsGetByteLength(uint32_t messageId, int language) {
    char message[kMessageBytes + 1];
    return fetch(messageId, language, message) ? int(strlen(message)) : 0;
}

}  // extern "C"
