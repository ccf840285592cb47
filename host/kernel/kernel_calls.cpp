// Entry-call accounting, time and the kernel's options.
#include <time.h>

#include <mutex>

#include "host/kernel/kernel_private.h"

namespace host::detail {

std::atomic<bool> g_started{false};
std::atomic<uint64_t> g_early_calls{0};
thread_local int t_entry_depth = 0;

namespace {
constexpr uint32_t kTickRate = 100;
std::atomic<uint32_t> g_time_scale{1};
const uint64_t g_boot_nanos = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}();
}  // namespace

uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t ticksToNanos(uint32_t ticks) { return uint64_t(ticks) * (1000000000ull / kTickRate); }

void setTimeScale(uint32_t scale) { g_time_scale.store(scale ? scale : 1); }

}  // namespace host::detail

namespace host {

EntryCall::EntryCall() { ++detail::t_entry_depth; }
EntryCall::~EntryCall() { --detail::t_entry_depth; }

void markStarted() { detail::g_started.store(true); }
uint64_t callsBeforeStart() { return detail::g_early_calls.load(); }

}  // namespace host

extern "C" {

uint32_t host_ticks(void) {
    HOST_CALL();
    using namespace host::detail;
    return uint32_t((monotonicNanos() - g_boot_nanos) / (1000000000ull / kTickRate));
}

uint32_t host_tick_rate(void) {
    HOST_CALL();
    return host::detail::kTickRate;
}

uint32_t host_time_scale(void) {
    HOST_CALL();
    return host::detail::g_time_scale.load();
}

}  // extern "C"
