// The default address: link sensing (frames from link-local and from other sources, counted
// by a watch task) chooses between AutoIP and the legacy address 192.0.0.192.
#include <atomic>
#include <cstring>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/acquisition/tcp_acquisition.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/params/tcp_params.h"
#include "platform/io/io.h"
#include "platform/ezj/ezj.h"
#include "services/zk/zk.h"
#include "config/keys/ipconfig_keys.h"

namespace {

constexpr uint32_t kDefaultIpAuto = 1, kDefaultIpLegacy = 2;
constexpr uint32_t kWarnDefaultDhcp = 0x5a;
constexpr int kEther = 14;

std::atomic<uint32_t> tcpDefaultIPAuto{0}, tcpDefaultIPEnterprise{0};
std::atomic<bool> g_sensing{false};

void frameSeen(const uint8_t* f, int n) {
    if (n < kEther + 20) return;
    const uint16_t type = uint16_t(f[12] << 8 | f[13]);
    uint32_t source;   // host order
    if (type == 0x0800) source = uint32_t(f[26]) << 24 | f[27] << 16 | f[28] << 8 | f[29];
    else if (type == 0x0806 && n >= kEther + 28)
        source = uint32_t(f[28]) << 24 | f[29] << 16 | f[30] << 8 | f[31];
    else return;
    if ((source >> 16) == 0xa9fe) tcpDefaultIPAuto.fetch_add(1);
    else if ((source >> 16) != 0 && source != 0xc00000c0u) tcpDefaultIPEnterprise.fetch_add(1);
}

void senseTask(void*) {
    char ifName[16];
    int fd = tcpGetFpDev(ifName) == 0 ? tcpBpfOpen("/bpf/all_ip", "ip or arp", ifName) : -1;
    while (fd >= 0 && g_sensing.load())
        if (!tcpBpfPoll(fd, frameSeen)) break;
    if (fd >= 0) vx::close(fd);
    g_sensing = false;
}

}  // namespace

void tcpDefaultIPSenseStop(void) { g_sensing = false; }

extern "C" {

void tcpDefaultIPStartSense(const char*) {
    tcpAutoIpSeed();
    tcpDefaultIPAuto = 0;
    tcpDefaultIPEnterprise = 0;
    if (dmGetUint32D(cKeyTcpLinkSensing, 0, 0) == 0 || g_sensing.exchange(true)) return;
    int id = 0;
    if (zkOSThreadCreate(&id, "tBPFAllIp", 60, 9216, senseTask, nullptr) != ZK_ST_OK)
        g_sensing = false;
}

int tcpDefaultIPStart(const char*, int mode) {
    uint32_t address = 0;
    if (dmGetIpAddr(pellKeyTcpConfigIP, &address, 0) < 0) return -1;
    if (mode == 1) {
        tcpStartAutoIP(2);
        return 0;
    }
    tcpDefaultIPSenseStop();
    bool autoIp;
    if (dmGetUint32D(cKeyTcpLinkSensing, 0, 0) != 0) {
        autoIp = !(tcpDefaultIPEnterprise.load() > tcpDefaultIPAuto.load());
        dmSetUint32(cKeyTcpDefaultIp, autoIp ? kDefaultIpAuto : kDefaultIpLegacy, 0);
    } else {
        autoIp = dmGetUint32D(cKeyTcpDefaultIp, kDefaultIpAuto, 0) == kDefaultIpAuto;
    }
    if (autoIp) tcpStartAutoIP(2);
    else tcpDefaultStaticIPConfigure();
    return 0;
}

void tcpDefaultIPStop(const char*, int mode) {
    if (dmGetUint32D(cKeyTcpLinkSensing, 0, 0) != 0) dmSetUint32(cKeyTcpLinkSensing, 0, 0);
    tcpDefaultIPSenseStop();
    if (mode == 1) tcpAutoIPStop();
    // The legacy address has no task of its own: its timer is the task's.
    if (mode == 2) tcpAlarmCancel(TCP_ALARM_DEFAULT);
}

void tcpDefaultStaticIPConfigure(void) {
    const uint32_t legacy = tcpmgr::networkOrder(0xc00000c0u);   // 192.0.0.192
    tcpConfigureStack(legacy, tcpmgr::networkOrder(0xffffff00u), legacy, TCP_METHOD_DEFAULT);
    uint32_t v = 1;
    if (dmGetUint32(cKeyTcpDefaultIpDhcp, &v, 0) < 0 || v == 1)
        statusWarnX(cKeyStatusWarningsIPv4, kWarnDefaultDhcp, 0, "<nlsid=156>");
}

}  // extern "C"
