// Partitions, images and the flat flash address space.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/storage/storage.h"
#include "tests/support/test_host.h"

namespace {

std::string bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

TEST(Partition, WriteLandsAtItsOffset) {
    auto& host = testsupport::TestHost::get();
    struct Row {
        int sector;
        uint32_t offset;
        const char* file;
    };
    const Row rows[] = {{0, 0, "card/flash/cfg0.bin"},
                        {1, 0x200, "card/flash/cfg1.bin"},
                        {2, 0xFE00, "card/flash/security.bin"}};
    for (const Row& r : rows) {
        uint8_t data[1024];
        for (size_t i = 0; i < sizeof data; ++i) data[i] = uint8_t(i * 7 + r.sector);
        ASSERT_EQ(ezjPersistentStorageWrite(r.sector, r.offset, data, 512), 512) << r.file;
        EXPECT_EQ(host.readState(r.file, r.offset, 512), bytes(data, 512)) << r.file;
        // The bytes before the offset are untouched (still erased on a fresh card).
        if (r.offset)
            EXPECT_EQ(host.readState(r.file, r.offset - 1, 1), std::string(1, char(0xFF))) << r.file;
    }
}

TEST(Partition, MisalignedRequestsFailBeforeAnyRequest) {
    auto& host = testsupport::TestHost::get();
    uint8_t buf[512];
    uint64_t before = host.fsvc().stats().requests[FSVC_OPEN];
    host.console();
    EXPECT_EQ(ezjPersistentStorageRead(1, 100, buf, 512), -1);
    EXPECT_EQ(ezjPersistentStorageWrite(1, 0, buf, 100), -1);
    EXPECT_EQ(ezjPersistentStorageRead(3, 0, buf, 512), -1);
    EXPECT_EQ(host.fsvc().stats().requests[FSVC_OPEN], before);
    std::string out = host.console();
    EXPECT_NE(out.find("ezjPersistentStorageRead: sec(0x1), offset(0x64), count(0x200)\n"),
              std::string::npos);
    EXPECT_NE(out.find("ezjPersistentStorageRead: bad sector(0x3)\n"), std::string::npos);
}

TEST(Partition, PastTheEndIsRefusedAndTheFileNeverGrows) {
    auto& host = testsupport::TestHost::get();
    uint8_t buf[1024] = {};
    EXPECT_EQ(ezjPersistentStorageWrite(0, 0xFE00, buf, 1024), -1);
    EXPECT_EQ(host.readState("card/flash/cfg0.bin", 0x10000, 16), "");
}

TEST(Partition, EraseFillsWithOnes) {
    auto& host = testsupport::TestHost::get();
    uint8_t zero[512] = {};
    ASSERT_EQ(ezjPersistentStorageWrite(2, 0, zero, 512), 512);
    ASSERT_EQ(ezjPersistentStorageErase(2), 0);
    EXPECT_EQ(host.readState("card/flash/security.bin", 0, 512), std::string(512, char(0xFF)));
}

TEST(FlatFlash, ErasesAPartitionOnlyWhenWrittenSince) {
    auto& host = testsupport::TestHost::get();
    uint8_t data[40];
    memset(data, 0x11, sizeof data);
    ASSERT_EQ(sysFLASHWrite(0x0200, data, sizeof data), 0);
    uint64_t e0 = host.fsvc().stats().erases[0];
    EXPECT_EQ(sysFLASHSectorErase(0x0000), 0);
    EXPECT_EQ(sysFLASHSectorErase(0x0000), 0);
    EXPECT_EQ(host.fsvc().stats().erases[0], e0 + 1);
    uint64_t e2 = host.fsvc().stats().erases[2];
    EXPECT_EQ(sysFLASHSectorErase(0x20000), 0);
    EXPECT_EQ(sysFLASHSectorErase(0x20000), 0);
    EXPECT_EQ(host.fsvc().stats().erases[2], e2 + 2);
    EXPECT_EQ(sysFLASHSectorErase(0x12345), -1);
}

TEST(FlatFlash, AFailedEraseIsTriedAgain) {
    auto& host = testsupport::TestHost::get();
    uint8_t data[512];
    memset(data, 0x22, sizeof data);
    ASSERT_EQ(sysFLASHWrite(0x10000, data, sizeof data), 0);
    // The erase's ioctl (after its open) fails on the host.
    host::FsvcFaults f;
    f.fail_request = 2;
    host.fsvc().setFaults(f);
    EXPECT_EQ(sysFLASHSectorErase(0x10000), -1);
    host.fsvc().setFaults(host::FsvcFaults{});
    EXPECT_EQ(host.readState("card/flash/cfg1.bin", 0, 4), std::string(4, char(0x22)));
    // The partition is still not known to be erased: the next erase does it.
    EXPECT_EQ(sysFLASHSectorErase(0x10000), 0);
    EXPECT_EQ(host.readState("card/flash/cfg1.bin", 0, 512), std::string(512, char(0xFF)));
}

// Writes to the engine NVRAM with the power cut set on the first operation; returns only
// when the host did not stop.
void cutNvramWrite(int (*write)(uint32_t, const void*, uint32_t)) {
    auto& host = testsupport::TestHost::get();
    host::FsvcFaults f;
    f.power_cut_after = 1;
    f.torn_bytes = 3;
    host.fsvc().setFaults(f);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    write(16, data, sizeof data);
    std::_Exit(0);
}

// The NVRAM devices' writes are flash operations for the power-cut fault: the host stops in
// the write. Each case runs in a fresh test program with its own host.
TEST(PowerCutDeathTest, NvramWritesMeetThePowerCut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cutNvramWrite(ezjEngineNvramWrite),
                testing::ExitedWithCode(host::FileService::kPowerCutExit), "") << "deferred";
    EXPECT_EXIT(cutNvramWrite(ezjEngineNvramWriteImmediate),
                testing::ExitedWithCode(host::FileService::kPowerCutExit), "") << "immediate";
}

TEST(FlatFlash, UnalignedReadAndPaddedWrite) {
    auto& host = testsupport::TestHost::get();
    uint8_t data[13];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = uint8_t(0xA0 + i);
    ASSERT_EQ(sysFLASHWrite(0x10000 + 0x600, data, sizeof data), 0);
    // The write is padded with zeros to a whole page.
    EXPECT_EQ(host.readState("card/flash/cfg1.bin", 0x600 + 13, 3), std::string(3, '\0'));
    uint8_t back[5] = {};
    ASSERT_EQ(sysFLASHRead(0x10000 + 0x600 + 4, back, sizeof back), 0);
    EXPECT_EQ(bytes(back, 5), bytes(data + 4, 5));
    EXPECT_EQ(sysFLASHWrite(0x10001, data, 4), -1);
}

TEST(FlatFlash, AFailedReadIsReportedAsFailure) {
    auto& host = testsupport::TestHost::get();
    uint8_t buf[16];
    host::FsvcFaults f;
    f.fail_request = 2;   // the ioctl after the open
    host.fsvc().setFaults(f);
    EXPECT_EQ(sysFLASHRead(0x100, buf, sizeof buf), -1);
    host.fsvc().setFaults({});
}

TEST(FlatFlash, Geometry) {
    testsupport::TestHost::get();
    EXPECT_EQ(sysFLASHPageSize(), 512);
    EXPECT_EQ(sysNOVRAMSectorSize(), 65536);
    EXPECT_EQ(sysNOVRAMNumSectors(), 2);
    EXPECT_EQ(sysFLASHSize(), 2 * 65536);
    EXPECT_EQ(sysNOVRAMType(), 1);
    EXPECT_EQ(sysFLASHSectorAddr(0x10001), 0x10000u);
    EXPECT_EQ(sysFLASHSectorAddr(0x10000), 0u);
}

TEST(Image, WriteReadAndErase) {
    testsupport::TestHost::get();
    std::string payload(3000, 'm');
    ASSERT_EQ(sysFLASHCIWrite(payload.data(), uint32_t(payload.size())), 0);
    std::string back(3000, '\0');
    ASSERT_EQ(ezjImageRead(ZJI_IMAGE_MAIN, 0, back.data(), 3000), 3000);
    EXPECT_EQ(back, payload);
    ASSERT_EQ(ezjImageErase(ZJI_IMAGE_MAIN), 0);
    ASSERT_EQ(ezjImageRead(ZJI_IMAGE_MAIN, 0, back.data(), 16), 16);
    EXPECT_EQ(back.substr(0, 16), std::string(16, char(0xFF)));
    EXPECT_EQ(ezjImageRead(ZJI_IMAGE_SMALL_STAGE + 1, 0, back.data(), 16), -1);   // no such image
    // Without a language pack the file cannot be opened.
    EXPECT_EQ(ezjImageRead(ZJI_IMAGE_SMALL, 0, back.data(), 16), -1);
}

}  // namespace
