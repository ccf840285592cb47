// The module-test registry and its output queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "platform/modtest/modtest.h"
#include "tests/support/test_host.h"

namespace {

// Tests how module tests are registered, started and read back. moduleTestStart finds a test by
// name and calls its function or writes its key; what the function logs meanwhile is queued, and
// moduleTestRead takes it out one message at a time. Except for one deliberately early
// registration, the tests call brantle_modtestinit before they register anything. recordRun leaves
// its traces in the two globals below.
std::string g_lastArgs;
int g_runs = 0;

void recordRun(const char* args) {
    ++g_runs;
    // Copied into a string, so the arguments can still be compared after moduleTestStart has
    // returned.
    g_lastArgs = args;
    moduleTestLog("recorder", "ran with %s\n", args);
}

std::string readOne() {
    char buf[MODTEST_MESSAGE_BYTES];
    return moduleTestRead(buf, sizeof buf) == 0 ? std::string(buf) : std::string("<none>");
}

TEST(ModTest, Registry) {
    testsupport::TestHost::get();
    // Has to come before brantle_modtestinit: the registry refuses entries until it is
    // initialised.
    EXPECT_EQ(moduleTestRegister("early", recordRun, 0), MODTEST_REFUSED);
    ASSERT_EQ(brantle_modtestinit(), 0);
    // A writable array of 20 characters, so that a cut made in place would show in the comparison
    // after the loop. The registry keeps the first 17.
    char longName[] = "a-name-of-twenty-one";
    struct Case {
        const char* name;
        const char* testName;
        int result;
    } cases[] = {
        {"first registration", "recorder", 0},
        {"second of the same name", "recorder", MODTEST_REFUSED},
        {"null name", nullptr, MODTEST_REFUSED},
        {"long name is cut", longName, 0},
        {"its cut form is taken", "a-name-of-twenty-", MODTEST_REFUSED},
    };
    for (auto& c : cases) EXPECT_EQ(moduleTestRegister(c.testName, recordRun, 0), c.result) << c.name;
    EXPECT_STREQ(longName, "a-name-of-twenty-one");   // the caller's text is untouched

    // Of the attempts above only two succeeded, and they are listed in the order of registration.
    std::string names;
    moduleTestInfo(
        [](const char* name, uint32_t, int, void* ctx) {
            *static_cast<std::string*>(ctx) += std::string(name) + ";";
            return 0;
        },
        &names);
    EXPECT_EQ(names, "recorder;a-name-of-twenty-;");
}

TEST(ModTest, RunsQueueOutputWithAHeader) {
    testsupport::TestHost::get();
    brantle_modtestinit();
    moduleTestRegister("recorder", recordRun, 0);
    // No test is running, so the text is dropped and the queue stays empty.
    moduleTestLog("recorder", "outside any test\n");
    EXPECT_EQ(readOne(), "<none>");
    g_runs = 0;
    // Spaces around the name and the final newline are stripped, which leaves "recorder" as the
    // name and "one two" as its arguments.
    moduleTestStart("  recorder  one two\n");
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(g_lastArgs, "one two");
    EXPECT_EQ(bInModTest, 0);
    EXPECT_EQ(readOne(), "ModuleTest for recorder\n<BR><HR>\n<PRE>");
    // The newline that recordRun logs at the end does not come back with the message.
    EXPECT_EQ(readOne(), "ran with one two");
    EXPECT_EQ(readOne(), "<none>");
    // Neither a mere prefix of a registered name nor an empty line starts anything, so the run
    // count stays at 1.
    moduleTestStart("recorde");
    moduleTestStart("");
    EXPECT_EQ(g_runs, 1);
    // One byte less than a full message is refused, even with the queue empty.
    char small[MODTEST_MESSAGE_BYTES - 1];
    EXPECT_EQ(moduleTestRead(small, sizeof small), -1);
}

TEST(ModTest, QueueHoldsFourHundredMessages) {
    testsupport::TestHost::get();
    brantle_modtestinit();
    // Static, so that the lambda can use it without a capture.
    static int logged;
    moduleTestRegister("flood", [](const char*) {
        for (logged = 0; logged < 500; ++logged) moduleTestLog("flood", "%0400d", logged);
    }, 0);
    moduleTestStart("flood");
    int n = 0;
    char buf[MODTEST_MESSAGE_BYTES];
    while (moduleTestRead(buf, sizeof buf) == 0) {
        // The first message is left out of the length check because the header is shorter. The
        // 400-digit lines are cut to fill a message exactly.
        if (n > 0) {
            EXPECT_EQ(strlen(buf), size_t(MODTEST_MESSAGE_BYTES - 1));
        }
        ++n;
    }
    EXPECT_EQ(n, MODTEST_QUEUE_MAX);
}

TEST(ModTest, ATestWithAKeyIsStartedByWritingIt) {
    testsupport::TestHost::get();
    dmInit(0, DM_IMAGE_MAIN);
    brantle_modtestinit();
    constexpr uint32_t kKey = 0x08420077;
    // Static storage, because the data manager is given its address and writes each start's value
    // there.
    static uint32_t value;
    ASSERT_EQ(dmCreateUint32(kKey, dmGetDefault, dmSetDefault, nullptr, 0, &value, 1), 0);
    ASSERT_EQ(moduleTestRegister("bykey", nullptr, kKey), 0);
    moduleTestStart("bykey");
    uint32_t first = value;
    moduleTestStart("bykey");
    EXPECT_NE(first, 0u);
    EXPECT_NE(value, first);   // every start is a change
}

}  // namespace
