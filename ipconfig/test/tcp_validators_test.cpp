// The validators of addresses, masks, names and passwords: the edge cases users type.
#include <gtest/gtest.h>

#include <cstdio>

#include "ipconfig/ipconfig.h"
#include "ipconfig/params/tcp_params.h"

namespace {

// Runs tables of typical and borderline inputs through the validators and converters, and compares
// their results. Most return 1 for acceptable and 0 for not, while the converters give a byte
// count, an error value or the separated parts. Numeric addresses and masks are written in host
// order in the tables so that they can be read, and are turned into network order just before each
// call or comparison.
uint32_t ip(uint32_t hostOrder) { return tcpmgr::networkOrder(hostOrder); }

TEST(Validators, DottedAddressText) {
    struct Case {
        const char* text;
        int valid;
        uint32_t value;
    };
    // Parts are decimal even with a leading zero: "010" is 10, not octal 8. A part of four digits
    // is refused whatever its value, so "0001" fails although it would be 1.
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
    // The ones must run from the top bit without a gap. 0 passes as no mask, and 0xfffffffe still
    // leaves one host bit, while 0xffffffff leaves none and fails.
    const Case cases[] = {{0, 1},           {0xffffff00u, 1}, {0x80000000u, 1}, {0xfffffffeu, 1},
                          {0xffffffffu, 0}, {0xffff00ffu, 0}, {0x7fffff00u, 0}, {0xff00ff00u, 0}};
    for (const Case& c : cases) EXPECT_EQ(tcpMgrValidateSubnetMask(ip(c.mask)), c.valid) << std::hex << c.mask;
}

TEST(Validators, HostAndDomainNamesAndPasswords) {
    struct Case {
        // A pointer to the validator, so that one table can serve all three of them.
        int (*check)(const char*);
        const char* text;
        int valid;
    };
    // These strings must live as long as the table, which holds only their c_str() pointers. A
    // label of a domain name may have 63 characters, so 64 is the first length refused.
    const std::string label63(63, 'a'), label64(64, 'a'), name33(33, 'n');
    const std::string long34 = name33 + "!";   // only the first 33 characters count
    // An empty domain name or password is accepted but an empty host name is not, and a dot
    // separates labels only in a domain name. Passwords end at 16 characters.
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

namespace {

TEST(Validators, UrlsAndSmtpServers) {
    struct Case {
        const char* text;
        int url, smtp;
    };
    // An SMTP server is held to more than a URL: another scheme or a path is refused. An empty
    // text is the reverse, no URL but an acceptable server. Ports 0 and 65536 lie just outside the
    // range on either side.
    const Case cases[] = {
        {"smtp://mail.example.com:25", 1, 1}, {"SMTP://10.1.1.1", 1, 1},   {"mail.example.com", 1, 1},
        {"http://mail.example.com", 1, 0},    {"smtp://mail.example.com/x", 1, 0},
        {"smtp://mail.example.com:0", 0, 0},  {"smtp://mail.example.com:65536", 0, 0},
        {"smtp://10.255.255.255", 0, 0},      {"http://0.0.0.0/", 1, 0},    {"smtp://-bad-.com", 0, 0},
        {"://", 0, 0},                        {"", 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tcpMgrValidateUrl(c.text), c.url) << c.text;
        EXPECT_EQ(urlValidate(c.text), c.url) << c.text;
        EXPECT_EQ(tcpMgrValidateSmtpServerId(c.text), c.smtp) << c.text;
    }
    char scheme[8], host[32], port[8], path[32];
    ASSERT_EQ(tcpMgrUrlParse("ipp://printer.lan:631/ipp/port1", scheme, sizeof scheme, host, sizeof host, port,
                             sizeof port, path, sizeof path), 0);
    EXPECT_STREQ(scheme, "ipp");
    EXPECT_STREQ(host, "printer.lan");
    EXPECT_STREQ(port, "631");
    EXPECT_STREQ(path, "/ipp/port1");
    // Parts the caller does not want are passed as null with size 0. A text without a scheme is
    // taken as the host.
    EXPECT_EQ(urlParse("host", nullptr, 0, host, sizeof host, nullptr, 0, nullptr, 0), 0);
    EXPECT_STREQ(host, "host");
}

TEST(Validators, TheOtherNamesKeepTheirOwnRules) {
    EXPECT_EQ(tcpValidateHostName(""), 1);   // no name set
    EXPECT_EQ(tcpMgrValidateHostName(""), 0);
    EXPECT_EQ(tcpValidateIP("010.1.1.1"), 1);
    EXPECT_EQ(tcpMgrValidateIP("192.168..1"), 0);
    EXPECT_EQ(zkUtilTcpValidateSubnetMask(ip(0xffff00ffu)), 0);
    EXPECT_EQ(zkUtilTcpValidatePassword("12345678901234567"), 0);
}

TEST(Validators, MacAndHexadecimalTexts) {
    struct MacCase {
        const char* text;
        uint32_t error;
        uint8_t first, sixth;
    };
    // Twelve digits make the six bytes. With sixteen the sixth byte is still 0xc3, so the surplus
    // digits do not shift it. Eleven digits or separators are errors.
    const MacCase macs[] = {
        {"0001e6a1b2c3", 0, 0x00, 0xc3}, {"0001E6A1B2C3D4E5", 0, 0x00, 0xc3},
        {"0001e6a1b2c", 0x90000009u, 0, 0}, {"0001e6a1b2cg", 0x90000009u, 0, 0},
        {"00:01:e6:a1:b2:c3", 0x90000009u, 0, 0},
    };
    for (const MacCase& c : macs) {
        char text[32];
        std::snprintf(text, sizeof text, "%s", c.text);
        // Starts as an error, so a good text must set it to 0. The bytes are read only in that
        // case.
        uint32_t error = 1;
        const uint8_t* bytes = zkUtilTcpMacStringToStruct(text, &error);
        EXPECT_EQ(error, c.error) << c.text;
        if (!c.error) {
            EXPECT_EQ(bytes[0], c.first) << c.text;
            EXPECT_EQ(bytes[5], c.sixth) << c.text;
        }
    }
    struct HexCase {
        const char* text;
        int count;
        uint8_t last;
    };
    // An odd last digit makes a byte of its own with the digit in the low half: "abc" gives 0xab,
    // 0x0c. A "0x" prefix is refused because x is no digit.
    const HexCase hexes[] = {{"0a1B", 2, 0x1b}, {"abc", 2, 0x0c}, {"", 0, 0}, {"0x12", -1, 0}, {"1g", -1, 0}};
    for (const HexCase& c : hexes) {
        // Filled with 9 so that a failed conversion shows that it cleared the first byte.
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(zkUtilConvertHex(c.text, out, sizeof out), c.count) << c.text;
        if (c.count > 0) EXPECT_EQ(out[c.count - 1], c.last) << c.text;
        if (c.count < 0) EXPECT_EQ(out[0], 0) << c.text;
    }
    uint8_t small[1];
    EXPECT_EQ(zkUtilConvertHex("0102", small, sizeof small), -1);   // more bytes than room
    const uint8_t zero[6] = {}, ones[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, some[6] = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(tcpValidateSrcMAC(zero), 0);
    EXPECT_EQ(tcpValidateSrcMAC(ones), 0);
    EXPECT_EQ(tcpValidateSrcMAC(some), 1);
    // The four calls pin both ends of the range: 0x55 to 0x58 belong to it, their neighbours do
    // not.
    EXPECT_EQ(tcpIsDhcpErrorCode(0x54), 0);
    EXPECT_EQ(tcpIsDhcpErrorCode(0x55), 1);
    EXPECT_EQ(tcpIsDhcpErrorCode(0x58), 1);
    EXPECT_EQ(tcpIsDhcpErrorCode(0x59), 0);
}

}  // namespace
