// Address conversions, name lookups and the host table.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stack/sockets/test/socket_fixture.h"

namespace {

using namespace sockettest;

std::string ntoa(uint32_t networkOrder) {
    char text[vx::INET_ADDR_LEN];
    vx::inet_ntoa_b(vx::in_addr{networkOrder}, text);
    return text;
}

TEST(InetConversions, Table) {
    struct Case {
        const char* text;
        const char* dotted;   // null: not an address
    } cases[] = {
        {"10.1.2.3", "10.1.2.3"},   {"127.1", "127.0.0.1"},     {"0x7f.0.0.1", "127.0.0.1"},
        {"10.258", "10.0.1.2"},     {"300.1.1.1", nullptr},    {"print", nullptr},
    };
    for (const Case& c : cases) {
        uint32_t a = vx::inet_addr(c.text);
        vx::in_addr b{};
        int ok = vx::inet_aton(c.text, &b);
        if (c.dotted) {
            EXPECT_EQ(ntoa(a), c.dotted) << c.text;
            EXPECT_EQ(ok, 1) << c.text;
            EXPECT_EQ(b.s_addr, a) << c.text;
        } else {
            EXPECT_EQ(a, vx::INADDR_NONE) << c.text;
            EXPECT_EQ(ok, 0) << c.text;
        }
    }
}

TEST(InetConversions, NetworkPartsByClass) {
    struct Case {
        const char* address;
        const char* network;
        uint32_t net, host;
    } cases[] = {
        {"90.1.2.3", "90.0.0.0", 90, 0x010203},
        {"130.5.6.7", "130.5.0.0", 0x8205, 0x0607},
        {"200.1.2.3", "200.1.2.0", 0xC80102, 3},
    };
    for (const Case& c : cases) {
        char text[vx::INET_ADDR_LEN];
        vx::inet_netof_string(c.address, text);
        EXPECT_STREQ(text, c.network) << c.address;
        vx::in_addr a{vx::inet_addr(c.address)};
        EXPECT_EQ(vx::inet_netof(a), c.net) << c.address;
        EXPECT_EQ(vx::inet_lnaof(a), c.host) << c.address;
        vx::in_addr back{};
        vx::inet_makeaddr_b(c.net, c.host, &back);
        EXPECT_EQ(back.s_addr, a.s_addr) << c.address;
    }
    EXPECT_EQ(vx::inet_network("10.1"), 0x0A01u);
    EXPECT_STREQ(vx::inet_ntoa(vx::in_addr{vx::inet_addr("1.2.3.4")}), "1.2.3.4");
}

TEST(InetConversions, PresentationFormsWithThePlatformsFamilies) {
    unsigned char v6[16];
    ASSERT_EQ(vx::inet_pton(vx::AF_INET6, "fe80::1", v6), 1);
    char text[vx::INET6_ADDRSTRLEN];
    EXPECT_STREQ(vx::inet_ntop(vx::AF_INET6, v6, text, sizeof text), "fe80::1");
    EXPECT_EQ(vx::inet_pton(vx::AF_INET, "1.2.3", v6), 0);
    EXPECT_EQ(vx::inet_pton(10, "::1", v6), -1);   // Linux's number for IPv6 is not ours
    EXPECT_EQ(errno, kEafnosupport);
    char tiny[4];
    EXPECT_EQ(vx::inet_ntop(vx::AF_INET6, v6, tiny, sizeof tiny), nullptr);
    EXPECT_EQ(errno, kEnospc);
}

TEST(Resolver, NumericLookupsGiveTheFirmwaresRecords) {
    vx::addrinfo hints{};
    hints.ai_family = vx::AF_UNSPEC;
    hints.ai_socktype = vx::SOCK_STREAM;
    hints.ai_flags = vx::AI_NUMERICHOST | vx::AI_NUMERICSERV;
    struct Case {
        const char* node;
        int family;
        int length;
    } cases[] = {{"127.0.0.1", vx::AF_INET, 16}, {"::1", vx::AF_INET6, 28}};
    for (const Case& c : cases) {
        vx::addrinfo* list = nullptr;
        ASSERT_EQ(vx::getaddrinfo(c.node, "9100", &hints, &list), 0) << c.node;
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->ai_family, c.family) << c.node;
        EXPECT_EQ(list->ai_addrlen, c.length) << c.node;
        EXPECT_EQ(list->ai_addr->sa_len, c.length) << c.node;
        EXPECT_EQ(list->ai_addr->sa_family, c.family) << c.node;
        char host[vx::NI_MAXHOST], service[vx::NI_MAXSERV];
        ASSERT_EQ(vx::getnameinfo(list->ai_addr, list->ai_addrlen, host, sizeof host, service,
                                  sizeof service, vx::NI_NUMERICHOST | vx::NI_NUMERICSERV),
                  0);
        EXPECT_STREQ(host, c.node);
        EXPECT_STREQ(service, "9100");
        vx::freeaddrinfo(list);
    }
}

TEST(Resolver, FailuresWithThePlatformsCodes) {
    vx::addrinfo* list = nullptr;
    vx::addrinfo hints{};
    hints.ai_family = 10;   // Linux's IPv6 number
    EXPECT_EQ(vx::getaddrinfo("127.0.0.1", nullptr, &hints, &list), vx::EAI_FAMILY);
    hints.ai_family = vx::AF_INET;
    hints.ai_flags = 0x4000;
    EXPECT_EQ(vx::getaddrinfo("127.0.0.1", nullptr, &hints, &list), vx::EAI_BADFLAGS);
    hints.ai_flags = vx::AI_NUMERICHOST;
    EXPECT_EQ(vx::getaddrinfo("not.an.address", nullptr, &hints, &list), vx::EAI_NONAME);
    EXPECT_EQ(list, nullptr);
}

TEST(HostTable, EntriesAnswerBeforeTheResolver) {
    ASSERT_EQ(hostTblInit(), 0);
    ASSERT_EQ(hostAdd("lobbyprinter", "10.20.30.40"), 0);
    EXPECT_EQ(uint32_t(hostGetByName("LobbyPrinter")), vx::inet_addr("10.20.30.40"));
    char name[256];
    ASSERT_EQ(hostGetByAddr(int(vx::inet_addr("10.20.30.40")), name), 0);
    EXPECT_STREQ(name, "lobbyprinter");
    EXPECT_EQ(hostAdd("bad", "10.20.30"), 0);   // classful short form is an address too
    EXPECT_EQ(hostAdd("bad", "ten"), -1);
    ASSERT_EQ(hostDelete("lobbyprinter", "10.20.30.40"), 0);
    EXPECT_EQ(hostDelete("lobbyprinter", "10.20.30.40"), -1);
    EXPECT_EQ(uint32_t(hostGetByName("localhost")), vx::inet_addr("127.0.0.1"));
}

// The card's name is its own: never the machine's, cut to the caller's buffer.
TEST(HostTable, HostNameIsTheCardsOwn) {
    char machine[256] = {}, name[64] = {};
    ASSERT_EQ(::gethostname(machine, sizeof machine - 1), 0);
    ASSERT_EQ(vx::sethostname("", 0), 0);
    ASSERT_EQ(vx::gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    ASSERT_EQ(vx::sethostname("NQX1A2B3C", 9), 0);
    ASSERT_EQ(vx::gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, "NQX1A2B3C");
    EXPECT_STRNE(name, machine);
    ASSERT_EQ(vx::gethostname(name, 4), 0);
    EXPECT_STREQ(name, "NQX");
    EXPECT_EQ(vx::gethostname(nullptr, 4), -1);
    EXPECT_EQ(vx::sethostname("x", 300), -1);
}

}  // namespace
