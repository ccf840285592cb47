// The DHCPv4 configurator: starting and stopping the client, the options it sends, the
// judging of offers, degraded mode and the hooks the client calls.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/attr_keys.h"
#include "config/keys/dhcp4_keys.h"
#include "config/keys/tcp_stat_keys.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/tm/tm.h"
#include "dhcp/v4/dhcpc.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/dhcp/tcp_dhcp.h"
#include "ipconfig/tcp_mgr_private.h"
#include "platform/ezj/ezj.h"
#include "printerlink/printerlink.h"
#include "services/zk/zk.h"
#include "stack/sockets/sockets.h"

namespace {

// The limit is exclusive: a lease of 23587200 is the first that lets tcpDhcpStart arm degraded
// mode.
constexpr uint32_t kDegradedLease = 23587199u;
constexpr char kVendorClass[] = "Valcrest Tessalink";
constexpr char kUserClassForm[] = "Mfg=ZK;Typ=%s;Mod=%s;Ser=%s;";
const uint8_t kRequestList[] = {
    dhcp4::TAG_SUBNET_MASK, dhcp4::TAG_ROUTER, dhcp4::TAG_NBNS_SERVER, dhcp4::TAG_DNS_SERVER,
    dhcp4::TAG_LOG_SERVER, dhcp4::TAG_HOST_NAME, dhcp4::TAG_CONFIG_FILE, dhcp4::TAG_DOMAIN_NAME,
    dhcp4::TAG_MAX_REASSEMBLY, dhcp4::TAG_SERVER_ID, dhcp4::TAG_RENEWAL_TIME,
    dhcp4::TAG_REBINDING_TIME, dhcp4::TAG_SMTP_SERVER, dhcp4::TAG_EXTENSIONS_PATH,
    dhcp4::TAG_VENDOR, dhcp4::TAG_SEARCH_LIST, dhcp4::TAG_CLIENT_FQDN, dhcp4::TAG_NO_HOST_NAME,
    dhcp4::TAG_SLP_CLIENT_MODE};

struct Glue {
    std::mutex startLock;
    bool inProgress = false, stopRequested = false, degradedAllowed = false,
         waitForServer = false, hostWarning = false;
    DhcpLease* lease = nullptr;
    // Keeps userClassTask to one instance: the start that flips it from false launches the task,
    // and the task clears it when it is done.
    std::atomic<bool> userClassAsking{false};
    int differentOffers = 0;   // offers of another address seen by the same-address rule
};
Glue g;

uint32_t currentAddress() {
    uint32_t a = 0;
    dmGetIpAddr(pellKeyTcpConfigIP, &a, 0);
    return a;
}
std::string keyText(uint32_t key, size_t room = 256) {
    std::string s(room, '\0');
    if (dmGetString(key, s.data(), uint32_t(room), 0) < 0) return {};
    s.resize(std::strlen(s.c_str()));
    return s;
}
bool dhcpEnabled() { return dmGetUint32D(cKeyTcpDhcpEnable, 0, 0) == 1; }

constexpr uint32_t kUserClassWaitMs = 5000, kPmlTimeoutUs = 30u * 1000000u;
const uint32_t kSerialOid[] = {1, 1, 3, 3};

// The product is taken in 64 bits before dividing: 5000 ms at 100 ticks a second and a scale of 10
// gives 50 ticks. At least one tick is waited, so that the polling loop cannot spin.
void delayScaledMs(uint32_t ms) {
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    const uint64_t ticks = uint64_t(ms) * uint64_t(sysClkRateGet()) / 1000u / scale;
    taskDelay(int(ticks ? ticks : 1));
}

// Keeps only letters and digits, so "AB-12 3" becomes "AB123" and no separator of kUserClassForm
// slips into the record. A failure returns before out is touched; an answer of length 0 counts as
// success with an empty serial.
int readSerial(std::string& out) {
    char raw[21] = {};
    const int n = printerlink::bpPmlGet(kSerialOid, 4, raw, 20, kPmlTimeoutUs);
    if (n < 0) return -1;
    out.clear();
    for (int i = 0; i < n && i < 20; ++i)
        if (std::isalnum(static_cast<unsigned char>(raw[i]))) out += raw[i];
    return 0;
}

// The user class from the printer's identity: asked every 5 s while DHCP runs until the
// printer answers, then DHCP starts again with it.
void userClassTask(void*) {
    std::string serial;
    for (;;) {
        delayScaledMs(kUserClassWaitMs);
        if (!g.inProgress) break;
        if (readSerial(serial) == 0) break;
    }
    if (g.inProgress) {
        // DHCP has to stop first, since tcpDhcpStart refuses while a client is in progress.
        tcpDhcpStop(0);
        const std::string model = keyText(printerlink::key::kModel, 76);
        // If this second read fails, serial still holds the first answer.
        readSerial(serial);
        const char* type = model.find("MFP") != std::string::npos         ? "MFP"
                           : model.find("Ferroscan") != std::string::npos ? "Ferroscan"
                                                                            : "Printer";
        char record[85] = {};
        const int n = std::snprintf(record + 1, sizeof record - 1, kUserClassForm, type,
                                    model.c_str(), serial.c_str());
        // snprintf reports the length it wanted, so a record too long for the buffer is dropped,
        // not cut. The form's fixed text takes 22 characters and 83 fit, which leaves 54 for model
        // and serial after "Printer".
        if (n > 0 && n < int(sizeof record) - 1) {
            record[0] = char(n);
            dmSetString(cKeyDhcpUserClass, record, 0);
            if (validateUserClassData(record + 1)) dmSetUint32(cKeyDhcpUserClassReady, 1, 0);
        }
        // Cleared before the start, which may have to launch this task anew if the record was not
        // accepted.
        g.userClassAsking = false;
        tcpDhcpStart(0);
        return;
    }
    g.userClassAsking = false;
}

}  // namespace

// ---- start and stop ----

int tcpDhcpStart(int) {
    tcpDhcpStatelessStop();
    {
        // Test and set under one lock, so of two callers at the same moment only one starts the
        // client and the other gets -1. Each failure further down clears inProgress again, or no
        // later start would pass.
        std::lock_guard<std::mutex> lk(g.startLock);
        if (g.inProgress) return -1;
        g.inProgress = true;
    }
    dmSetUint32(kStatDhcpProgress, 0, 0);
    dmSetUint32(cKeyDhcpReleaseRenew, 0, 0);
    statusClear(cKeyStatusWarningsIPv4, 0x5e, 0);
    g.stopRequested = false;
    uint32_t method = 0, lease = 0;
    if (!dhcpEnabled() || dmGetUint32(cKeyTcpMethod, &method, 0) < 0 ||
        dmGetUint32(cKeyDhcpLeaseTime, &lease, 0) < 0) {
        g.inProgress = false;
        return -1;
    }
    const uint32_t by = dmGetUint32D(cKeyTcpConfiguredBy, 0, 0);
    const bool keep = method == TCP_METHOD_DHCP && (by == 1 || by == TCP_METHOD_DEFAULT);
    g.waitForServer = keep;
    g.degradedAllowed = keep && lease > kDegradedLease;
    char dev[16] = {};
    // The steps stop at the first failure, so the lease is set only when all four succeeded. The
    // hook has the client hand its lease records to tcpDhcpCacheRtn.
    if (dhcpcLibInit(67, 68, 1, 576, 5, -1, 60) != 0 || dhcpcCacheHookAdd(tcpDhcpCacheRtn) != 0 ||
        tcpGetFpDev(dev) != 0 || !(g.lease = dhcpcInit(dev, 0))) {
        if (dhcpcRunning()) dhcpcShutdown();
        g.inProgress = false;
        return -1;
    }
    tcpDhcpSetOptions(g.lease);
    if (!tcpDhcpDoneSem) tcpDhcpDoneSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    if (dhcpcBind(g.lease, 0) != 0) {
        dhcpcShutdown();
        g.lease = nullptr;
        g.inProgress = false;
        return -1;
    }
    // tcpDhcpSetOptions above has already cleared cKeyDhcpUserClassReady if the stored record was
    // unusable, so this test sees the fresh state. Meanwhile the client runs with the "Unknown"
    // record.
    if (dmGetUint32D(cKeyDhcpUserClassOn, 1, 0) == 1 && dmGetUint32D(cKeyDhcpUserClassReady, 0, 0) != 1 &&
        !g.userClassAsking.exchange(true)) {
        int task = 0;
        if (zkOSThreadCreate(&task, "tDhcpUserClass", 70, 16384, userClassTask, nullptr) != ZK_ST_OK)
            g.userClassAsking = false;
    }
    return 0;
}

// The flags change before dhcpcShutdown so that tcpDhcpSetOptions and tcpDhcpCfgDegradedMode turn
// back if called during it. Then it blocks until tcpDhcpDoneSem is given, and only after that
// drops the lease pointer. With nothing in progress it returns 0 at once.
int tcpDhcpStop(int) {
    if (!g.inProgress) return 0;
    g.stopRequested = true;
    g.degradedAllowed = g.waitForServer = false;
    g.inProgress = false;
    const int rc = dhcpcShutdown();
    if (tcpDhcpDoneSem) semTake(tcpDhcpDoneSem, WAIT_FOREVER);
    g.lease = nullptr;
    if (rc == 0) {
        dmSetUint32(kStatDhcpProgress, 2, 0);
        dmSetUint32(cKeyDhcpReleaseRenew, 0, 0);
    }
    for (uint32_t c : {0x5cu, 0x55u, 0x56u, 0x53u, 0x52u, 0x58u, 0x57u, 0x84u, 0x5du, 0xf4u})
        statusClear(cKeyStatusWarningsIPv4, c, 0);
    g.hostWarning = false;
    tcpDhcpStatelessAllow();
    return rc;
}

int tcpDhcpInProgress(void) { return g.inProgress ? 1 : 0; }
int tcpDhcpStopRequested(void) { return g.stopRequested ? 1 : 0; }

int tcpDhcpUpdate(int) { return g.lease ? dhcpcVerify(g.lease) : -1; }

// Has to come before tcpDhcpStop, which clears both inProgress and the lease.
void tcpDhcpDisableLeaseRelease(void) {
    if (g.inProgress && g.lease) g.lease->releaseOnShutdown = false;
}

// ---- the hooks of the client ----

int tcpDhcpSetOptions(DhcpLease* l) {
    if (!l || g.stopRequested || !dhcpEnabled()) return -1;
    l->offerWait = dmGetUint32D(cKeyDhcpArbitration, 5, 0);
    // Starts from nothing, so that an option whose setting has since gone is not sent again.
    dhcp4::optionClear(l->req);
    dhcpcOptionAdd(l, dhcp4::TAG_VENDOR_CLASS, int(std::strlen(kVendorClass)), reinterpret_cast<const uint8_t*>(kVendorClass));
    // Hardware type 1, Ethernet, followed by the six MAC bytes; the lease's own MAC steps in when
    // the key cannot be read.
    uint8_t id[7] = {1};
    if (dmGetStruct(UDR_KEY_INTERFACE_MAC, id + 1, 6, 0) < 0) std::memcpy(id + 1, l->mac, 6);
    dhcpcOptionAdd(l, dhcp4::TAG_CLIENT_ID, 7, id);
    uint8_t duid[136] = {};
    // A stored client identifier record replaces the hardware one (a second add replaces).
    if (dmGetStruct(cKeyTcpDuid, duid, sizeof duid, 0) >= 0 && duid[0] > 0 && duid[0] < sizeof duid)
        dhcpcOptionAdd(l, dhcp4::TAG_CLIENT_ID, duid[0], duid + 1);
    // All ones asks for an infinite lease and reads the same in either byte order. With a valid
    // lease its own length is asked for again: 86400 goes out as 00 01 51 80.
    const uint32_t infinite = 0xffffffffu;
    uint32_t lease = infinite;
    if (l->valid && l->param && l->param->lease) lease = vx::htonl(l->param->lease);
    dhcpcOptionAdd(l, dhcp4::TAG_LEASE_TIME, 4, reinterpret_cast<const uint8_t*>(&lease));
    const uint32_t address = currentAddress();
    if (dmGetUint32D(cKeyTcpMethod, 0, 0) == TCP_METHOD_DHCP && address)
        dhcpcOptionAdd(l, dhcp4::TAG_REQUESTED_ADDRESS, 4, reinterpret_cast<const uint8_t*>(&address));
    std::string host = keyText(pellKeyTcpConfigSysName, 33);
    // If DHCP ranks above manual setting, a valid name from the server, cut to 32 characters,
    // replaces the stored one. An invalid one is passed over and the stored name goes out.
    if (tcpMgrIsConfiguratorHigherPrecedence(TM_CFG_DHCP, TCP_METHOD_MANUAL) && l->param &&
        !l->param->textOf(dhcp4::TAG_HOST_NAME).empty()) {
        const std::string offered = l->param->textOf(dhcp4::TAG_HOST_NAME).substr(0, 32);
        if (tcpDhcpHostNameValid(offered)) {
            host = offered;
            statusClear(cKeyStatusWarningsIPv4, 0x5d, 0);
        } else {
            g.hostWarning = true;
        }
    }
    // Holds back only the plain host name option; the FQDN option below is still sent.
    const bool sendHost = dmGetUint32D(cKeyDhcpNoHostOption, 0, 0) == 0;
    if (!host.empty() && sendHost)
        dhcpcOptionAdd(l, dhcp4::TAG_HOST_NAME, int(host.size()), reinterpret_cast<const uint8_t*>(host.data()));
    if (!host.empty()) {
        std::string fqdn = host;
        const std::string domain = keyText(cKeyTcpDomainName, 256);
        if (!domain.empty()) fqdn += "." + domain;
        // The flags and two zero result bytes come before the name. An option length is one byte,
        // so a longer value is left out whole: these 3, a host of 32, the dot and a domain of 220
        // make 256.
        std::vector<uint8_t> v = {uint8_t(dmGetUint32D(cKeyDhcpFqdnFlags, 1, 0)), 0, 0};
        v.insert(v.end(), fqdn.begin(), fqdn.end());
        if (v.size() <= 255) dhcpcOptionAdd(l, dhcp4::TAG_CLIENT_FQDN, int(v.size()), v.data());
    }
    if (dmGetUint32D(cKeyDhcpUserClassOn, 1, 0) == 1) {
        uint8_t record[85] = {};
        const bool ready = dmGetUint32D(cKeyDhcpUserClassReady, 0, 0) == 1 &&
                           dmGetString(cKeyDhcpUserClass, reinterpret_cast<char*>(record), sizeof record, 0) >= 0 &&
                           validateUserClassData(reinterpret_cast<const char*>(record) + 1);
        if (!ready) {
            dmSetUint32(cKeyDhcpUserClassReady, 0, 0);
            const int n = std::snprintf(reinterpret_cast<char*>(record) + 1, sizeof record - 1,
                                        kUserClassForm, "Unknown", "Unknown", "Unknown");
            record[0] = uint8_t(n);
        }
        // The length byte travels inside the option, hence n + 1: the "Unknown" record has 22 + 21
        // = 43 characters and takes 44 bytes.
        const int n = record[0];
        if (n > 0 && n < int(sizeof record)) dhcpcOptionAdd(l, dhcp4::TAG_USER_CLASS, n + 1, record);
    }
    l->req.prl.clear();
    for (uint8_t tag : kRequestList) dhcp4::optionSet(l->req, tag);
    return 0;
}

int tcpDhcpUpdateOptionsField(DhcpLease* l) {
    if (!l) return -1;
    return dhcpcOptFieldCreate(l);
}

int tcpDhcpTrySameIp(const dhcp4::Param* offer) {
    const uint32_t method = dmGetUint32D(cKeyTcpMethod, 0, 0), current = currentAddress();
    // Host order, so that the upper half can be compared: 0xa9fe is 169.254, the link-local range,
    // and 0xc00000c0 is 192.0.0.192. Addresses of these two methods are given up for any offer.
    const uint32_t host = vx::ntohl(current);
    if (method == TCP_METHOD_AUTOIP && (host >> 16) == 0xa9fe) return 1;
    if (method == TCP_METHOD_DEFAULT && host == 0xc00000c0u) return 1;
    if (offer->yiaddr == current) return 1;
    // A card without an address has nothing to keep: the first offer will do.
    if (current == 0) return 1;
    // Two offers of another address are refused and the third is accepted, so a server that cannot
    // give the old address still gets its turn.
    return ++g.differentOffers >= 3 ? 1 : 0;
}

namespace {
// The current address decides: its 4 outweighs host name and domain together, 2 + 1 = 3. A
// generated host name that nothing holds gives the 2 to any offer, so it favours none.
int score(const dhcp4::Param& p) {
    int s = 0;
    if (p.yiaddr == currentAddress()) s += 4;
    const std::string host = keyText(pellKeyTcpConfigSysName, 33);
    char generated[64] = {};
    tcpMgrDefaultHostName(generated, sizeof generated);
    const std::string offeredHost = p.textOf(dhcp4::TAG_HOST_NAME);
    if ((!offeredHost.empty() && offeredHost == host) ||
        (host == generated && !tcpDhcpHostNameHeld()))
        s += 2;
    const std::string domain = keyText(cKeyTcpDomainName, 256);
    if (!p.textOf(dhcp4::TAG_DOMAIN_NAME).empty() && p.textOf(dhcp4::TAG_DOMAIN_NAME) == domain) s += 1;
    return s;
}
}  // namespace

// Returns 1 if offer should replace best. Ask once per offer, since tcpDhcpTrySameIp counts
// refusals from call to call. Equal scores go to the longer lease, and a full tie keeps best.
int tcpDhcpCheckOffer(const dhcp4::Param* best, const dhcp4::Param* offer) {
    if (!offer || !tcpDhcpTrySameIp(offer)) return 0;
    if (!best) return 1;
    const int a = score(*best), b = score(*offer);
    if (b != a) return b > a ? 1 : 0;
    return offer->lease > best->lease ? 1 : 0;
}

// Reading disarms it, so degraded mode is granted at most once per start.
int tcpDhcpDegradedArmed(void) {
    const bool armed = g.degradedAllowed;
    g.degradedAllowed = false;
    return armed ? 1 : 0;
}

// Commits the address already in use again in a DHCP session, so the card carries on with it. The
// warning is raised only after the commit went through; tcpDhcpStop clears it.
void tcpDhcpCfgDegradedMode(void) {
    if (g.stopRequested || !dhcpEnabled()) return;
    TmSessionOwner s(TM_CFG_DHCP | TM_MODE_READ_WRITE);
    uint32_t address = currentAddress();
    if (!s || address == 0 || tmSetValue(s.get(), pellKeyTcpConfigIP, &address, 4, 0, 0) != TM_OK) return;
    uint32_t status = 0;
    if (s.commit(&status) == TM_OK) statusWarn(cKeyStatusWarningsIPv4, 0x56, 0);
}

// Only op 1 with a record is served, and it stores the lease; anything else gets -1.
int tcpDhcpCacheRtn(int op, uint32_t*, int*, const void* record) {
    if (op != 1 || !record) return -1;
    return tcpDhcpSaveParams(static_cast<const dhcp4::Param*>(record), false);
}

int tcpDhcpLeaseLength(void) {
    if (!g.inProgress || !dhcpEnabled()) return -1;
    return int(dmGetUint32D(cKeyDhcpLeaseTime, 0, 0));
}

int tcpDhcpServerIP(uint32_t* address) {
    if (!address || !g.inProgress || !dhcpEnabled()) return -1;
    return dmGetIpAddr(cKeyTcpConfigServer, address, 0) < 0 ? -1 : 0;
}

DhcpLease* tcpDhcpGetLease(void) { return g.lease; }

extern "C" {

// Here 0 means enabled and -1 disabled or unreadable, the reverse of a truth value. A which of 1
// asks for BOOTP, any other value for DHCP.
int tcpAutoConfigEnabled(int which) {
    uint32_t on = 0;
    if (dmGetUint32(which == 1 ? cKeyTcpBootpEnable : cKeyTcpDhcpEnable, &on, 0) < 0) return -1;
    return on == 1 ? 0 : -1;
}

int tcpAutoConfigType(uint32_t* method) { return method && dmGetUint32(cKeyTcpMethod, method, 0) >= 0 ? 0 : -1; }

void tcpAutoConfigResetIP(void) {
    TmSessionOwner s(TM_CFG_DHCP | TM_MODE_READ_WRITE);
    uint32_t zero = 0;
    // Without a session or a staged zero the warnings stay as they are.
    if (!s || tmSetValue(s.get(), pellKeyTcpConfigIP, &zero, 4, 0, 0) != TM_OK) return;
    uint32_t status = 0;
    s.commit(&status);
    statusClearRange(cKeyStatusWarningsIPv4, 0x40, 0x67, 0);
}

// The network loopback diagnostic belongs to the diagnostics; without it none runs.
__attribute__((weak)) int isDiagLoopBackRunning(void) { return 0; }

int brantle_dhcpv4Init(void) {
    // The table's start and stop carry no interface index, so both are wrapped with 0.
    g_tcpDhcpRoutines.start = [] { return tcpDhcpStart(0); };
    g_tcpDhcpRoutines.stop = [] { return tcpDhcpStop(0); };
    g_tcpDhcpRoutines.inProgress = tcpDhcpInProgress;
    return tcpDhcpStatelessCfgStart();
}

}  // extern "C"
