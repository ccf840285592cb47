// Processor exceptions in the module's tasks: a fault in a task thread goes to the module's
// exception hook, inside the signal handler, which only notes it; the task is then parked for
// good in a host wait, which gives up its scheduler and interrupt locks, so the task that
// handles the fault can run. A fault anywhere else, or with no hook, ends the process as it
// would have without the handler.
#include <signal.h>
#include <string.h>

#include <atomic>

#include "host/kernel/host_api.h"
#include "host/kernel/kernel_private.h"

namespace {

const int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
std::atomic<host_exception_hook_t> g_hook{nullptr};

void restoreDefault(int signo) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigaction(signo, &sa, nullptr);
}

void onFault(int signo, siginfo_t* info, void*) {
    host_exception_hook_t hook = g_hook.load();
    int tid = host::detail::currentTid();
    if (hook && tid > 0) {
        hook(tid, signo, info ? info->si_addr : nullptr);
        // Never signalled: the task waits here until the card restarts or deletes it.
        static volatile int32_t never = 0;
        for (;;) host_sem_wait(&never);
    }
    // No hook: the faulting instruction runs again and, with the default action, ends the
    // process.
    restoreDefault(signo);
}

}  // namespace

extern "C" int host_exception_hook_install(host_exception_hook_t hook) {
    HOST_CALL();
    g_hook.store(hook);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO;   // a fault inside the hook itself ends the process
    sigemptyset(&sa.sa_mask);
    for (int signo : kFaults)
        if (sigaction(signo, &sa, nullptr) != 0) return -1;
    return 0;
}
