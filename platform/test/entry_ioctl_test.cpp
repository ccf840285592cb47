// The host's control commands of the entry table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "tests/support/test_host.h"

namespace {

// Sends control commands through orsiface_ioctl and checks both the result and what reaches the
// console. A table of cases separates commands that are accepted silently from those refused with
// a message. Further tests read the heap's place and size through the same call, check the table's
// closing null and push text into the console ring.
struct IoctlCase {
    int command;
    int result;
    bool reported;
};

class EntryIoctl : public testing::TestWithParam<IoctlCase> {};

TEST_P(EntryIoctl, AnswersAndReports) {
    auto& host = testsupport::TestHost::get();
    // Discards output left by earlier tests, so the text read after the call belongs to this
    // command alone.
    host.console();
    IoctlCase c = GetParam();
    EXPECT_EQ(orsiface_ioctl(0, 0, c.command, 0), c.result);
    char expected[64];
    snprintf(expected, sizeof expected, "orsiface_ioctl: Unsupported ioctl cmd(0x%x)\n", c.command);
    std::string out = host.console();
    EXPECT_EQ(out.find(expected) != std::string::npos, c.reported) << out;
    // A silent command must print nothing whatsoever, not merely omit the expected message.
    if (!c.reported) EXPECT_EQ(out, "");
}

std::vector<IoctlCase> cases() {
    std::vector<IoctlCase> v = {{0, 0, false}, {8, 0, false}, {20, 0, false}, {21, -1, true}, {22, -1, true},
                                {0x100, -1, true}};
    // Commands 9 to 19 are all refused, between 8 and 20 which succeed; with the six rows above
    // this makes 17 cases.
    for (int cmd = 9; cmd <= 19; ++cmd) v.push_back({cmd, -1, true});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Commands, EntryIoctl, testing::ValuesIn(cases()));

TEST(EntryTable, HeapCommandsReportTheHeap) {
    testsupport::TestHost::get();
    uint32_t base = 0, size = 0;
    // The argument is an integer that carries the address of the variable to be filled in.
    EXPECT_EQ(orsiface_ioctl(0, 0, MODULE_IOCTL_HEAP_BASE, reinterpret_cast<intptr_t>(&base)), 0);
    EXPECT_EQ(orsiface_ioctl(0, 0, MODULE_IOCTL_HEAP_SIZE, reinterpret_cast<intptr_t>(&size)), 0);
    EXPECT_EQ(base, g_mPtr);
    EXPECT_EQ(size, g_heap_size);
    EXPECT_NE(base, 0u);
    // The module and its heap stay inside the build's limit (24 MB on the card).
    EXPECT_LE(g_heap_size + g_image_size, ezjImageAndHeapLimit());
    EXPECT_EQ(g_heap_size % 4096, 0u);
}

TEST(EntryTable, TableEndsInNull) {
    EXPECT_EQ(entry_points.end, nullptr);
    EXPECT_EQ(entry_points.ioctl, &orsiface_ioctl);
    EXPECT_EQ(entry_points.open(0, 0, 0, 0), 0);
}

TEST(EntryTable, ConsoleInputReachesTheRing) {
    testsupport::TestHost::get();
    const char text[] = "hello\n";
    EXPECT_EQ(orsiface_ioctl(0, 0, MODULE_IOCTL_CONSOLE_INPUT, reinterpret_cast<intptr_t>(text)), 0);
    char buf[16] = {};
    // Six bytes arrive, the newline included but not the terminator; the zeroed buffer supplies
    // the end of the string for the next check.
    EXPECT_EQ(ezjConsoleIn(buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "hello\n");
}

}  // namespace
