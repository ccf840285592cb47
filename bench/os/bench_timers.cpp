// Watchdog timers at 100 Hz beside timerfd, the cost of re-arming, and what an idle WDog costs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/os/bench_os.h"
#include "platform/ezj/ezj.h"
#include "platform/ipc/ipc.h"

namespace {

using Clock = std::chrono::steady_clock;
// Shared by the watchdog and timerfd runs, so that both carry the same load: timer i gets a delay
// of 1 + i % 20 ticks, five timers for each delay from 10 to 200 ms.
constexpr int kTimers = 100;
constexpr auto kRun = std::chrono::seconds(2);

// Takes its own copy to sort and returns the element at index p * size, clamped to the last one;
// -1 means no samples. With 10 samples, 0.50 picks index 5 and 0.99 picks index 9.
long long percentile(std::vector<long long> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Voluntary context switches of the task "WDog" so far.
long wdogSwitches() {
    DIR* d = opendir("/proc/self/task");
    // Stays -1 when no thread of that name is found.
    long result = -1;
    while (dirent* e = readdir(d)) {
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "WDog") continue;
        std::ifstream st(dir + "/status");
        std::string line;
        // The match must be at the start of the line, which keeps out the
        // nonvoluntary_ctxt_switches line; the number begins after the 24 characters of the label.
        while (std::getline(st, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) result = std::stol(line.substr(24));
    }
    closedir(d);
    return result;
}

// One watchdog with its current target, held both as a tick count and as a clock time. The
// pointers lead to sample lists, a lock and a stop flag that all timers share and that the
// benchmark owns, so they must outlive the last callback.
struct WdTimer {
    WDOG_ID wd;
    int delay;
    uint32_t deadline;
    Clock::time_point ideal;
    std::vector<long long>* ticksLate;
    std::vector<long long>* usLate;
    std::mutex* lock;
    std::atomic<bool>* stop;
};

// Records how late this expiry is, then arms the same watchdog again unless the run is stopping.
// The argument must point to a live WdTimer.
void wdFired(intptr_t p) {
    auto* t = reinterpret_cast<WdTimer*>(p);
    auto now = Clock::now();
    uint32_t tick = tickGet();
    {
        std::lock_guard<std::mutex> lk(*t->lock);
        // The unsigned difference read as signed stays right when the tick counter wraps, and an
        // early expiry shows as negative: tick 99 against deadline 100 gives -1.
        t->ticksLate->push_back(int32_t(tick - t->deadline));
        t->usLate->push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - t->ideal).count());
    }
    if (*t->stop) return;
    // Counted from now and not from the old deadline, so the lateness of one expiry does not carry
    // over into the next.
    t->deadline = tickGet() + uint32_t(t->delay);
    t->ideal = Clock::now() + std::chrono::milliseconds(10 * t->delay);
    wdStart(t->wd, t->delay, wdFired, p);
}

// 100 watchdogs re-arming themselves with delays of 1 to 20 ticks.
void Wdog100Lateness(benchmark::State& state) {
    benchos::boot();
    std::vector<long long> ticksLate, usLate;
    std::mutex lock;
    std::atomic<bool> stop{false};
    // Sized once and never grown, because the address of each element is handed to its watchdog.
    std::vector<WdTimer> timers(kTimers);
    for (auto _ : state) {
        for (int i = 0; i < kTimers; ++i) {
            WdTimer& t = timers[size_t(i)];
            t = WdTimer{wdCreate(), 1 + i % 20, 0, {}, &ticksLate, &usLate, &lock, &stop};
            t.deadline = tickGet() + uint32_t(t.delay);
            t.ideal = Clock::now() + std::chrono::milliseconds(10 * t.delay);
            wdStart(t.wd, t.delay, wdFired, reinterpret_cast<intptr_t>(&t));
        }
        std::this_thread::sleep_for(kRun);
        // Raised before the cancels so that callbacks stop re-arming; the pause after them gives a
        // callback already under way time to finish before the watchdogs are deleted. The flag is
        // not lowered again, so the benchmark relies on its single iteration.
        stop = true;
        for (WdTimer& t : timers) wdCancel(t.wd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (WdTimer& t : timers) wdDelete(t.wd);
    }
    std::lock_guard<std::mutex> lk(lock);
    state.counters["expiries"] = double(ticksLate.size());
    state.counters["late_ticks_p50"] = double(percentile(ticksLate, 0.50));
    state.counters["late_ticks_p99"] = double(percentile(ticksLate, 0.99));
    state.counters["late_us_p50"] = double(percentile(usLate, 0.50));
    state.counters["late_us_p99"] = double(percentile(usLate, 0.99));
}
BENCHMARK(Wdog100Lateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same load on 100 timerfds waited on by one thread.
void LinuxTimerfd100Lateness(benchmark::State& state) {
    std::vector<long long> usLate;
    for (auto _ : state) {
        std::vector<int> fds(kTimers);
        std::vector<Clock::time_point> ideal(kTimers);
        std::vector<pollfd> p(kTimers);
        auto arm = [&](int i) {
            int delayMs = 10 * (1 + i % 20);
            // The zero interval makes the timer one-shot, like a watchdog. The longest delay, 200
            // ms, becomes 0 s and 200,000,000 ns.
            itimerspec v{{0, 0}, {delayMs / 1000, (delayMs % 1000) * 1000000L}};
            ideal[size_t(i)] = Clock::now() + std::chrono::milliseconds(delayMs);
            timerfd_settime(fds[size_t(i)], 0, &v, nullptr);
        };
        for (int i = 0; i < kTimers; ++i) {
            fds[size_t(i)] = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
            p[size_t(i)] = pollfd{fds[size_t(i)], POLLIN, 0};
            arm(i);
        }
        auto end = Clock::now() + kRun;
        while (Clock::now() < end) {
            // The 100 ms limit lets the loop look at its end time even when nothing expires.
            if (poll(p.data(), p.size(), 100) <= 0) continue;
            // One time stamp serves all timers found ready by this poll, so the work of the loop
            // below does not count as lateness.
            auto now = Clock::now();
            for (int i = 0; i < kTimers; ++i) {
                if (!(p[size_t(i)].revents & POLLIN)) continue;
                uint64_t n;
                if (read(fds[size_t(i)], &n, sizeof n) != sizeof n) continue;
                usLate.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - ideal[size_t(i)]).count());
                arm(i);
            }
        }
        for (int fd : fds) close(fd);
    }
    state.counters["expiries"] = double(usLate.size());
    state.counters["late_us_p50"] = double(percentile(usLate, 0.50));
    state.counters["late_us_p99"] = double(percentile(usLate, 0.99));
}
BENCHMARK(LinuxTimerfd100Lateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An idle-timer re-arm per received buffer: later expiries leave WDog asleep.
void WdogReArm(benchmark::State& state) {
    benchos::boot();
    WDOG_ID wd = wdCreate();
    long before = wdogSwitches();
    auto t0 = Clock::now();
    int i = 0;
    // Delays cycle through 3000 to 3255 ticks, about 30 to 32.6 s, so each expiry is later than
    // the one before except when the count returns to 0. The callback would dereference its 0
    // argument, so the timer must not run out here.
    for (auto _ : state) wdStart(wd, 3000 + (i++ & 255), wdFired, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["wdog_wakeups_per_s"] = double(wdogSwitches() - before) / seconds;
    wdDelete(wd);
}
BENCHMARK(WdogReArm);

void LinuxTimerfdReArm(benchmark::State& state) {
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    int i = 0;
    for (auto _ : state) {
        // The same pattern as the watchdog: 30 s plus 0 to 255 ms, which keeps the nanoseconds
        // below one second.
        itimerspec v{{0, 0}, {30, long(i++ & 255) * 1000000L}};
        timerfd_settime(fd, 0, &v, nullptr);
    }
    close(fd);
}
BENCHMARK(LinuxTimerfdReArm);

// With 100 timers a minute away, WDog should sleep through.
void WdogIdle(benchmark::State& state) {
    benchos::boot();
    std::vector<WDOG_ID> wds;
    for (int i = 0; i < kTimers; ++i) {
        wds.push_back(wdCreate());
        // Expiries lie 60 to 61 s ahead, far past the 2 s run; wdFired must not be reached with
        // this 0 argument.
        wdStart(wds.back(), 6000 + i, wdFired, 0);
    }
    // Lets the wake-ups caused by starting the timers pass before the first count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    long before = wdogSwitches();
    for (auto _ : state) std::this_thread::sleep_for(kRun);
    // The 2.0 is kRun in seconds and must change with it: 10 switches in one run give 5 per
    // second.
    state.counters["wdog_wakeups_per_s"] =
        double(wdogSwitches() - before) / (double(state.iterations()) * 2.0);
    for (WDOG_ID wd : wds) wdDelete(wd);
}
BENCHMARK(WdogIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
