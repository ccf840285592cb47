// One data manager and transaction manager for the whole test program, with the keys the
// sessions of the tests work on and one registered manager whose answers each test chooses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "config/attr/attr.h"
#include "config/tm/tm.h"

namespace tmtest {

// Keys of the tests.
constexpr uint32_t kTracked = 0x8801100du;     // a tracked object (32-bit, persistent)
constexpr uint32_t kTracked2 = 0x88011014u;
constexpr uint32_t kPlain = 0x087e0001u;       // untracked 32-bit key
constexpr uint32_t kMulti = 0x087e0002u;       // four elements
constexpr uint32_t kText = 0x187e0003u;        // string of up to 31 characters
constexpr uint32_t kRanged = 0x087e0004u;      // validator accepts values below 100
constexpr uint32_t kFragile = 0x087e0005u;     // its setter fails while g_failFragile is set
constexpr uint32_t kChecked = 0x087e0006u;     // a registered object check answers for it
constexpr uint32_t kGated = 0x18090016u;       // role-gated string
constexpr uint32_t kManager = 7;

// What the registered manager does; reset before every test.
struct ManagerScript {
    int validateResult = 0;
    uint32_t validateStatus = 0;
    bool requestReconfig = false;
    uint32_t reconfigPriority = 1;
    uint32_t reconfigFlags = 0;
    int opens = 0;
    int commits = 0;
    uint32_t checkVerdict = 0;   // the registered object check of kChecked
};
extern ManagerScript g_script;
extern bool g_failFragile;

class TmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static uint32_t u32(uint32_t key, uint32_t index = 0);
    static void setMasks(const uint32_t (&masks)[ATTR_PRECEDENCE_MASKS]);
    // Records the configurator of a tracked object as a commit of that configurator would.
    static void recordSetter(uint32_t key, uint32_t configurator);
};

}  // namespace tmtest
