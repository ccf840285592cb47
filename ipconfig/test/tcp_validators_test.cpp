// The validators of addresses, masks, names and passwords: the edge cases users type.
#include <gtest/gtest.h>

#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_params.h"

namespace {

uint32_t ip(uint32_t hostOrder) { return tcpmgr::networkOrder(hostOrder); }

TEST(Validators, DottedAddressText) {
    struct Case {
        const char* text;
        int valid;
        uint32_t value;
    };
    const Case cases[] = {
        {"192.168.1.1", 1, 0xc0a80101u}, {"010.1.1.1", 1, 0x0a010101u}, {"0.0.0.0", 1, 0},
        {"192.168.1.256", 0, 0},         {"192.168..1", 0, 0},          {"1.2.3.4.", 0, 0},
        {"1.2.3", 0, 0},                 {"1.2.3.4.5", 0, 0},           {"1.2.3.1000", 0, 0},
        {"1.2.3.a", 0, 0},               {" 1.2.3.4", 0, 0},            {"", 0, 0},
        {"0001.2.3.4", 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t a = 0xdeadbeef;
        EXPECT_EQ(zkUtilTcpValidateIP(c.text, &a), c.valid) << c.text;
        if (c.valid) EXPECT_EQ(a, ip(c.value)) << c.text;
    }
}

TEST(Validators, HostAddressWithMaskAndGateway) {
    struct Case {
        uint32_t address, mask, gateway;
        int valid;
    };
    const Case cases[] = {
        {0x0a010101u, 0, 0, 1},
        {0x0affffffu, 0, 0, 0},                     // the classful broadcast
        {0x0a010100u, 0xffffff00u, 0, 0},           // host part zero under the mask
        {0x0a0101ffu, 0xffffff00u, 0, 0},           // host part all ones
        {0xc0a80105u, 0xffffff00u, 0xc0a80105u, 0},  // the gateway itself
        {0xffffffffu, 0, 0, 0},                     {0, 0, 0, 0},
        {0xe0000001u, 0, 0, 0},                     // not class A, B or C
        {0xac100001u, 0xffff0000u, 0xac100101u, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tcpMgrValidateIP2(ip(c.address), ip(c.mask), ip(c.gateway)), c.valid)
            << std::hex << c.address << "/" << c.mask;
}

TEST(Validators, SubnetMasks) {
    struct Case {
        uint32_t mask;
        int valid;
    };
    const Case cases[] = {{0, 1},           {0xffffff00u, 1}, {0x80000000u, 1}, {0xfffffffeu, 1},
                          {0xffffffffu, 0}, {0xffff00ffu, 0}, {0x7fffff00u, 0}, {0xff00ff00u, 0}};
    for (const Case& c : cases) EXPECT_EQ(tcpMgrValidateSubnetMask(ip(c.mask)), c.valid) << std::hex << c.mask;
}

TEST(Validators, HostAndDomainNamesAndPasswords) {
    struct Case {
        int (*check)(const char*);
        const char* text;
        int valid;
    };
    const std::string label63(63, 'a'), label64(64, 'a'), name33(33, 'n');
    const std::string long34 = name33 + "!";   // only the first 33 characters count
    const Case cases[] = {
        {tcpMgrValidateDomainName, "", 1},
        {tcpMgrValidateDomainName, "example.test", 1},
        {tcpMgrValidateDomainName, "my_host.example", 1},
        {tcpMgrValidateDomainName, "-bad.example", 0},
        {tcpMgrValidateDomainName, "bad-.example", 0},
        {tcpMgrValidateDomainName, "a..b", 0},
        {tcpMgrValidateDomainName, "trailing.", 0},
        {tcpMgrValidateDomainName, label63.c_str(), 1},
        {tcpMgrValidateDomainName, label64.c_str(), 0},
        {tcpMgrValidateHostName, "", 0},
        {tcpMgrValidateHostName, "lobby-printer_2", 1},
        {tcpMgrValidateHostName, "lobby.printer", 0},
        {tcpMgrValidateHostName, long34.c_str(), 1},
        {tcpMgrValidatePassword, "", 1},
        {tcpMgrValidatePassword, "sixteen-chars-ok", 1},
        {tcpMgrValidatePassword, "seventeen-chars-x", 0},
        {tcpMgrValidatePassword, "tab\tinside", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.check(c.text), c.valid) << "\"" << c.text << "\"";
}

}  // namespace
