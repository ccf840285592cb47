// The manufacturing record and its fields.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/storage/storage.h"
#include "tests/support/test_host.h"

namespace {

// Reads the manufacturing record field by field, changes its dates, and writes the engine NVRAM,
// comparing the results with fixed values and with the file on the host. The first test calls
// mfginfoInit before it reads a field; the later tests use the field functions without calling it
// themselves.
TEST(MfgInfo, ReadsTheRecordThroughTheService) {
    testsupport::TestHost::get();
    ASSERT_EQ(mfginfoInit(), 0);
    uint8_t mac[6];
    ASSERT_EQ(mfginfoGetMacAddr(mac), 0);
    const uint8_t expected[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    EXPECT_EQ(memcmp(mac, expected, 6), 0);
    uint8_t date[8];
    ASSERT_EQ(zjiGetFwDate(date, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(date), 8), "20261226");
    uint8_t seed[MFG_SEED_SIZE];
    EXPECT_EQ(sysGetRandomSeed(seed), 0);
}

TEST(MfgInfo, FieldsCheckTheirLength) {
    testsupport::TestHost::get();
    uint8_t buf[16];
    struct Row {
        const char* name;
        int (*get)(void*, int);
        int size;
    };
    const Row rows[] = {{"fw date", zjiGetFwDate, 8},          {"config date", zjiGetConfigDate, 8},
                        {"card number", zjiGetZjiNumber, 6},   {"card id", zjiGetCardId, 1},
                        {"man id", zjiGetManufactureId, 12},   {"layout", zjiGetLayoutVersion, 1},
                        {"fw version", zjiGetFwVersion, 5},    {"card info", zjiGetCardInfo, 2}};
    // Each getter wants the exact field size: one byte less fails, which for the one-byte fields
    // means a length of 0, and so does a null buffer with the right size.
    for (const Row& r : rows) {
        EXPECT_EQ(r.get(buf, r.size), 0) << r.name;
        EXPECT_EQ(r.get(buf, r.size - 1), -1) << r.name;
        EXPECT_EQ(r.get(nullptr, r.size), -1) << r.name;
    }
    EXPECT_EQ(zjiReadNvram(buf, 8, MFG_RECORD_SIZE - 4), -1);   // past the copy
}

TEST(MfgInfo, DatesCompareAndSync) {
    testsupport::TestHost::get();
    EXPECT_EQ(zjiCompareDates(), 0);
    // The array has nine bytes with its terminator; the length of 8 keeps the terminator out of
    // the record.
    const char newer[] = "20270101";
    ASSERT_EQ(zjiSetFwDate(newer, 8), 8);
    // The comparison gives 0 for equal dates, 2 when the firmware date is the later one and 1 when
    // the config date is.
    EXPECT_EQ(zjiCompareDates(), 2);
    ASSERT_EQ(zjiSyncDates(), 0);
    EXPECT_EQ(zjiCompareDates(), 0);
    uint8_t date[8];
    ASSERT_EQ(zjiGetConfigDate(date, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(date), 8), "20270101");
    const char older[] = "20261226";
    zjiSetFwDate(older, 8);
    EXPECT_EQ(zjiCompareDates(), 1);
    zjiSyncDates();
}

TEST(EngineNvram, ImmediateAndDeferredWritesReadBack) {
    auto& host = testsupport::TestHost::get();
    const char data[] = "ZJI-engine";
    ASSERT_EQ(ezjEngineNvramWriteImmediate(0x10, data, 10), 10);
    ASSERT_EQ(ezjEngineNvramWrite(0x40, data, 10), 10);
    char back[10];
    ASSERT_EQ(ezjEngineNvramRead(0x40, back, 10), 10);
    EXPECT_EQ(std::string(back, 10), std::string(data, 10));
    // The host file is checked for the immediate write; the deferred one is checked through the
    // read call above.
    EXPECT_EQ(host.readState("printer/engine_nvram.bin", 0x10, 10), std::string(data, 10));
    EXPECT_EQ(ezjEngineNvramRead(1020, back, 10), -1);   // past the area
}

}  // namespace
