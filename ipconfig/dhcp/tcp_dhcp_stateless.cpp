// Stateless DHCPv4: task "statelessv4" asks for the network's parameters with DHCPINFORM
// while the card has a manual address and "stateless-dhcpv4" is on, and stores the first
// answer through a DHCP session. Also the start of DHCP from the configuration method.
#include <cstdlib>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/pellbox_keys.h"
#include "dhcp/v4/dhcpc.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/dhcp/tcp_dhcp.h"
#include "ipconfig/tcp_mgr_private.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"
#include "services/zk/zk.h"

namespace {

constexpr int kPriority = 70, kStack = 32768;
constexpr uint32_t kStepSeconds = 15, kMostSeconds = 3600;
const uint8_t kInformList[] = {
    dhcp4::TAG_SERVER_ID, dhcp4::TAG_NBNS_SERVER, dhcp4::TAG_DNS_SERVER, dhcp4::TAG_LOG_SERVER,
    dhcp4::TAG_HOST_NAME, dhcp4::TAG_DOMAIN_NAME, dhcp4::TAG_MAX_REASSEMBLY,
    dhcp4::TAG_SMTP_SERVER, dhcp4::TAG_EXTENSIONS_PATH, dhcp4::TAG_SEARCH_LIST};

struct Stateless {
    brantle_resource_t* events = nullptr;
    std::atomic<bool> stopAsked{false};
    int socket = -1;
    uint32_t xid = 0, delay = 0, started = 0;
    bool done = false;   // a reply was stored: no more requests until the conditions change
};
Stateless g_s;

uint32_t scale() { return ezjTimeScale() ? ezjTimeScale() : 1; }

bool wanted() {
    return !g_s.stopAsked && dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0) == 1 &&
           dmGetUint32D(cKeyTcpMethod, 0, 0) == TCP_METHOD_MANUAL &&
           dmGetUint32D(cKeyTcpStatelessDhcpv4, 0, 0) == 1;
}

void closeSocket() {
    if (g_s.socket >= 0) vx::socketClose(g_s.socket);
    g_s.socket = -1;
}

bool openSocket() {
    g_s.socket = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    if (g_s.socket < 0) return false;
    int on = 1, bytes = 8192;
    vx::setsockopt(g_s.socket, vx::SOL_SOCKET, vx::SO_REUSEADDR, &on, sizeof on);
    vx::setsockopt(g_s.socket, vx::SOL_SOCKET, vx::SO_BROADCAST, &on, sizeof on);
    vx::setsockopt(g_s.socket, vx::SOL_SOCKET, vx::SO_SNDBUF, &bytes, sizeof bytes);
    vx::setsockopt(g_s.socket, vx::SOL_SOCKET, vx::SO_RCVBUF, &bytes, sizeof bytes);
    vx::sockaddr_in any{};
    any.sin_len = sizeof any;
    any.sin_family = vx::AF_INET;
    any.sin_port = vx::htons(68);
    if (vx::bind(g_s.socket, reinterpret_cast<vx::sockaddr*>(&any), sizeof any) != 0) {
        closeSocket();
        return false;
    }
    g_s.xid = uint32_t(-std::rand());
    g_s.delay = 0;
    g_s.started = uint32_t(tick64Get() / uint64_t(sysClkRateGet()));
    return true;
}

bool sendInform() {
    uint8_t msg[dhcp4::kMaxMessage] = {};
    msg[0] = 1;
    msg[1] = dhcp4::hardwareType(6);
    msg[2] = 6;
    for (int i = 0; i < 4; ++i) msg[4 + i] = uint8_t(g_s.xid >> (24 - 8 * i));
    const uint32_t secs = uint32_t(tick64Get() / uint64_t(sysClkRateGet())) - g_s.started;
    msg[8] = uint8_t(secs >> 8);
    msg[9] = uint8_t(secs);
    msg[10] = 0x80;   // broadcast
    uint32_t own = 0;
    dmGetIpAddr(pellKeyTcpConfigIP, &own, 0);
    std::memcpy(msg + 12, &own, 4);
    dmGetStruct(UDR_KEY_INTERFACE_MAC, msg + 28, 6, 0);
    std::memcpy(msg + dhcp4::kFixedHeader, dhcp4::kCookie, 4);
    int at = dhcp4::kOptionsAt;
    msg[at++] = dhcp4::TAG_MESSAGE_TYPE, msg[at++] = 1, msg[at++] = dhcp4::INFORM;
    msg[at++] = dhcp4::TAG_PARAMETER_LIST, msg[at++] = sizeof kInformList;
    std::memcpy(msg + at, kInformList, sizeof kInformList);
    at += sizeof kInformList;
    msg[at++] = dhcp4::TAG_END;
    vx::sockaddr_in to{};
    to.sin_len = sizeof to;
    to.sin_family = vx::AF_INET;
    to.sin_port = vx::htons(67);
    to.sin_addr.s_addr = 0xffffffffu;
    return vx::sendto(g_s.socket, msg, size_t(at), 0, reinterpret_cast<vx::sockaddr*>(&to), sizeof to) == at;
}

void processReply() {
    uint8_t msg[1500];
    const long n = vx::recvfrom(g_s.socket, msg, sizeof msg, 0, nullptr, nullptr);
    if (n < dhcp4::kOptionsAt || msg[0] != 2) return;
    const uint32_t xid = uint32_t(msg[4]) << 24 | uint32_t(msg[5]) << 16 | uint32_t(msg[6]) << 8 | msg[7];
    if (xid != g_s.xid || dhcp4::messageType(msg, int(n)) != dhcp4::ACK) return;
    dhcp4::Param p;
    if (dhcp4::decode(msg, int(n), p, false, nullptr) != 0) return;
    tcpAutoConfigParseZJOptions(msg + dhcp4::kOptionsAt, int(n) - dhcp4::kOptionsAt, nullptr);
    if (tcpDhcpSaveParams(&p, true) == 0) {
        g_s.done = true;
        closeSocket();
    }
}

void statelessTask() {
    zkHandle_t* handle = nullptr;
    zkHandleCreate(&handle);
    uint64_t nextSend = 0;
    for (;;) {
        const bool run = wanted() && !g_s.done;
        if (run && g_s.socket < 0 && !openSocket()) kkprintf("failed to start stateless DHCPv4\n");
        if (!run && g_s.socket >= 0) closeSocket();
        vx::fd_set r{};
        vx::fdSet(g_s.events->fd, &r);
        int width = g_s.events->fd;
        vx::timeval t{0, 0};
        vx::timeval* wait = nullptr;
        if (g_s.socket >= 0) {
            vx::fdSet(g_s.socket, &r);
            width = std::max(width, g_s.socket);
            const uint64_t now = tick64Get();
            if (now >= nextSend) {
                const bool sent = sendInform();
                const uint32_t seconds = sent ? g_s.delay : 1;
                if (sent) g_s.delay = std::min(g_s.delay + kStepSeconds, kMostSeconds);
                nextSend = now + uint64_t(seconds) * uint64_t(sysClkRateGet()) / scale();
            }
            const uint64_t left = nextSend > tick64Get() ? nextSend - tick64Get() : 0;
            const uint64_t us = left * 1000000ull / uint64_t(sysClkRateGet());
            t = vx::timeval{long(us / 1000000), long(us % 1000000)};
            wait = &t;
        }
        if (vx::select(width + 1, &r, nullptr, nullptr, wait) <= 0) continue;
        if (vx::fdIsSet(g_s.events->fd, &r)) {
            zkEventRecord_t e{};
            if (zkEventRead(g_s.events, &e) == ZK_ST_OK) g_s.done = false;   // conditions changed
        }
        if (g_s.socket >= 0 && vx::fdIsSet(g_s.socket, &r)) processReply();
    }
}

}  // namespace

int tcpDhcpStatelessCfgStart(void) {
    if (g_s.events) return 0;
    if (zkEventOpen(&g_s.events) != ZK_ST_OK) return -1;
    for (uint32_t key : {pellKeyTcpConfigTCPIPState, cKeyTcpStatelessDhcpv4, cKeyTcpMethod})
        zkEventRegister(g_s.events, key);
    int task = 0;
    return zkOSThreadCreate(&task, "statelessv4", kPriority, kStack,
                            [](void*) { statelessTask(); }, nullptr) == ZK_ST_OK ? 0 : -1;
}

void tcpDhcpStatelessStop(void) {
    // The task closes its socket at its next wake-up; DHCP itself now owns port 68.
    g_s.stopAsked = true;
    if (g_s.socket >= 0) dmSetUint32(cKeyTcpStatelessDhcpv4, dmGetUint32D(cKeyTcpStatelessDhcpv4, 0, 0), 0);
}

void tcpDhcpStatelessAllow(void) {
    g_s.stopAsked = false;
    if (g_s.events) dmSetUint32(cKeyTcpStatelessDhcpv4, dmGetUint32D(cKeyTcpStatelessDhcpv4, 0, 0), 0);
}
