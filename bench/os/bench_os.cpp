// Semaphore round trips and task spawns of the operating-system layer beside the same done
// with plain pthreads.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/os/os.h"
#include "tests/support/test_host.h"

namespace {

void boot() { testsupport::TestHost::get(); }

// The partner task answers each give on `ping` with a give on `pong`.
struct PingPong {
    SEM_ID ping = semBCreate(0, SEM_EMPTY);
    SEM_ID pong = semBCreate(0, SEM_EMPTY);
    std::atomic<bool> stop{false};
    int tid = ERROR;

    static int partner(intptr_t self, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                       intptr_t, intptr_t, intptr_t) {
        auto* p = reinterpret_cast<PingPong*>(self);
        while (semTake(p->ping, WAIT_FOREVER) == OK && !p->stop.load()) semGive(p->pong);
        return 0;
    }
    PingPong() {
        tid = taskSpawn("tPong", 70, 0, 8192, partner, reinterpret_cast<intptr_t>(this), 0, 0, 0,
                        0, 0, 0, 0, 0, 0);
    }
    ~PingPong() {
        stop = true;
        semGive(ping);
        while (taskIdVerify(tid) == OK) taskDelay(1);
        semDelete(ping);
        semDelete(pong);
    }
};

void BM_SemRoundTrip(benchmark::State& state) {
    boot();
    PingPong pp;
    for (auto _ : state) {
        semGive(pp.ping);
        semTake(pp.pong, WAIT_FOREVER);
    }
}
BENCHMARK(BM_SemRoundTrip)->UseRealTime();

void BM_CondvarRoundTrip(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;   // 1: the partner's move, 2: ours
    bool stop = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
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
        stop = true;
    }
    cv.notify_all();
    partner.join();
}
BENCHMARK(BM_CondvarRoundTrip)->UseRealTime();

void BM_MutexTakeGiveUncontended(benchmark::State& state) {
    boot();
    SEM_ID m = semMCreate(0);
    for (auto _ : state) {
        semTake(m, WAIT_FOREVER);
        semGive(m);
    }
    semDelete(m);
}
BENCHMARK(BM_MutexTakeGiveUncontended);

int quickEntry(intptr_t done, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t) {
    semGive(reinterpret_cast<SEM_ID>(done));
    return 0;
}

void BM_TaskSpawnAndEnd(benchmark::State& state) {
    boot();
    SEM_ID done = semBCreate(0, SEM_EMPTY);
    for (auto _ : state) {
        int tid = taskSpawn("tQuick", 70, 0, 8192, quickEntry, reinterpret_cast<intptr_t>(done), 0, 0,
                            0, 0, 0, 0, 0, 0, 0);
        semTake(done, WAIT_FOREVER);
        while (taskIdVerify(tid) == OK) taskDelay(0);
    }
    semDelete(done);
}
BENCHMARK(BM_TaskSpawnAndEnd)->UseRealTime();

void BM_PthreadCreateJoin(benchmark::State& state) {
    for (auto _ : state) {
        pthread_t t;
        pthread_create(&t, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
        pthread_join(t, nullptr);
    }
}
BENCHMARK(BM_PthreadCreateJoin)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
