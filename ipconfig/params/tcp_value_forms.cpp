// The keys whose text has a form of its own in the configuration language: words, ranges,
// length limits, the firmware request and the protocol switches kept in one mask.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/netware_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/syslog_keys.h"
#include "config/keys/web_keys.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/params/tcp_params.h"

namespace tcpmgr {

namespace {

constexpr uint32_t kRefreshMax = 99999;
constexpr uint32_t kSyslogPriorityMax = 8;
constexpr uint32_t kTtlSlpMax = 15;
constexpr size_t kWebTextMax = 255;

bool digitsOnly(const std::string& s, uint32_t* value) {
    if (s.empty() || s.size() > 10) return false;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint64_t(c - '0');
    }
    if (n > 0xffffffffu) return false;
    *value = uint32_t(n);
    return true;
}

uint32_t stage(tmSession_t s, uint32_t key, uint32_t value, uint32_t index) {
    return tmSetValue(s, key, &value, 4, index, index != 0);
}

// "server version part file": refused for another product, nothing to do at the running
// version, otherwise "server file" is stored for the TFTP run to fetch.
uint32_t stageUpgrade(tmSession_t s, const char* text, uint32_t index) {
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", text);
    char* words[5] = {};
    int count = 0;
    char* save = nullptr;
    for (char* p = strtok_r(copy, " \t", &save); p && count < 5; p = strtok_r(nullptr, " \t", &save))
        words[count++] = p;
    if (count < 4) return TM_E_INVALID;
    char part[64] = {}, version[64] = {};
    dmGetString(cKeyBrPartNum, part, sizeof part, 0);
    dmGetString(cKeyBrFwRev, version, sizeof version, 0);
    if (std::strcmp(words[2], part) != 0) return TM_E_INVALID;
    if (std::strcmp(words[1], version) == 0) return TM_OK;
    std::string value = std::string(words[0]) + " " + words[3];
    return tmSetValue(s, cKeyTcpTftpUpgrade, value.data(), uint32_t(value.size() + 1), index, index != 0);
}

}  // namespace

bool stageOwnForm(tmSession_t s, uint32_t key, const char* text, const std::string& u, uint32_t index,
                  uint32_t* result) {
    uint32_t n = 0;
    switch (key) {
    case UDR_KEY_INTERFACE_MODE_CONFIGURED: {
        static const struct { const char* word; uint32_t value; } kLink[] = {
            {"100FULL", 3}, {"AUTO", 0}, {"100HALF", 4}, {"10FULL", 1}, {"10HALF", 2}};
        *result = TM_E_INVALID;
        for (const auto& w : kLink)
            if (u.find(w.word) != std::string::npos) {
                *result = stage(s, key, w.value, index);
                break;
            }
        return true;
    }
    case cKeyWebSslState:
        *result = digitsOnly(u, &n) && n != 0 ? stage(s, key, n, index) : TM_E_INVALID;
        return true;
    case cKeyTcpTtlSlp:
        if (u == "-1") *result = stage(s, key, 0xffffffffu, index);
        else *result = digitsOnly(u, &n) && n >= 1 && n <= kTtlSlpMax ? stage(s, key, n, index) : TM_E_INVALID;
        return true;
    case kKeySyslogPriority:
        *result = digitsOnly(u, &n) && n <= kSyslogPriorityMax ? stage(s, key, n, index) : TM_E_INVALID;
        return true;
    case cKeyWebRefreshInterval:
        *result = digitsOnly(u, &n) && n <= kRefreshMax ? stage(s, key, n, index) : TM_E_INVALID;
        return true;
    case cKeyNwCfgOperatingMode:
        *result = TM_E_INVALID;
        return true;
    case cKeyTcpTftpUpgrade:
        *result = stageUpgrade(s, text, index);
        return true;
    case cKeyWebAdminName:
    case cKeyWebAdminPhone:
    case cKeyWebProductSupportUrl:
    case cKeyWebTechSupportUrl:
        if (std::strlen(text) <= kWebTextMax) return false;   // an ordinary string
        *result = TM_E_INVALID;
        return true;
    default: return false;
    }
}

}  // namespace tcpmgr
