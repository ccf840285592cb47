#include "config/dm/test/dm_fixture.h"

#include "config/nm/nm.h"
#include "tests/support/test_host.h"

namespace dmtest {

std::vector<Record> DmTest::records_;

void DmTest::SetUp() {
    testsupport::TestHost::get();
    records_.clear();
    pNmThrow = [](uint32_t key, uint32_t index, uint32_t value) {
        records_.push_back({key, index, value});
        return 1;
    };
    ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
    records_.clear();  // the data manager's own keys
}

void DmTest::TearDown() {
    dmShutdown();
    pNmThrow = nmThrow;
}

std::vector<Record> DmTest::takeRecords() {
    std::vector<Record> out;
    out.swap(records_);
    return out;
}

}  // namespace dmtest
