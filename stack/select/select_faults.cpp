// The hook through which a test makes selects fail (the console command that sets it stands
// above the stack, in platform/debugconsole/select_fault_console.cpp).
#include <atomic>

#include "stack/select/select.h"
#include "stack/select/select_private.h"

namespace {
std::atomic<SelectFailureHook> g_hook{nullptr};
}  // namespace

extern "C" void selectSetFailureHook(SelectFailureHook hook) { g_hook.store(hook); }

namespace sel {

bool injectedFailure() {
    SelectFailureHook hook = g_hook.load(std::memory_order_relaxed);
    return hook && hook();
}

}  // namespace sel
