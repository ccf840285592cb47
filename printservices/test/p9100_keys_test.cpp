// The raw print service's keys: what the validator takes and the reset key's one-shot value.
#include <gtest/gtest.h>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "netif/netif.h"
#include "printservices/p9100.h"
#include "tests/support/test_host.h"

namespace {

using namespace p9100;

// Sets up the raw print service's keys in a fresh data manager for each test and checks their
// accepted values, defaults and effects. SetUp() first replaces the pNmThrow hook, so that a write
// to the reset key leaves its value in lastResetRecord(), then creates the keys; TearDown() shuts
// the data manager down and puts the real hook back. The recorded value is static and outlives a
// test, so a test that reads it clears it first.
class P9100Keys : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        pNmThrow = [](uint32_t key, uint32_t, uint32_t value) {
            if (key == pellKeyp9100Reset) lastResetRecord() = value;
            return 0;
        };
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        ASSERT_EQ(p9100BrantleCreateKeys(), 0);
    }
    void TearDown() override {
        dmShutdown();
        pNmThrow = nmThrow;
    }
    static uint32_t& lastResetRecord() {
        static uint32_t v = 0;
        return v;
    }
};

TEST_F(P9100Keys, TheValidatorTakesTheDocumentedValues) {
    // The raw port rows probe both sides of each limit: 2999 is refused and 3000 taken, 9000 is
    // taken and 9001 refused, and 9600 is taken while 9599 and 9601 are not.
    const struct {
        uint32_t key;
        uint32_t value;
        bool accepted;
    } rows[] = {
        {pellKeyp9100RawPort, 0, true},         {pellKeyp9100RawPort, 1, false},
        {pellKeyp9100RawPort, 2999, false},     {pellKeyp9100RawPort, 3000, true},
        {pellKeyp9100RawPort, 9000, true},      {pellKeyp9100RawPort, 9001, false},
        {pellKeyp9100RawPort, 9100, false},     {pellKeyp9100RawPort, 9599, false},
        {pellKeyp9100RawPort, 9600, true},      {pellKeyp9100RawPort, 9601, false},
        {pellKeyp9100BPPort, 1, true},          {pellKeyp9100BPPort, 0, false},
        {pellKeyp9100BPPort, 2, false},         {pellKeyp9100BPPort, 0x7fffffff, false},
        {pellKeyp9100BPPort, 0x80000000, true}, {pellKeyp9100Reset, 0, true},
        {pellKeyp9100Reset, 1, true},           {pellKeyp9100Reset, 2, false},
        {pellKeyp9100Ctrl, 12345, true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(p9100ValidateKeys(r.key, &r.value) == 0, r.accepted)
            << std::hex << r.key << " " << std::dec << r.value;
        // The same verdict has to come through the data manager, which shows that the validator is
        // attached to the key itself.
        EXPECT_EQ(dmValidateUint32(r.key, r.value) == 0, r.accepted) << r.value;
    }
}

TEST_F(P9100Keys, DefaultsAndElementwisePorts) {
    EXPECT_EQ(dmGetUint32D(pellKeyp9100Ctrl, 7, 0), 1u);
    EXPECT_EQ(dmGetUint32D(pellKeyp9100BPPort, 7, 1), 1u);
    EXPECT_GE(dmSetUint32(pellKeyp9100RawPort, 3000, 1), 0);
    // Only element 1 was written, so element 0 keeps its default.
    EXPECT_EQ(dmGetUint32D(pellKeyp9100RawPort, 7, 0), 0u);
    EXPECT_EQ(dmGetUint32D(pellKeyp9100RawPort, 7, 1), 3000u);
    // A set outside the range fails with a negative result, so the validator also guards ordinary
    // writes.
    EXPECT_LT(dmSetUint32(pellKeyp9100RawPort, 2999, 0), 0);
}

TEST_F(P9100Keys, TheResetKeyReadsZeroWhileItsRecordCarriesTheOne) {
    lastResetRecord() = 0;
    EXPECT_GE(dmSetUint32(pellKeyp9100Reset, 1, 0), 0);
    EXPECT_EQ(lastResetRecord(), 1u);
    // The 1 goes out in the record but is not kept. If the key kept it, the second request below
    // would set 1 over 1 and would be no change.
    EXPECT_EQ(dmGetUint32D(pellKeyp9100Reset, 7, 0), 0u);
    // A second request is a change again.
    lastResetRecord() = 0;
    EXPECT_GE(dmSetUint32(pellKeyp9100Reset, 1, 0), 0);
    EXPECT_EQ(lastResetRecord(), 1u);
}

TEST_F(P9100Keys, TheServiceIsRegisteredWithThePolicyManagerAsP9100) {
    // The policy manager's own keys are created first, before any service is registered.
    ASSERT_EQ(pmCreateDmKeys(), 0);
    ASSERT_EQ(registerService(9100, true), 0);
    // The registry knows the record: the same registration again is "registered already".
    pmService_t rec;
    // The record has to match what registerService() builds, or the registry would take it as a
    // new service. The port appears twice, as both ends of a one-port range.
    pmSetSimpleService(&rec, "P9100", 0, 9100, 9100, 6, 4, 0x13);
    EXPECT_EQ(pmRegisterService(&rec), PM_E_REGISTERED);
    pmSetSimpleService(&rec, "P9100", 0, 3000, 3000, 6, 4, 0x13);
    EXPECT_EQ(registerService(3000, true), 0);
    EXPECT_EQ(pmRegisterService(&rec), PM_E_REGISTERED);
    EXPECT_EQ(registerService(3000, false), 0);
    // After the removal the same record is accepted as new, so registering with false really took
    // it out.
    EXPECT_EQ(pmRegisterService(&rec), 0);
}

}  // namespace
