// Language-string routines and message substitution into bounded outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "services/zk/zk.h"

namespace {

std::map<uint32_t, std::string> g_messages;
int g_lastDestination = -1;

// Returns the length of what was stored, measured after any cut; snprintf's own result would be
// the uncut length. An unknown id or a size without room gives -1.
int messageRoutine(uint32_t id, int, int, int destination, int size, char* out) {
    g_lastDestination = destination;
    auto it = g_messages.find(id);
    if (it == g_messages.end() || size <= 0) return -1;
    snprintf(out, size_t(size), "%s", it->second.c_str());
    return int(strlen(out));
}

class ZkNls : public ::testing::Test {
protected:
    void SetUp() override {
        g_messages = {
            {1, "Job %1 from %2"},
            {2, "%2 sent %1"},
            {3, "caf\xC3\xA9 %1"},   // "café"
            {4, "alice"},
            {5, "bob"},
            {6, "Printed %1 pages"},
        };
        ASSERT_EQ(zkNLSSetDispDestHandlers(ZK_NLS_ALL_DESTINATIONS, messageRoutine), ZK_ST_OK);
    }
    // The registration lives outside the fixture, so it is undone to keep later tests from
    // reaching this routine.
    void TearDown() override { zkNLSSetDispDestHandlers(ZK_NLS_ALL_DESTINATIONS, nullptr); }
};

TEST_F(ZkNls, SubstitutionTable) {
    // Size counts the terminator: 10 leaves nine bytes, "alice sen". With size 5 there is room for
    // four, but the two-byte é after "caf" would need five, so it is dropped whole.
    struct Case {
        const char* name;
        uint32_t id;
        const char *first, *second;
        int size;
        const char* out;
    } cases[] = {
        {"in order", 1, "7", "lobby", 64, "Job 7 from lobby"},
        {"second before first", 2, "report.ps", "alice", 64, "alice sent report.ps"},
        {"missing text", 1, "7", nullptr, 64, "Job 7 from "},
        {"cut to the buffer", 2, "report.ps", "alice", 10, "alice sen"},
        {"cut before a split character", 3, "x", "", 5, "caf"},
        {"unknown message", 99, "a", "b", 64, ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The filler makes a write past the given size visible at buffer[c.size]; a size of 64 has
        // no byte beyond it to check.
        memset(buffer, '#', sizeof buffer);
        int n = zkNlsGetMessage(c.id, buffer, 0, c.size, c.first, c.second);
        EXPECT_STREQ(buffer, c.out) << c.name;
        EXPECT_EQ(n, int(strlen(c.out))) << c.name;
        if (c.size < 64) EXPECT_EQ(buffer[c.size], '#') << c.name << ": wrote past the size";
    }
    // It starts at -1, so 14 shows the destination these message calls pass to the routine.
    EXPECT_EQ(g_lastDestination, 14);
}

TEST_F(ZkNls, ParameterMessagesNumbersAndLengths) {
    char buffer[64];
    // Both parameters are message ids: 4 is "alice" and 5 is "bob", placed into "%2 sent %1".
    EXPECT_EQ(zkNlsGetCharMessage(4, 5, 2, buffer, 0, sizeof buffer), 14);
    EXPECT_STREQ(buffer, "bob sent alice");
    zkNlsGetIntMessage(6, buffer, 0, sizeof buffer, 42);
    EXPECT_STREQ(buffer, "Printed 42 pages");
    // The length is in bytes of the unfilled text: "caf" 3, é 2, the space 1 and "%1" 2 make 8.
    EXPECT_EQ(zkNlsGetByteLength(3, 0), 8);
    EXPECT_EQ(zkNlsGetByteLength(99, 0), 0);
}

TEST_F(ZkNls, DestinationsWithoutARoutineFail) {
    // Clears destination 5 alone; 6 and 16 keep the routine from SetUp, while 17 fails although
    // all destinations were set.
    ASSERT_EQ(zkNLSSetDispDestHandlers(5, nullptr), ZK_ST_OK);
    char buffer[16];
    EXPECT_EQ(zkNLSGetUtf8String(4, 0, 102, 5, sizeof buffer, buffer), ZK_ST_FAILURE);
    EXPECT_EQ(zkNLSGetUtf8String(4, 0, 102, 6, sizeof buffer, buffer), 5);
    EXPECT_EQ(zkNLSGetUtf8String(4, 0, 102, 17, sizeof buffer, buffer), ZK_ST_FAILURE);
    zkUtf8Struct_t request{5, 0, 102, 16, sizeof buffer, buffer};
    EXPECT_EQ(zkNLSGetUtf8StringStruct(&request), 3);
    EXPECT_STREQ(buffer, "bob");
    EXPECT_EQ(zkNLSGetLocale(nullptr), ZK_ST_NOT_SUPPORTED);
}

TEST_F(ZkNls, EightBitTextsBecomeBoundedUtf8) {
    char out[8];
    EXPECT_EQ(zkNLSConvertStringISO_8859_1ToUnicodeUTF8("caf\xE9", out, sizeof out), 5);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    // Each byte above 0x7F takes two: the output stops at the last whole character.
    int n = zkNLSConvertStringISO_8859_1ToUnicodeUTF8("\xE9\xE9\xE9\xE9\xE9", out, sizeof out);
    // Eight bytes leave seven for text: three characters take six, and a fourth would need eight.
    EXPECT_EQ(n, 6);
    EXPECT_EQ(strlen(out), 6u);
    EXPECT_EQ(zkNLSConvertStringAppleMacRomanToUnicodeUTF8("\x8E", out, sizeof out), 2);
    EXPECT_STREQ(out, "\xC3\xA9");   // Mac Roman 0x8E is é
}

}  // namespace
