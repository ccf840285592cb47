// "/sfs" through the I/O system, over the card's flash partitions of the test host.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "config/sfs/sfs.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "tests/support/test_host.h"

namespace {

// The operating-system layers start once for the suite, while the file system is mounted and
// deleted around each test. A test may call sfsDevDelete and sfsInit itself as long as it ends
// with the device mounted for TearDown.
class SfsDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        vxwInit();
    }
    void SetUp() override { ASSERT_EQ(sfsInit(), 0); }
    void TearDown() override { sfsDevDelete(); }
};

// Reads in pieces of 1024 bytes until read returns 0 or less. An open that fails becomes the text
// "<errno N>", which lets one string comparison cover contents and failure.
std::string readAll(const char* path) {
    int fd = vx::open(path, O_RDONLY_FW, 0);
    if (fd < 0) return "<errno " + std::to_string(errno) + ">";
    std::string out;
    char buf[1024];
    int n;
    while ((n = vx::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    vx::close(fd);
    return out;
}

TEST_F(SfsDriver, FilesThroughDescriptorsSurviveAnUnmount) {
    int fd = vx::open("/sfs/dm", O_RDWR_FW | O_CREAT_FW, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(vx::write(fd, "persistent store", 16), 16);
    int left = -1;
    ASSERT_EQ(vx::ioctl(fd, FIOSEEK, 11), 0);
    // The file holds 16 bytes and the position is 11, so 5 are left: the word "store".
    ASSERT_EQ(vx::ioctl(fd, FIONREAD, reinterpret_cast<intptr_t>(&left)), 0);
    EXPECT_EQ(left, 5);
    // The persistent store's erase request is answered and does nothing.
    EXPECT_EQ(vx::ioctl(fd, SFS_FIOERASESTORE, 0), 0);
    EXPECT_EQ(vx::ioctl(fd, FIOSELECT, 0), -1);
    EXPECT_EQ(errno, S_sfs_NOT_SUPPORTED);
    ASSERT_EQ(vx::close(fd), 0);
    // A second descriptor of the same file keeps its own position.
    int a = vx::open("/sfs/dm", O_RDONLY_FW, 0), b = vx::open("/sfs/dm", O_RDONLY_FW, 0);
    char ca[4] = {}, cb[4] = {};
    ASSERT_EQ(vx::read(a, ca, 3), 3);
    ASSERT_EQ(vx::read(b, cb, 3), 3);
    EXPECT_STREQ(ca, "per");
    EXPECT_STREQ(cb, "per");
    vx::close(a);
    vx::close(b);
    // Deleting the device must make the path unreachable, and the second sfsInit has to find the
    // file again from flash, with no descriptor or table of the first mount to help it.
    sfsDevDelete();
    EXPECT_EQ(vx::open("/sfs/dm", O_RDONLY_FW, 0), -1);
    ASSERT_EQ(sfsInit(), 0);
    EXPECT_EQ(readAll("/sfs/dm"), "persistent store");
    EXPECT_EQ(vx::remove("/sfs/dm"), 0);
    EXPECT_EQ(readAll("/sfs/dm"), "<errno 2>");
}

// The refused write of 100 bytes must neither store anything nor move the position: the page that
// follows has to land at offset 0, and reading back must give exactly 512 bytes.
TEST_F(SfsDriver, ImagesNeedWholePages) {
    int fd = vx::open("/sfs/download/mainimage", O_WRONLY_FW, 0);
    ASSERT_GE(fd, 0);
    char block[512];
    memset(block, 0x5A, sizeof block);
    EXPECT_EQ(vx::write(fd, block, 100), -1);
    EXPECT_EQ(errno, S_sfs_UNALIGNED_IMAGE);
    EXPECT_EQ(vx::write(fd, block, 512), 512);
    vx::close(fd);
    EXPECT_EQ(testsupport::TestHost::get().readState("card/flash/image1.bin", 0, 512), std::string(block, 512));
    EXPECT_EQ(readAll("/sfs/download/mainimage"), std::string(block, 512));
    // Once the download manager keeps the image's size, reads end there.
    pNmThrow = [](uint32_t, uint32_t, uint32_t) { return 1; };
    ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
    uint32_t size = 0;
    // The object is created with the value 200. The partition still holds the full page of 512
    // bytes, but the next read has to stop after 200.
    ASSERT_EQ(dmCreateUint32(0x080e0001, dmGetDefault, dmSetDefault, nullptr, 200, &size, 1), 0);
    EXPECT_EQ(readAll("/sfs/download/mainimage"), std::string(block, 200));
    dmShutdown();
    pNmThrow = nmThrow;
}

// Compares the device key in three states: after the store is erased, after a 1.0 header and after
// a 1.1 header that carries a seed. The buffers are reused, so the order of the steps matters.
TEST_F(SfsDriver, TheSecureStoreHeaderGivesTheDeviceKey) {
    uint8_t before[SEC_AES_KEY_SIZE], after[SEC_AES_KEY_SIZE];
    secUtilsGetDeviceKey(before);
    ASSERT_EQ(vx::remove("/sfs/security/storage"), 0);
    EXPECT_EQ(secUtilsCryptoInit(), 0);   // an erased area is no store: the key stays
    secUtilsGetDeviceKey(after);
    EXPECT_EQ(memcmp(before, after, sizeof before), 0);
    uint8_t header[512];
    memset(header, 0, sizeof header);
    // The 13 bytes are the 12 characters and the terminating zero.
    memcpy(header, "SECSTORE_1.0", 13);
    int fd = vx::open("/sfs/security/storage", O_RDWR_FW, 0);
    ASSERT_EQ(vx::write(fd, header, sizeof header), 512);
    vx::close(fd);
    ASSERT_EQ(secUtilsCryptoInit(), 0);
    // From here "before" holds the key that applies after the 1.0 header, the one the 1.1 header
    // must change.
    secUtilsGetDeviceKey(before);
    memcpy(header, "SECSTORE_1.1", 13);
    // The seed bytes run 1, 8, 15 and so on, so they differ from the zeros that the first header
    // had in this place.
    for (int i = 0; i < SEC_SEED_SIZE; ++i) header[SEC_STORE_SEED_OFFSET + i] = uint8_t(7 * i + 1);
    // Removing the store erases its area, so the second header is written onto erased flash and
    // not over the first one.
    ASSERT_EQ(vx::remove("/sfs/security/storage"), 0);
    fd = vx::open("/sfs/security/storage", O_RDWR_FW, 0);
    ASSERT_EQ(vx::write(fd, header, sizeof header), 512);
    vx::close(fd);
    ASSERT_EQ(secUtilsCryptoInit(), 0);
    secUtilsGetDeviceKey(after);
    EXPECT_NE(memcmp(before, after, sizeof before), 0);
    uint8_t expected[SEC_AES_KEY_SIZE];
    // Generating from the same seed bytes must leave the device key as the header had set it. The
    // key is fetched through the getter because the function returns only a status.
    ASSERT_EQ(secUtils_generateAesKey(header + SEC_STORE_SEED_OFFSET), 0);
    secUtilsGetDeviceKey(expected);
    EXPECT_EQ(memcmp(after, expected, sizeof after), 0);
}

}  // namespace
