// The web-services utility library.
#include "webservices/ws_util.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/pellbox_keys.h"
#include "platform/ezj/ezj.h"
#include "services/pellbox/pellbox.h"
#include "services/zk/zk.h"
#include "webservices/webservices.h"

namespace {

uint32_t g_logModule = 0;

int wsUtilModuleTest(void) { return 0; }

const char* escapeOf(unsigned char c) {
    switch (c) {
    case '\t': return "&#x9;";
    case '\n': return "&#xA;";
    case '\r': return "&#xD;";
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

}  // namespace

namespace ws {

std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (const char* e = escapeOf(c)) out += e;
        else out += char(c);
    }
    return out;
}

std::string messageId() {
    char id[64];
    if (wsUtilGetMessageID(id, sizeof id) == 0) return id;
    // Without a station address the last group is random too: a message never goes out
    // without an identifier.
    std::string text = "uuid:";
    for (int g : {8, 4, 4, 4, 12}) {
        char digits[64];
        wsUtilGetRandNumber(digits, g);
        text.append(digits, size_t(g));
        if (g != 12) text += '-';
    }
    return text;
}

}  // namespace ws

extern "C" {

int wsUtilGetMacAddr(char* buffer, int size) {
    if (!buffer || size < 1) return -1;
    UdrMacAddress mac{};
    if (dmGetStruct(UDR_KEY_INTERFACE_DEFAULT_MAC, &mac, sizeof mac, 0) < 0) return -1;
    char text[2 * sizeof mac.bytes + 1] = {};
    const uint32_t n = mac.length < sizeof mac.bytes ? mac.length : sizeof mac.bytes;
    for (uint32_t i = 0; i < n; ++i) std::snprintf(text + 2 * i, 3, "%02X", mac.bytes[i]);
    std::snprintf(buffer, size_t(size), "%s", text);
    return 0;
}

int wsUtilGetRandNumber(char* buffer, int n) {
    if (!buffer || n < 1) return -1;
    std::string text;
    unsigned char bytes[4];
    // Each draw adds at most 8 digits; a number with leading zeros adds fewer.
    for (int draws = 0; int(text.size()) < n && draws < 4 * n + 8; ++draws) {
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            char mac[17];
            if (wsUtilGetMacAddr(mac, sizeof mac) == 0 && mac[0]) {
                while (int(text.size()) < n) text += mac;
                break;
            }
            std::memset(buffer, '0', size_t(n));
            buffer[n] = 0;
            return -1;
        }
        char piece[9];
        std::snprintf(piece, sizeof piece, "%X",
                      unsigned(bytes[0]) << 24 | unsigned(bytes[1]) << 16 | unsigned(bytes[2]) << 8 | bytes[3]);
        text += piece;
    }
    if (int(text.size()) < n) text.append(size_t(n) - text.size(), '0');
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return 0;
}

int wsUtilGetUUID(char* buffer, int size) {
    if (!buffer || size < 37) return -1;
    char mac[17] = {};
    if (wsUtilGetMacAddr(mac, sizeof mac) != 0 || std::strlen(mac) < 12) return -1;
    const int groups[4] = {8, 4, 4, 4};
    std::string id;
    for (int g : groups) {
        char digits[64];
        if (wsUtilGetRandNumber(digits, g) != 0) return -1;
        id.append(digits, size_t(g));
        id += '-';
    }
    id.append(mac, 12);
    std::snprintf(buffer, size_t(size), "%s", id.c_str());
    return 0;
}

int wsUtilGetMessageID(char* buffer, int size) {
    if (!buffer || size < 64) return -1;
    char id[37];
    if (wsUtilGetUUID(id, sizeof id) != 0) return -1;
    std::snprintf(buffer, size_t(size), "uuid:%s", id);
    return 0;
}

int wsUtilStringOut(const char* input, char* output, int limit) {
    if (!output) return 0;
    output[0] = 0;
    if (!input) return 0;
    size_t at = 0;
    for (const char* p = input; *p && int(at) < limit; ++p) {
        const char* e = escapeOf(static_cast<unsigned char>(*p));
        const size_t n = e ? std::strlen(e) : 1;
        std::memcpy(output + at, e ? e : p, n);
        at += n;
    }
    output[at] = 0;
    return 0;
}

int _WS_StripWhitespace(const char* source, char* destination, size_t size) {
    if (!destination || size == 0) return -1;
    size_t at = 0;
    int result = 0;
    for (const char* p = source ? source : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x21 || c > 0x7F) continue;
        if (at + 1 >= size) {
            result = -1;
            break;
        }
        destination[at++] = char(c);
    }
    destination[at] = 0;
    return result;
}

int wsUtilInit(void) {
    zkLogModuleRegister(&g_logModule, "WS-Util Lib", wsUtilModuleTest);
    return 0;
}

int wsUtilActv(void) { return 0; }

int brantle_wsUtilInit(void) { return wsUtilInit(); }
int brantle_wsUtilActv(void) { return wsUtilActv(); }

}  // extern "C"
