// Text forms of keys: 32-bit values in decimal, addresses in dotted form, strings as they are.
#include <cerrno>
#include <charconv>
#include <cstring>

#include "config/dm/dm.h"
#include "config/dm/dm_table.h"

using dm::fail;

namespace {

// Converts between text and key values for callers that hold only a key: the type bits of the key
// choose the text form, and the typed get and set calls reach the table. Reading checks the buffer
// size before it fetches the value, and for numbers and addresses returns the text length
// including the terminator. Writing parses numbers and addresses first, so text that fails to
// parse changes nothing. Both directions accept index 0 only.
constexpr uint32_t kMinNumberBuffer = 11;   // "4294967295" and its terminator
constexpr uint32_t kMinAddressBuffer = 16;  // "255.255.255.255" and its terminator

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Writes the decimal form of n at out; returns the end.
char* putDecimal(char* out, char* end, uint32_t n) {
    // Writes no terminator; callers pass an end one byte short of their buffer to keep room for
    // it.
    return std::to_chars(out, end, n).ptr;
}

// Parses exactly four dotted decimal parts of 0-255; the bytes in network order.
bool parseDotted(const char* text, uint32_t* address) {
    uint8_t bytes[4];
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return false;
        if (!isDigit(*p)) return false;
        unsigned value = 0;
        int digits = 0;
        // Stopping after four digits keeps value at 9999 or less. "0255" is accepted as 255, while
        // "1234" fails the range check and "00001" fails because a fifth digit remains.
        while (isDigit(*p) && digits < 4) {
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
        }
        if (value > 255 || isDigit(*p)) return false;
        bytes[part] = static_cast<uint8_t>(value);
    }
    if (*p != '\0') return false;
    std::memcpy(address, bytes, 4);
    return true;
}

}  // namespace

extern "C" {

int dmGetToString(uint32_t key, char* buffer, uint32_t length, uint32_t index) {
    if (!dm::Dm::get()) return -1;
    if (index != 0 || !buffer) return fail(S_dm_NO_MEMORY);
    switch (key & DM_KEY_TYPE_MASK) {
    case DM_TYPE_UINT32: {
        // The longest value decides, not the actual one: even 7 needs an 11-byte buffer.
        if (length < kMinNumberBuffer) return fail(S_dm_TOO_LONG);
        uint32_t value;
        if (dmGetUint32(key, &value, 0) < 0) return -1;
        char* end = putDecimal(buffer, buffer + length - 1, value);
        *end = '\0';
        return static_cast<int>(end - buffer) + 1;
    }
    case DM_TYPE_IPADDR: {
        if (length < kMinAddressBuffer) return fail(S_dm_TOO_LONG);
        uint32_t value;
        if (dmGetIpAddr(key, &value, 0) < 0) return -1;
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        char* out = buffer;
        char* limit = buffer + length - 1;
        for (int i = 0; i < 4; ++i) {
            // The dot is not checked against limit; the 16-byte minimum covers twelve digits,
            // three dots and the terminator.
            if (i > 0) *out++ = '.';
            out = putDecimal(out, limit, bytes[i]);
        }
        *out = '\0';
        return static_cast<int>(out - buffer) + 1;
    }
    case DM_TYPE_STRING:
        return dmGetString(key, buffer, length, 0);
    case DM_TYPE_STRUCT:
    case DM_TYPE_UNICODE:
        return fail(S_dm_NO_TEXT_FORM);
    default:
        return fail(S_dm_WRONG_TYPE);
    }
}

int dmSetFromString(uint32_t key, const char* text, uint32_t index) {
    if (!dm::Dm::get()) return -1;
    if (index != 0 || !text) return fail(S_dm_NO_MEMORY);
    switch (key & DM_KEY_TYPE_MASK) {
    case DM_TYPE_UINT32: {
        if (!isDigit(text[0])) return fail(S_dm_NO_MEMORY);
        uint32_t value = 0;
        // Leading digits count; a number past 32 bits is refused, not wrapped.
        auto r = std::from_chars(text, text + std::strlen(text), value);
        // "42ms" sets 42, because the place where parsing stopped is not examined; "4294967296"
        // ends here with nothing set.
        if (r.ec != std::errc()) return fail(S_dm_NO_MEMORY);
        return dmSetUint32(key, value, 0);
    }
    case DM_TYPE_IPADDR: {
        uint32_t address;
        if (!parseDotted(text, &address)) return fail(S_dm_NO_MEMORY);
        return dmSetIpAddr(key, address, 0);
    }
    case DM_TYPE_STRING:
        return dmSetString(key, text, 0);
    case DM_TYPE_STRUCT:
    case DM_TYPE_UNICODE:
        return fail(S_dm_NO_TEXT_FORM);
    default:
        return fail(S_dm_WRONG_TYPE);
    }
}

}  // extern "C"
