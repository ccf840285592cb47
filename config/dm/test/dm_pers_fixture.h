// A data manager over the test host's "/sfs", restarted as a card restarts: dmShutdown makes
// the last save, dmInit reads the store again.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/dm/dm.h"
#include "config/dm/dm_pers.h"

namespace dmtest {

constexpr uint32_t P = DM_KEY_PERSISTENT;
constexpr uint32_t kPU32 = P | DM_TYPE_UINT32 | 0x007d0001;
constexpr uint32_t kPStr = P | DM_TYPE_STRING | 0x007d0002;
constexpr uint32_t kPStruct = P | DM_TYPE_STRUCT | 0x007d0003;
constexpr uint32_t kPAddr = P | DM_TYPE_IPADDR | 0x007d0004;
constexpr uint32_t kPUni = P | DM_TYPE_UNICODE | 0x007d0005;
constexpr uint32_t kPArray = P | DM_TYPE_UINT32 | 0x007d0006;
constexpr uint32_t kPAlways = P | DM_KEY_ALWAYS_PERSISTENT | DM_TYPE_UINT32 | 0x007d0007;

class PersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // dmInit with the test's timing; released tells whether the task may save at once.
    void start(uint32_t startType = 0, bool released = true);
    void stop();
    void restart(uint32_t startType = 0) {
        stop();
        start(startType);
    }
    dm::PersistenceTiming& timing() { return timing_; }
    // The store file's bytes, "" when there is none.
    static std::string storeFile();
    // The records of the store file as it is on flash.
    static std::vector<dm::StoredRecord> storedRecords();
    // Polls cond for at most seconds.
    static bool waitFor(const std::function<bool()>& cond, double seconds = 5);
    // Waits until the task has no more saves to make.
    static void settle();

    dm::PersistenceTiming timing_{};
    bool running_ = false;
};

}  // namespace dmtest
