// The interface settings, in a network namespace of the test's own (a forked child that
// unshares its network), and their refusal in the machine's own namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stack/netcfg/netcfg.h"

namespace {

std::string addressOf(const char* name);
std::string defaultRoute();

// A failed check in the child names its line, since only the count comes back.
int failed(bool bad, int line) {
    if (bad)
        std::fprintf(stderr, "netcfg check of line %d failed (route \"%s\", lo \"%s\")\n", line,
                     defaultRoute().c_str(), addressOf("lo").c_str());
    return bad ? 1 : 0;
}
#define CHECK_NOT(cond) failed((cond), __LINE__)

uint32_t a(const char* text) { return inet_addr(text); }

// The IPv4 addresses of the interface as text, one blank after each.
std::string addressOf(const char* name) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || strcmp(i->ifa_name, name) != 0)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
        out += std::string(text) + " ";
    }
    freeifaddrs(list);
    return out;
}

std::string defaultRoute() {
    FILE* f = fopen("/proc/net/route", "r");
    if (!f) return "";
    char line[256];
    std::string out;
    while (fgets(line, sizeof line, f)) {
        char dev[32];
        unsigned dst = 1, gw = 0, mask = 1;
        if (sscanf(line, "%31s %x %x %*x %*d %*d %*d %x", dev, &dst, &gw, &mask) == 4 &&
            dst == 0 && mask == 0) {
            char text[64];
            snprintf(text, sizeof text, "%s %08x", dev, gw);
            out = text;
        }
    }
    fclose(f);
    return out;
}

// A named network namespace of the test, removed when it ends.
class Namespace {
public:
    Namespace() : name_("zjnetcfg" + std::to_string(getpid())) {
        made_ = std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) == 0;
    }
    ~Namespace() {
        if (made_) std::system(("ip netns del " + name_).c_str());
    }
    bool made() const { return made_; }
    const std::string& path() const { return path_ = "/run/netns/" + name_; }

private:
    std::string name_;
    mutable std::string path_;
    bool made_ = false;
};

// Runs body in a child that entered the namespace; the child's exit code is the number of
// failed checks (255: the namespace could not be entered).
int inNamespace(const Namespace& ns, int (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(ns.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(255);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

TEST(NetCfg, RefusedInTheMachinesNamespace) {
    if (netcfgOwnNamespace()) GTEST_SKIP() << "the tests run in a namespace of their own";
    errno = 0;
    EXPECT_EQ(netcfgSetIpv4("lo", a("10.9.9.9"), a("255.0.0.0")), -1);
    EXPECT_EQ(errno, 1);
    EXPECT_EQ(netcfgSetDefaultRoute("lo", a("10.9.9.1"), a("10.9.9.9")), -1);
}

TEST(NetCfg, AddressMaskAndRoutesInANamespace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    Namespace ns;
    if (!ns.made()) GTEST_SKIP() << "no network namespace could be made";
    const int failures = inNamespace(ns, []() -> int {
        int bad = 0;
        bad += CHECK_NOT(netcfgOwnNamespace() != 1);
        bad += CHECK_NOT(netcfgSetIpv4("lo", a("192.0.2.50"), a("255.255.255.0")) != 0);
        bad += CHECK_NOT(addressOf("lo").find("192.0.2.50 ") == std::string::npos);
        // A gateway that is the own address is an on-link default route.
        bad += CHECK_NOT(netcfgSetDefaultRoute("lo", a("192.0.2.50"), a("192.0.2.50")) != 0);
        bad += CHECK_NOT(defaultRoute() != "lo 00000000");
        bad += CHECK_NOT(netcfgSetDefaultRoute("lo", a("192.0.2.1"), a("192.0.2.50")) != 0);
        bad += CHECK_NOT(defaultRoute() != "lo 0102000a" && defaultRoute() != "lo 010200c0");
        bad += CHECK_NOT(netcfgAddLinkLocalRoute("lo") != 0);
        bad += CHECK_NOT(netcfgSetDefaultRoute("lo", 0, a("192.0.2.50")) != 0);
        bad += CHECK_NOT(!defaultRoute().empty());
        bad += CHECK_NOT(netcfgSetIpv4("lo", 0, 0) != 0);
        bad += CHECK_NOT(addressOf("lo").find("192.0.2.50 ") != std::string::npos);
        bad += CHECK_NOT(netcfgSetIpv4("lo", 0, 0) != 0);   // nothing left to remove
        bad += CHECK_NOT(netcfgSetIpv4("no-such-if0", a("192.0.2.9"), 0) != -1);
        return bad;
    });
    EXPECT_EQ(failures, 0);
}

// What "ip -o link" says of the interface (sysfs shows the namespace it was mounted in).
std::string linkLine(const char* name) {
    FILE* p = popen(("ip -o link show " + std::string(name) + " 2>/dev/null").c_str(), "r");
    if (!p) return "";
    char text[512] = {};
    if (!fgets(text, sizeof text, p)) text[0] = 0;
    pclose(p);
    return text;
}

bool hasStation(const char* name, const char* station) {
    return linkLine(name).find(std::string("link/ether ") + station) != std::string::npos;
}

bool isUp(const char* name) {
    const std::string line = linkLine(name);
    return line.find(",UP") != std::string::npos || line.find("<UP") != std::string::npos;
}

TEST(NetCfg, BringUpSetsTheStationAddress) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    Namespace ns;
    if (!ns.made()) GTEST_SKIP() << "no network namespace could be made";
    const int failures = inNamespace(ns, []() -> int {
        int bad = 0;
        if (std::system("ip link add card0 type veth peer name card0p") != 0) return 200;
        const uint8_t station[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
        bad += CHECK_NOT(netcfgBringUp("card0", station) != 0);
        bad += CHECK_NOT(!hasStation("card0", "02:00:5e:10:20:30"));
        bad += CHECK_NOT(!isUp("card0"));
        // Again while up, and without an address: the link stays up.
        const uint8_t other[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x31};
        bad += CHECK_NOT(netcfgBringUp("card0", other) != 0);
        bad += CHECK_NOT(!hasStation("card0", "02:00:5e:10:20:31"));
        bad += CHECK_NOT(netcfgBringUp("card0", nullptr) != 0 || !isUp("card0"));
        errno = 0;
        bad += CHECK_NOT(netcfgBringUp("nocard0", station) != -1);
        bad += CHECK_NOT(errno != 19);   // ENODEV
        return bad;
    });
    EXPECT_EQ(failures, 0);
}

}  // namespace
