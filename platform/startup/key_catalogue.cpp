// The catalogue of the data-manager keys: every key of every owner's list in config/keys/,
// with its owner and whether this module builds that owner, and the console command that
// checks the running card against it ("keys check": the keys of built owners that do not
// exist; "keys list": the whole catalogue).
//
// The rows are expanded from the owners' own key lists, so a key cannot be declared without
// entering the catalogue. The composition root holds it because only it knows which owners
// the module builds.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/dm_keys.h"
#include "config/keys/ftp_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/pm_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/shutdown_keys.h"
#include "config/keys/snmp_keys.h"
#include "config/keys/syslog_keys.h"
#include "config/keys/tcp_stat_keys.h"
#include "config/keys/tm_keys.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"

namespace {

struct KeyRow {
    uint32_t key;
    const char* name;
};

#define KEY_ROW(name, value) {value, #name},
constexpr KeyRow kCardcfg[] = {CARDCFG_KEYS(KEY_ROW)};
constexpr KeyRow kDm[] = {DM_KEYS(KEY_ROW)};
constexpr KeyRow kFtp[] = {FTP_KEYS(KEY_ROW)};
constexpr KeyRow kIpconfig[] = {IPCONFIG_KEYS(KEY_ROW)};
constexpr KeyRow kTcpStat[] = {TCP_STAT_KEYS(KEY_ROW)};
constexpr KeyRow kIpv6[] = {IPV6_KEYS(KEY_ROW)};
constexpr KeyRow kLanPort[] = {LAN_PORT_KEYS(KEY_ROW)};
constexpr KeyRow kLanDriver[] = {LAN_DRIVER_KEYS(KEY_ROW)};
constexpr KeyRow kPellbox[] = {PELLBOX_KEYS(KEY_ROW)};
constexpr KeyRow kPm[] = {PM_KEYS(KEY_ROW)};
constexpr KeyRow kPrinterlink[] = {PRINTERLINK_KEYS(KEY_ROW)};
constexpr KeyRow kShutdown[] = {SHUTDOWN_KEYS(KEY_ROW)};
constexpr KeyRow kSnmp[] = {SNMP_KEYS(KEY_ROW)};
constexpr KeyRow kSyslog[] = {SYSLOG_KEYS(KEY_ROW)};
constexpr KeyRow kTm[] = {TM_KEYS(KEY_ROW)};
#undef KEY_ROW

struct Owner {
    const char* name;
    bool built;   // the full module builds the owner and so creates its keys
    const KeyRow* rows;
    size_t count;
};

template <size_t N>
constexpr Owner owner(const char* name, bool built, const KeyRow (&rows)[N]) {
    return {name, built, rows, N};
}

const Owner kOwners[] = {
    owner("cardcfg", true, kCardcfg),     owner("dm", true, kDm),
    owner("ftp", false, kFtp),            owner("ipconfig", true, kIpconfig),
    owner("tcpstat", true, kTcpStat),     owner("ipv6", false, kIpv6),
    owner("lanport", true, kLanPort),     owner("landriver", false, kLanDriver),     owner("pellbox", true, kPellbox),
    owner("pm", true, kPm),               owner("printerlink", true, kPrinterlink),
    owner("shutdown", true, kShutdown),   owner("snmp", true, kSnmp),
    owner("syslog", true, kSyslog),       owner("tm", true, kTm),
};

bool exists(uint32_t key) {
    return dmNumObjects(key) >= 0 || errno != S_dm_NO_KEY;
}

// keys check | list
int keysCommand(const char* args) {
    const bool list = strncmp(args, "list", 4) == 0;
    if (!list && strncmp(args, "check", 5) != 0) {
        kkprintf("usage: keys check | list\n");
        return -1;
    }
    unsigned checked = 0, missing = 0;
    for (const Owner& o : kOwners) {
        for (size_t i = 0; i < o.count; ++i) {
            const KeyRow& r = o.rows[i];
            if (list) {
                kkprintf("keys: 0x%08x %s %s%s\n", r.key, r.name, o.name, o.built ? "" : " (not built)");
                continue;
            }
            if (!o.built) continue;
            ++checked;
            errno = 0;
            if (!exists(r.key)) {
                ++missing;
                kkprintf("keys: missing 0x%08x %s (%s)\n", r.key, r.name, o.name);
            }
        }
    }
    if (!list) kkprintf("keys: %u keys of built owners checked, %u missing\n", checked, missing);
    return missing ? -1 : 0;
}

}  // namespace

ZJ_CTOR(registerKeyCatalogue) {
    dbgConsoleAddCommand("keys", "the key catalogue: check, list", keysCommand);
}
