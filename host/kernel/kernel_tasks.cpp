// Host tasks over pthreads.
//
// A task may be killed by another task: it then dies at its next host wait (or blocking call
// bracketed by host_block_begin/end), never inside the allocator or a formatter, because
// cancellation is enabled only inside those waits.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/kernel/kernel_private.h"

namespace host::detail {
namespace {

// Runs tasks as detached pthreads, each described by a record in a fixed table whose index is the
// task id. host_task_start claims a record and trampoline runs the entry on the new thread, while
// adoptThread gives a record to a thread created elsewhere. The table mutex guards claiming,
// killing and freeing, and the thread-local id leads a thread to its own record. A kill marks the
// record kDying and posts a cancellation, which takes effect where a wait enables it; unwinding
// then frees the record.
enum TaskState { kFree = 0, kAlive = 1, kDying = 2 };

// Records are reused, never destroyed. The atomic fields are those touched without the table
// mutex, by other threads or by the signal handler.
struct Task {
    std::atomic<int> state{kFree};
    pthread_t thread{};
    bool adopted = false;
    char name[HOST_TASK_NAME_MAX + 1] = {};
    std::atomic<int> level{0};
    size_t stack_requested = 0;
    size_t stack_size = 0;
    host_task_entry_t entry = nullptr;
    void* arg = nullptr;
    host_signal_handler_t handler = nullptr;
    std::atomic<uint32_t> pending_signals{0};
    int* error_word = nullptr;
    // A count, not a flag: a signal handler that interrupts a wait may enter a wait of its own.
    std::atomic<int> waiting{0};
};

constexpr size_t kMinStack = 128 * 1024;

Task g_tasks[HOST_MAX_TASKS];
std::mutex g_table_mutex;
thread_local int t_tid = 0;
thread_local int t_signal_depth = 0;
thread_local int t_kill_deferred = 0;

// A function because glibc's SIGRTMIN is a run-time value, not a constant.
int signalNumber() { return SIGRTMIN + 4; }

void onTaskSignal(int) {
    int tid = t_tid;
    if (tid <= 0) return;
    Task& t = g_tasks[tid];
    // Takes all posted bits at once. If signals 3 and 5 are posted before delivery, the mask is
    // 0x28 and the handler gets 3, then 5; a second delivery finds zero and calls nothing.
    uint32_t pending = t.pending_signals.exchange(0);
    ++t_signal_depth;
    for (int s = 0; s < 32; ++s)
        if ((pending & (1u << s)) && t.handler) t.handler(s);
    --t_signal_depth;
}

void installSignalHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = onTaskSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(signalNumber(), &sa, nullptr);
    });
}

// Takes a free record; the table mutex must be held.
int claimSlot() {
    // Record 0 is never handed out, so id 0 can mean "no task".
    for (int i = 1; i < HOST_MAX_TASKS; ++i) {
        if (g_tasks[i].state.load() == kFree) {
            Task& t = g_tasks[i];
            t.state.store(kAlive);
            t.adopted = false;
            t.handler = nullptr;
            t.pending_signals.store(0);
            t.error_word = nullptr;
            // A task killed in a wait never reaches its markWaiting(-1), so the old count must be
            // cleared here.
            t.waiting.store(0);
            return i;
        }
    }
    return -1;
}

// Takes the table mutex itself, so callers must not hold it.
void releaseSlot(int tid) {
    std::lock_guard<std::mutex> lk(g_table_mutex);
    Task& t = g_tasks[tid];
    t.error_word = nullptr;
    t.state.store(kFree);
}

// Its destructor runs when the entry returns and also when glibc unwinds the stack for a
// cancellation or pthread_exit. The locks go first, since a thread that ended owning them would
// block everyone else, and the id is cleared before the record can be reused, so a late signal
// touches no other task's record.
struct TaskExit {
    int tid;
    ~TaskExit() {
        releaseLocks();
        t_tid = 0;
        releaseSlot(tid);
    }
};

void* trampoline(void* p) {
    int tid = int(reinterpret_cast<intptr_t>(p));
    Task& t = g_tasks[tid];
    t_tid = tid;
    // Threads start with cancellation enabled; without this a kill could strike inside the entry
    // at any cancellation point.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    // Linux refuses thread names over 15 characters, so the thread gets a cut copy and the record
    // keeps the longer name.
    char short_name[16];
    snprintf(short_name, sizeof short_name, "%s", t.name);
    pthread_setname_np(pthread_self(), short_name);
    t.error_word = &errno;
    TaskExit done{tid};
    t.entry(t.arg);
    return nullptr;
}

// Frees the record of an adopted host thread when the thread ends.
struct AdoptedThread {
    int tid = 0;
    ~AdoptedThread() {
        if (tid > 0) releaseSlot(tid);
    }
};
thread_local AdoptedThread t_adopted;

}  // namespace

int currentTid() { return t_tid; }
bool inSignalHandler() { return t_signal_depth > 0; }
bool mayDieInWait() { return t_signal_depth == 0 && t_kill_deferred == 0; }

void markWaiting(int delta) {
    if (t_tid > 0) g_tasks[t_tid].waiting.fetch_add(delta);
}

}  // namespace host::detail

namespace host {

int adoptThread(const char* name) {
    using namespace detail;
    // A thread keeps its first record; a later name is ignored.
    if (t_tid > 0) return t_tid;
    std::lock_guard<std::mutex> lk(g_table_mutex);
    int tid = claimSlot();
    if (tid < 0) return -1;
    Task& t = g_tasks[tid];
    t.adopted = true;
    t.thread = pthread_self();
    snprintf(t.name, sizeof t.name, "%s", name ? name : "hostThread");
    t.entry = nullptr;
    t.stack_requested = t.stack_size = 0;
    t.error_word = &errno;
    t_tid = tid;
    t_adopted.tid = tid;
    installSignalHandler();
    return tid;
}

}  // namespace host

extern "C" {

int host_task_start(const char* name, int level, size_t stack_bytes, host_task_entry_t entry,
                    void* arg) {
    HOST_CALL();
    using namespace host::detail;
    installSignalHandler();
    int tid;
    {
        std::lock_guard<std::mutex> lk(g_table_mutex);
        tid = claimSlot();
        if (tid < 0) {
            errno = HOST_ERR_NO_TASK_RECORD;
            return -1;
        }
        Task& t = g_tasks[tid];
        snprintf(t.name, sizeof t.name, "%s", name ? name : "");
        t.level.store(level);
        t.stack_requested = stack_bytes;
        long page = sysconf(_SC_PAGESIZE);
        // A request of 4096 bytes becomes 16384 and is raised to 131072; 100000 becomes 400000,
        // which 4096-byte pages round up to 401408.
        size_t want = std::max(stack_bytes * 4, kMinStack);
        t.stack_size = (want + page - 1) / page * page;
        t.entry = entry;
        t.arg = arg;
    }
    Task& t = g_tasks[tid];
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, t.stack_size);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The new thread reads its record only after pthread_create published it.
    std::lock_guard<std::mutex> lk(g_table_mutex);
    int rc = pthread_create(&t.thread, &attr, trampoline, reinterpret_cast<void*>(intptr_t(tid)));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread ran, so no TaskExit will free the record.
        t.state.store(kFree);
        errno = HOST_ERR_NO_MEMORY;
        return -1;
    }
    return tid;
}

int host_task_kill(int tid) {
    HOST_CALL();
    using namespace host::detail;
    if (tid <= 0 || tid >= HOST_MAX_TASKS) return -1;
    Task& t = g_tasks[tid];
    pthread_t thread;
    {
        std::lock_guard<std::mutex> lk(g_table_mutex);
        int state = t.state.load();
        if (state == kFree || t.adopted) return -1;
        if (state == kDying) return -2;
        // Set under the mutex, so only one caller goes on to cancel; later ones get -2, and
        // host_task_signal refuses the task.
        t.state.store(kDying);
        thread = t.thread;
    }
    if (tid == t_tid) {
        releaseLocks();
        // Does not return: the unwinding reaches TaskExit in trampoline. Adopted threads were
        // turned away above.
        pthread_exit(nullptr);
    }
    pthread_cancel(thread);
    return 0;
}

void host_kill_defer_begin(void) {
    HOST_CALL();
    ++host::detail::t_kill_deferred;
}

void host_kill_defer_end(void) {
    HOST_CALL();
    using namespace host::detail;
    // Stretches nest: after two begins the first end lowers the count to 1 and returns, and only
    // the second goes on. An end without a begin does nothing.
    if (t_kill_deferred <= 0 || --t_kill_deferred > 0) return;
    if (t_tid <= 0 || t_signal_depth > 0 || g_tasks[t_tid].state.load() != kDying) return;
    // The kill came during the stretch: it takes effect now.
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    // If the killer has set kDying but not yet posted the cancellation, this returns and the task
    // dies in a later wait.
    pthread_testcancel();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

int host_task_self(void) {
    HOST_CALL();
    using namespace host::detail;
    return t_tid > 0 ? t_tid : host::adoptThread("hostThread");
}

int host_task_alive(int tid) {
    HOST_CALL();
    using namespace host::detail;
    if (tid <= 0 || tid >= HOST_MAX_TASKS) return 0;
    return g_tasks[tid].state.load() != kFree;  // a dying task still exists until its thread ends
}

int host_task_set_level(int tid, int level) {
    HOST_CALL();
    using namespace host::detail;
    if (tid <= 0 || tid >= HOST_MAX_TASKS || g_tasks[tid].state.load() == kFree) return -1;
    g_tasks[tid].level.store(level);
    return 0;
}

int host_task_get_level(int tid) {
    HOST_CALL();
    using namespace host::detail;
    if (tid <= 0 || tid >= HOST_MAX_TASKS || g_tasks[tid].state.load() == kFree) return -1;
    return g_tasks[tid].level.load();
}

void host_task_set_signal_handler(host_signal_handler_t handler) {
    HOST_CALL();
    using namespace host::detail;
    // Gives a thread without a record one first, so the handler has somewhere to live.
    int tid = host_task_self();
    if (tid > 0) g_tasks[tid].handler = handler;
}

int host_task_signal(int tid, int signo) {
    HOST_CALL();
    using namespace host::detail;
    if (tid <= 0 || tid >= HOST_MAX_TASKS || signo < 0 || signo > 31) return -1;
    // Held through pthread_kill: the thread must take this mutex to free its record, so it cannot
    // end before the signal is sent.
    std::lock_guard<std::mutex> lk(g_table_mutex);
    Task& t = g_tasks[tid];
    if (t.state.load() != kAlive) return -1;
    // Posted before the signal is sent, or the handler could run and find nothing.
    t.pending_signals.fetch_or(1u << signo);
    return pthread_kill(t.thread, signalNumber()) == 0 ? 0 : -1;
}

void host_yield(void) {
    HOST_CALL();
    sched_yield();
}

int host_task_sleep(uint32_t ticks) {
    HOST_CALL();
    using namespace host::detail;
    if (ticks == 0) {
        sched_yield();
        return 0;
    }
    uint64_t deadline = monotonicNanos() + ticksToNanos(ticks);
    // Gives up the scheduler and interrupt locks and, where allowed, lets a kill end the sleep.
    uint32_t token = host_block_begin();
    markWaiting(1);
    timespec ts{time_t(deadline / 1000000000ull), long(deadline % 1000000000ull)};
    // clock_nanosleep is not restarted after a signal even with SA_RESTART; the absolute deadline
    // keeps repeats from lengthening the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    markWaiting(-1);
    host_block_end(token);
    // A full sleep returns -1; 0 is returned only for the zero-tick yield.
    return -1;
}

int* host_task_error_word(void) {
    HOST_CALL();
    return &errno;
}

int host_task_info(int tid, struct host_task_info* out) {
    HOST_CALL();
    using namespace host::detail;
    if (!out || tid <= 0 || tid >= HOST_MAX_TASKS) return -1;
    std::lock_guard<std::mutex> lk(g_table_mutex);
    Task& t = g_tasks[tid];
    int state = t.state.load();
    if (state == kFree) return -1;
    memset(out, 0, sizeof *out);
    out->tid = tid;
    out->level = t.level.load();
    out->status = state == kDying ? 2 : (t.waiting.load() > 0 ? 1 : 0);
    out->stack_size = t.stack_size;
    out->stack_requested = t.stack_requested;
    out->entry = reinterpret_cast<uintptr_t>(t.entry);
    // Points into another thread's errno; it stays valid here because releaseSlot clears it under
    // the same mutex before that thread ends.
    out->error = t.error_word ? *t.error_word : 0;
    memcpy(out->name, t.name, sizeof out->name);
    pthread_attr_t attr;
    // A record being set up has no thread yet, and a dying one may have lost it.
    if (!t.adopted && state != kDying && t.thread != pthread_t{} &&
        pthread_getattr_np(t.thread, &attr) == 0) {
        void* base = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &base, &size);
        // pthreads reports the lowest address, while the stack grows down from the top: base
        // 0x10000 and size 0x20000 give 0x30000.
        out->stack_base = reinterpret_cast<uintptr_t>(base) + size;
        pthread_attr_destroy(&attr);
    }
    return 0;
}

}  // extern "C"
