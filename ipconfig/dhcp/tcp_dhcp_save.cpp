// What a DHCPv4 lease delivers, stored through a DHCP configuration session, and the
// product's vendor keywords (TAG_CONFIG_FILE .. TAG_SLP_CLIENT_MODE, also inside TAG_VENDOR).
#include <cctype>
#include <cstring>
#include <strings.h>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/attr_keys.h"
#include "config/keys/dhcp4_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/slp_keys.h"
#include "config/keys/tcp_stat_keys.h"
#include "config/keys/syslog_keys.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/dhcp/tcp_dhcp.h"
#include "ipconfig/tcp_mgr_private.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/sockets/sockets.h"

namespace {

constexpr uint32_t kWarnMalformed = 0x52, kWarnHostName = 0x5d;
constexpr int kSuffixListBytes = 256;
// How long the search list waits for another writer's session to end (in tenths of a second):
// it runs on the client's state task, whose renewals must not wait on a user's session.
constexpr int kSessionWaitTenths = 300;

DhcpVendorBlock g_block;

std::string dotted(uint32_t a) {
    char t[18];
    vx::inet_ntoa_b(vx::in_addr{a}, t);
    return t;
}

// A host or domain name from the server, checked before it is stored: a name that is not valid
// is left out, a host name with the host-name warning (raised once the lease is stored, after
// the warnings a stored lease clears), a domain name with a console line.
thread_local bool t_hostRefused = false;
bool serverName(const std::string& name, bool host) {
    if (host ? tcpDhcpHostNameValid(name) : tcpDhcpDomainNameValid(name)) return true;
    if (host) t_hostRefused = true;
    else kkprintf("dhcpc: the domain name of the reply is not a valid name and was not stored\n");
    return false;
}

// Stages a value; a refused one (a configurator of higher precedence holds it) is left.
void stage(tmSession_t s, uint32_t key, const void* value, uint32_t length, uint32_t index = 0) {
    tmSetValue(s, key, const_cast<void*>(value), length, index, 0);
}
void stageWord(tmSession_t s, uint32_t key, uint32_t v) { stage(s, key, &v, 4); }
void stageText(tmSession_t s, uint32_t key, const std::string& text, size_t most) {
    const std::string t = text.substr(0, most);
    stage(s, key, t.c_str(), uint32_t(t.size() + 1));
}

// The reply's domain search list into the stored suffix list, in a session of its own once no
// other writer has one open; a list that is not well formed is left out whole.
void storeSearchList(const std::vector<uint8_t>& raw) {
    uint8_t list[kSuffixListBytes] = {};
    if (tcpDhcpSearchListStored(raw.data(), raw.size(), list) < 0) {
        kkprintf("dhcpc: the domain search list of the reply is not well formed and was not stored\n");
        return;
    }
    const int tenth = sysClkRateGet() / 10 ? sysClkRateGet() / 10 : 1;
    for (int waited = 0; dmGetUint32D(pellKeyTMSessionStatus, 0, 0) != 0; ++waited) {
        if (waited == kSessionWaitTenths) {
            kkprintf("dhcpc: a configuration session stayed open; the domain search list was not stored\n");
            return;
        }
        taskDelay(tenth);
    }
    uint32_t status = 0;
    TmSessionOwner s(TM_CFG_FLAG | TM_CFG_DHCP | TM_MODE_READ_WRITE, &status);
    if (!s || tmSetValue(s.get(), cKeyTcpDnsSuffixesStored, list, sizeof list, 0, 0) != TM_OK) return;
    if (s.commit(&status) != TM_OK)
        kkprintf("dhcpc: the domain search list was refused (0x%x)\n", unsigned(status));
}

}  // namespace

DhcpVendorBlock& tcpDhcpVendorBlock(void) { return g_block; }

bool tcpDhcpHostNameValid(const std::string& name) {
    return name.find('\0') == std::string::npos && tcpValidateHostName(name.c_str()) == 1;
}
bool tcpDhcpDomainNameValid(const std::string& name) {
    return name.find('\0') == std::string::npos && tcpMgrValidateDomainName(name.c_str()) == 1;
}

int validateUserClassData(const char* text) {
    return text && std::strstr(text, "Mfg") && std::strstr(text, "Typ") && std::strstr(text, "Mod") &&
                   std::strstr(text, "Ser") && !std::strstr(text, "Unknown")
               ? 1
               : 0;
}

int tcpDhcpHostNameHeld(void) {
    // Held when a configurator a DHCP session may not override has set it.
    TmSessionOwner s(TM_CFG_DHCP | TM_MODE_READ_ONLY);
    if (!s) return 0;
    char name[34] = {};
    tmSessionObject_t object{};
    tmFillSessObjString(&object, pellKeyTcpConfigSysName, name, sizeof name, 0, 0);
    return dataObjAttrLibCheck(s.get(), &object) == 1 ? 1 : 0;
}

int tcpDhcpParseVendor(const uint8_t* options, int length, DhcpVendorBlock& b) {
    const int ports = tcpGetPorts();
    for (int at = 0; at < length;) {
        const uint8_t tag = options[at];
        if (tag == dhcp4::TAG_PAD) {
            ++at;
            continue;
        }
        if (tag == dhcp4::TAG_END) break;
        // A length-0 option is legal (rapid commit); only one that runs past the area is
        // malformed.
        if (at + 2 > length || at + 2 + options[at + 1] > length) {
            const uint32_t len = at + 1 < length ? options[at + 1] : 0;
            statusWarn(cKeyStatusWarningsIPv4, kWarnMalformed, 0);
            dmSetUint32(cKeyTcpVendorBadLength, len, 0);
            dmSetUint32(cKeyTcpVendorBadLength2, len, 0);
            return -1;
        }
        const int len = options[at + 1];
        const uint8_t* v = options + at + 2;
        at += 2 + len;
        if (len == 0) continue;
        switch (tag) {
        case dhcp4::TAG_VENDOR:
            if (tcpDhcpParseVendor(v, len, b) != 0) return -1;
            break;
        case dhcp4::TAG_SERVER_ID:
            if (len == 4) std::memcpy(&b.serverId, v, 4);
            break;
        case dhcp4::TAG_CLIENT_FQDN:
            if (len >= 3) {
                b.fqdn = true;
                b.fqdnFlags = v[0];
                const std::string name(reinterpret_cast<const char*>(v + 3), size_t(len - 3));
                const size_t dot = name.find('.');
                b.fqdnHost = name.substr(0, dot);
                b.fqdnDomain = dot == std::string::npos ? std::string() : name.substr(dot + 1);
                const uint32_t f = v[0];
                const int to = f == 0 || f == 8 ? 0 : (f == 1 || f == 3) ? 1 : (f == 5 || f == 7) ? 5 : -1;
                if (to >= 0) dmSetUint32(cKeyDhcpFqdnFlags, uint32_t(to), 0);
            }
            break;
        case dhcp4::TAG_SEARCH_LIST:
            // A list longer than one option comes in several, which join in their order.
            b.searchList.insert(b.searchList.end(), v, v + len);
            break;
        case dhcp4::TAG_CONFIG_FILE:
            if (!b.configFile[0] && len <= 64) std::memcpy(b.configFile, v, size_t(len));
            break;
        case dhcp4::TAG_IDLE_TIMEOUT:
            if (len == 1) b.idleTimeout = v[0];
            else if (len == 2) b.idleTimeout = uint32_t(v[0] << 8 | v[1]);
            break;
        case dhcp4::TAG_BUFFER_PACKING:
            if (len == 1) b.bufferPacking = v[0];
            break;
        case dhcp4::TAG_WRITE_MODE:
            if (len == 1) b.writeMode = v[0];
            break;
        case dhcp4::TAG_GATEWAY_DISABLE:
            if (len == 1) b.gwDisable = v[0] == 1 ? 1 : 0;
            break;
        case dhcp4::TAG_INTERLOCK:
            if (len == 1 && (v[0] >> 4) >= 1 && (v[0] >> 4) <= ports) b.interlock[(v[0] >> 4) - 1] = v[0] & 0x0f;
            break;
        case dhcp4::TAG_TFTP_SERVER:
            if (len == 4) std::memcpy(&b.tftpServer, v, 4);
            break;
        case dhcp4::TAG_BOOTP_RARP:
            if (len <= 10) {
                const std::string word(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), size_t(len)));
                if (strcasecmp(word.c_str(), "DHCP") == 0 || strcasecmp(word.c_str(), "DHCP-ONLY") == 0) b.bootpRarp = 0;
                else if (strcasecmp(word.c_str(), "default") == 0) b.bootpRarp = 1;
            }
            break;
        case dhcp4::TAG_VENDOR_152:
            if (len == 1) b.option152 = v[0];
            break;
        case dhcp4::TAG_NO_HOST_NAME:
            if (len == 1) {
                const uint32_t now = v[0] == 1 ? 1 : 0;
                const uint32_t before = dmGetUint32D(cKeyDhcpNoHostOption, 0, 0);
                dmSetUint32(cKeyDhcpNoHostOption, now, 0);
                if (now != before) return -1;
            }
            break;
        case dhcp4::TAG_SLP_CLIENT_MODE:
            if (len == 1) dmSetUint32(pellKeySlpClietMode, v[0] == 1 ? 1 : 0, 0);
            break;
        default:
            break;
        }
    }
    return 0;
}

extern "C" int tcpAutoConfigParseZJOptions(const uint8_t* options, int length, void*) {
    g_block = DhcpVendorBlock{};
    if (!options || length <= 0) return 0;
    return tcpDhcpParseVendor(options, length, g_block);
}

int tcpAutoConfigSaveZJOptions(tmSession_t s, const DhcpVendorBlock& b, const dhcp4::Param& lease) {
    if (b.idleTimeout != 0xffff) stageWord(s, cKeyTcpIdleTimeout, b.idleTimeout);
    if (b.bufferPacking != 0xffff) stageWord(s, cKeyTcpBufferPacking, b.bufferPacking);
    if (b.writeMode != 0xffff) stageWord(s, cKeyTcpWriteMode, b.writeMode);
    if (b.gwDisable != 0xffff) stageWord(s, cKeyTcpGwDisable, b.gwDisable);
    if (b.bootpRarp != 0xffff) {
        stageWord(s, cKeyTcpRarpEnable, b.bootpRarp);
        stageWord(s, cKeyTcpBootpEnable, b.bootpRarp);
    }
    const int ports = tcpGetPorts();
    for (int p = 0; p < ports && p < 3; ++p)
        if (b.interlock[p] != 0xff) stage(s, cKeyDhcpInterlock, &b.interlock[p], 1, uint32_t(p));
    const bool fileNamed = b.configFile[0] || !lease.file.empty();
    if (b.configFile[0]) stageText(s, cKeyTcpTftpFileName, b.configFile, 64);
    if (b.tftpServer) stageWord(s, cKeyTcpTftpServer, b.tftpServer);
    else if (fileNamed && lease.siaddr) stageWord(s, cKeyTcpTftpServer, lease.siaddr);
    if (b.fqdn && !b.fqdnHost.empty() && serverName(b.fqdnHost, true))
        stageText(s, pellKeyTcpConfigSysName, b.fqdnHost, 32);
    if (b.fqdn && !b.fqdnDomain.empty() && serverName(b.fqdnDomain, false))
        stageText(s, cKeyTcpDomainName, b.fqdnDomain, 255);
    return 0;
}

int tcpDhcpSaveParams(const dhcp4::Param* p, bool stateless) {
    if (!p) return -1;
    if (!stateless && (tcpDhcpStopRequested() || dmGetUint32D(cKeyTcpDhcpEnable, 0, 0) != 1)) return -1;
    TmSessionOwner s(TM_CFG_DHCP | TM_MODE_READ_WRITE);
    if (!s) return -1;
    t_hostRefused = false;
    if (!stateless) {
        // The address the card holds already is not set again: setting the current address
        // stops every acquisition, and with it this client in the middle of its exchange.
        // Where the interface does not carry it as a lease yet (a restart, another method
        // before), the session asks for the reconfiguration that applies it.
        uint32_t held = 0;
        dmGetIpAddr(pellKeyTcpConfigIP, &held, 0);
        if (p->yiaddr && p->yiaddr != held) stageWord(s.get(), pellKeyTcpConfigIP, p->yiaddr);
        else if (p->yiaddr && dmGetUint32D(cKeyTcpConfiguredBy, 0, 0) != TCP_METHOD_DHCP)
            stageWord(s.get(), cKeyTcpReconfig, 1);
        if (p->has(dhcp4::TAG_SUBNET_MASK)) stageWord(s.get(), cKeyTcpSubnetMask, p->addressOf(dhcp4::TAG_SUBNET_MASK));
        if (p->firstOf(dhcp4::TAG_ROUTER)) stageWord(s.get(), cKeyTcpGateway, p->firstOf(dhcp4::TAG_ROUTER));
    }
    if (p->firstOf(dhcp4::TAG_DNS_SERVER)) stageWord(s.get(), cKeyTcpPrimaryDns, p->firstOf(dhcp4::TAG_DNS_SERVER));
    if (p->firstOf(dhcp4::TAG_DNS_SERVER, 1))
        stageWord(s.get(), cKeyTcpSecondaryDns, p->firstOf(dhcp4::TAG_DNS_SERVER, 1));
    if (p->firstOf(dhcp4::TAG_LOG_SERVER)) stageWord(s.get(), kKeySyslogServer, p->firstOf(dhcp4::TAG_LOG_SERVER));
    const std::string host = p->textOf(dhcp4::TAG_HOST_NAME).substr(0, 32);
    if (!host.empty() && serverName(host, true)) {
        char now[34] = {};
        tmGetValue(s.get(), pellKeyTcpConfigSysName, now, sizeof now, 0, 0);
        if (host != now) stageText(s.get(), pellKeyTcpConfigSysName, host, 32);
    }
    if (!p->textOf(dhcp4::TAG_DOMAIN_NAME).empty() && serverName(p->textOf(dhcp4::TAG_DOMAIN_NAME), false))
        stageText(s.get(), cKeyTcpDomainName, p->textOf(dhcp4::TAG_DOMAIN_NAME), 255);
    if (p->firstOf(dhcp4::TAG_SMTP_SERVER))
        stageText(s.get(), cKeyDhcpSmtpServer, dotted(p->firstOf(dhcp4::TAG_SMTP_SERVER)), 255);
    if (!stateless) {
        if (!p->file.empty()) stageText(s.get(), cKeyTcpTftpFileName, p->file, 64);
        stageWord(s.get(), cKeyDhcpLeaseTime, p->lease);
        stageWord(s.get(), cKeyDhcpDefaultTtl, uint32_t(p->number.count(dhcp4::TAG_DEFAULT_TTL) ? p->number.at(dhcp4::TAG_DEFAULT_TTL) : 64) & 0xff);
        stageWord(s.get(), cKeyDhcpRenewTime, p->t1);
        stageWord(s.get(), cKeyDhcpRebindTime, p->t2);
    }
    const DhcpVendorBlock& b = g_block;
    tcpAutoConfigSaveZJOptions(s.get(), b, *p);
    uint32_t server = p->serverId();
    if (b.serverId && b.serverId != server) server = b.serverId;
    if (server) stageWord(s.get(), cKeyTcpConfigServer, server);
    if (!stateless && tcpDhcpStopRequested()) return -1;   // aborted with the session
    uint32_t status = 0;
    if (s.commit(&status) != TM_OK) return -1;
    dmSetUint32(kStatDhcpProgress, 1, 0);
    if (!b.searchList.empty()) storeSearchList(b.searchList);
    if (!stateless) {
        if (b.configFile[0] || !p->file.empty()) tcpRunConfigFile();
        for (uint32_t c : {0x5cu, 0x55u, 0x56u, 0x53u, 0x52u, 0x58u, 0x57u, 0x40u})
            statusClear(cKeyStatusWarningsIPv4, c, 0);
    }
    if (t_hostRefused) statusWarn(cKeyStatusWarningsIPv4, kWarnHostName, 0);
    return 0;
}
