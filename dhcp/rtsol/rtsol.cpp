// Task "tRtSol": three Router Solicitations 4 s apart once the interface has a usable
// link-local address, then silence until the link changes; when none is answered the IPv6
// manager hears of it (zj_ipv6_rs_finished). The stack itself processes the advertisements.
#include "dhcp/rtsol/rtsol.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/netcfg/link6_sockets.h"
#include "stack/netcfg/netcfg_ipv6.h"
#include "stack/netcfg/netcfg_routes.h"
#include "stack/sockets/sockets.h"

namespace rtsol {

namespace {

// Who hears that no router answered: the IPv6 manager hands itself over before it starts us.
std::atomic<RtsolFinished> g_finished{nullptr};

// Matches fe80::/10: the mask keeps the top two bits of the second byte, so fe80 to febf pass and
// fec0 does not.
bool linkLocal(const uint8_t* a) { return a[0] == 0xfe && (a[1] & 0xc0) == 0x80; }

}  // namespace

// The first switch moves the state, the second sets the next expiry from the state just reached. A
// usable link goes through DELAY for a random part of a second, then PROBE: each expiry there
// sends one more solicitation, and the expiry after the last one reports and goes to IDLE. The
// caller carries out the returned action.
Action expire(Interface& i, int64_t now, int link, int64_t random1s) {
    Action a = kNothing;
    switch (i.state) {
    case kDown:
    case kTentative:
        i.state = link == 1 ? kDelay : link == 2 ? kTentative : kDown;
        i.active = link != 0;
        break;
    case kIdle:
        // Acts only on a change. Coming up starts a new round, going down is just recorded. An
        // unchanged link leaves the state alone, which lets the main loop call this once a second.
        if ((link != 0) != i.active) {
            i.active = link != 0;
            if (i.active) i.state = kDelay;
            // A mobile node checks that its routers are still there when the link changed.
            if (i.mobileDelayMs) a = kProbeRouters;
        }
        break;
    case kDelay:
        i.state = kProbe;
        i.probes = 1;
        a = kSend;
        break;
    case kProbe:
        if (i.probes < kMaxSolicitations) {
            ++i.probes;
            a = kSend;
        } else {
            i.probes = 0;
            i.state = kIdle;
            a = kReport;
        }
        break;
    }
    switch (i.state) {
    case kDown:
    case kTentative:
        // Re-checked every second ten times, then after a minute.
        i.expiry = now + (++i.downChecks % 11 == 0 ? kDownLongMs : kDownMs);
        break;
    case kIdle: i.expiry = i.mobileDelayMs ? now + i.mobileDelayMs : kNever; break;
    case kDelay: i.expiry = now + random1s; break;
    case kProbe: i.expiry = now + kProbeMs; break;
    }
    return a;
}

// Splits at spaces and drops empty words, so w[0] below is a real character. The text -m 30 -d
// eth0 gives a delay of 30000 ms, log level 0x7f and the name eth0; of several names the last one
// counts.
bool parseArguments(const std::string& arguments, Options& out, std::string& error) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < arguments.size()) {
        const size_t end = arguments.find(' ', at);
        const std::string w = arguments.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!w.empty()) words.push_back(w);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (words.size() > 52) return error = "Too many arguments.\n", false;
    out = Options{};
    for (size_t k = 0; k < words.size(); ++k) {
        const std::string& w = words[k];
        if (w == "-1") out.once = true;
        else if (w == "-d") out.logLevel = out.logLevel < 0x7f ? 0x7f : out.logLevel;
        else if (w == "-D") out.logLevel = 0xff;
        else if (w == "-m") {
            const std::string value = k + 1 < words.size() ? words[++k] : "";
            char* end = nullptr;
            const long seconds = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
            // The empty test comes first because end is still null then. The upper bound is
            // 2147483 s, which keeps the value in milliseconds within 31 bits.
            if (value.empty() || *end || seconds <= 0 || seconds > 0x7fffffffL / 1000)
                return error = "illegal mobile node delay -- " + value + "\n", false;
            out.mobileDelayMs = int64_t(seconds) * 1000;
        } else if (w[0] == '-') {
            return error = "usage: rtsol [-dD1] [-m delay] interface\n", false;
        } else {
            out.name = w;
        }
    }
    if (out.name.empty()) return error = "usage: rtsol [-dD1] [-m delay] interface\n", false;
    return true;
}

// Ends the round without a report, since a router answered. Outside PROBE an advertisement changes
// nothing, so one that arrives during DELAY does not cancel the first solicitation.
void advertised(Interface& i, int64_t now) {
    if (i.state != kProbe) return;
    i.state = kIdle;
    i.probes = 0;
    i.expiry = i.mobileDelayMs ? now + i.mobileDelayMs : kNever;
}

}  // namespace rtsol

using namespace rtsol;

namespace {

constexpr int kPriority = 70, kStack = 10000;
constexpr int kIdleWaitMs = 15000, kIdleLinkMs = 1000;
constexpr int kRsType = 133, kRaType = 134, kNsType = 135, kRaHeader = 16;

std::atomic<bool> g_exit{false};
std::atomic<int> g_exitPort{0};
// Written before the task is spawned and read by it at its start; rtsolStart refuses a second task
// while one is running, so the text does not change under the reader.
std::string g_arguments;

int64_t nowMs() { return int64_t(tick64Get() * 1000 / uint64_t(sysClkRateGet())); }

int g_logLevel = 0x1f;

void log(const char* text) { kkprintf("%s", text); }

// A message of the priority (6 notices, 7 debugging) when the log level takes it.
template <typename... A>
void logAt(int priority, const char* format, A... args) {
    if (logged(g_logLevel, priority)) kkprintf(format, args...);
}

// Neighbour solicitations to the default routers, so that a router left behind is found
// unreachable: type 135, the router as the target, the source link-layer option.
void probeRouters(int icmp, const char* name, const uint8_t* mac) {
    NetcfgRoute6 routes[8];
    const int n = netcfgIpv6RaRoutes(name, routes, 8);
    for (int k = 0; k < n; ++k) {
        if (routes[k].prefixLength != 0) continue;
        uint8_t ns[32] = {kNsType, 0};
        std::memcpy(ns + 8, routes[k].gateway, 16);
        // Option type 1 with length 1, counted in units of eight bytes: two bytes of head and the
        // six of the address fill 24 to 31.
        ns[24] = 1;
        ns[25] = 1;
        std::memcpy(ns + 26, mac, 6);
        char text[48] = {};
        vx::inet_ntop(vx::AF_INET6, routes[k].gateway, text, sizeof text);
        logAt(6, "rtsol: probe router %s on %s\n", text, name);
        if (link6IcmpSendTo(icmp, name, routes[k].gateway, ns, sizeof ns) < 0) log("rtsol: probe failed\n");
    }
}

int mainLoop(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
             intptr_t, intptr_t) {
    Options options;
    std::string error;
    if (!parseArguments(g_arguments, options, error)) return log(error.c_str()), 0;
    const std::string& name = options.name;
    const bool once = options.once;
    g_logLevel = options.logLevel;
    std::srand(unsigned(nowMs()));
    const int icmp = link6RsSocketOpen();
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    int port = 0;
    // Port 0 leaves the choice to the system, and the number comes back in port. The socket exists
    // so that rtsolStop can cut short a wait of up to 15 s.
    const int exitFd = link6UdpOpen(kLoopback, 0, &port);
    if (icmp < 0 || exitFd < 0) {
        if (exitFd < 0) log("rtsol_exit_sock_open: Error creating socket\n");
        link6Close(icmp);
        link6Close(exitFd);
        g_exitPort = 0;
        return 0;
    }
    g_exitPort = port;
    uint8_t mac[6] = {};
    netcfgIpv6LinkState(name.c_str(), mac);
    // The solicitation: type 133, code 0, checksum by the stack, reserved, source link-layer option.
    uint8_t packet[16] = {kRsType, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    std::memcpy(packet + 10, mac, 6);
    Interface ifc;
    ifc.expiry = nowMs();
    ifc.mobileDelayMs = options.mobileDelayMs;
    if (ifc.mobileDelayMs) logAt(6, "rtsol: %s is a mobile node, idle checks every %lld s\n", name.c_str(),
                                 (long long)(ifc.mobileDelayMs / 1000));
    while (!g_exit) {
        const int64_t now = nowMs();
        if (ifc.expiry <= now) {
            const int link = netcfgIpv6LinkState(name.c_str(), nullptr);
            const State before = ifc.state;
            const Action a = expire(ifc, now, link, std::rand() % 1000);
            if (a == kSend) {
                logAt(6, "rtsol: send RS on %s, probe %d\n", name.c_str(), ifc.probes);
                if (link6RsSend(icmp, name.c_str(), packet, sizeof packet) < 0) log("rtsol: sendmsg failed\n");
            }
            if (a == kProbeRouters) probeRouters(icmp, name.c_str(), mac);
            if (before != ifc.state)
                logAt(7, "rtsol: %s state %d to %d\n", name.c_str(), int(before), int(ifc.state));
            if (a == kReport)
                if (const RtsolFinished finished = g_finished.load(std::memory_order_acquire))
                    finished(name.c_str());
        } else if (ifc.state == kIdle && !ifc.mobileDelayMs) {
            // A link that went down and came back starts a new round (a mobile node looks at
            // its link at its own interval).
            expire(ifc, now, netcfgIpv6LinkState(name.c_str(), nullptr), std::rand() % 1000);
        }
        // In once mode the task ends after one round, or on the first look when the link is down;
        // a tentative address keeps it waiting.
        if (once && (ifc.state == kIdle || ifc.state == kDown)) break;
        // IDLE has no timer of its own: the link is looked at once a second.
        int64_t wait = ifc.expiry == kNever ? kIdleLinkMs : ifc.expiry - nowMs();
        // A long delay is slept in slices: 60 s of mobile delay take four waits of 15 s, and a
        // wake-up before the expiry does nothing.
        wait = wait < 0 ? 0 : wait > kIdleWaitMs ? kIdleWaitMs : wait;
        const int fds[2] = {icmp, exitFd};
        const int ready = link6Wait(fds, 2, int(wait));
        if (ready < 0) {
            log("select\n");
            break;
        }
        if (g_exit) break;
        if (ready & 1) {
            Link6Input in;
            // A hop limit of 255 shows that no router forwarded the packet, so it comes from this
            // link. The interface test keeps an advertisement heard on another interface from
            // ending this round.
            if (link6Recv(icmp, &in) >= kRaHeader && in.hopLimit == 255 && in.data[0] == kRaType &&
                in.data[1] == 0 && linkLocal(in.source) &&
                in.ifIndex == netcfgIfIndex(name.c_str())) {
                char from[48] = {};
                vx::inet_ntop(vx::AF_INET6, in.source, from, sizeof from);
                logAt(7, "rtsol: received RA from %s on %s\n", from, name.c_str());
                advertised(ifc, nowMs());
            }
        }
        if (ready & 2) {
            Link6Input in;
            link6Recv(exitFd, &in);
        }
    }
    link6Close(icmp);
    link6Close(exitFd);
    g_exitPort = 0;
    return 0;
}

}  // namespace

extern "C" {

// Answers 0 once the task is spawned. The arguments are parsed in the task, so a bad option shows
// up in the log and not in this result.
int rtsolStart(const char* arguments) {
    if (taskNameToId("tRtSol") > 0) {
        log("Router Solicitation is already running\n");
        return -1;
    }
    // Cleared before the spawn: a true left by the last rtsolStop would end the new task before
    // its first pass.
    g_exit = false;
    g_arguments = arguments ? arguments : "";
    if (taskSpawn("tRtSol", kPriority, 0, kStack, mainLoop, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) <= 0) {
        log("Router Solicitation Task Spawn Failed\n");
        return -1;
    }
    return 0;
}

// Asks the task to end but does not wait for it, so a start right afterwards can still find it
// running and be refused.
int rtsolStop(void) {
    if (taskNameToId("tRtSol") <= 0) {
        log("Router Solicitation is not running\n");
        return -1;
    }
    // Set before the datagram goes out, so the task it wakes finds the flag and leaves the loop.
    g_exit = true;
    const int port = g_exitPort.load();
    // Without a port the task is still starting or already closing; the flag is enough, as the
    // loop tests it before its first pass.
    if (!port) return 0;
    const int s = vx::socket(vx::AF_INET6, vx::SOCK_DGRAM, 0);
    if (s < 0) return -1;
    vx::sockaddr_in6 to{};
    to.sin6_len = sizeof to;
    to.sin6_family = vx::AF_INET6;
    to.sin6_port = vx::htons(uint16_t(port));
    to.sin6_addr.s6_addr[15] = 1;
    const long n = vx::sendto(s, "shutdown", 8, 0, reinterpret_cast<vx::sockaddr*>(&to), sizeof to);
    vx::socketClose(s);
    return n == 8 ? 0 : -1;
}

// Release order makes what the caller prepared before this call visible to the task that loads the
// pointer. A null pointer switches the report off.
void rtsolSetFinished(RtsolFinished finished) {
    rtsol::g_finished.store(finished, std::memory_order_release);
}

}  // extern "C"
