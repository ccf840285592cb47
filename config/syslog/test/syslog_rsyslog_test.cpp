// The client against a real rsyslog: the test program moves into a network namespace of its
// own before anything starts, and runs rsyslogd there on loopback with its own configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/cardcfg/cardcfg.h"
#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "config/syslog/syslog.h"
#include "config/syslog/syslog_client.h"
#include "config/syslog/test/rsyslog_peer.h"
#include "config/tm/tm.h"
#include "services/alarm/alarm.h"
#include "platform/ipc/test/ipc_fixture.h"
#include "platform/os/os.h"
#include "startup/startup.h"

namespace {

using namespace syslogc;

// Runs the real client, its monitor task and its device on a booted card and compares what
// rsyslogd logs with what each test sent. bootCard brings the card up once for both suites; the
// fixture starts rsyslogd and resets keys, port counter and minute before every test. A test
// changes keys or formats messages, sends a marker through until, and examines the lines logged
// since start_. The client's state is carried from test to test, so a test that changes more than
// SetUp resets has to put it back.
constexpr uint32_t kIpv4State = 0x08011024;
constexpr uint32_t kPaperJam = 0x080b000b;
constexpr uint32_t kStatusError = 0x080b0009;
constexpr uint32_t kPrinterReady = 0x08012014;

struct PrinterKeys {
    uint32_t jam = 0, error = 0, ready = 0, ipv4 = 1;
};
PrinterKeys g_printer;

uint32_t loopback() {
    // The octets are copied in memory order, which is network order on either kind of processor; a
    // little-endian one reads 0x0100007f.
    const uint8_t octets[4] = {127, 0, 0, 1};
    uint32_t v;
    std::memcpy(&v, octets, 4);
    return v;
}

std::vector<std::string> linesSince(size_t offset) {
    std::vector<std::string> out;
    std::string text = rsyslogpeer::logText();
    if (offset > text.size()) return out;
    std::stringstream s(text.substr(offset));
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// The raw message part of a line "fromhost;pri;facility;severity;rawmsg".
std::string rawOf(const std::string& line) {
    size_t p = 0;
    for (int i = 0; i < 4 && p != std::string::npos; ++i) p = line.find(';', p + 1);
    return p == std::string::npos ? line : line.substr(p + 1);
}

// One card for the whole program: keys, the transaction manager and the client.
void bootCard() {
    // The static initialiser runs this once, whichever suite calls first. Peers are registered
    // before syslogInit, which looks for them a single time, and the server address is set before
    // syslogActv starts the client.
    static bool done = [] {
        ipctest::boot();
        nmInit();
        dmInit(0, DM_IMAGE_MAIN);
        tmInit();
        createBrObjects(1);
        createBrPersistObjects();
        createBrNetCfgObjects();
        PrinterKeys& p = g_printer;
        dmCreateUint32(kPaperJam, dmGetDefault, dmSetDefault, nullptr, 0, &p.jam, 1);
        dmCreateUint32(kStatusError, dmGetDefault, dmSetDefault, nullptr, 0, &p.error, 1);
        dmCreateUint32(kPrinterReady, dmGetDefault, dmSetDefault, nullptr, 0, &p.ready, 1);
        dmCreateUint32(kIpv4State, dmGetDefault, dmSetDefault, nullptr, 1, &p.ipv4, 1);
        brantle_tmInit();
        zjRegisterPeers();
        syslogInit();
        dmSetIpAddr(kKeySyslogServer, loopback(), 0);
        syslogActv();
        return true;
    }();
    (void)done;
}

class Rsyslog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A skip here leaves started_ false, and SetUp then skips every test of the suite.
        if (!rsyslogpeer::inNamespace()) GTEST_SKIP() << "needs root for a network namespace";
        if (!rsyslogpeer::start()) GTEST_SKIP() << "rsyslogd could not start";
        started_ = true;
        bootCard();
    }
    static void TearDownTestSuite() { rsyslogpeer::stop(); }
    void SetUp() override {
        if (!started_) GTEST_SKIP();
        tcpSyslogSetPortCounter(nullptr);
        dmSetIpAddr(kKeySyslogServer, loopback(), 0);
        dmSetUint32(kKeySyslogFacility, 6, 0);
        dmSetUint32(kKeySyslogPriority, 7, 0);
        // 0 switches the rate limit off, so a test's messages are not dropped for their number.
        dmSetUint32(kKeySyslogMax, 0, 0);
        dmSetUint32(kIpv4State, 1, 0);
        TcpSyslog::get().newMinute();
        // Messages caused by the resets are given time to arrive before start_ is taken; otherwise
        // they would count as the test's own.
        settle();
        start_ = rsyslogpeer::logText().size();
    }
    // A marker that arrives after everything sent before it.
    std::vector<std::string> until(const std::string& marker) {
        std::string text = "marker " + marker;
        // The expected marker has priority 6 times 8 plus 7, which is 55, so facility 6 and
        // threshold 7 must be back in force, and the rate must leave room for one more, before
        // until is called. Each call needs its own word, since a repeated text can be dropped as a
        // duplicate.
        tcpSyslogFormat(0, 0, text);
        std::vector<std::string> lines;
        ipctest::eventually([&] {
            lines = linesSince(start_);
            return !lines.empty() && rawOf(lines.back()) == "<55> server: " + text;
        });
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) lines.pop_back();
        return lines;
    }
    // Waits for a line holding part, logged since the test began.
    bool waitLine(const std::string& part) {
        return ipctest::eventually([&] { return count(linesSince(start_), part) > 0; });
    }
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
    static int count(const std::vector<std::string>& lines, const std::string& part) {
        int n = 0;
        // An empty part is found in every line, so count(lines, "") is the number of lines.
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    size_t start_ = 0;
    static bool started_;
};
bool Rsyslog::started_ = false;

TEST_F(Rsyslog, PrinterPaperJamAndClearedFromTheStatusKeys) {
    dmSetUint32(kPaperJam, 1, 0);
    ASSERT_TRUE(waitLine("paper jam"));
    dmSetUint32(kPaperJam, 0, 0);
    ASSERT_TRUE(waitLine("error cleared"));
    auto lines = until("jam");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "127.0.0.1;51;lpr;3;<51> printer: paper jam");
    EXPECT_EQ(lines[1], "127.0.0.1;54;lpr;6;<54> printer: error cleared");
    char latest[256] = {};
    dmGetString(kKeySyslogLatest, latest, sizeof latest, 0);
    EXPECT_STREQ(latest, "ready to print");   // message 55 that followed: never sent, but kept
}

TEST_F(Rsyslog, FreeTextThroughTheDevice) {
    int fd = vx::open("/dev/syslog", 0, 0);
    ASSERT_GE(fd, 0);
    EXPECT_LT(vx::open("/dev/syslog", 0, 0), 0);  // one open at a time
    const char text[] = {'h', 'e', 'l', 'l', 'o', 'X', 'Y'};  // no terminator within length
    EXPECT_GT(vx::write(fd, text, 5), 0);
    vx::close(fd);
    auto lines = until("device");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "127.0.0.1;55;lpr;7;<55> server: hello");
}

TEST_F(Rsyslog, PortPrefixOnACardWithThreePorts) {
    tcpSyslogSetPortCounter([] { return 3; });
    // The client is restarted after the port counter changes. Its start messages are then let
    // through before start_ is taken again.
    TcpSyslog::get().tcpSyslogExit();
    TcpSyslog::get().tcpSyslogInitialize();
    settle();
    start_ = rsyslogpeer::logText().size();
    tcpSyslogFormat(1, 16);
    auto lines = until("ports");
    ASSERT_EQ(count(lines, "paper jam"), 1);
    // Port 1 is shown as 2, since the prefix counts from one.
    EXPECT_EQ(rawOf(lines[count(lines, "") - 1]), "<51> Port [2]: printer: paper jam");
    tcpSyslogSetPortCounter(nullptr);
    TcpSyslog::get().tcpSyslogExit();
    TcpSyslog::get().tcpSyslogInitialize();
}

TEST_F(Rsyslog, DuplicatesRateLimitAndThreshold) {
    tcpSyslogFormat(0, 39, "twice");
    tcpSyslogFormat(0, 39, "twice");
    auto lines = until("dup");
    EXPECT_EQ(count(lines, "twice"), 1);

    dmSetUint32(kKeySyslogMax, 10, 0);
    // Opens a fresh minute so that earlier messages do not use up the ten. Of the eleven that
    // follow one is dropped, and the second newMinute makes room for the marker.
    TcpSyslog::get().newMinute();
    start_ = rsyslogpeer::logText().size();
    for (int i = 0; i < 11; ++i) tcpSyslogFormat(0, 39, "rate " + std::to_string(i));
    TcpSyslog::get().newMinute();
    lines = until("rate");
    EXPECT_EQ(count(lines, "rate "), 10);
    dmSetUint32(kKeySyslogMax, 0, 0);
    start_ = rsyslogpeer::logText().size();
    for (int i = 0; i < 11; ++i) tcpSyslogFormat(0, 39, "free " + std::to_string(i));
    lines = until("norate");
    EXPECT_EQ(count(lines, "free "), 11);

    // The threshold is inclusive: at 3, severity 4 is dropped and severity 3 is sent.
    dmSetUint32(kKeySyslogPriority, 3, 0);
    start_ = rsyslogpeer::logText().size();
    tcpSyslogFormat(0, 17);  // toner low, severity 4
    tcpSyslogFormat(0, 15);  // paper out, severity 3
    dmSetUint32(kKeySyslogPriority, 7, 0);
    lines = until("threshold");
    EXPECT_EQ(count(lines, "toner"), 0);
    EXPECT_EQ(count(lines, "<51> printer: paper out"), 1);
}

TEST_F(Rsyslog, FacilityLocal0AndHostileTexts) {
    dmSetUint32(kKeySyslogFacility, 16, 0);
    // valFacility refuses 24 and leaves 16 in place: the next message has 16 times 8 plus 3, which
    // is 131.
    EXPECT_LT(dmSetUint32(kKeySyslogFacility, 24, 0), 0);
    tcpSyslogFormat(0, 16);
    dmSetUint32(kKeySyslogFacility, 6, 0);
    tcpSyslogFormat(0, 39, "bell\x07tab\tend");
    tcpSyslogFormat(0, 39, std::string(600, 'z'));
    auto lines = until("hostile");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "127.0.0.1;131;local0;3;<131> printer: paper jam");
    EXPECT_EQ(rawOf(lines[1]), "<52> printer: bell|tab|end");
    EXPECT_EQ(rawOf(lines[2]), "<52> printer: %s " + std::string(30, 'z') + "... " +
                                   std::string(30, ' ') + "... " + std::string(30, ' ') +
                                   "... " + std::string(30, ' ') + "...");
    for (const auto& l : lines) EXPECT_LE(rawOf(l).size(), 512u);
}

TEST_F(Rsyslog, NoServerAndNeverSentMessages) {
    dmSetIpAddr(kKeySyslogServer, 0, 0);
    // Without a server a message is dropped, not kept for later, so the missed count must not
    // move.
    size_t missed = TcpSyslog::get().missedCount();
    tcpSyslogFormat(0, 39, "nobody hears");
    EXPECT_EQ(TcpSyslog::get().missedCount(), missed);
    dmSetIpAddr(kKeySyslogServer, loopback(), 0);
    // Messages 10 and 55 stay off the wire but still replace the latest-message key.
    tcpSyslogFormat(0, 10, "ready state");
    tcpSyslogFormat(0, 55, "ready action");
    auto lines = until("never");
    EXPECT_EQ(count(lines, "nobody"), 0);
    EXPECT_EQ(count(lines, "ready"), 0);
    char latest[256] = {};
    dmGetString(kKeySyslogLatest, latest, sizeof latest, 0);
    EXPECT_STREQ(latest, "ready to ready action");
}

TEST_F(Rsyslog, MissedMessagesAreMadeUpOnceWhenTheNetworkReturns) {
    dmSetUint32(kIpv4State, 0, 0);
    // The monitor must have seen the 0 before the next calls, so that their messages are queued
    // instead of sent.
    settle();
    tcpSyslogFormat(0, 39, "missed one");
    tcpSyslogFormat(0, 39, "missed two");
    tcpSyslogFormat(0, 39, "missed one");  // the same text queued twice is sent once
    dmSetUint32(kPaperJam, 1, 0);
    // Four messages, three entries: the second "missed one" is merged with the first.
    EXPECT_TRUE(ipctest::eventually([] { return TcpSyslog::get().missedCount() == 3; }));
    dmSetUint32(kIpv4State, 1, 0);
    ASSERT_TRUE(waitLine("paper jam"));
    auto lines = until("makeup");
    std::vector<std::string> raw;
    for (const auto& l : lines)
        if (l.find("English only") == std::string::npos) raw.push_back(rawOf(l));
    // On return the client first announces itself, then sends the queue in the order it was
    // filled.
    const std::vector<std::string> want = {
        "<55> printer: syslog started", "<52> printer: powered up", "<54> printer: ready to print",
        "<52> printer: missed one",     "<52> printer: missed two", "<51> printer: paper jam"};
    EXPECT_EQ(raw, want);
    EXPECT_EQ(TcpSyslog::get().missedCount(), 0u);
    // Clears the jam so that the next test does not start with it set.
    dmSetUint32(kPaperJam, 0, 0);
    settle();
}

// The monitor may look at a change only after the network has come back: the drop it did not
// see live still makes the client announce itself again.
TEST_F(Rsyslog, ANetworkThatDropsAndReturnsBeforeTheMonitorLooksIsAnnounced) {
    until("before");
    start_ = rsyslogpeer::logText().size();
    const int monitor = taskNameToId("tSyslog");
    ASSERT_NE(monitor, ERROR);
    // With the task suspended both records queue up. tcpSyslogProcess uses each record's own
    // value, 0 and then 1; reading the key instead would give 1 both times and miss the drop.
    ASSERT_EQ(taskSuspend(monitor), OK);
    dmSetUint32(kIpv4State, 0, 0);
    dmSetUint32(kIpv4State, 1, 0);
    ASSERT_EQ(taskResume(monitor), OK);
    EXPECT_TRUE(waitLine("syslog started"));
    auto lines = until("returned");
    EXPECT_EQ(count(lines, "syslog started"), 1);
    EXPECT_EQ(TcpSyslog::get().missedCount(), 0u);
}

TEST_F(Rsyslog, TheMissedListIsBounded) {
    dmSetUint32(kIpv4State, 0, 0);
    settle();
    // Twenty more than the list holds: the count stops at kMissedLimit. The drop counter is
    // compared with at least 20 because it may already hold drops of earlier tests.
    for (int i = 0; i < kMissedLimit + 20; ++i) tcpSyslogFormat(0, 39, "flood " + std::to_string(i));
    EXPECT_EQ(TcpSyslog::get().missedCount(), size_t(kMissedLimit));
    EXPECT_GE(TcpSyslog::get().counters().missedDropped, 20u);
    dmSetUint32(kIpv4State, 1, 0);
    ASSERT_TRUE(ipctest::eventually([] { return TcpSyslog::get().missedCount() == 0; }));
    auto lines = until("bounded");
    EXPECT_EQ(count(lines, "flood "), kMissedLimit);
    EXPECT_EQ(count(lines, "flood 0\n"), 0);
    EXPECT_EQ(count(lines, "flood 19;"), 0);
    EXPECT_EQ(TcpSyslog::get().missedCount(), 0u);
}

// The two keys a configuration session may set are checked at staging.
TEST(SyslogSession, ServerAndRateChecks) {
    // Needs no rsyslogd, so it boots the card itself and runs even where the other suite is
    // skipped.
    bootCard();
    // Addresses are written with the first octet in the lowest byte: 0x010000e0 is 224.0.0.1.
    const struct {
        const char* name;
        uint32_t key;
        uint32_t value;
        uint32_t result;
    } cases[] = {
        {"no server", kKeySyslogServer, 0, TM_OK},
        {"a host", kKeySyslogServer, 0x0a02000a, TM_OK},        // 10.0.2.10
        {"broadcast", kKeySyslogServer, 0xffffffff, 0x8000000b},
        {"network of class A", kKeySyslogServer, 0x0000000a, 0x8000000b},   // 10.0.0.0
        {"class broadcast", kKeySyslogServer, 0xffffff0a, 0x8000000b},      // 10.255.255.255
        {"multicast", kKeySyslogServer, 0x010000e0, 0x8000000b},
        {"rate 1000", kKeySyslogMax, 1000, TM_OK},
        {"rate 1001", kKeySyslogMax, 1001, 0x8000000b},
    };
    for (auto& c : cases) {
        TmSessionOwner s(0x402);
        ASSERT_TRUE(s);
        uint32_t v = c.value;
        EXPECT_EQ(tmSetValue(s.get(), c.key, &v, 4, 0, 0), c.result) << c.name;
    }
}

}  // namespace
