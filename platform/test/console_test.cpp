// The console input ring.
#include <gtest/gtest.h>

#include <string>

#include "platform/ezj/ezj.h"
#include "tests/support/test_host.h"

namespace {

// Offers the ring 1200 bytes in one call, more than it can hold, and checks that the accepted and
// dropped counts add up to the input. The ring has to be empty beforehand, because exactly
// EZJ_CONSOLE_RING - 1 bytes must fit.
TEST(ConsoleRing, InputThatDoesNotFitIsDroppedNotOverwritten) {
    testsupport::TestHost::get();
    std::string text(1200, 'a');
    // The running alphabet makes lost, moved or overwritten bytes show in the final comparison.
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    uint32_t droppedBefore = consoleDroppedBytes();
    int added = consoleAddToConsoleBuffer(text.data(), int(text.size()));
    EXPECT_EQ(added, EZJ_CONSOLE_RING - 1);
    EXPECT_EQ(consoleDroppedBytes() - droppedBefore, uint32_t(text.size()) - uint32_t(added));
    std::string got;
    char buf[256];
    // The ring is drained in pieces of at most 256 bytes; an empty read ends the test instead of
    // looping forever.
    while (int(got.size()) < added) {
        int n = ezjConsoleIn(buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, size_t(n));
    }
    // The beginning of the input survives intact.
    EXPECT_EQ(got, text.substr(0, size_t(added)));
}

}  // namespace
