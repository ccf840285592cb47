// Shared state of the host kernel's files.
// Private to host/kernel: included by its own files only.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/kernel/host_internal.h"

namespace host::detail {

extern std::atomic<bool> g_started;
extern std::atomic<uint64_t> g_early_calls;
extern thread_local int t_entry_depth;

// Every exported call starts with this: calls made before the start command, outside an
// entry call of the host, are counted.
inline void countCall() {
    if (!g_started.load(std::memory_order_relaxed) && t_entry_depth == 0)
        g_early_calls.fetch_add(1, std::memory_order_relaxed);
}

// Releases the scheduler and interrupt locks held by the calling thread; returns a token that
// reacquireLocks uses to take them back as deep as before.
uint32_t releaseLocks();
void reacquireLocks(uint32_t token);

// The calling thread's task id (0 before it has one).
int currentTid();
bool inSignalHandler();
// Whether the calling thread may die in a wait now: not in a signal handler, and no kill
// deferral of its own is open.
bool mayDieInWait();

uint64_t monotonicNanos();
uint64_t ticksToNanos(uint32_t ticks);

}  // namespace host::detail

#define HOST_CALL() ::host::detail::countCall()
