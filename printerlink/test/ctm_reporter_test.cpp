// The protocol table the reporter writes into the printer: which rows exist, what each cell
// holds, and which cells a key change rewrites.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "config/dm/dm.h"
#include "platform/os/test/os_test_support.h"
#include "printerlink/ctm/ctm_reporter.h"

namespace printerlink {
namespace {

// Runs the reporter with a send function that records each object as text, such as 1.6.1=8,
// instead of reaching a printer. A test creates the keys it needs in the data manager, writes the
// table, clears the record, changes a key and passes that key to onChange itself. What is then
// recorded is just what the change rewrote. A protocol whose keys a test does not create stays out
// of the table.
constexpr uint32_t kTcpState = 0x08090003, kIppCtrl = 0x88012006, kCapIpp = 0x080900ec;
constexpr uint32_t kCapAtalk = 0x08020013, kAtkState = 0x08090004, kAtalkName = 0x18020002;
constexpr uint32_t kAtalkCanl = 0x08020006, kAtkAck = 0x08090008, kChannels = 0x080b002c;

std::string oidText(const std::vector<uint32_t>& oid) {
    std::string s;
    for (uint32_t v : oid) s += (s.empty() ? "" : ".") + std::to_string(v);
    return s;
}

class Reporter : public ::testing::Test {
protected:
    void SetUp() override {
        ostest::boot();
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        u32(kChannels, 8);
        u32(kTcpState, 1);
    }
    void TearDown() override { dmShutdown(); }
    void u32(uint32_t key, uint32_t value) {
        // The key is created with the address of this word. A deque leaves its elements in place
        // when push_back adds another, while a vector could move them and leave earlier keys with
        // a stale address.
        words_.push_back(0);
        ASSERT_EQ(dmCreateUint32(key, dmGetDefault, dmSetDefault, nullptr, value, &words_.back(), 1), 0);
    }
    void text(uint32_t key, const char* value) {
        // The storage has the same 64 bytes that dmCreateString is told about, and must not be
        // resized while the key exists.
        texts_.emplace_back(64, '\0');
        ASSERT_EQ(dmCreateString(key, dmGetDefault, dmSetDefault, nullptr, value, 64, texts_.back().data(), 1), 0);
    }
    CtmReporter reporter() {
        return CtmReporter([this](const CtmObject& o) {
            // Text is put in quotes so that a string cell cannot be mistaken for a number with the
            // same digits.
            std::string v = o.type == kPmlString ? '"' + o.text + '"' : std::to_string(o.number);
            sets.push_back(oidText(o.oid) + "=" + v);
            timeouts.push_back(o.timeoutMicros);
            return 0;
        });
    }
    bool wrote(const std::string& cell) const {
        return std::find(sets.begin(), sets.end(), cell) != sets.end();
    }
    std::vector<std::string> sets;
    std::vector<uint32_t> timeouts;
    std::deque<uint32_t> words_;
    std::deque<std::vector<char>> texts_;
};

TEST_F(Reporter, RowsFollowTheCapabilities) {
    u32(kCapIpp, 1);
    u32(kIppCtrl, 2);
    CtmReporter r = reporter();
    ASSERT_TRUE(r.writeTable());
    struct Cell {
        const char* name;
        const char* set;
    } cells[] = {
        {"print channels", "1.6.1=8"},           {"TCP/IP is row 1", "1.6.3.1.2.1=38"},
        {"TCP/IP up", "1.6.3.1.4.1=3"},          {"constant 1", "1.6.3.1.5.1=1"},
        {"constant 4", "1.6.3.1.6.1=4"},         {"IPP is row 2", "1.6.3.1.2.2=1"},
        {"IPP control 2 is up", "1.6.3.1.4.2=3"},
    };
    for (const Cell& c : cells) EXPECT_TRUE(wrote(c.set)) << c.name;
    // No AppleTalk key exists in this test, so IPP takes row 2 and no third row follows it.
    EXPECT_FALSE(wrote("1.6.3.1.2.3=1"));
    // Until the table is complete a printer slow at start-up gets two minutes per answer.
    EXPECT_EQ(timeouts, std::vector<uint32_t>(timeouts.size(), 120000000u));
    sets.clear();
    timeouts.clear();
    ASSERT_GE(dmSetUint32(kIppCtrl, 0, 0), 0);
    r.onChange(kIppCtrl);
    // Only the state cell of row 2 changes: control 2 gave 3 and control 0 gives 4. With the table
    // complete, the time allowed drops from 120 to 15 seconds.
    EXPECT_EQ(sets, std::vector<std::string>{"1.6.3.1.4.2=4"});
    EXPECT_EQ(timeouts, std::vector<uint32_t>{15000000u});
}

TEST_F(Reporter, AppleTalkChangesRewriteBothRows) {
    u32(kCapAtalk, 1);
    u32(kAtkState, 0);
    u32(kAtalkCanl, 7);
    u32(kAtkAck, 0);
    text(kAtalkName, "Desk");
    CtmReporter r = reporter();
    ASSERT_TRUE(r.writeTable());
    for (const char* cell : {"1.6.3.1.2.2=7", "1.6.3.1.2.3=7", "1.6.3.1.7.2=\"Name=Desk\"",
                             "1.6.3.1.7.3=\"Name=Desk\"", "1.6.3.1.6.2=7", "1.6.3.1.4.3=4"})
        EXPECT_TRUE(wrote(cell)) << cell;
    sets.clear();
    ASSERT_GE(dmSetString(kAtalkName, "Lobby", 0), 0);
    r.onChange(kAtalkName);
    EXPECT_EQ(sets, (std::vector<std::string>{"1.6.3.1.7.2=\"Name=Lobby\"", "1.6.3.1.7.3=\"Name=Lobby\""}));
    sets.clear();
    ASSERT_GE(dmSetUint32(kAtkState, 1, 0), 0);
    r.onChange(kAtkState);
    // One state key feeds the state cells of both AppleTalk rows, which go from 4 to 3 together.
    EXPECT_EQ(sets, (std::vector<std::string>{"1.6.3.1.4.2=3", "1.6.3.1.4.3=3"}));
    // The acknowledge key was created as 0 and the test never sets it, so the 1 is the reporter's
    // own write.
    uint32_t ack = 0;
    dmGetUint32(kAtkAck, &ack, 0);
    EXPECT_EQ(ack, 1u);
    auto keys = r.subscriptions();
    EXPECT_NE(std::find(keys.begin(), keys.end(), kAtalkName), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), kTcpState), keys.end());
}

TEST_F(Reporter, AFailedFirstSetStopsTheTable) {
    int calls = 0;
    CtmReporter r([&](const CtmObject&) {
        ++calls;
        return -1;
    });
    EXPECT_FALSE(r.writeTable());
    EXPECT_EQ(calls, 2);   // tried once more, then given up
}

}  // namespace
}  // namespace printerlink
