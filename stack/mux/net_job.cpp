// The network job queue and the network task "tNetTask" that runs its jobs: interrupt
// routines queue their frame work here, so that it runs in a task, never in the interrupt.
#include <deque>
#include <mutex>

#include "host/kernel/host_api.h"
#include "stack/mux/mux_private.h"

namespace {

struct Job {
    NET_JOB_FUNC routine;
    uintptr_t a[5];
};

struct Queue {
    std::mutex mutex;
    std::deque<Job> jobs;
    size_t limit = 85;
    volatile int32_t work = 0;   // counting semaphore: one unit per queued job
    bool started = false;
    int level = 0;
};

Queue& queue() {
    static Queue& q = *new Queue;   // interrupt routines may queue while the process ends
    return q;
}

bool popJob(Job* out) {
    Queue& q = queue();
    std::lock_guard<std::mutex> lk(q.mutex);
    if (q.jobs.empty()) return false;
    *out = q.jobs.front();
    q.jobs.pop_front();
    return true;
}

bool queueEmpty() {
    Queue& q = queue();
    std::lock_guard<std::mutex> lk(q.mutex);
    return q.jobs.empty();
}

void netTask(void*) {
    Queue& q = queue();
    mux::rxJoinHere();
    for (;;) {
        if (host_sem_wait(&q.work) != 0) continue;
        Job j;
        if (popJob(&j)) j.routine(j.a[0], j.a[1], j.a[2], j.a[3], j.a[4]);
        // The segments a burst of receive work joined go up once the burst is over.
        if (queueEmpty()) mux::rxFlushAll();
    }
}

constexpr size_t kNetTaskStack = 10000;

}  // namespace

namespace mux {
int netTaskLevel() {
    Queue& q = queue();
    std::lock_guard<std::mutex> lk(q.mutex);
    return q.level;
}
}  // namespace mux

extern "C" {

int netJobAdd(NET_JOB_FUNC routine, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
              uintptr_t a5) {
    if (!routine) return MUX_ERROR;
    Queue& q = queue();
    {
        std::lock_guard<std::mutex> lk(q.mutex);
        if (q.jobs.size() >= q.limit) return MUX_ERROR;
        q.jobs.push_back(Job{routine, {a1, a2, a3, a4, a5}});
    }
    host_sem_signal(&q.work);
    return MUX_OK;
}

int netTaskInit(int jobs, int level) {
    Queue& q = queue();
    {
        std::lock_guard<std::mutex> lk(q.mutex);
        if (q.started) return MUX_OK;
        if (jobs > 0) q.limit = size_t(jobs);
        q.started = true;
        q.level = level;
    }
    if (host_task_start("tNetTask", level, kNetTaskStack, netTask, nullptr) == -1) {
        std::lock_guard<std::mutex> lk(q.mutex);
        q.started = false;
        return MUX_ERROR;
    }
    return MUX_OK;
}

int netJobRunPending(int limit) {
    Queue& q = queue();
    int ran = 0;
    Job j;
    while (ran < limit && popJob(&j)) {
        // Keeps the semaphore's count equal to the queue's length.
        host_sem_timed_wait(&q.work, 0);
        j.routine(j.a[0], j.a[1], j.a[2], j.a[3], j.a[4]);
        ++ran;
    }
    return ran;
}

}  // extern "C"
