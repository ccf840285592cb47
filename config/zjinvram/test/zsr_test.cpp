// The engine-NVRAM image: its format pinned byte by byte, and a card moved into a printer
// whose NVRAM holds another card's image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/cardcfg/cardcfg.h"
#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "config/zjinvram/zjinvram.h"
#include "config/zjinvram/zsr_image.h"
#include "host/kernel/host_internal.h"
#include "platform/ipc/test/ipc_fixture.h"
#include "platform/storage/storage.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/lan_port_keys.h"

namespace {

using namespace zsr;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kForeignMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
constexpr uint8_t kForeignLaa[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kClientId[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// An image as another card wrote it, built here from the layout alone.
void putField(Bytes& im, uint32_t at, const Bytes& value) {
    uint32_t sum = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        im[at + i] = value[i];
        sum += value[i];
    }
    // The checksum follows the value directly. A remainder of 255 is at most 254, so 0xff can
    // never be a valid checksum and can mark a field as being written.
    im[at + value.size()] = uint8_t(sum % 255);
}
// Each field takes its value plus one checksum byte, which gives the offsets below: 18 + 4 + 1 =
// 23, 23 + 6 + 1 = 30, and so on to the name at 78, where 78 + 33 + 1 = 112 ends the image.
Bytes foreignImage() {
    Bytes im(112, 0);
    // Bytes 4 to 7 hold the offset of the data block, 8, with the high byte first. Byte 13 is the
    // version, 10, and byte 17 the length, 0x70 = 112.
    const uint8_t head[18] = {'Z', 'J', 'I', 1, 0, 0, 0, 8, 'D', 'T', 'A', 1, 0, 10, 0, 0, 0, 0x70};
    std::memcpy(im.data(), head, sizeof head);
    putField(im, 18, {0, 0, 0, 3});                                 // link setting 3
    putField(im, 23, Bytes(kForeignMac, kForeignMac + 6));
    putField(im, 30, Bytes(kForeignLaa, kForeignLaa + 6));
    putField(im, 37, {10, 2, 0, 192});                              // 192.0.2.10
    putField(im, 42, {0, 0, 0, 3});                                 // manual
    putField(im, 47, {0, 255, 255, 255});                           // 255.255.255.0
    putField(im, 52, {0, 0, 0, 2});                                 // default-address choice
    putField(im, 57, {1, 2, 0, 192});                               // 192.0.2.1
    putField(im, 62, Bytes(kClientId, kClientId + 15));
    // The name field has a fixed width of 33 bytes, so the rest stays zero and is covered by the
    // checksum too.
    Bytes name(33, 0);
    std::memcpy(name.data(), "oldprinter", 10);
    putField(im, 78, name);
    return im;
}

// The octets lie in memory in written order, 192, 0, 2, 10, whatever the host's byte order; the
// image holds them reversed. The text must have all four parts, as the result of sscanf is not
// checked.
uint32_t addr(const char* dotted) {
    unsigned a, b, c, d;
    sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    uint8_t o[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    uint32_t v;
    std::memcpy(&v, o, 4);
    return v;
}

struct Keys {
    uint32_t link = 1, method = 0x10, choice = 1, ip = 0, mask = 0, gw = 0, ipv4 = 0;
    uint8_t laa[6] = {};
    char name[33] = "newcard";
};
// The keys are created with pointers into this object, so it has static storage and outlives every
// test.
Keys g_keys;

class Nvram : public ::testing::Test {
protected:
    // Runs once for the whole suite, so key values and NVRAM contents carry over from one test to
    // the next. Each test must set what it depends on.
    static void SetUpTestSuite() {
        ipctest::boot();
        nmInit();
        dmInit(0, DM_IMAGE_MAIN);
        createBrObjects(1);
        createBrPersistObjects();
        Keys& k = g_keys;
        dmCreateUint32(cKeyLanLinkModeConfigured, dmGetDefault, dmSetDefault, nullptr, 1, &k.link, 1);
        dmCreateUint32(cKeyTcpMethod, dmGetDefault, dmSetDefault, nullptr, 0x10, &k.method, 1);
        dmCreateUint32(kKeyDefaultChoice, dmGetDefault, dmSetDefault, nullptr, 1, &k.choice, 1);
        dmCreateIpAddr(pellKeyTcpConfigIP, dmGetDefault, dmSetDefault, nullptr, 0, &k.ip, 1);
        dmCreateIpAddr(cKeyTcpSubnetMask, dmGetDefault, dmSetDefault, nullptr, 0, &k.mask, 1);
        dmCreateUint32(pellKeyTcpConfigTCPIPState, dmGetDefault, dmSetDefault, nullptr, 0, &k.ipv4, 1);
        dmCreateStruct(cKeyMacAddress, dmGetDefault, dmSetDefault, nullptr, k.laa, 6, k.laa, 1);
        dmCreateString(pellKeyTcpConfigSysName, dmGetDefault, dmSetDefault, nullptr, "newcard", 33, k.name, 1);
        // The gateway's owner starts after the restore: see ZCardSwapTakesOverOnce...
    }
    // Uses EXPECT because gtest's ASSERT macros need a function that returns void.
    static Bytes nvram(uint32_t offset = 0, uint32_t count = 112) {
        Bytes b(count);
        EXPECT_EQ(ezjEngineNvramRead(offset, b.data(), count), int(count));
        return b;
    }
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    static void writeNvram(const Bytes& b, uint32_t offset = 0) {
        ASSERT_EQ(ezjEngineNvramWriteImmediate(offset, b.data(), uint32_t(b.size())), int(b.size()));
    }
};

TEST_F(Nvram, NumbersAndConfigurationMethods) {
    uint8_t b[4];
    zsrNumToPI(0x01020304, 4, b);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{1, 2, 3, 4}));
    uint32_t v = 0;
    // Reads two bytes from the third on, 3 and 4, with the high byte first.
    zsrPIToNum(&v, 2, b + 2);
    EXPECT_EQ(v, 0x0304u);
    // 200 + 100 = 300, and 300 % 255 = 45.
    EXPECT_EQ(zsrCheckSum(Bytes{200, 100}.data(), 2), 45);
    const struct {
        uint32_t bits, enumeration;
    } map[] = {{0x8000, 3}, {0x08, 4}, {0x10, 5}, {0x01, 6}, {0x20, 7}, {0x40, 8}, {0x04, 9}, {0x80, 10}};
    // Each pair is checked in both directions, so the two functions must stay exact inverses for
    // these eight methods.
    for (auto& m : map) {
        EXPECT_EQ(zsrPrePELLConfigTypeGet(m.bits), m.enumeration);
        EXPECT_EQ(zsrPELLConfigTypeGet(m.enumeration), m.bits);
    }
    EXPECT_EQ(zsrPrePELLConfigTypeGet(0x2), 6u);   // unknown bits: "not configured"
    // An unknown enumeration falls back to 1, the bits paired with 6 in the table, so both
    // directions share one fallback.
    EXPECT_EQ(zsrPELLConfigTypeGet(42), 1u);
}

struct HeaderCase {
    const char* name;
    uint32_t offset;
    uint8_t value;
    bool valid;
};

TEST_F(Nvram, ValidityOfHeaderAndDataBlock) {
    const HeaderCase cases[] = {
        {"intact", 0, 'Z', true},
        {"header magic", 1, 'X', false},
        {"header being written", 3, 0xff, false},
        {"data offset 0x10", 7, 0x10, false},   // fields are at fixed offsets: never mixed
        {"data offset 0x391", 6, 0x03, false},
        {"data magic", 9, 'X', false},
        {"data being written", 11, 0xff, false},
    };
    // Every case starts from a fresh image and changes one byte, so a failure points to that byte
    // alone. The intact case writes the 'Z' that is already there and serves as the control.
    for (const HeaderCase& c : cases) {
        Bytes im = foreignImage();
        im[c.offset] = c.value;
        writeNvram(im);
        // Taken before zsrImage() is called and held through the check; it is released at the end
        // of each pass, before the next image is written.
        std::lock_guard<std::mutex> hold(zsrImageLock());
        EXPECT_EQ(zsrNvramFormatIsValid(1, zsrImage()), c.valid ? 1 : 0) << c.name;
    }
}

TEST_F(Nvram, AnUnexpectedOffsetOrOldVersionIsReformattedKeepingFieldBytes) {
    const struct {
        const char* name;
        uint32_t offset;
        uint8_t value;
    } cases[] = {{"offset 0x20", 7, 0x20}, {"version 9", 13, 9}, {"length 0x6f", 17, 0x6f}};
    // Each value differs from the expected header in one byte: 0x20 for 8, 9 for 10, and 0x6f =
    // 111 for 112.
    for (auto& c : cases) {
        Bytes im = foreignImage();
        im[c.offset] = c.value;
        writeNvram(im);
        {
            std::lock_guard<std::mutex> hold(zsrImageLock());
            zsrWriteFormattedKeys(1, 0);   // format only, no field
        }
        Bytes after = nvram();
        Bytes want = foreignImage();
        // The 18 header bytes must be back to the standard ones, and the fields behind them must
        // be untouched. Two comparisons show which half broke.
        EXPECT_EQ(Bytes(after.begin(), after.begin() + 18), Bytes(want.begin(), want.begin() + 18))
            << c.name;
        EXPECT_EQ(Bytes(after.begin() + 18, after.end()), Bytes(want.begin() + 18, want.end()))
            << c.name;
    }
}

TEST_F(Nvram, RestoringAFieldChecksItsChecksum) {
    Bytes im = foreignImage();
    // The right checksum would be 10 + 2 + 0 + 192 = 204.
    im[41] = 0xff;   // the address field is being rewritten
    writeNvram(im);
    std::lock_guard<std::mutex> hold(zsrImageLock());
    ASSERT_EQ(zsrNvramFormatIsValid(1, zsrImage()), 1);
    // A value different from the image's, so that a restore that ignored the checksum would show
    // below.
    dmSetIpAddr(pellKeyTcpConfigIP, addr("198.51.100.7"), 0);
    // Returns 0 and leaves the key alone, although the header is valid: a damaged field is skipped
    // by itself.
    EXPECT_EQ(zsrDmSetFormatted(zsrImage(), *fieldOfKey(pellKeyTcpConfigIP)), 0);
    uint32_t ip = 0;
    dmGetIpAddr(pellKeyTcpConfigIP, &ip, 0);
    EXPECT_EQ(ip, addr("198.51.100.7"));
    // The neighbouring field is still usable; its checksum is 765 % 255 = 0. The key's value below
    // is what proves the restore.
    EXPECT_GE(zsrDmSetFormatted(zsrImage(), *fieldOfKey(cKeyTcpSubnetMask)), 0);
    uint32_t mask = 0;
    dmGetIpAddr(cKeyTcpSubnetMask, &mask, 0);
    EXPECT_EQ(mask, addr("255.255.255.0"));
}

TEST_F(Nvram, TheRestoreDecision) {
    uint8_t mac[6];
    // Without a stored hardware address the tests use six 0xff bytes; the last test makes the same
    // substitution.
    if (mfginfoGetMacAddr(mac) != 0) std::memset(mac, 0xff, 6);
    Bytes own = foreignImage();
    std::memcpy(own.data() + 23, mac, 6);
    Bytes broken = foreignImage();
    broken[3] = 0xff;
    // Differs from the card's own address, so the row using it stands for a card whose address no
    // longer matches the stored one.
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x42};
    const struct {
        const char* name;
        Bytes image;
        const uint8_t* factoryKey;   // the card's stored hardware address
        uint32_t startType;
        int restore, certFixup;
    } cases[] = {
        {"another card's image", foreignImage(), mac, 1, 1, 0},
        {"this card's own image", own, mac, 1, 0, 0},
        {"an image being written", broken, mac, 1, 0, 0},
        {"the card's address changed", foreignImage(), other, 1, 0, 1},
        {"factory defaults", foreignImage(), mac, 4, 0, 0},
    };
    uint32_t startType = dmGetUint32D(cKeyBrStartType, 1, 0);
    uint8_t kept[6];
    dmGetStruct(cKeyBrFactoryMac, kept, 6, 0);
    for (auto& c : cases) {
        // The image and both keys are set before the decision is asked for, because the same
        // foreign image gives different answers depending on them.
        writeNvram(c.image);
        dmSetStruct(cKeyBrFactoryMac, c.factoryKey, 6, 0);
        dmSetUint32(cKeyBrStartType, c.startType, 0);
        EXPECT_EQ(zsrDecideRestore(mac, 1), c.restore) << c.name;
        EXPECT_EQ(zsrCheckCertFixup(), c.certFixup) << c.name;
        // The first answer uses up the request, so a second call must return 0 even in the row
        // that has just returned 1.
        EXPECT_EQ(zsrCheckCertFixup(), 0) << c.name << ": answered once";
    }
    // Puts back the two keys changed by the table, since later tests share them.
    dmSetUint32(cKeyBrStartType, startType, 0);
    dmSetStruct(cKeyBrFactoryMac, kept, 6, 0);
    doZJISaveRestoreDeferred();   // the factory-defaults row asked for one full write
}

// Last: it starts the tasks of the process. The window is shortened by the time scale.
TEST_F(Nvram, ZCardSwapTakesOverOnceAndLaterChangesStay) {
    host::KernelOptions options;
    options.time_scale = 300;   // 900 s become 3 s
    host::kernelInit(options);
    // Cleared so that the addresses seen later can only have come from the image.
    dmSetIpAddr(pellKeyTcpConfigIP, 0, 0);
    dmSetIpAddr(cKeyTcpSubnetMask, 0, 0);
    dmSetUint32(cKeyLanLinkModeConfigured, 3, 0);   // already as the image has it: the restore changes nothing
    writeNvram(foreignImage());
    ASSERT_EQ(doZJISaveRestore(), 0);
    // Taking over another card's image does not by itself ask for the certificate fix-up, as in
    // the first row of the decision table.
    EXPECT_EQ(zsrCheckCertFixup(), 0);

    auto ip = [] {
        uint32_t v = 0;
        dmGetIpAddr(pellKeyTcpConfigIP, &v, 0);
        return v;
    };
    // The restore finishes in the background, so its results are polled for. ASSERT stops here
    // because the later steps build on a completed take-over.
    ASSERT_TRUE(ipctest::eventually([&] { return ip() == addr("192.0.2.10"); }));
    char name[40] = {};
    ASSERT_TRUE(ipctest::eventually([&] {
        dmGetString(pellKeyTcpConfigSysName, name, sizeof name, 0);
        return std::string(name) == "oldprinter";
    }));
    // A key created after the restore began takes the image's value from the record of
    // its creation.
    ASSERT_EQ(dmCreateIpAddr(cKeyTcpGateway, dmGetDefault, dmSetDefault, nullptr, 0, &g_keys.gw, 1), 0);
    ASSERT_TRUE(ipctest::eventually([] {
        uint32_t v = 0;
        dmGetIpAddr(cKeyTcpGateway, &v, 0);
        return v == addr("192.0.2.1");
    }));
    uint32_t method = 0, link = 0;
    dmGetUint32(cKeyTcpMethod, &method, 0);
    dmGetUint32(cKeyLanLinkModeConfigured, &link, 0);
    // The image stores method 3, which zsrPELLConfigTypeGet turns into the bits 0x8000.
    EXPECT_EQ(method, 0x8000u);
    EXPECT_EQ(link, 3u);

    // A user's change after the take-over is never overwritten by the image: also for the
    // link setting, which the restore left as it was.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dmSetIpAddr(pellKeyTcpConfigIP, addr("203.0.113.5"), 0);
    dmSetString(pellKeyTcpConfigSysName, "mine", 0);
    dmSetUint32(kKeyDefaultChoice, 7, 0);
    dmSetUint32(cKeyLanLinkModeConfigured, 5, 0);
    dmSetIpAddr(cKeyTcpGateway, addr("203.0.113.254"), 0);
    // That nothing gets overwritten cannot be polled for, so the test waits a fixed time and then
    // looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint32_t gateway = 0;
    dmGetIpAddr(cKeyTcpGateway, &gateway, 0);
    EXPECT_EQ(gateway, addr("203.0.113.254"));
    EXPECT_EQ(ip(), addr("203.0.113.5"));
    dmGetString(pellKeyTcpConfigSysName, name, sizeof name, 0);
    EXPECT_STREQ(name, "mine");
    EXPECT_EQ(dmGetUint32D(kKeyDefaultChoice, 0, 0), 7u);
    EXPECT_EQ(dmGetUint32D(cKeyLanLinkModeConfigured, 0, 0), 5u);

    // The IPv4 side comes up: the whole image is written with this card's identity.
    uint8_t mac[6];
    if (mfginfoGetMacAddr(mac) != 0) std::memset(mac, 0xff, 6);
    dmSetUint32(pellKeyTcpConfigTCPIPState, 1, 0);
    ASSERT_TRUE(ipctest::eventually([&] { return std::memcmp(nvram(23, 6).data(), mac, 6) == 0; }));
    ASSERT_TRUE(ipctest::eventually([&] { return nvram(37, 4) == (Bytes{5, 113, 0, 203}); }));
    // The host name is the last field written.
    ASSERT_TRUE(ipctest::eventually([&] { return nvram(78, 5) == (Bytes{'m', 'i', 'n', 'e', 0}); }));
    Bytes im = nvram();
    // 5 + 113 + 0 + 203 = 321, and 321 % 255 = 66.
    EXPECT_EQ(im[41], zsrCheckSum(im.data() + 37, 4));
    // The method key's 0x8000 goes back to enumeration 3, stored with the high byte first.
    EXPECT_EQ(Bytes(im.begin() + 42, im.begin() + 46), (Bytes{0, 0, 0, 3}));

    // One change is one field.
    dmSetIpAddr(cKeyTcpGateway, addr("203.0.113.1"), 0);
    ASSERT_TRUE(ipctest::eventually([&] { return nvram(57, 4) == (Bytes{1, 113, 0, 203}); }));

    // After the window nothing reaches the NVRAM; the requests are counted.
    ASSERT_TRUE(ipctest::eventually([] {
        // Read afresh in each pass: the window has closed once a change raises this count.
        uint32_t before = zsrBlockedCount();
        // Sets 1 when the write count is even and 2 when it is odd, so the value changes as writes
        // are counted.
        dmSetUint32(cKeyLanLinkModeConfigured, 1 + (zsrWriteCount() & 1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return zsrBlockedCount() > before;
    }, 8000));
    // Taken only after a blocked request was seen, so no permitted write can still be expected;
    // the address change below must leave all 112 bytes as they are.
    Bytes frozen = nvram();
    dmSetIpAddr(pellKeyTcpConfigIP, addr("203.0.113.99"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(nvram(), frozen);
}

}  // namespace
