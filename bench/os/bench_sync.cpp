// Round trips between two tasks: binary semaphores and message queues, beside a condition
// variable and POSIX message queues.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/os/bench_os.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"

namespace {

// Measures what it costs to hand control to a second task or thread and get it back, once per
// iteration. Each benchmark starts a partner that blocks until it is signalled, answers and blocks
// again, while the timed loop signals and waits for the answer. After the loop a stop flag or an
// empty message ends the partner, and the benchmark waits for its last answer or joins it before
// the shared objects go away.
void SemPingPong(benchmark::State& state) {
    benchos::boot();
    SEM_ID ping = semBCreate(0, SEM_EMPTY), pong = semBCreate(0, SEM_EMPTY);
    std::atomic<bool> stop{false};
    benchos::spawn("tBenchPong", 70, [&] {
        while (semTake(ping, WAIT_FOREVER) == OK && !stop) semGive(pong);
        // Answers the ping sent at shutdown, after the loop has ended; without it the benchmark
        // would wait forever on pong.
        semGive(pong);
    });
    for (auto _ : state) {
        semGive(ping);
        semTake(pong, WAIT_FOREVER);
    }
    // Set before the give, so that the partner woken by that ping sees the flag and leaves its
    // loop.
    stop = true;
    semGive(ping);
    semTake(pong, WAIT_FOREVER);
    semDelete(ping);
    semDelete(pong);
}
BENCHMARK(SemPingPong)->UseRealTime();

void LinuxCondPingPong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;   // 1: the partner's, 2: ours
    bool stop = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            // The predicate is tested under the lock, so a spurious wake-up or a notify sent
            // before the wait began does no harm.
            cv.wait(lk, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 2;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lk(m);
        turn = 1;
        cv.notify_all();
        cv.wait(lk, [&] { return turn == 2; });
    }
    {
        std::lock_guard<std::mutex> lk(m);
        // Changed under the mutex: otherwise the partner could test stop, miss the notify and
        // sleep for good, and join would hang.
        stop = true;
    }
    cv.notify_all();
    partner.join();
}
BENCHMARK(LinuxCondPingPong)->UseRealTime();

// One message out to an echo task and one back.
void MsgQRoundTrip(benchmark::State& state) {
    benchos::boot();
    const int size = int(state.range(0));
    MSG_Q_ID out = msgQCreate(16, size, 0), back = msgQCreate(16, size, 0);
    benchos::spawn("tBenchEcho", 70, [&] {
        std::vector<char> b(static_cast<size_t>(size) + 1);
        for (;;) {
            int n = msgQReceive(out, b.data(), unsigned(size), WAIT_FOREVER);
            if (n <= 0) break;
            msgQSend(back, b.data(), unsigned(n), WAIT_FOREVER, MSG_PRI_NORMAL);
        }
        // The empty message that ended the loop gets an empty reply, which tells the benchmark
        // that the task has finished with both queues.
        msgQSend(back, "", 0, WAIT_FOREVER, MSG_PRI_NORMAL);
    });
    std::vector<char> msg(static_cast<size_t>(size), 'm'), in(static_cast<size_t>(size));
    for (auto _ : state) {
        msgQSend(out, msg.data(), unsigned(size), WAIT_FOREVER, MSG_PRI_NORMAL);
        msgQReceive(back, in.data(), unsigned(size), WAIT_FOREVER);
    }
    // Each iteration moves the payload out and back, so a size of 1500 counts as 3000 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
    msgQSend(out, "", 0, WAIT_FOREVER, MSG_PRI_NORMAL);
    char b[1];
    msgQReceive(back, b, 1, WAIT_FOREVER);
    msgQDelete(out);
    msgQDelete(back);
}
BENCHMARK(MsgQRoundTrip)->Arg(64)->Arg(1500)->UseRealTime();

void PosixMqRoundTrip(benchmark::State& state) {
    const long size = state.range(0);
    std::string base = "/benchos." + std::to_string(getpid());
    mq_attr attr{};
    attr.mq_maxmsg = 8;
    attr.mq_msgsize = size;
    mqd_t out = mq_open((base + ".o").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    mqd_t back = mq_open((base + ".b").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    // The names can go at once: a POSIX queue lives on until its last descriptor is closed, so
    // nothing is left behind if the run is cut short.
    mq_unlink((base + ".o").c_str());
    mq_unlink((base + ".b").c_str());
    if (out == mqd_t(-1) || back == mqd_t(-1)) {
        state.SkipWithError("mq_open failed");
        return;
    }
    std::thread echo([&] {
        std::vector<char> b(static_cast<size_t>(size));
        for (;;) {
            ssize_t n = mq_receive(out, b.data(), size_t(size), nullptr);
            if (n <= 0) break;
            mq_send(back, b.data(), size_t(n), 0);
        }
        // Nobody reads this reply; it fits in the drained queue, and the join is what waits for
        // the thread.
        mq_send(back, "", 0, 0);
    });
    std::vector<char> msg(static_cast<size_t>(size), 'm'), in(static_cast<size_t>(size));
    for (auto _ : state) {
        mq_send(out, msg.data(), size_t(size), 0);
        mq_receive(back, in.data(), size_t(size), nullptr);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
    mq_send(out, "", 0, 0);
    echo.join();
    mq_close(out);
    mq_close(back);
}
BENCHMARK(PosixMqRoundTrip)->Arg(64)->Arg(1500)->UseRealTime();

}  // namespace
