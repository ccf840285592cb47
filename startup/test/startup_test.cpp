// Pieces of the start-up sequence that can run outside a booted card: the table walk, the
// kernel-component phases and the placeholder record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "host/kernel/host_internal.h"
#include "platform/entry/placeholder.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "startup/app_tables.h"
#include "startup/startup.h"
#include "printerlink/common/bp_keys.h"
#include "printerlink/printerlink.h"
#include "tests/support/test_host.h"

namespace {

std::vector<std::string> calls;
int first() { calls.push_back("first"); return 0; }
int second() { calls.push_back("second"); return 0; }

std::vector<std::string> placeholdersRan() {
    std::vector<std::string> names;
    for (int k = 0; k < zjPlaceholderCount(); ++k) names.push_back(zjPlaceholderName(k));
    return names;
}

TEST(StartupTables, WalkStopsAtTheFirstNullEntry) {
    testsupport::TestHost::get();
    struct Row {
        const char* name;
        std::vector<ZjAppEntry> table;
        std::vector<std::string> want;
    };
    const Row rows[] = {
        {"null first: not walked", {{nullptr, nullptr}, {first, "first"}, {nullptr, nullptr}}, {}},
        {"in order", {{first, "first"}, {second, "second"}, {nullptr, nullptr}}, {"first", "second"}},
        {"stops at the null", {{second, "second"}, {nullptr, nullptr}, {first, "first"}, {nullptr, nullptr}},
         {"second"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        calls.clear();
        zjRunAppTable(r.table.data(), "test");
        EXPECT_EQ(calls, r.want);
    }
}

// The trace of the steps, the golden start-up file and the table are one list.
TEST(StartupTables, TheStepsAreTheGoldenSequence) {
    std::vector<std::string> golden;
    std::ifstream in(ZJ_GOLDEN_STARTUP);
    ASSERT_TRUE(in) << ZJ_GOLDEN_STARTUP;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("step ", 0) == 0) golden.push_back(line);
    std::vector<std::string> table;
    for (const ZjStartStep* s = zjStartSteps; s->run; ++s) {
        char line[128];
        snprintf(line, sizeof line, "step %02d %s", s->number, s->name);
        table.push_back(line);
    }
    EXPECT_EQ(table, golden);
}

TEST(StartupTables, TablesHoldTheirEntriesAndEndInNull) {
    auto length = [](const ZjAppEntry* t) {
        int n = 0;
        while (t[n].fn) ++n;
        return n;
    };
    EXPECT_EQ(length(zjInitializeAppTable), 25);
    EXPECT_EQ(length(zjActivateAppTable), 65);
    EXPECT_STREQ(zjActivateAppTable[14].name, "DownloadManagerInit");
    EXPECT_STREQ(zjActivateAppTable[64].name, "DownloadManagerInit");
}

// The steps a phase ran, from the start-up trace on the console.
std::vector<std::string> tracedSteps(int phase) {
    auto& host = testsupport::TestHost::get();
    host::setSetting("startup.trace", "1");
    host.console();
    EXPECT_EQ(startKernelComponents(phase), 0);
    host::setSetting("startup.trace", "0");
    std::vector<std::string> steps;
    std::istringstream lines(host.console());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("zjStart: ", 0) == 0) steps.push_back(line.substr(9));
    return steps;
}

TEST(StartupPhases, EachPhaseRunsOnlyItsSteps) {
    using Steps = std::vector<std::string>;
    EXPECT_EQ(tracedSteps(2), Steps{});   // phases 2 and 3 have no step
    EXPECT_EQ(tracedSteps(3), Steps{});
    EXPECT_EQ(tracedSteps(1), Steps{"phase 01 hlioInit"});
    const char* rest = nullptr;
    EXPECT_NE(iosDevFind("/dev/hlio/tcpip.0", &rest), nullptr);   // phase 1 made the channel device
    EXPECT_EQ(tracedSteps(0),
              (Steps{"phase 00 createBrMemObjects", "phase 00 hlioInit", "phase 00 usrNetInit",
                     "phase 00 usrFacilitiesInit", "bpf 01 vxwCreateBootpBpfDevice",
                     "bpf 02 vxwCreateRarpDevice", "bpf 03 vxwCreateDhcpBpfDevice",
                     "bpf 04 vxwCreateArpBpfDevice", "bpf 05 vxwCreateBpfDevice",
                     "bpf 06 vxwCreateBpfDevice", "bpf 07 vxwCreateArpBpfDevice"}));
}

TEST(StartupPlaceholders, EachNameIsRecordedOnce) {
    zjPlaceholderRan("aPlaceholder");
    zjPlaceholderRan("aPlaceholder");
    auto names = placeholdersRan();
    EXPECT_EQ(std::count(names.begin(), names.end(), "aPlaceholder"), 1);
}

// The wait for the printer link: given up when "/dev/nm" cannot be opened, otherwise it lasts
// exactly while the link's state reads 2.
TEST(StartupWaits, TheLinkWaitLastsWhileTheStateReadsWaiting) {
    testsupport::TestHost::get();
    uint32_t state = 0;
    if (dmGetUint32(printerlink::key::kBpState, &state, 0) < 0 && errno == S_dm_NOT_INITIALIZED)
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
    printerlink::dmBpKeys();
    ASSERT_GE(dmSetUint32(printerlink::key::kBpState, 2, 0), 0);
    int fd = vx::open("/dev/nm", 0, 0);
    if (fd >= 0) vx::close(fd);
    ASSERT_LT(fd, 0) << "this case needs a program without the notification device";
    auto without = std::async(std::launch::async, [] { waitBPInit(); });
    EXPECT_EQ(without.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the wait went on without a notification device";

    ASSERT_EQ(nmInit(), 0);
    auto wait = std::async(std::launch::async, [] { waitBPInit(); });
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the wait ended while the link still waits for the printer";
    ASSERT_GE(dmSetUint32(printerlink::key::kBpState, 4, 0), 0);
    EXPECT_EQ(wait.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the wait did not end when the link registered";
}

}  // namespace
