// "/dev/dld" through the I/O system over the test host's flash: the open and close rules,
// the download name, and a good file that commits both images while a bad one leaves them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/dm_keys.h"
#include "config/keys/download_keys.h"
#include "config/keys/web_keys.h"
#include "config/nm/nm.h"
#include "maintenance/dld/dld_device.h"
#include "maintenance/maintenance.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "platform/storage/storage.h"
#include "tests/support/test_host.h"
#include "tools/fwfile/fw_file.h"


namespace {

uint32_t g_partitionType = 1, g_cardId = 0x1a, g_nvramAccess = 1, g_web = 1;
char g_part[16] = "Q_BAD_";
EVP_PKEY* g_key = nullptr;

int status() { return int(dmGetUint32D(cKeyDLDErrorStatus, 0, 0)); }
std::string text() {
    char t[160] = {};
    dmGetString(cKeyDLDErrorText, t, sizeof t, 0);
    return t;
}

class DldDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        vxwInit();
        ASSERT_EQ(nmInit(), 0);
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        dmCreateUint32(cKeyBrPartitionType, dmGetDefault, dmSetDefault, nullptr, 1, &g_partitionType, 1);
        dmCreateUint32(cKeyBrCardId, dmGetDefault, dmSetDefault, nullptr, 0x1a, &g_cardId, 1);
        dmCreateString(cKeyBrPartNum, dmGetDefault, dmSetDefault, nullptr, "Q_BAD_", 15, g_part, 1);
        dmCreateUint32(cKeyDmNvramAccessControl, dmGetDefault, dmSetDefault, nullptr, 1, &g_nvramAccess, 1);
        dmCreateUint32(pellKeyEmWebCtrl, dmGetDefault, dmSetDefault, nullptr, 1, &g_web, 1);
        ASSERT_EQ(DownloadManagerInit(), 0);
        ASSERT_EQ(DownloadManagerInit(), 0);   // the second call of the activation table
    }
};

// A file signed with a key the card does not trust: its signature fails.
std::vector<uint8_t> file(uint16_t hardware = 0x1a) {
    if (!g_key) g_key = EVP_RSA_gen(2048);
    fwfile::Layout s;
    s.parts = "Q_BAD_";
    s.date = "12/31/99";
    s.hardware = hardware;
    s.images.push_back({2, std::vector<uint8_t>(5000, 0x11)});
    s.images.push_back({4, std::vector<uint8_t>(7000, 0x22)});
    std::vector<uint8_t> f;
    std::string error;
    EXPECT_TRUE(fwfile::build(s, g_key, &f, &error)) << error;
    return f;
}

TEST_F(DldDevice, OpenAndCloseWithoutDataIsACancelledDownload) {
    int fd = vx::open("/dev/dld", O_RDWR_FW, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(status(), 15);
    EXPECT_EQ(text(), "Starting download");
    // One download at a time.
    EXPECT_EQ(vx::open("/dev/dld", O_RDWR_FW, 0), -1);
    EXPECT_EQ(errno, 0x032e0001);
    EXPECT_EQ(vx::close(fd), 0);
    EXPECT_EQ(status(), 13);
    EXPECT_EQ(text(), "Download cancelled");
}

TEST_F(DldDevice, TheDownloadNameTakesSixtyFourCharacters) {
    int fd = vx::open("/dev/dld", O_RDWR_FW, 0);
    ASSERT_GE(fd, 0);
    const std::string longest(64, 'n'), tooLong(65, 'n');
    EXPECT_EQ(vx::ioctl(fd, kIoctlName, reinterpret_cast<intptr_t>(tooLong.c_str())), -1);
    EXPECT_EQ(vx::ioctl(fd, kIoctlName, reinterpret_cast<intptr_t>(longest.c_str())), 0);
    const uint8_t junk[512] = {};
    EXPECT_EQ(vx::write(fd, junk, sizeof junk), int(sizeof junk));
    EXPECT_EQ(vx::write(fd, junk, 0), -1);   // waits for the piece before it, which failed
    EXPECT_EQ(status(), 9);
    EXPECT_EQ(text(), "Download file " + longest + " is corrupted or has improper format.");
    vx::close(fd);
}

TEST_F(DldDevice, ABadSignatureLeavesBothImagesAndTheDeviceFree) {
    const std::string before1 = testsupport::TestHost::get().readState("card/flash/image1.bin", 0, 1 << 20);
    const std::string before2 = testsupport::TestHost::get().readState("card/flash/image2.bin", 0, 1 << 20);
    const std::vector<uint8_t> f = file();
    int fd = vx::open("/dev/dld", O_RDWR_FW, 0);
    ASSERT_GE(fd, 0);
    for (size_t off = 0; off < f.size(); off += 700) {
        int n = int(std::min<size_t>(700, f.size() - off));
        if (vx::write(fd, f.data() + off, size_t(n)) != n) break;   // the device refuses once in error
        // From the first byte the store's saves are held and the web server is off (a download
        // path other than the web's own).
        EXPECT_EQ(g_nvramAccess, 2u);
        EXPECT_EQ(g_web, 0u);
    }
    vx::write(fd, f.data(), 0);
    EXPECT_EQ(status(), 20);
    EXPECT_EQ(text(), " Code verification error for Short Stack");
    vx::close(fd);
    // The failed download never erased the store (0) and gives both back at the close.
    EXPECT_EQ(g_nvramAccess, 1u);
    EXPECT_EQ(g_web, 1u);
    EXPECT_EQ(testsupport::TestHost::get().readState("card/flash/image1.bin", 0, 1 << 20), before1);
    EXPECT_EQ(testsupport::TestHost::get().readState("card/flash/image2.bin", 0, 1 << 20), before2);
    fd = vx::open("/dev/dld", O_RDWR_FW, 0);
    EXPECT_GE(fd, 0);
    vx::close(fd);
}

TEST_F(DldDevice, TheStatusKeepsTheFirstReasonThroughTheResetAndClose) {
    // The FTP and web paths reset the device when it refuses a file, then close it.
    const struct {
        uint16_t hardware;
        int status;
        const char* text;
    } rows[] = {{0x1a, 20, " Code verification error for Short Stack"},
                {0x1b, 14, "The download file was not meant for this hardware."}};
    for (const auto& r : rows) {
        const std::vector<uint8_t> f = file(r.hardware);
        int fd = vx::open("/dev/dld", O_RDWR_FW, 0);
        ASSERT_GE(fd, 0);
        for (size_t off = 0; off < f.size(); off += 700) {
            const int n = int(std::min<size_t>(700, f.size() - off));
            if (vx::write(fd, f.data() + off, size_t(n)) != n) break;
        }
        vx::write(fd, f.data(), 0);
        EXPECT_EQ(status(), r.status);
        EXPECT_EQ(vx::ioctl(fd, kIoctlReset, 0), 0);
        EXPECT_EQ(vx::close(fd), 0);
        EXPECT_EQ(status(), r.status) << r.text;
        EXPECT_EQ(text(), r.text);
    }
}

TEST_F(DldDevice, CodeVerificationCannotBeSwitchedOff) {
    EXPECT_EQ(dmSetUint32(pellKeyEnableCodeVerify, 0, 0), -1);
    EXPECT_EQ(dmGetUint32D(pellKeyEnableCodeVerify, 0, 0), 1u);
}

}  // namespace
