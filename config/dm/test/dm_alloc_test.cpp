// The hot paths allocate nothing: a get, a set that changes nothing, and a change raised to a
// subscriber whose queue has reached its working size.
#include <string>

#include "config/dm/test/dm_fixture.h"
#include "config/nm/nm_manager.h"
#include "tests/support/alloc_count.h"
#include "tests/support/test_host.h"

namespace dmtest {
namespace {

// Creates a number key and a string key, subscribes a reader to the number key, and warms the
// queue before measuring. Each case then runs 50 times between two readings of the allocation
// counter, which must not differ. Draining the reader between cases gives each one an empty queue.
TEST(DmAllocations, HotPathsDoNotAllocate) {
    testsupport::TestHost::get();
    nm::NotificationManager manager;
    nm::installManager(&manager);
    ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
    uint32_t word = 0;
    char text[256] = {};
    // 254 characters and the terminator make the 255 bytes given as the initial length below.
    const std::string long255(254, 'q');
    ASSERT_EQ(dmCreateUint32(kU32, dmGetDefault, dmSetDefault, nullptr, 1, &word, 1), 0);
    ASSERT_EQ(dmCreateString(kStr, dmGetDefault, dmSetDefault, nullptr, long255.c_str(), 255,
                             text, 1), 0);
    nm::NmHandleInfo* reader = manager.open(64);
    manager.addFilter(reader, kU32);
    uint8_t record[NM_RECORD_BYTES];
    // Ends on 199, the value the second case sets again, so those sets change nothing.
    for (uint32_t v = 0; v < 200; ++v) dmSetUint32(kU32, v, 0);  // the queue reaches its size
    while (manager.read(reader, record, sizeof record) > 0) {
    }

    struct Case {
        const char* name;
        int (*call)(const std::string&);
    } cases[] = {
        {"get of a 32-bit key", [](const std::string&) {
             uint32_t v;
             return dmGetUint32(kU32, &v, 0);
         }},
        {"set of the same 32-bit value",
         [](const std::string&) { return dmSetUint32(kU32, 199, 0); }},
        {"set of the same 255-byte string",
         [](const std::string& s) { return dmSetString(kStr, s.c_str(), 0); }},
        {"change raised to a subscriber", [](const std::string&) {
             // The counter survives between calls, so each of the 50 sets brings a new value, from
             // 1001 to 1050, and counts as a change.
             static uint32_t next = 1000;
             return dmSetUint32(kU32, ++next, 0);
         }},
    };
    for (const Case& c : cases) {
        const unsigned long before = threadAllocations();
        for (int i = 0; i < 50; ++i) EXPECT_GE(c.call(long255), 0) << c.name;
        EXPECT_EQ(threadAllocations() - before, 0u) << c.name;
        while (manager.read(reader, record, sizeof record) > 0) {
        }
    }
    manager.close(reader);
    dmShutdown();
    // The manager is a local object, so its pointer is withdrawn before it goes out of scope.
    nm::installManager(nullptr);
}

}  // namespace
}  // namespace dmtest
