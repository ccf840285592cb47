// The NVS device over an EEPROM file of the state directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/nvs/nvs.h"
#include "platform/storage/storage.h"
#include "tests/support/test_host.h"

namespace {

// Runs the device against an EEPROM image on disk: the device tests write or remove eeprom.bin,
// call nvsInit and then go through the vx:: calls, checking results, errno and raw bytes of the
// image. The CRC is compared with an independent calculation in Python. The long test is one
// sequence, in which later steps rely on the file left by earlier ones.
std::string eepromPath() { return testsupport::TestHost::get().stateDir() + "/card/eeprom.bin"; }

void writeEeprom(const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // nvsInit runs.
    std::ofstream(eepromPath(), std::ios::binary | std::ios::trunc) << bytes;
}

std::string header() { return testsupport::TestHost::get().readState("card/eeprom.bin", 48, 4); }

// The CRC of two bytes as the crcmod package computes it for this polynomial and start.
unsigned crcmodOf(const std::string& two) {
    char cmd[256];
    snprintf(cmd, sizeof cmd,
             "/usr/bin/python3 -c \"import crcmod;f=crcmod.mkCrcFun(0x18005,initCrc=1,rev=True,"
             "xorOut=0);print(f(bytes([%u,%u])))\"",
             unsigned(uint8_t(two[0])), unsigned(uint8_t(two[1])));
    FILE* p = popen(cmd, "r");
    unsigned v = 0;
    // No 16-bit CRC can equal this, so a missing Python or crcmod fails the comparison.
    if (fscanf(p, "%u", &v) != 1) v = 0xFFFFFFFF;
    pclose(p);
    return v;
}

class Nvs : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        vxwInit();
    }
};

TEST_F(Nvs, CrcMatchesCrcmod) {
    const char* samples[] = {"\x00\x00", "\xff\xff", "\x10\x02", "\xab\x7f"};
    for (const char* s : samples) {
        // The explicit length keeps zero bytes, at which a plain string conversion would stop.
        std::string two(s, 2);
        EXPECT_EQ(getCRC(reinterpret_cast<const uint8_t*>(two.data()), 2), crcmodOf(two));
    }
}

TEST_F(Nvs, WithoutAnEepromThereIsNoDevice) {
    std::remove(eepromPath().c_str());
    EXPECT_EQ(nvsInit(), -1);
    // O_CREAT_FW cannot help: nvsInit failed before it added the device.
    EXPECT_EQ(vx::open("/nvs/dm", O_RDWR_FW | O_CREAT_FW, 0), -1);
    EXPECT_EQ(errno, 2);
}

TEST_F(Nvs, FileLifeOverAnErasedEeprom) {
    writeEeprom(std::string(SYS_EEPROM_SIZE, '\xff'));
    ASSERT_EQ(nvsInit(), 0);
    // An erased header has no valid CRC: the first access resets it to "no file".
    EXPECT_EQ(vx::open("/nvs/dm", O_RDONLY_FW, 0), -1);
    EXPECT_EQ(errno, 2);
    // Written during the refused open: nvsInit does not check the header itself.
    std::string h = header();
    EXPECT_EQ(uint8_t(h[2]), 0xFF);
    EXPECT_EQ(uint8_t(h[3]), 0xFF);
    EXPECT_EQ(unsigned(uint8_t(h[0]) | uint8_t(h[1]) << 8), crcmodOf(h.substr(2)));

    struct OpenCase {
        const char* name;
        const char* path;
        int flags;
        int errnoExpected;
    };
    int fd = vx::open("/nvs/dm", O_RDWR_FW | O_CREAT_FW, 0);
    ASSERT_GE(fd, 0);
    const OpenCase refused[] = {
        {"OtherName", "/nvs/other", O_RDWR_FW, 2},
        {"SecondOpen", "/nvs/dm", O_RDONLY_FW, 16},
    };
    // The name is checked before the busy state, so the other name gives 2 even while the file is
    // open.
    for (const OpenCase& c : refused) {
        EXPECT_EQ(vx::open(c.path, c.flags, 0), -1) << c.name;
        EXPECT_EQ(errno, c.errnoExpected) << c.name;
    }
    EXPECT_EQ(vx::write(fd, "hello world", 11), 11);
    EXPECT_EQ(vx::lseek(fd, 6, 0), 6);
    char b[16] = {};
    // 16 bytes are asked for, but only 11 - 6 = 5 remain.
    EXPECT_EQ(vx::read(fd, b, sizeof b), 5);
    EXPECT_STREQ(b, "world");
    int n = -1;
    EXPECT_EQ(vx::ioctl(fd, FIONFREE, reinterpret_cast<intptr_t>(&n)), 0);
    EXPECT_EQ(n, SYS_EEPROM_SIZE - NVS_DATA_OFFSET - 11);
    NvsStat st{};
    EXPECT_EQ(vx::ioctl(fd, FIOFSTATGET, reinterpret_cast<intptr_t>(&st)), 0);
    EXPECT_EQ(st.st_size, 11);
    EXPECT_EQ(st.st_mode, NVS_S_IFREG | NVS_S_IRUSR | NVS_S_IWUSR);
    EXPECT_EQ(vx::ioctl(fd, 99, 0), -1);
    EXPECT_EQ(errno, 35);
    // The size check refuses this before the buffer, far shorter than the length, is read.
    EXPECT_EQ(vx::write(fd, b, SYS_EEPROM_SIZE), -1);   // past the store
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(vx::remove("/nvs/dm"), -1);
    EXPECT_EQ(errno, 16);
    EXPECT_EQ(vx::close(fd), 0);
    // Offset 0 of the file is EEPROM byte 52, right after the header.
    EXPECT_EQ(testsupport::TestHost::get().readState("card/eeprom.bin", 52, 11), "hello world");

    // The file survives a new start of the device and a read-only open refuses writes.
    ASSERT_EQ(nvsInit(), 0);
    // nvsInit dropped the cached header, so the length 11 comes from the EEPROM again.
    fd = vx::open("/nvs/dm", O_RDONLY_FW, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vx::read(fd, b, 5), 5);
    EXPECT_EQ(std::string(b, 5), "hello");
    EXPECT_EQ(vx::write(fd, "x", 1), -1);
    EXPECT_EQ(errno, 13);
    vx::close(fd);
    EXPECT_EQ(vx::open("/nvs/dm", O_RDONLY_FW | O_TRUNC_FW, 0), -1);
    EXPECT_EQ(errno, 13);

    // Truncation through creat, then removal.
    fd = vx::creat("/nvs/dm", 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vx::ioctl(fd, FIONREAD, reinterpret_cast<intptr_t>(&n)), 0);
    EXPECT_EQ(n, 0);
    vx::close(fd);
    EXPECT_EQ(vx::remove("/nvs/dm"), 0);
    EXPECT_EQ(vx::open("/nvs/dm", O_RDONLY_FW, 0), -1);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(vx::remove("/nvs/x"), -1);
    EXPECT_EQ(errno, 2);
    // Leaves neither image nor device to the tests that run next.
    std::remove(eepromPath().c_str());
    nvsDevDelete("/nvs");
}

}  // namespace
