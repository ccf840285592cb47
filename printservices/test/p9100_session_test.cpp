// The raw print connection on a scripted client, job stream and timer: what reaches the
// printer, what the client gets back, how a job ends and when a connection is reset.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "ipconfig/ipconfig.h"
#include "netif/netif.h"
#include "printservices/p9100.h"
#include "tests/support/test_host.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/tcp_stat_keys.h"

namespace {

using namespace p9100;

// A script entry: bytes, or one of 0 (end), kIoWouldBlock, kIoFailed, kIoPrinterEoj.
struct Step {
    std::string bytes;
    // 1 marks an entry of bytes; with any other value, take() returns the code itself and ignores
    // the bytes.
    int code = 1;
    Step(const std::string& b) : bytes(b) {}   // NOLINT: scripts read as lists of bytes
    Step(const char* b) : bytes(b) {}          // NOLINT
    Step(int c) : code(c) {}                   // NOLINT
};

// Stands in for the sockets, the printer channel, the timer and the clock behind a Session. Tests
// put input into fromClient and fromPrinter, limit the output with streamTake and sendTake, and
// read the results from printer, client, log and armed. No call blocks and no time passes by
// itself, so a test decides each step.
class FakeIo : public PortIo {
public:
    std::deque<Step> fromClient, fromPrinter;
    std::string printer, client;
    int streamTake = INT_MAX;   // bytes the channel takes per write; 0: busy
    int sendTake = INT_MAX;
    bool streamFails = false;
    uint32_t peerV4 = 0x01004D0A;   // 10.77.0.1, network order
    std::vector<std::string> log;   // stream and client events in order
    // Time-outs in milliseconds in the order they were armed; the last one is what the session
    // asked for most recently.
    std::vector<uint32_t> armed;
    // Timer expiries not yet collected. A test sets this to 1 before it serves kWaitTimer.
    int expiries = 0;
    uint32_t clockMs = 1000;

    bool accept(PrintPort& p) override {
        vx::sockaddr_in in{};
        in.sin_family = vx::AF_INET;
        in.sin_port = vx::htons(40000);
        // Already in network order, so it is copied without a conversion; only the port needs
        // htons.
        in.sin_addr.s_addr = peerV4;
        std::memcpy(p.peer, &in, sizeof in);
        return true;
    }
    bool configureClient(PrintPort&) override { return true; }
    int recv(PrintPort&, uint8_t* b, int n) override { return take(fromClient, b, n); }
    int send(PrintPort&, const uint8_t* b, int n) override {
        // With sendTake at 0 nothing is taken and the caller gets kIoWouldBlock, like a client
        // whose receive window is full.
        const int k = std::min(n, sendTake);
        client.append(reinterpret_cast<const char*>(b), size_t(k));
        return k ? k : kIoWouldBlock;
    }
    void closeClient(PrintPort&, bool reset) override { log.push_back(reset ? "client-reset" : "client-close"); }
    bool openStream(PrintPort&) override {
        log.push_back("open");
        return true;
    }
    int writeStream(PrintPort&, const uint8_t* b, int n) override {
        if (streamFails) return kIoFailed;
        // A busy channel answers 0 here, not kIoWouldBlock as send() does; only kIoFailed stands
        // for a broken channel.
        const int k = std::min(n, streamTake);
        printer.append(reinterpret_cast<const char*>(b), size_t(k));
        return k;
    }
    bool flushStream(PrintPort&) override { return true; }
    bool writeEoj(PrintPort&, bool abort) override {
        log.push_back(abort ? "eoj-abort" : "eoj");
        return true;
    }
    int readStream(PrintPort&, uint8_t* b, int n) override { return take(fromPrinter, b, n); }
    void closeStream(PrintPort&) override { log.push_back("close"); }
    void armTimer(PrintPort&, uint32_t ms) override { armed.push_back(ms); }
    void cancelTimer(PrintPort&) override {}
    // Hands out each pending expiry once: the count goes down only when the answer is true.
    bool takeTimerExpiry(PrintPort&) override { return expiries > 0 && expiries--; }
    uint32_t nowMs() override { return clockMs; }
    void logAbort(const char* peer) override { log.push_back(std::string("abort ") + peer); }

private:
    // Serves the entry at the front of the script; an empty script means nothing to read yet, not
    // the end. Bytes beyond n stay for the next call: reading 1460 of a 5000-byte entry leaves
    // 3540.
    static int take(std::deque<Step>& q, uint8_t* b, int n) {
        if (q.empty()) return kIoWouldBlock;
        Step& s = q.front();
        if (s.code != 1) {
            // A socket's end is read again and again, like the stack's.
            const int c = s.code;
            // Other codes are reported once and removed, so the entry behind them comes next.
            if (c != 0) q.pop_front();
            return c;
        }
        const int k = std::min<int>(n, int(s.bytes.size()));
        std::memcpy(b, s.bytes.data(), size_t(k));
        s.bytes.erase(0, size_t(k));
        if (s.bytes.empty()) q.pop_front();
        return k;
    }
};

class P9100Session : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        // Key changes are accepted and go nowhere, so these tests need no store behind the data
        // manager.
        pNmThrow = [](uint32_t, uint32_t, uint32_t) { return 0; };
        // The order matters: the data manager comes before any key is created, and the address
        // check is set before the access list is initialised.
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        ASSERT_EQ(p9100BrantleCreateKeys(), 0);
        brantleAclSetEntryCheck(tcpValidateIPforAcl);   // as the start-up hands it over
        ASSERT_EQ(brantleAclInit(), 0);
        // The session reads these TCP settings and counters as keys, so the fixture creates them
        // itself, with known starting values.
        u32(cKeyTcpIdleTimeout, 270);
        u32(cKeyTcpWindowSize, 32120);
        u32(cKeyTcpWriteMode, 0);
        u32(cKeyTcpBufferPacking, 0);
        u32(kStatActive, 0);
        u32(kStatResets, 0);
        u32(kStatRefused, 0);
        ASSERT_EQ(dmCreateString(kStatResetReason, dmGetDefault, dmSetDefault, nullptr, "", 64,
                                 reason_, 1), 0);
        // The port starts as a listener, the state from which serve() can accept a client.
        port_.state |= kListening;
        port_.port = 9100;
        port_.index = -1;
    }
    void TearDown() override {
        // Client data still held by the port is dropped while the keys exist, before the data
        // manager shuts down.
        session_.dropClientData(port_);
        dmShutdown();
        pNmThrow = nmThrow;
    }
    // Each key gets its own slot in store_, which has to outlive the key. SetUp() uses 7 of the 16
    // slots, so a test may add up to 9 more.
    void u32(uint32_t k, uint32_t v) {
        ASSERT_EQ(dmCreateUint32(k, dmGetDefault, dmSetDefault, nullptr, v, &store_[used_++], 1), 0);
    }
    std::string reason() {
        char text[64] = {};
        dmGetString(kStatResetReason, text, sizeof text, 0);
        return text;
    }
    // Runs the port as the task does, with every watched resource ready, until it listens
    // again with nothing left to do or the steps run out.
    void pump(int steps = 10000) {
        // The step limit ends a run that cannot finish by itself, such as an interlock connection
        // that waits for the printer.
        for (int i = 0; i < steps; ++i) {
            // Everything the state watches is reported ready whether or not data is there, so the
            // session also has to cope with kIoWouldBlock. The timer is left out, or idle handling
            // would run at each step.
            session_.serve(port_, waitSetOf(port_.state) & ~kWaitTimer);
            if (!port_.clientOpen && !port_.streamOpen && (port_.state & kListening)) return;
        }
    }
    // One ready listener has to bring up both the client and the printer stream; the tests then
    // add their script.
    void connect() {
        session_.serve(port_, kWaitListener);
        ASSERT_TRUE(port_.clientOpen);
        ASSERT_TRUE(port_.streamOpen);
    }

    FakeIo io_;
    // Works on io_ itself and not on a copy, so io_ is declared first. Assigning a new FakeIo to
    // io_ resets the script while the session keeps using the same object.
    Session session_{io_};
    PrintPort port_;
    uint32_t store_[16] = {};
    int used_ = 0;
    char reason_[64] = {};
};

TEST(P9100WaitSet, WhatEachPortStateWatches) {
    // Each row names a port state and exactly what it waits for. Client reading stops while data
    // waits for the printer, and printer reading stops while back-channel bytes wait for the
    // client, so one unsent piece at a time is held in each direction. The timer is watched only
    // when it is armed.
    const uint32_t open = kConnected | kStreamOpen;
    const struct {
        const char* name;
        uint32_t state;
        uint32_t watched;
    } rows[] = {
        {"a new listener", kNewPortState | kListening, kWaitListener},
        {"listening while its end of job is due", kNewPortState | kListening | kStreamOpen | kEojDue,
         kWaitStreamWrite | kWaitStreamRead},
        {"listening while the printer's end is awaited", kNewPortState | kListening | kEojWritten, 0},
        {"a connected client, nothing pending", kNewPortState | open | kTimerArmed,
         kWaitClientRead | kWaitStreamRead | kWaitTimer},
        {"client data for the printer", (kNewPortState & ~kBufferEmpty) | open | kDataWaiting,
         kWaitStreamWrite | kWaitStreamRead},
        {"back-channel bytes for the client", kBufferEmpty | open | kBackData,
         kWaitClientRead | kWaitClientWrite},
        {"interlock: the client finished", kNewPortState | open | kInterlockWait | kEojWritten,
         kWaitStreamRead},
        {"end of job due with the client still there", kNewPortState | open | kEojDue,
         kWaitStreamWrite | kWaitStreamRead},
    };
    for (const auto& r : rows) EXPECT_EQ(waitSetOf(r.state), r.watched) << r.name;
}

TEST_F(P9100Session, ReadingTheClientAtEveryWindow) {
    // 1460 bytes is the usual TCP segment on Ethernet, and also what the row with a window of 0
    // expects from one read.
    const std::string segment(1460, 's');
    // The last row delivers 11 bytes from ten receives: "1" to "9" give 9 bytes, "10" gives 2, and
    // "11" stays in the script. An end behind data is not taken in the same call, so that row
    // gathers 3 bytes and the client is still open.
    const struct {
        const char* name;
        uint32_t window;
        std::vector<Step> script;
        int gathered;
        bool ended;
    } rows[] = {
        {"a window below one segment still reads", 1000, {std::string(1000, 'a'), kIoWouldBlock}, 1000, false},
        {"a window of 0 reads a segment", 0, {segment + segment}, 1460, false},
        {"drained after data is no error", 32120, {segment, kIoWouldBlock}, 1460, false},
        {"a wake-up with nothing to read", 32120, {kIoWouldBlock}, 0, false},
        {"the client's end", 32120, {0}, 0, true},
        {"data before the end keeps the end for later", 32120, {"abc", 0}, 3, false},
        {"gathering stops at the window", 3000, {std::string(5000, 'w')}, 3000, false},
        {"at most ten receives", 65535, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, 11, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        session_.dropClientData(port_);   // what the last row gathered goes with its port
        port_ = PrintPort{};
        port_.state |= kListening;
        io_ = FakeIo{};
        ASSERT_GE(dmSetUint32(cKeyTcpWindowSize, r.window, 0), 0);
        connect();
        io_.fromClient.assign(r.script.begin(), r.script.end());
        // Called directly and not through serve(), so nothing is passed on to the printer and
        // pending shows exactly what one call gathered.
        EXPECT_EQ(session_.readClient(port_), r.gathered);
        EXPECT_EQ(port_.pending, uint32_t(r.gathered));
        EXPECT_EQ((port_.state & kDataWaiting) != 0, r.gathered > 0);
        // Only the end read with no data before it makes the end of job due and closes the client.
        EXPECT_EQ((port_.state & kEojDue) != 0, r.ended);
        EXPECT_EQ(port_.clientOpen, !r.ended);
    }
}

TEST_F(P9100Session, AReceiveErrorResetsTheConnection) {
    connect();
    io_.fromClient = {kIoFailed};
    // Only the client is reported ready; that one step has to take down the client and the printer
    // stream and count one reset.
    session_.serve(port_, kWaitClientRead);
    EXPECT_EQ(reason(), kReasonUnknown);
    EXPECT_FALSE(port_.clientOpen);
    EXPECT_FALSE(port_.streamOpen);
    EXPECT_EQ(io_.log.back(), "close");
    EXPECT_EQ(dmGetUint32D(kStatResets, 0, 0), 1u);
}

TEST_F(P9100Session, WholeJobsReachThePrinterAndEndNormally) {
    // The letters repeat every 26 bytes, but the script hands over pieces of 10,000, which leave a
    // remainder of 16. A lost, doubled or swapped piece therefore shifts the pattern and shows in
    // the comparison.
    std::string job;
    for (int i = 0; i < 200000; ++i) job += char('A' + i % 26);
    // The second row makes both sides small: up to 700 bytes gathered, at most 333 taken per
    // write, so a gathered block needs several writes and the rest must be kept in order.
    const struct {
        const char* name;
        uint32_t window;
        int streamTake;
        uint32_t interlock;
    } rows[] = {
        {"default window", 32120, INT_MAX, 0},
        {"small window, a channel that takes little at a time", 700, 333, 0},
        {"interlock", 32120, 4096, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        session_.dropClientData(port_);   // what the last row gathered goes with its port
        port_ = PrintPort{};
        port_.state |= kListening;
        io_ = FakeIo{};
        io_.streamTake = r.streamTake;
        ASSERT_GE(dmSetUint32(cKeyTcpWindowSize, r.window, 0), 0);
        ASSERT_GE(dmSetUint32(pellKeyTcpConfigInterLockMode, r.interlock, 0), 0);
        connect();
        // Twenty entries of 10,000 bytes, followed by the client's end.
        for (size_t at = 0; at < job.size(); at += 10000) io_.fromClient.push_back(job.substr(at, 10000));
        io_.fromClient.push_back(0);
        // In interlock mode the printer's end, after the card's own, closes the connection.
        if (r.interlock) {
            // The printer has not ended the job yet, so this run uses up its steps. It must leave
            // the client connected with the card's own end of job already written.
            pump(2000);
            ASSERT_TRUE(port_.clientOpen);
            EXPECT_TRUE(port_.state & kEojWritten);
            io_.fromPrinter = {kIoPrinterEoj};
        }
        pump();
        EXPECT_EQ(io_.printer, job);
        ASSERT_GE(io_.log.size(), 3u);
        EXPECT_EQ(io_.log[0], "open");
        // One normal end of job and no abort, however many partial writes the job took.
        EXPECT_EQ(std::count(io_.log.begin(), io_.log.end(), "eoj"), 1);
        EXPECT_EQ(std::count(io_.log.begin(), io_.log.end(), "eoj-abort"), 0);
        EXPECT_EQ(io_.log.back(), "close");
        EXPECT_TRUE(port_.state & kListening);
        // The port has to be as it was before the connection, watching the listener and nothing
        // else, or the next job would find old flags.
        EXPECT_EQ(waitSetOf(port_.state), uint32_t(kWaitListener));
    }
}

TEST_F(P9100Session, AClientThatSendsNothingStillEndsAJob) {
    connect();
    io_.fromClient = {0};
    pump();
    // The client is closed as soon as its end is read, the end of job goes to the printer after
    // that, and the stream closes last.
    EXPECT_EQ(io_.log, (std::vector<std::string>{"open", "client-close", "eoj", "close"}));
    EXPECT_TRUE(io_.printer.empty());
}

TEST_F(P9100Session, TheBackChannelReachesTheClientBeforeThePrinterEndsTheJob) {
    ASSERT_GE(dmSetUint32(pellKeyTcpConfigInterLockMode, 1, 0), 0);
    connect();
    // The reply below is 24 bytes long, so at 5 bytes per send it takes five sends, the last one
    // with 4 bytes.
    io_.sendTake = 5;
    io_.fromClient = {"@PJL INFO ID\r\n", 0};
    // Lets the client's data and end go through; interlock mode keeps the connection up for the
    // printer's answer.
    pump(50);
    // The reply and the printer's end arrive in one read.
    io_.fromPrinter = {"@PJL INFO ID\r\n\"Model\"\r\n\f", kIoPrinterEoj};
    pump();
    // The printer's end is read while most of the reply is still unsent, so closing has to wait
    // until the last byte has gone out.
    EXPECT_EQ(io_.client, "@PJL INFO ID\r\n\"Model\"\r\n\f");
    EXPECT_FALSE(port_.clientOpen);
    EXPECT_FALSE(port_.streamOpen);
    EXPECT_EQ(std::count(io_.log.begin(), io_.log.end(), "client-close"), 1);
}

TEST_F(P9100Session, IdleTimeOut) {
    ASSERT_GE(dmSetUint32(cKeyTcpIdleTimeout, 3, 0), 0);
    connect();
    // The key holds seconds and the timer takes milliseconds; it is armed as soon as the client is
    // connected.
    EXPECT_EQ(io_.armed, std::vector<uint32_t>{3000});
    // Client data a second later: the timer, when it fires, runs on for what is left.
    io_.clockMs += 1000;
    io_.fromClient = {"first"};
    session_.serve(port_, kWaitClientRead | kWaitStreamWrite);
    io_.clockMs += 2000;
    io_.expiries = 1;
    session_.serve(port_, kWaitTimer);
    EXPECT_TRUE(port_.clientOpen);
    // The data came at 2000 ms and the timer fires at 4000, so 2000 of the 3000 ms have passed and
    // 1000 are left.
    EXPECT_EQ(io_.armed.back(), 1000u);
    // Data the channel does not take yet is not idleness.
    io_.streamTake = 0;
    io_.fromClient = {" held back"};
    session_.serve(port_, kWaitClientRead);
    io_.clockMs += 3000;
    io_.expiries = 1;
    session_.serve(port_, kWaitTimer);
    EXPECT_TRUE(port_.clientOpen);
    // The delay is the printer's and not the client's, so a full time-out starts again although
    // the client was silent for 3 seconds.
    EXPECT_EQ(io_.armed.back(), 3000u);
    // Once the printer has it all, silence from the client is.
    io_.streamTake = INT_MAX;
    // The channel takes the held bytes now, and the 3 seconds that follow count against the
    // client.
    session_.serve(port_, kWaitStreamWrite);
    io_.clockMs += 3000;
    io_.expiries = 1;
    session_.serve(port_, kWaitTimer);
    EXPECT_FALSE(port_.clientOpen);
    EXPECT_EQ(reason(), kReasonIdle);
    // Only the last four events matter: the abort is logged with the peer's address, the client is
    // reset, the printer gets an aborting end of job, and the stream closes.
    const std::vector<std::string> tail(io_.log.end() - 4, io_.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"abort 10.77.0.1:40000", "client-reset", "eoj-abort", "close"}));
    EXPECT_EQ(io_.printer, "first held back");
}

TEST_F(P9100Session, AClientThatTakesNoBackChannelIsResetAtTheIdleTimeOutWhileItSends) {
    ASSERT_GE(dmSetUint32(cKeyTcpIdleTimeout, 3, 0), 0);
    connect();
    io_.sendTake = 0;   // the client reads nothing
    io_.fromPrinter = {"@PJL USTATUS DEVICE\r\nCODE=10001\r\n"};
    // The printer's message is read but none of it can be sent, which leaves kBackData set and
    // starts the wait measured below.
    session_.serve(port_, kWaitStreamRead | kWaitClientWrite);
    ASSERT_TRUE(port_.state & kBackData);
    // The client keeps sending; each expiry within the time-out of the back channel re-arms
    // for what is left of it.
    for (uint32_t left : {2000u, 1000u}) {
        io_.clockMs += 1000;
        io_.fromClient = {"more"};
        session_.serve(port_, kWaitClientRead | kWaitStreamWrite | kWaitClientWrite);
        io_.expiries = 1;
        session_.serve(port_, kWaitTimer);
        ASSERT_TRUE(port_.clientOpen);
        EXPECT_EQ(io_.armed.back(), left);
    }
    // The third second uses up the time-out, so the expiry resets the connection even though the
    // client has just sent data.
    io_.clockMs += 1000;
    io_.fromClient = {"still more"};
    session_.serve(port_, kWaitClientRead | kWaitStreamWrite | kWaitClientWrite);
    io_.expiries = 1;
    session_.serve(port_, kWaitTimer);
    EXPECT_FALSE(port_.clientOpen);
    EXPECT_EQ(reason(), kReasonIdle);
    EXPECT_EQ(std::count(io_.log.begin(), io_.log.end(), "eoj-abort"), 1);
    // What the client sent was still passed on to the printer at each step, up to the reset.
    EXPECT_EQ(io_.printer, "moremorestill more");
}

TEST_F(P9100Session, IdleTimingDoublesInInterlockAndStopsWhileThePrinterReportsACondition) {
    ASSERT_GE(dmSetUint32(cKeyTcpIdleTimeout, 4, 0), 0);
    ASSERT_GE(dmSetUint32(pellKeyTcpConfigInterLockMode, 1, 0), 0);
    connect();
    io_.fromClient = {0};
    session_.serve(port_, kWaitClientRead);
    // 4 seconds doubled: once the client has finished in interlock mode, the wait is for the
    // printer.
    EXPECT_EQ(io_.armed.back(), 8000u);
    // With this flag set, timerStart() must do nothing. The two entries in armed are the one from
    // connecting and the one after the client's end, with no third.
    port_.state |= kIdleSuspended;
    session_.timerCancel(port_);
    session_.timerStart(port_);
    EXPECT_FALSE(port_.state & kTimerArmed);
    EXPECT_EQ(io_.armed.size(), 2u);
}

TEST_F(P9100Session, APrinterChannelThatFailsResetsInsteadOfSpinning) {
    connect();
    // First the failure comes from reading the channel, in the second half from writing to it;
    // both have to give the same reason.
    io_.fromPrinter = {kIoFailed};
    session_.serve(port_, kWaitStreamRead);
    EXPECT_EQ(reason(), kReasonPeripheral);
    EXPECT_FALSE(port_.clientOpen);
    io_ = FakeIo{};
    // Connecting again without a new port shows that the reset left the port listening.
    connect();
    io_.streamFails = true;
    io_.fromClient = {"data"};
    // A few steps are enough if the first failed write ends the connection; a session that only
    // kept trying would still have the old state after ten.
    pump(10);
    EXPECT_EQ(reason(), kReasonPeripheral);
    // Both resets count, because the counter is a key and was not cleared with the new FakeIo.
    EXPECT_EQ(dmGetUint32D(kStatResets, 0, 0), 2u);
}

TEST_F(P9100Session, AClientOutsideTheAccessListIsRefused) {
    const uint8_t entry[8] = {192, 168, 5, 0, 255, 255, 255, 0};
    ASSERT_GE(dmSetStruct(pellKeyAccessListEntries, entry, sizeof entry, 0), 0);
    session_.serve(port_, kWaitListener);
    EXPECT_FALSE(port_.clientOpen);
    EXPECT_FALSE(port_.streamOpen);
    // The refusal comes before the printer stream is opened, so the log holds no "open", and the
    // client is closed normally and not reset.
    EXPECT_EQ(io_.log, std::vector<std::string>{"client-close"});
    EXPECT_EQ(dmGetUint32D(kStatRefused, 0, 0), 1u);
    EXPECT_EQ(dmGetUint32D(kStatActive, 0, 0), 0u);
    io_.log.clear();
    // The bytes lie in memory as C0 A8 05 07, which is inside the listed network, so the same port
    // now accepts.
    io_.peerV4 = 0x0705A8C0;   // 192.168.5.7
    session_.serve(port_, kWaitListener);
    EXPECT_TRUE(port_.clientOpen);
}

TEST(P9100Peer, AnIpv4ClientOnAnIpv6ListenerIsRecordedWithItsIpv4Address) {
    PrintPort p;
    vx::sockaddr_in6 in6{};
    in6.sin6_family = vx::AF_INET6;
    in6.sin6_port = vx::htons(5000);
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 77, 0, 1};
    std::memcpy(in6.sin6_addr.s6_addr, mapped, 16);
    std::memcpy(p.peer, &in6, sizeof in6);
    rememberPeer(p);
    // The address stays in network order, with bytes 0A 4D 00 01 in memory, while the port is
    // converted to host order.
    EXPECT_EQ(p.clientV4, 0x01004D0Au);
    EXPECT_EQ(p.clientPort, 5000u);
    EXPECT_FALSE(p.nativeV6);
    char text[80];
    formatPeer(p.peer, text, sizeof text);
    EXPECT_STREQ(text, "10.77.0.1:5000");
    // Without this 0xff the prefix is no longer that of a mapped address, so the same last four
    // bytes must not be taken for an IPv4 address.
    in6.sin6_addr.s6_addr[10] = 0;
    std::memcpy(p.peer, &in6, sizeof in6);
    rememberPeer(p);
    EXPECT_TRUE(p.nativeV6);
    // The record is used a second time, so the IPv4 address from the first call has to be cleared
    // and not just left alone.
    EXPECT_EQ(p.clientV4, 0u);
}

}  // namespace
