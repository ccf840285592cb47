// BOOTP: the message engine over "/bpf/bootp" (request, retransmission, reply matching and
// decoding) and the configurator that runs one exchange on its own task and stores the reply
// in a BOOTP session.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/acquisition/tcp_acquisition.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/params/tcp_params.h"
#include "netif/bpf/bpf_devices.h"
#include "platform/io/io.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/zk/zk.h"
#include "stack/select/select.h"
#include "config/keys/ipconfig_keys.h"

namespace {

constexpr int kEther = 14, kIp = 20, kUdp = 8, kBootp = 300, kVendorCopy = 312;
constexpr int kOp = 0, kXid = 4, kSecs = 8, kYiaddr = 16, kSiaddr = 20, kChaddr = 28,
              kFile = 108, kVend = 236;
constexpr uint32_t kFirstInterval = 4, kIntervalCeiling = 300;
constexpr uint32_t kExchangeSeconds = 30, kRarpWaitSeconds = 300, kRarpWaitStep = 5;
constexpr uint32_t kWarnRunning = 0xf3, kWarnNoFallback = 0x54, kWarnMalformed = 0x52,
                   kWarnAddressRefused = 0x42;
const uint8_t kCookie[4] = {99, 130, 83, 99};

// What a reply gave; addresses in network order.
struct BootpParams {
    uint32_t client = 0, server = 0, mask = 0, router = 0, dns[2] = {};
    char hostName[33] = {}, domainName[256] = {}, file[129] = {}, smtp[256] = {};
    char configFile[65] = {};
    uint32_t tftpServer = 0;
    int bootpOnly = -1;   // option 151: 0 BOOTP only, 1 not, -1 not given
};

struct Bootp {
    std::mutex run;   // one exchange at a time
    std::atomic<bool> inProgress{false}, stop{false};
    uint8_t mac[6] = {};
    uint32_t xid = 0;
    char ifName[16] = {};
};
Bootp g_b;

uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void copyText(char* out, size_t size, const uint8_t* p, size_t n) {
    n = n < size - 1 ? n : size - 1;
    std::memcpy(out, p, n);
    out[n] = 0;
}

// The product's vendor options inside option 43: the configuration file, its server and the
// BOOTP/RARP switch. A length running past the area is malformed.
bool parseVendor(const uint8_t* v, int n, BootpParams& p) {
    for (int i = 0; i < n;) {
        const uint8_t code = v[i];
        if (code == 0) { ++i; continue; }
        if (code == 255) break;
        if (i + 1 >= n || i + 2 + v[i + 1] > n) {
            const uint32_t length = i + 1 < n ? v[i + 1] : 0;
            dmSetUint32(cKeyTcpVendorBadLength, length, 0);
            dmSetUint32(cKeyTcpVendorBadLength2, length, 0);
            statusWarn(cKeyStatusWarningsIPv4, kWarnMalformed, 0);
            return false;
        }
        const uint8_t len = v[i + 1];
        const uint8_t* d = v + i + 2;
        if (code == 144) copyText(p.configFile, sizeof p.configFile, d, len);
        if (code == 150 && len == 4) p.tftpServer = word(d);
        if (code == 151) {
            char t[11] = {};
            copyText(t, sizeof t, d, len);
            p.bootpOnly = (strcasecmp(t, "BOOTP") == 0 || strcasecmp(t, "BOOTP-ONLY") == 0) ? 0 : 1;
        }
        i += 2 + len;
    }
    return true;
}

// The fixed fields and the options of the vendor area (RFC 1533).
bool decode(const uint8_t* b, int n, BootpParams& p) {
    p = BootpParams{};
    p.client = word(b + kYiaddr);
    p.server = word(b + kSiaddr);
    copyText(p.file, sizeof p.file, b + kFile, strnlen(reinterpret_cast<const char*>(b + kFile), 128));
    if (n < kVend + 4 || std::memcmp(b + kVend, kCookie, 4) != 0) return true;
    const uint8_t* v = b + kVend + 4;
    const int vn = (n < kVend + kVendorCopy ? n : kVend + kVendorCopy) - kVend - 4;
    for (int i = 0; i < vn;) {
        const uint8_t code = v[i];
        if (code == 0) { ++i; continue; }
        if (code == 255) break;
        if (i + 1 >= vn || i + 2 + v[i + 1] > vn) {
            statusWarn(cKeyStatusWarningsIPv4, kWarnMalformed, 0);
            return false;
        }
        const uint8_t len = v[i + 1];
        const uint8_t* d = v + i + 2;
        switch (code) {
        case 1: if (len >= 4) p.mask = word(d); break;
        case 3: if (len >= 4) p.router = word(d); break;
        case 6:
            if (len >= 4) p.dns[0] = word(d);
            if (len >= 8) p.dns[1] = word(d + 4);
            break;
        case 12: copyText(p.hostName, sizeof p.hostName, d, len); break;
        case 15: copyText(p.domainName, sizeof p.domainName, d, len); break;
        case 69: if (len >= 4) std::snprintf(p.smtp, sizeof p.smtp, "%s", tcpmgr::dottedText(word(d)).c_str()); break;
        case 43: if (!parseVendor(d, len, p)) return false; break;
        default: break;
        }
        i += 2 + len;
    }
    return true;
}

uint32_t set(tmSession_t s, uint32_t key, const void* value, uint32_t length) {
    return tmSetValue(s, key, const_cast<void*>(value), length, 0, 0);
}

// tcpBootpSaveParams: false when the session refused the address.
bool save(const BootpParams& p) {
    if (g_b.stop.load()) return false;
    TmSessionOwner s(TM_CFG_BOOTP | TM_MODE_READ_WRITE);
    if (!s) return false;
    if (set(s.get(), pellKeyTcpConfigIP, &p.client, 4) != TM_OK) {
        statusWarnX(cKeyStatusWarningsIPv4, kWarnAddressRefused, 0, tcpmgr::dottedText(p.client).c_str());
        return false;
    }
    if (p.server) set(s.get(), cKeyTcpConfigServer, &p.server, 4);
    if (p.mask) set(s.get(), cKeyTcpSubnetMask, &p.mask, 4);
    if (p.router) set(s.get(), cKeyTcpGateway, &p.router, 4);
    if (p.dns[0]) set(s.get(), cKeyTcpPrimaryDns, &p.dns[0], 4);
    if (p.dns[1]) set(s.get(), cKeyTcpSecondaryDns, &p.dns[1], 4);
    if (p.hostName[0]) set(s.get(), pellKeyTcpConfigSysName, p.hostName, uint32_t(std::strlen(p.hostName) + 1));
    if (p.domainName[0]) set(s.get(), cKeyTcpDomainName, p.domainName, uint32_t(std::strlen(p.domainName) + 1));
    if (p.smtp[0]) set(s.get(), 0x98011035u, p.smtp, uint32_t(std::strlen(p.smtp) + 1));
    const char* file = p.configFile[0] ? p.configFile : p.file;
    if (file[0]) {
        set(s.get(), cKeyTcpTftpFileName, file, uint32_t(std::strlen(file) + 1));
        const uint32_t tftp = p.tftpServer ? p.tftpServer : p.server;
        if (tftp) set(s.get(), cKeyTcpTftpServer, &tftp, 4);
    }
    if (p.bootpOnly >= 0) {
        const uint32_t on = uint32_t(p.bootpOnly);
        set(s.get(), cKeyTcpRarpEnable, &on, 4);
        set(s.get(), cKeyTcpDhcpEnable, &on, 4);
    }
    uint32_t status = 0;
    const bool ok = s.commit(&status) == TM_OK;
    if (ok && file[0] && dmGetUint32D(cKeyTcpBootpRunsFile, 1, 0) == 1) tcpRunConfigFile();
    statusClearRange(cKeyStatusWarningsIPv4, 0x52, 0x54, 0);
    statusClearRange(cKeyStatusWarningsIPv4, 0xf2, 0xf5, 0);
    return ok;
}

int buildRequest(int fd, uint8_t* d, uint16_t secs) {
    const int total = kIp + kUdp + kBootp;
    const int proto = 17;
    const uint32_t src = 0, dst = 0xffffffffu;
    BpfBuildIpHeader h{&proto, &src, &dst, d, &total};
    if (vx::ioctl(fd, int(BPF_BOOTP_BUILD_IP_HEADER), reinterpret_cast<intptr_t>(&h)) != 0) return -1;
    uint8_t* u = d + kIp;
    std::memset(u, 0, kUdp + kBootp);
    u[1] = 68;
    u[3] = 67;
    u[4] = uint8_t((kUdp + kBootp) >> 8);
    u[5] = uint8_t(kUdp + kBootp);
    uint8_t* b = u + kUdp;
    b[kOp] = 1;
    b[1] = 1;   // Ethernet
    b[2] = 6;
    std::memcpy(b + kXid, &g_b.xid, 4);
    b[kSecs] = uint8_t(secs >> 8);
    b[kSecs + 1] = uint8_t(secs);
    std::memcpy(b + kChaddr, g_b.mac, 6);
    std::memcpy(b + kVend, kCookie, 4);
    b[kVend + 4] = 255;
    return total;
}

BootpParams g_reply;
bool g_matched = false;

// processFrame: the first reply to our transaction and station.
void frameSeen(const uint8_t* f, int n) {
    if (g_matched || n < kEther + kIp + kUdp + kVend || f[12] != 0x08 || f[13] != 0x00) return;
    const uint8_t* ip = f + kEther;
    const int ihl = (ip[0] & 0x0f) * 4;
    if (ip[9] != 17 || n < kEther + ihl + kUdp + kVend) return;
    const uint8_t* u = ip + ihl;
    if ((u[2] << 8 | u[3]) != 68) return;
    const uint8_t* b = u + kUdp;
    if (b[kOp] != 2 || std::memcmp(b + kXid, &g_b.xid, 4) != 0 || std::memcmp(b + kChaddr, g_b.mac, 6) != 0)
        return;
    BootpParams p;
    if (!decode(b, n - kEther - ihl - kUdp, p)) return;
    g_reply = p;
    g_matched = true;
}

// One exchange: 0 when a reply was stored, -1 on stop, time-out or a device error.
int exchange(uint32_t timeoutSeconds) {
    const int fd = tcpBpfOpen("/bpf/bootp", "udp dst port 68", g_b.ifName);
    if (fd < 0) {
        errnoSet(0x0049000c);
        return -1;
    }
    g_b.xid = uint32_t(tickGet()) * 2654435761u;
    const int rate = sysClkRateGet();
    const uint32_t start = tickGet();
    uint32_t interval = bootpFirstInterval(g_b.mac), next = start;
    int result = -1;
    uint8_t d[kIp + kUdp + kBootp];
    while (!g_b.stop.load()) {
        const uint32_t now = tickGet();
        if (timeoutSeconds && now - start >= timeoutSeconds * uint32_t(rate)) break;
        if (int32_t(now - next) >= 0) {
            const int n = buildRequest(fd, d, uint16_t((now - start) / uint32_t(rate)));
            BpfBootpWrite w{g_b.ifName, d};
            if (n > 0) vx::write(fd, reinterpret_cast<const char*>(&w), n);
            next = now + interval * uint32_t(rate);
            interval = bootpNextInterval(interval);
        }
        g_matched = false;
        if (!tcpBpfPoll(fd, frameSeen)) break;
        if (g_matched && save(g_reply)) {
            result = 0;
            break;
        }
    }
    vx::close(fd);
    return result;
}

void tcpBootpGetReply() {
    std::lock_guard<std::mutex> lk(g_b.run);
    if (dmGetUint32D(cKeyTcpBootpEnable, 0, 0) == 0) return;
    if (tcpGetFpDev(g_b.ifName) != 0 || tcpOwnMac(g_b.mac) != 0) return;
    const uint32_t method = dmGetUint32D(cKeyTcpMethod, TCP_METHOD_NONE, 0);
    statusWarn(cKeyStatusWarningsIPv4, kWarnRunning, 0);
    switch (method) {
    case TCP_METHOD_RARP:
        for (uint32_t waited = 0; waited < kRarpWaitSeconds && !g_b.stop.load(); waited += kRarpWaitStep)
            tcpDelayMs(kRarpWaitStep * 1000, true);
        [[fallthrough]];
    case TCP_METHOD_NONE:
    case TCP_METHOD_DEFAULT:
        if (!g_b.stop.load()) exchange(kExchangeSeconds);
        break;
    case TCP_METHOD_BOOTP:
    case TCP_METHOD_DHCP:
        if (dmGetUint32D(cKeyTcpDhcpEnable, 0, 0) == 0 && dmGetUint32D(cKeyTcpRarpEnable, 0, 0) == 0)
            statusWarn(cKeyStatusWarningsIPv4, kWarnNoFallback, 0);
        while (!g_b.stop.load() && exchange(0) != 0) tcpDelayMs(1000, false);
        break;
    default:
        break;
    }
}

void tcpBootpCfgInit(void*) {
    tcpBootpGetReply();
    g_b.inProgress = false;
}

}  // namespace

uint32_t bootpFirstInterval(const uint8_t* mac) {
    return kFirstInterval + (uint32_t(mac[3]) + mac[4] + mac[5]) % 5;
}

uint32_t bootpNextInterval(uint32_t interval) {
    return interval >= kIntervalCeiling / 2 ? kIntervalCeiling : interval * 2;
}

extern "C" {

int zj_bootp_init(void) { return 0; }

int tcpBootpStart(const char*) {
    if (g_b.inProgress.exchange(true)) return 0;
    g_b.stop = false;
    int id = 0;
    if (zkOSThreadCreate(&id, "tcpBootpCfg", 70, 17408, tcpBootpCfgInit, nullptr) != ZK_ST_OK) {
        g_b.inProgress = false;
        return -1;
    }
    return 0;
}

int tcpBootpStop(const char*) {
    statusClearRange(cKeyStatusWarningsIPv4, 0xf2, 0xf5, 0);
    statusClearRange(cKeyStatusWarningsIPv4, 0x52, 0x54, 0);
    if (g_b.inProgress.load()) g_b.stop = true;
    return 0;
}

int tcpBootpInProgress(void) { return g_b.inProgress.load() ? 1 : 0; }

}  // extern "C"
