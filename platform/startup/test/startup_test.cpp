// Pieces of the start-up sequence that can run outside a booted card: the table walk, the
// kernel-component phases and the placeholder record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/entry/placeholder.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "platform/startup/app_tables.h"
#include "platform/startup/startup.h"
#include "printerlink/printerlink.h"
#include "tests/support/test_host.h"

namespace {

// Written by first and second in the order they are called; the table test clears it before each
// row.
std::vector<std::string> calls;
int first() { calls.push_back("first"); return 0; }
int second() { calls.push_back("second"); return 0; }

// Reads the process-wide record, so the result also holds names left by tests that ran earlier in
// this program.
std::vector<std::string> placeholdersRan() {
    std::vector<std::string> names;
    for (int k = 0; k < zjPlaceholderCount(); ++k) names.push_back(zjPlaceholderName(k));
    return names;
}

bool ran(const std::string& name) {
    auto names = placeholdersRan();
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(StartupTables, WalkStopsAtTheFirstNullEntry) {
    testsupport::TestHost::get();
    struct Row {
        const char* name;
        std::vector<ZjAppEntry> table;
        std::vector<std::string> want;
    };
    // The first and third tables put a real entry behind a null one, which tells a walk that stops
    // there from one that merely skips nulls.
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
    // Stops the test here, since an unreadable file would otherwise show up as a confusing
    // difference against an empty list.
    ASSERT_TRUE(in) << ZJ_GOLDEN_STARTUP;
    // rfind with position 0 matches only at the start of the line, so it is a prefix test; other
    // lines of the file are ignored.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("step ", 0) == 0) golden.push_back(line);
    std::vector<std::string> table;
    for (const ZjStartStep* s = zjStartSteps; s->run; ++s) {
        char line[128];
        // Two digits, as in the golden file: number 4 with the name lmInit gives "step 04 lmInit".
        snprintf(line, sizeof line, "step %02d %s", s->number, s->name);
        table.push_back(line);
    }
    EXPECT_EQ(table, golden);
}

TEST(StartupTables, TablesHoldTheirEntriesAndEndInNull) {
    // Counts entries up to the null one without calling them, so no subsystem is started here.
    auto length = [](const ZjAppEntry* t) {
        int n = 0;
        while (t[n].fn) ++n;
        return n;
    };
    EXPECT_EQ(length(zjInitializeAppTable), 25);
    EXPECT_EQ(length(zjActivateAppTable), 65);
    // The same name is expected twice, at index 14 and as the last of the 65 entries, so a
    // duplicate here is no reason to remove one.
    EXPECT_STREQ(zjActivateAppTable[14].name, "DownloadManagerInit");
    EXPECT_STREQ(zjActivateAppTable[64].name, "DownloadManagerInit");
}

TEST(StartupPhases, EachPhaseRunsOnlyItsSteps) {
    testsupport::TestHost::get();
    // Compared with a starting count rather than zero, because earlier tests may have recorded
    // names.
    int before = zjPlaceholderCount();
    EXPECT_EQ(startKernelComponents(2), 0);
    EXPECT_EQ(startKernelComponents(3), 0);
    EXPECT_EQ(zjPlaceholderCount(), before);   // phases 2 and 3 have no step
    EXPECT_EQ(startKernelComponents(1), 0);
    const char* rest = nullptr;
    EXPECT_NE(iosDevFind("/dev/hlio/tcpip.0", &rest), nullptr);   // phase 1 made the channel device
    // Has to come before phase 0 runs: the record has no removal, so afterwards the name would
    // stay in it.
    EXPECT_FALSE(ran("usrNetInit"));
    EXPECT_EQ(startKernelComponents(0), 0);   // every step
    for (const char* name : {"usrNetInit",
                             "vxwCreateBootpBpfDevice", "vxwCreateRarpDevice", "vxwCreateBpfDevice"})
        EXPECT_TRUE(ran(name)) << name;
}

TEST(StartupPlaceholders, EachNameIsRecordedOnce) {
    zjPlaceholderRan("aPlaceholder");
    zjPlaceholderRan("aPlaceholder");
    auto names = placeholdersRan();
    // Counts this one name, not the whole record, which may hold others.
    EXPECT_EQ(std::count(names.begin(), names.end(), "aPlaceholder"), 1);
}

TEST(StartupWaits, AWaitWithoutTheNotificationDeviceReturns) {
    testsupport::TestHost::get();
    // The check is that the call returns at all; a wait that did not give up would hang the
    // program.
    waitBPInit();   // no "/dev/nm" in this program: logged, and the start-up goes on
    SUCCEED();
}

}  // namespace
