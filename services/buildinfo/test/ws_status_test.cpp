// The start-up status table.
#include <gtest/gtest.h>

#include "services/buildinfo/buildinfo.h"
#include "tests/support/test_host.h"

namespace {

// Tests the status table through its public calls: setting, reading, clearing, ignored arguments
// and the reuse of entries in a full group. The fixture empties the table before each test, so ids
// and groups can be used again freely.
class WsStatus : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        ws_status_init();
    }
    // The buffer is a valid string even when nothing is found, because ws_get_status empties it
    // first.
    static int get(uint32_t id, int group, std::string* text = nullptr) {
        char buf[16];
        int v = ws_get_status(id, group, buf, sizeof buf);
        if (text) *text = buf;
        return v;
    }
};

TEST_F(WsStatus, SetGetAndClear) {
    ws_set_status(7, 1, 0, 2, "first");
    ws_set_status(7, 1, 2, 4, "");
    std::string text;
    EXPECT_EQ(get(7, 1, &text), 4);   // the largest of the three values
    EXPECT_EQ(text, "first");         // an empty text keeps the old one
    EXPECT_EQ(get(7, 0), WS_NOT_FOUND);
    ws_clear_status(7, 1);
    EXPECT_EQ(get(7, 1), WS_NOT_FOUND);
}

TEST_F(WsStatus, IgnoredCalls) {
    struct Case {
        const char* name;
        uint32_t id;
        int group, slot, value;
    } cases[] = {
        {"id 0", 0, 0, 0, 3}, {"group past the table", 5, 4, 0, 3}, {"negative slot", 5, 0, -1, 3},
        {"slot past the values", 5, 0, 3, 3}, {"value 9 makes no entry", 5, 0, 0, 9},
    };
    for (auto& c : cases) {
        ws_set_status(c.id, c.group, c.slot, c.value, "x");
        // Id 0 and group 4 cannot hold an entry, so id 5 or group 0 is read instead, to show that
        // the ignored call did not land there.
        EXPECT_EQ(get(c.id ? c.id : 5, c.group < 4 ? c.group : 0), WS_NOT_FOUND) << c.name;
    }
}

TEST_F(WsStatus, AFullGroupReusesAnIdleEntryBeforeTheOldest) {
    // Entries 1 and 2 are busy (largest value 1..4); 3 finished (value 5); 4 busy.
    ws_set_status(1, 2, 0, 1, "a");
    ws_set_status(2, 2, 0, 3, "b");
    ws_set_status(3, 2, 0, 5, "c");
    ws_set_status(4, 2, 0, 2, "d");
    // The group is full; id 3 has a largest value of 5 and counts as idle, so its entry is taken
    // although id 1 is older.
    ws_set_status(5, 2, 0, 1, "e");
    EXPECT_EQ(get(3, 2), WS_NOT_FOUND);
    EXPECT_EQ(get(1, 2), 1);
    // No idle entry left: the oldest goes.
    ws_set_status(6, 2, 0, 1, "f");
    // Counts the losses without naming the entry, since several calls may fall into the same tick.
    int gone = 0;
    for (uint32_t id : {1u, 2u, 4u, 5u}) gone += get(id, 2) == WS_NOT_FOUND;
    EXPECT_EQ(gone, 1);
    std::string text;
    EXPECT_EQ(get(6, 2, &text), 1);
    EXPECT_EQ(text, "f");
}

TEST_F(WsStatus, TextIsCutToTheBuffer) {
    ws_set_status(9, 3, 1, 6, "a rather long status text");
    // Five bytes hold four characters and the terminator.
    char buf[5];
    EXPECT_EQ(ws_get_status(9, 3, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "a ra");
}

}  // namespace
