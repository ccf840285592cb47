// A fresh data manager per test, change records captured through the raising hook, and
// callbacks over plain variables.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "config/dm/dm.h"

namespace dmtest {

struct Record {
    uint32_t key, index, value;
    bool operator==(const Record&) const = default;
};

// Keys of the tests: component 0x7e, one per type, plus the flags.
constexpr uint32_t kU32 = DM_TYPE_UINT32 | 0x007e0001;
constexpr uint32_t kStr = DM_TYPE_STRING | 0x007e0002;
constexpr uint32_t kStruct = DM_TYPE_STRUCT | 0x007e0003;
constexpr uint32_t kAddr = DM_TYPE_IPADDR | 0x007e0004;
constexpr uint32_t kUni = DM_TYPE_UNICODE | 0x007e0005;

class DmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The records raised since the last call.
    std::vector<Record> takeRecords();

    static std::vector<Record> records_;
};

// Fails the test unless the call answered -1 with this errno.
#define EXPECT_DM_FAIL(call, code)                                                   \
    do {                                                                             \
        errno = 0;                                                                   \
        EXPECT_EQ((call), -1) << #call;                                              \
        EXPECT_EQ(errno, (code)) << #call << " errno 0x" << std::hex << errno;       \
    } while (0)

}  // namespace dmtest
