// Task spawns and uncontended mutex use of the operating-system layer, beside pthreads.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "platform/os/os.h"
#include "tests/support/test_host.h"

namespace {

// Times an uncontended mutex take and give, and the whole life of a task beside that of a pthread.
// The spawned task gives a semaphore as its last act, and the benchmark takes it before it checks
// that the task is gone.
void boot() { testsupport::TestHost::get(); }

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
        // The semaphore travels as the first of the ten integer arguments, and quickEntry casts it
        // back.
        int tid = taskSpawn("tQuick", 70, 0, 8192, quickEntry, reinterpret_cast<intptr_t>(done), 0, 0,
                            0, 0, 0, 0, 0, 0, 0);
        // The give comes before the task has ended, so the loop below polls until its id is no
        // longer valid; this matches what pthread_join waits for.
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
