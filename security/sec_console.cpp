// Debug-console commands of the security utilities: read certificates and requests, write
// certificates and PKCS#12 files in lines of hexadecimal, and start requests. Key pairs and
// pass phrases are never printed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <openssl/crypto.h>

#include "config/dm/dm.h"
#include "config/keys/security_keys.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "security/sec_keys.h"
#include "security/security.h"

namespace {

using namespace sec;

std::mutex g_lock;
Bytes g_buffer;   // what "sec add" collected

bool holdsKeyPair(uint32_t key) { return key == cKeySslKeys || key == cKeySslNewKeys || key == cKeySslSpareKeys; }

void printHex(const Bytes& b) {
    constexpr size_t kPerLine = 64;
    char line[2 * kPerLine + 1];
    for (size_t at = 0; at < b.size(); at += kPerLine) {
        const size_t n = std::min(kPerLine, b.size() - at);
        for (size_t i = 0; i < n; ++i) std::snprintf(line + 2 * i, 3, "%02x", b[at + i]);
        line[2 * n] = 0;
        kkprintf("sec: %s\n", line);
    }
    kkprintf("sec: %zu bytes\n", b.size());
}

bool addHex(const char* text) {
    for (; text[0] && text[1]; text += 2) {
        char pair[3] = {text[0], text[1], 0};
        char* end = nullptr;
        const long v = std::strtol(pair, &end, 16);
        if (*end) return false;
        g_buffer.push_back(uint8_t(v));
    }
    return *text == 0;
}

void clearBuffer() {
    OPENSSL_cleanse(g_buffer.data(), g_buffer.size());
    g_buffer.clear();
}

// PKCS#12 in the buffer: the key pair and the certificate go to the pending items, then
// request 4 installs them. The result of the file's check is printed.
int import(const char* pass) {
    Bytes keys(g_buffer.size() + SEC_ITEM_BYTES, 0), cert(g_buffer.size() + SEC_ITEM_BYTES, 0);
    std::memcpy(keys.data(), g_buffer.data(), g_buffer.size());
    std::memcpy(cert.data(), g_buffer.data(), g_buffer.size());
    const int k = secUtils_convertKeyPairFromPKCS12(pass, keys.data(), int(g_buffer.size()), SEC_ITEM_BYTES);
    const int c = k > 0 ? secUtils_convertCertFromPKCS12(pass, cert.data(), int(g_buffer.size()), SEC_ITEM_BYTES) : k;
    clearBuffer();
    int rc = k < 0 ? k : c < 0 ? c : 0;
    if (rc == 0) {
        keys.resize(size_t(k));
        cert.resize(size_t(c));
        if (!writeBinary(cKeySslNewKeys, keys)) rc = -1;
        else if (!writeBinary(cKeySslNewCertificate, cert)) rc = -1;
    }
    OPENSSL_cleanse(keys.data(), keys.size());
    kkprintf("sec: import %d\n", rc);
    if (rc != 0) return -1;
    const SecurityRequest r{4, 0};
    if (dmSetStruct(cKeySecurityRequest, &r, sizeof r, 0) < 0) {
        kkprintf("sec: request 4 refused, errno 0x%x\n", unsigned(errno));
        return -1;
    }
    kkprintf("sec: request 4 ok\n");
    return 0;
}

// sec get KEY | clear | add HEX | put KEY | import PASS | request CODE [ARG] | result
int secCommand(const char* args) {
    std::lock_guard<std::mutex> hold(g_lock);
    char verb[12] = {};
    int used = 0;
    if (std::sscanf(args, "%11s %n", verb, &used) < 1) {
        kkprintf("usage: sec get KEY | clear | add HEX | put KEY | import PASS | request CODE [ARG] | result\n");
        return -1;
    }
    const char* rest = args + used;
    if (std::strcmp(verb, "clear") == 0) {
        clearBuffer();
        return 0;
    }
    if (std::strcmp(verb, "add") == 0) {
        if (addHex(rest)) return 0;
        kkprintf("sec: bad hex\n");
        return -1;
    }
    if (std::strcmp(verb, "import") == 0) return import(rest);
    if (std::strcmp(verb, "result") == 0) {
        kkprintf("sec: result %u state %u wait %u type %u\n", u32(cKeySecurityResult, 9), u32(cKeySslCertState, 9),
                 u32(cKeySslWaitForCert, 9), u32(cKeySslCertificateType, 9));
        return 0;
    }
    char* end = nullptr;
    const uint32_t key = uint32_t(std::strtoul(rest, &end, 0));
    if (std::strcmp(verb, "request") == 0) {
        const SecurityRequest r{key, end && *end ? uint32_t(std::strtoul(end, nullptr, 0)) : 0};
        if (dmSetStruct(cKeySecurityRequest, &r, sizeof r, 0) < 0) {
            kkprintf("sec: request %u refused, errno 0x%x\n", r.code, unsigned(errno));
            return -1;
        }
        kkprintf("sec: request %u ok\n", r.code);
        return 0;
    }
    if (end == rest) {
        kkprintf("sec: bad key\n");
        return -1;
    }
    if (holdsKeyPair(key)) {
        kkprintf("sec: 0x%08x holds a key pair; it is not shown or written here\n", key);
        return -1;
    }
    if (std::strcmp(verb, "get") == 0) {
        bool ok = true;
        const Bytes b = readBinary(key, &ok);
        if (!ok) {
            kkprintf("sec: get 0x%08x failed, errno 0x%x\n", key, unsigned(errno));
            return -1;
        }
        printHex(b);
        return 0;
    }
    if (std::strcmp(verb, "put") == 0) {
        const bool ok = writeBinary(key, g_buffer);
        clearBuffer();
        if (!ok) {
            kkprintf("sec: put 0x%08x failed, errno 0x%x\n", key, unsigned(errno));
            return -1;
        }
        kkprintf("sec: put 0x%08x ok\n", key);
        return 0;
    }
    kkprintf("sec: bad command\n");
    return -1;
}

}  // namespace

ZJ_CTOR(registerSecCommands) {
    dbgConsoleAddCommand("sec", "security: get, clear, add, put, import, request, result", secCommand);
}
