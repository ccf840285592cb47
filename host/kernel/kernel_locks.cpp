// Scheduler and interrupt masking, and interrupt connection.
//
// Neither lock can stop other CPUs on Linux, so each is a process-wide recursive mutex. A
// thread that blocks in a host wait gives both up for the duration of the wait.
#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "host/kernel/kernel_private.h"

namespace host::detail {
namespace {

// Tag selects the lock so that each has its own per-thread depth: recursive_mutex keeps a
// count of its own but does not expose it.
template <int Tag>
class RecursiveLock {
public:
    uint32_t lock() {
        mutex_.lock();
        return depth_++;
    }
    void unlock() {
        if (depth_ == 0) return;  // an unbalanced restore is ignored
        --depth_;
        mutex_.unlock();
    }
    uint32_t depth() const { return depth_; }
    bool held() const { return depth_ > 0; }

private:
    std::recursive_mutex mutex_;
    static thread_local uint32_t depth_;
};
template <int Tag>
thread_local uint32_t RecursiveLock<Tag>::depth_ = 0;

thread_local int t_int_context = 0;

RecursiveLock<0> g_sched_lock;
RecursiveLock<1> g_int_lock;

}  // namespace

uint32_t releaseLocks() {
    uint32_t sched = g_sched_lock.depth();
    uint32_t ints = g_int_lock.depth();
    for (uint32_t i = 0; i < ints; ++i) g_int_lock.unlock();
    for (uint32_t i = 0; i < sched; ++i) g_sched_lock.unlock();
    return (sched << 16) | (ints & 0xFFFF);
}

void reacquireLocks(uint32_t token) {
    uint32_t sched = token >> 16;
    uint32_t ints = token & 0xFFFF;
    for (uint32_t i = 0; i < sched; ++i) g_sched_lock.lock();
    for (uint32_t i = 0; i < ints; ++i) g_int_lock.lock();
}

namespace {

// One dispatcher thread per connected vector runs its routines with interrupts masked.
struct Vector {
    std::vector<std::pair<host_isr_t, void*>> routines;
    uint64_t pending = 0;
    bool running = false;
    std::function<bool()> line;   // a level-triggered device's line, or null (edge)
};

// Never destroyed: dispatcher threads wait on them until the process ends.
std::mutex& g_vec_mutex = *new std::mutex;
std::condition_variable& g_vec_cv = *new std::condition_variable;
std::map<int, Vector>& g_vectors = *new std::map<int, Vector>;

void runRoutines(const std::vector<std::pair<host_isr_t, void*>>& routines) {
    uint32_t state = host_int_disable();
    ++t_int_context;
    for (auto& [isr, arg] : routines) isr(arg);
    --t_int_context;
    host_int_restore(state);
}

void dispatcher(int vector) {
    // The thread would otherwise carry the name of the task that connected the routine.
    pthread_setname_np(pthread_self(), "tIsrDispatch");
    adoptThread("tIsrDispatch");
    std::unique_lock<std::mutex> lk(g_vec_mutex);
    for (;;) {
        g_vec_cv.wait(lk, [&] { return g_vectors[vector].pending > 0; });
        Vector& v = g_vectors[vector];
        v.pending = 0;
        auto routines = v.routines;
        auto line = v.line;
        lk.unlock();
        runRoutines(routines);
        // A level-triggered line that is still high asks again, as the hardware would.
        bool again = line && line();
        lk.lock();
        if (again && !g_vectors[vector].routines.empty()) ++g_vectors[vector].pending;
    }
}

}  // namespace
}  // namespace host::detail

namespace host {

void raiseInterrupt(int vector) {
    using namespace detail;
    std::lock_guard<std::mutex> lk(g_vec_mutex);
    auto it = g_vectors.find(vector);
    if (it == g_vectors.end() || it->second.routines.empty()) return;
    ++it->second.pending;
    g_vec_cv.notify_all();
}

void setInterruptLine(int vector, std::function<bool()> asserted) {
    using namespace detail;
    std::lock_guard<std::mutex> lk(g_vec_mutex);
    g_vectors[vector].line = std::move(asserted);
}

bool runInterruptRoutines(int vector) {
    using namespace detail;
    std::vector<std::pair<host_isr_t, void*>> routines;
    {
        std::lock_guard<std::mutex> lk(g_vec_mutex);
        auto it = g_vectors.find(vector);
        if (it == g_vectors.end() || it->second.routines.empty()) return false;
        routines = it->second.routines;
    }
    runRoutines(routines);
    return true;
}

}  // namespace host

extern "C" {

uint32_t host_sched_disable(void) {
    HOST_CALL();
    return host::detail::g_sched_lock.lock();
}

void host_sched_restore(uint32_t) {
    HOST_CALL();
    host::detail::g_sched_lock.unlock();
}

uint32_t host_int_disable(void) {
    HOST_CALL();
    return host::detail::g_int_lock.lock();
}

void host_int_restore(uint32_t) {
    HOST_CALL();
    host::detail::g_int_lock.unlock();
}

int host_sched_level(void) {
    HOST_CALL();
    using namespace host::detail;
    if (g_int_lock.held()) return 3;
    if (g_sched_lock.held()) return 2;
    return 0;
}

int host_int_context(void) {
    HOST_CALL();
    return host::detail::t_int_context;
}

uint32_t host_block_begin(void) {
    HOST_CALL();
    uint32_t token = host::detail::releaseLocks();
    if (host::detail::mayDieInWait()) pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    return token;
}

void host_block_end(uint32_t token) {
    HOST_CALL();
    if (host::detail::mayDieInWait()) pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    host::detail::reacquireLocks(token);
}

int host_int_connect(int vector, host_isr_t isr, void* arg) {
    HOST_CALL();
    using namespace host::detail;
    if (!isr) return -1;
    std::lock_guard<std::mutex> lk(g_vec_mutex);
    Vector& v = g_vectors[vector];
    v.routines.emplace_back(isr, arg);
    // A line that was already high when its routine arrives is served at once.
    if (v.line && v.line()) {
        ++v.pending;
        g_vec_cv.notify_all();
    }
    if (!v.running) {
        v.running = true;
        std::thread(dispatcher, vector).detach();
    }
    return 0;
}

int host_int_disconnect(int vector, host_isr_t isr, void* arg) {
    HOST_CALL();
    using namespace host::detail;
    std::lock_guard<std::mutex> lk(g_vec_mutex);
    auto it = g_vectors.find(vector);
    if (it == g_vectors.end()) return -1;
    auto& r = it->second.routines;
    for (auto i = r.begin(); i != r.end(); ++i) {
        if (i->first == isr && i->second == arg) {
            r.erase(i);
            return 0;
        }
    }
    return -1;
}

}  // extern "C"
