// The embedded tests' load generators: the HTTP load ("tHTTPJobTask", the card's own pages over
// 127.0.0.1 port 80), the SNMP load ("tSNMPJobTask", a PML GET-NEXT walk of the printer) and the
// print-data load ("tBombJobTask", jobs whose integrity the printer checks itself).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "config/dm/dm.h"
#include "config/keys/diag_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/nm/nm.h"
#include "maintenance/diag/diag.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "printerlink/printerlink.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"

namespace diag {

namespace {

// httpJob() asks for these in order, round after round. fetch() puts each into a 256-byte request
// whose fixed part takes 55 characters, so a path may have up to 200.
constexpr const char* kHttpPages[] = {
    "/zk/device/this.LCDispatcher?nav=zk.Config",
    "/zk/device/this.LCDispatcher?nav=zk.Supplies",
    "/zk/device/this.LCDispatcher?nav=zk.EventLog",
    "/zk/device/this.LCDispatcher?nav=zk.Usage",
    "/zk/device/this.LCDispatcher?nav=zk.DeviceInfo",
    "/zk/device/this.LCDispatcher?nav=zk.Print",
    "/zk/tessalink/all_protocols.html",
    "/zk/tessalink/application_param.htm",
    "/zk/tessalink/configpage.htm",
    "/zk/tessalink/index.html",
    "/zk/tessalink/index_down.htm",
    "/zk/tessalink/index_top.htm",
    "/zk/tessalink/zj_diag.htm",
    "/zk/tessalink/refresh.htm",
    "/zk/tessalink/security_status.html",
};
// The allowance for all waits of one request together, not for each read; await() counts it down.
constexpr int kHttpWaitMs = 30000;
constexpr uint32_t kPmlTimeoutUs = 2000000;
// Branches are numbered from 1, and the retries are failures in a row: a good answer sets the
// count back to 0.
constexpr int kPmlBranches = 3, kPmlRetries = 4;
constexpr int kWaitSliceMs = 100;

// One flag per generator, indexed by the kGen numbers. The array is static, so all flags begin as
// false.
std::atomic<bool>& stopFlag(int which) {
    static std::atomic<bool> flags[kGenerators];
    return flags[which];
}

// Claims the generator's slot, then spawns its task; returns the task id, or -1 when the slot is
// taken or the spawn fails. The body has to set the state back to kIdle itself when it ends.
int start(int which, const char* task, FUNCPTR body) {
    Generator& g = generator(which);
    int idle = kIdle;
    if (!g.state.compare_exchange_strong(idle, kRunning)) return -1;
    // Has to come before the spawn, or the new task could still see the stop of the run before.
    stopFlag(which).store(false);
    g.tid = taskSpawn(task, kPriority, 0, kStack, body, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (g.tid <= 0) g.state.store(kIdle);
    return g.tid > 0 ? g.tid : -1;
}

// Does nothing unless the generator is running, and does not wait for the task to end. The
// print-data load is not stopped this way but through the stop word.
void stop(int which) {
    int running = kRunning;
    if (generator(which).state.compare_exchange_strong(running, kStopping)) stopFlag(which).store(true);
}

// A random pause of low to high ticks that a stop cuts short.
void pause(int which, std::minstd_rand& random, int low, int high) {
    // Both ends are included: for 50 to 150 the remainder is taken by 101, which gives 0 to 100 on
    // top of 50.
    int ticks = low + int(random() % uint32_t(high - low + 1));
    // The slice in ticks: at 60 ticks a second, 100 ms are 6 ticks, which bounds how long a stop
    // goes unnoticed here.
    const int slice = sysClkRateGet() * kWaitSliceMs / 1000;
    while (ticks > 0 && !stopFlag(which).load()) {
        taskDelay(ticks < slice ? ticks : slice);
        ticks -= slice;
    }
}

// ---- HTTP ----

// Waits until fd is readable (or writable) within the milliseconds left; false at the end.
bool await(int fd, bool write, int* msLeft) {
    // The budget is charged by whole slices, even when the descriptor is ready at once. A fetch()
    // with 30000 ms therefore gets at most 300 rounds, and a server that trickles data can't hold
    // the task for ever.
    while (*msLeft > 0) {
        vx::fd_set set;
        vx::fdZero(&set);
        vx::fdSet(fd, &set);
        const int slice = *msLeft < kWaitSliceMs ? *msLeft : kWaitSliceMs;
        vx::timeval tv{0, slice * 1000};
        const int n = vx::select(fd + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr, &tv);
        *msLeft -= slice;
        if (n > 0) return true;
        // A select() error won't go away by waiting, so the rest of the budget is given up.
        if (n < 0) return false;
    }
    return false;
}

// One GET of the page from the card's own server: whether it answered 200.
bool fetch(const char* path) {
    const int fd = vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0);
    if (fd < 0) return false;
    vx::sockaddr_in to{};
    to.sin_len = sizeof to;
    to.sin_family = vx::AF_INET;
    to.sin_port = vx::htons(80);
    to.sin_addr.s_addr = vx::htonl(0x7F000001u);
    // Covers the waits for the answer; connect() and send() are not charged to it.
    int left = kHttpWaitMs;
    bool ok = vx::connect(fd, reinterpret_cast<vx::sockaddr*>(&to), sizeof to) == 0;
    char request[256];
    std::snprintf(request, sizeof request, "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept-Language: en\r\n\r\n", path);
    // A partial send counts as a failure. From here on "ok" carries the first failure past the
    // remaining steps to the close, so the socket is released on each path.
    ok = ok && vx::send(fd, request, std::strlen(request), 0) == long(std::strlen(request));
    std::string head;
    char buffer[2048];
    // The answer is read until the server closes the connection, as HTTP/1.0 allows, so the server
    // has to deliver the page's body and not just its first bytes.
    while (ok && await(fd, false, &left)) {
        const long n = vx::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        // Only the start is needed for the status. Appending goes on until 64 bytes are there,
        // since the status line may arrive in pieces.
        if (head.size() < 64) head.append(buffer, size_t(n));
    }
    vx::close(fd);
    int status = 0;
    // The version numbers are skipped and not counted, so a match returns 1: "HTTP/1.0 200 OK"
    // succeeds, while a 302 or an empty answer fails.
    return ok && std::sscanf(head.c_str(), "HTTP/%*d.%*d %d", &status) == 1 && status == 200;
}

int httpJob(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
            intptr_t) {
    // The HTTPS setting is left as it is: the pages are asked for over loopback, and a card
    // that requires HTTPS counts its redirects as failed requests.
    Counters& c = counters();
    // Each load mixes its own constant into the tick count, so loads started in the same tick
    // still pause at different times.
    std::minstd_rand random(uint32_t(tickGet()) ^ 0x4854u);
    taskDelay(sysClkRateGet());
    while (!stopFlag(kGenHttp).load()) {
        for (const char* page : kHttpPages) {
            pause(kGenHttp, random, 50, 150);
            // The pause may have been cut short by a stop; testing again keeps a request from
            // being counted and sent after it.
            if (stopFlag(kGenHttp).load()) break;
            c.httpIssued.fetch_add(1);
            if (!fetch(page)) c.httpFailed.fetch_add(1);
        }
    }
    generator(kGenHttp).state.store(kIdle);
    return 0;
}

// ---- SNMP over PML ----

int snmpJob(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
            intptr_t) {
    Counters& c = counters();
    std::minstd_rand random(uint32_t(tickGet()) ^ 0x534eu);
    taskDelay(2 * sysClkRateGet());
    uint32_t branch = 1;
    // The walk's position, used both as input and as output: each call starts from the identifier
    // that the last one left here, and count says how many of its numbers are in use.
    uint32_t oid[64] = {branch};
    uint32_t count = 1;
    int failures = 0;
    // Goes through the branches in a circle, 1, 2, 3 and then 1 again (3 % 3 + 1), and starts the
    // new one at its root with no failures held against it.
    auto nextBranch = [&] {
        branch = branch % kPmlBranches + 1;
        oid[0] = branch;
        count = 1;
        failures = 0;
    };
    while (!stopFlag(kGenSnmp).load()) {
        pause(kGenSnmp, random, 25, 75);
        if (stopFlag(kGenSnmp).load()) break;
        uint8_t value[256];
        c.snmpIssued.fetch_add(1);
        const int n = printerlink::bpPmlGetNext(oid, &count, value, sizeof value, kPmlTimeoutUs);
        // A GET-NEXT runs on into whatever follows, so the first number tells whether the object
        // still belongs to this branch. If it does, the identifier is kept as the start of the
        // next step.
        if (n >= 0 && count > 0 && oid[0] == branch) {
            failures = 0;
            continue;
        }
        if (n >= 0 || errno == printerlink::kPmlUnknown) {   // past the end of the branch
            nextBranch();
            continue;
        }
        // Each failure counts as a retry, including the last: four in a row add 4 to the retries
        // and 1 to the failures, and the walk leaves the branch.
        c.snmpRetried.fetch_add(1);
        if (++failures >= kPmlRetries) {
            c.snmpFailed.fetch_add(1);
            nextBranch();
        }
    }
    generator(kGenSnmp).state.store(kIdle);
    return 0;
}

// ---- print data ----

bool waitChannel(int fd, int events, bool* stopAsked) {
    // There is no overall time limit, since a printer may stop taking data for long. False means a
    // stop or an error, and *stopAsked tells the two apart.
    for (;;) {
        vx::fd_set writable, readable;
        vx::fdZero(&writable);
        vx::fdZero(&readable);
        vx::fdSet(fd, &writable);
        // Without a subscription the descriptor is negative and must stay out of the set; the
        // channel alone is then watched.
        if (events >= 0) vx::fdSet(events, &readable);
        const int width = (events > fd ? events : fd) + 1;
        vx::timeval tv{1, 0};
        const int n = vx::select(width, &readable, &writable, nullptr, &tv);
        if (n < 0) return false;
        // Looked at before the channel, so a stop wins when both are ready. Reading also takes the
        // record off the queue; one for another task's bit is dropped and the wait goes on.
        if (events >= 0 && vx::fdIsSet(events, &readable)) {
            tNotification record;
            if (vx::read(events, &record, sizeof record) == NM_RECORD_BYTES && record.key == cKeyDaTaskState &&
                (record.value & kTaskBomb)) {
                *stopAsked = true;
                return false;
            }
        }
        if (vx::fdIsSet(fd, &writable)) return true;
    }
}

// write() may take only part of the data, so the rest is offered again, each time after waiting
// for room. A stop can therefore end a job in the middle of a block.
bool writeAll(int fd, int events, const std::string& data, bool* stopAsked) {
    size_t done = 0;
    while (done < data.size()) {
        if (!waitChannel(fd, events, stopAsked)) return false;
        const int n = vx::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// One job; false when the stop was asked for meanwhile.
bool sendBombJob(int events, const std::string& program, const std::string& block) {
    const int fd = vx::open("/dev/hlio/tcpip.0", O_RDWR_FW, 0);
    if (fd < 0) {
        logError(__LINE__, "print-data channel not opened (0x%x)", unsigned(errno));
        // A channel that can't be opened is not a stop, so the caller goes on and tries again
        // after its next pause.
        return true;
    }
    bool stopAsked = false;
    if (waitChannel(fd, events, &stopAsked)) {
        counters().bombChecks.fetch_add(1);
        // bombProgram() ends with the first good line but no line break; the "\n" completes it.
        // That is the one extra line in the program's line count, the blocks being the rest.
        bool ok = writeAll(fd, events, program + "\n", &stopAsked);
        for (int i = 0; ok && i < kBombBlocks; ++i) ok = writeAll(fd, events, block, &stopAsked);
        // A job cut off by a stop is expected and is not logged as an error.
        if (!ok && !stopAsked) logError(__LINE__, "print-data job cut short (0x%x)", unsigned(errno));
    }
    vx::close(fd);
    return !stopAsked;
}

// setOred() clears the word only on a write of 0, and this clears the bits of all tasks, not just
// this load's.
void acknowledgeStop() {
    if (dmSetUint32(cKeyDaTaskState, 0, 0) < 0)
        logError(__LINE__, "stop of the print-data load not acknowledged (0x%x)", unsigned(errno));
}

int bombJob(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
            intptr_t) {
    // The program and the block are built once and sent again for each job, as their content does
    // not change.
    const std::string program = bombProgram();
    std::string block;
    const std::string group = bombGroup();
    for (int i = 0; i < kBombGroupsPerBlock; ++i) block += group;
    const int events = vx::open("/dev/nm", 0, 0);
    // A failed subscription is logged but not fatal: the loop below also reads the stop word
    // itself between jobs.
    if (events < 0 || nmAddFilter(events, cKeyDaTaskState) < 0)
        logError(__LINE__, "no subscription to the stop word (0x%x)", unsigned(errno));
    std::minstd_rand random(uint32_t(tickGet()) ^ 0x424du);
    // Without print-data support no job is sent, but the task stays until it is asked to stop, so
    // whoever stops it still gets the acknowledgement.
    if (dmGetUint32D(printerlink::key::kHasPcl, 0, 0) == 0) {
        logError(__LINE__, "the printer takes no print-data jobs");
    } else {
        while (!stopFlag(kGenBomb).load()) {
            pause(kGenBomb, random, 100, 200);
            // The word is read directly, because waitChannel() looks at notifications only while a
            // job is being sent.
            if (stopFlag(kGenBomb).load() || (dmGetUint32D(cKeyDaTaskState, 0, 0) & kTaskBomb)) break;
            if (!sendBombJob(events, program, block)) break;
        }
    }
    // Asked to stop (through the stop word): acknowledged once the job has ended.
    while (!(dmGetUint32D(cKeyDaTaskState, 0, 0) & kTaskBomb) && !stopFlag(kGenBomb).load())
        taskDelay(sysClkRateGet() / 10);
    // The stop word is cleared before the slot becomes idle. A new run started with the old bit
    // still set would end before its first job.
    acknowledgeStop();
    if (events >= 0) vx::close(events);
    generator(kGenBomb).state.store(kIdle);
    return 0;
}

}  // namespace

int httpJobStart() { return start(kGenHttp, "tHTTPJobTask", httpJob); }
void httpJobStop() { stop(kGenHttp); }
int snmpJobStart() { return start(kGenSnmp, "tSNMPJobTask", snmpJob); }
void snmpJobStop() { stop(kGenSnmp); }
// This load has no stop function beside it: it ends when kTaskBomb is written to the task-state
// key, and reports back by clearing that key.
int bombJobStart() { return start(kGenBomb, "tBombJobTask", bombJob); }

}  // namespace diag
