// Reading the printer's IEEE-1284 device identifier (key 0x180b001a) field by field.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/dm/dm.h"
#include "printerlink/printerlink.h"

namespace {

constexpr uint32_t kIdBytes = 1024;

// Reads one printer's identifier into a string. The bounded strnlen keeps the length inside the
// buffer, and a failed read leaves out untouched.
bool readId(int index, std::string* out) {
    std::vector<char> b(kIdBytes, 0);
    if (dmGetString(printerlink::key::kDeviceId, b.data(), kIdBytes, uint32_t(index)) < 0) return false;
    out->assign(b.data(), strnlen(b.data(), kIdBytes));
    return true;
}

std::string trimFront(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

}  // namespace

extern "C" {

int deviceIdGet(int index, char* buffer, int size) {
    // A negative size is passed as 0, because the cast alone would make it a huge unsigned length.
    return dmGetString(printerlink::key::kDeviceId, buffer, uint32_t(size < 0 ? 0 : size), uint32_t(index));
}

// Walks the fields between semicolons and takes the first whose name equals name exactly, case
// included. For "MFG:Acme; MDL:X1;" and "MDL", the second token loses its leading space, splits at
// its colon and yields "X1".
int deviceIdGetField(int index, const char* name, char* out, int size) {
    std::string id;
    if (!name || !readId(index, &id)) return -1;
    size_t start = 0;
    while (start <= id.size()) {
        size_t end = id.find(';', start);
        if (end == std::string::npos) end = id.size();
        std::string token = trimFront(id.substr(start, end - start));
        start = end + 1;
        size_t colon = token.find(':');
        if (colon == std::string::npos) continue;
        std::string field = token.substr(0, colon);
        while (!field.empty() && isspace(static_cast<unsigned char>(field.back()))) field.pop_back();
        if (field != name) continue;
        // Without a buffer the call only tests whether the field is present. A long value is cut
        // to fit: size 4 turns "Laser" into "Las".
        if (out && size > 0) {
            std::string value = token.substr(colon + 1);
            size_t n = std::min(value.size(), size_t(size - 1));
            memcpy(out, value.data(), n);
            out[n] = '\0';
        }
        return 0;
    }
    return -1;
}

// The second name is tried only if the first lookup fails; a first field that is present but empty
// counts as found.
int deviceIdGetEitherField(int index, const char* first, const char* second, char* out, int size) {
    if (deviceIdGetField(index, first, out, size) == 0) return 0;
    return deviceIdGetField(index, second, out, size);
}

int deviceIdGetManufacturer(int index, char* out, int size) {
    return deviceIdGetEitherField(index, "MFG", "MANUFACTURER", out, size);
}

int deviceIdGetModel(int index, char* out, int size) {
    return deviceIdGetEitherField(index, "MDL", "MODEL", out, size);
}

// Stops at the first character that is no hex digit and moves *text there: "1A;" gives 26 and
// leaves ";". Without any digit it returns -1 and *text keeps its place.
int deviceIdParseHex(const char** text, uint32_t* out) {
    if (!text || !*text) return -1;
    const char* p = *text;
    uint32_t v = 0;
    int digits = 0;
    while (isxdigit(static_cast<unsigned char>(*p))) {
        char c = char(tolower(static_cast<unsigned char>(*p)));
        // Beyond eight digits only the low 32 bits remain: "123456789" gives 0x23456789.
        v = v * 16 + uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
        ++p;
        ++digits;
    }
    *text = p;
    if (!digits) return -1;
    if (out) *out = v;
    return 0;
}

// Returns 0 for a match, like strcmp. A star is special only at the end of the pattern: "PC*"
// compares two characters, and "*" alone matches every text.
int deviceIdWildcardStrcmp(const char* pattern, const char* text, int length) {
    if (!pattern || !text) return 1;
    size_t tl = length > 0 ? size_t(length) : strlen(text);
    size_t pl = strlen(pattern);
    if (pl && pattern[pl - 1] == '*') return tl >= pl - 1 && strncmp(pattern, text, pl - 1) == 0 ? 0 : 1;
    return tl == pl && strncmp(pattern, text, pl) == 0 ? 0 : 1;
}

// Adds up the callback's answers, or counts tokens without one. Names and values both count:
// "CMD:PCL,PS;" has three tokens.
int deviceIdEnumerateTokens(int index, DeviceIdCallback callback, void* context) {
    std::string id;
    if (!readId(index, &id)) return -1;
    int total = 0;
    size_t start = 0;
    while (start <= id.size()) {
        size_t end = id.find_first_of(":,;", start);
        if (end == std::string::npos) end = id.size();
        std::string token = trimFront(id.substr(start, end - start));
        start = end + 1;
        if (token.empty()) continue;
        total += callback ? callback(index, token.c_str(), context) : 1;
    }
    return total;
}

int deviceIdEnumerateKeys(int index, DeviceIdCallback callback, void* context) {
    std::string id;
    if (!readId(index, &id)) return -1;
    int total = 0;
    size_t start = 0;
    while (start < id.size()) {
        size_t colon = id.find(':', start);
        if (colon == std::string::npos) break;
        std::string name = trimFront(id.substr(start, colon - start));
        if (!name.empty()) total += callback ? callback(index, name.c_str(), context) : 1;
        // Jumping past the next semicolon keeps colons inside a value from being taken for names.
        size_t semi = id.find(';', colon + 1);
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return total;
}

int deviceIdCountToken(int index, const char* text) {
    return deviceIdEnumerateTokens(
        index,
        [](int, const char* token, void* ctx) {
            // The printer's token is the pattern here, so a token "PCL*" counts for the text
            // "PCL5".
            return deviceIdWildcardStrcmp(token, static_cast<const char*>(ctx), 0) == 0 ? 1 : 0;
        },
        const_cast<char*>(text));
}

}  // extern "C"
