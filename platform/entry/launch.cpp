// Bring-up of the operating-system layer, the constructors, and the start-up rendezvous.
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"
#include "platform/storage/storage.h"
#include "stack/select/select.h"

// Constructors registered with ZJ_CTOR, placed by the linker between these symbols.
extern "C" const ZjCtor __start_zj_ctors[] __attribute__((weak, visibility("hidden")));
// Weak, so a module without any ZJ_CTOR entry still links: both symbols are then null and
// buildCtorList counts zero.
extern "C" const ZjCtor __stop_zj_ctors[] __attribute__((weak, visibility("hidden")));

namespace {

constexpr int kSelectFiles = 75;
// Created empty in vslLaunch, so StartupWait blocks until StartupContinue gives it.
SEM_ID syncStartSem = nullptr;

unsigned long hex(uintptr_t v) { return static_cast<unsigned long>(v); }

// Base of the offsets in the constructor list; buildCtorList subtracts it and call_ctors adds it
// back.
uintptr_t textBase() { return reinterpret_cast<uintptr_t>(&text_start); }

void printHook() {
    auto hook = reinterpret_cast<uintptr_t>(&dbg_console_hook);
    kkprintf("ZJI2 SKDB debug hook, address 0x%lx. In SKDB, type: = 0x%lx\n", hex(hook), hex(hook));
}

// Builds the counted list of the registered constructors, as offsets from text_start.
intptr_t* buildCtorList() {
    size_t n = static_cast<size_t>(__stop_zj_ctors - __start_zj_ctors);
    // One word more than there are constructors, for the count: three of them give {3, a, b, c}.
    auto* list = static_cast<intptr_t*>(cacheDmaMalloc((n + 1) * sizeof(intptr_t)));
    if (!list) return nullptr;
    list[0] = static_cast<intptr_t>(n);
    for (size_t i = 0; i < n; ++i)
        list[i + 1] = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(__start_zj_ctors[i]) - textBase());
    return list;
}

}  // namespace

extern "C" {

intptr_t* __CTOR_LIST__ = nullptr;

// The four arguments are only logged. The debugger hooks go in before vslLaunch, so they are in
// place even when it fails; its result is returned unchanged.
int ezjStartup(intptr_t callback, intptr_t parm, intptr_t coldReset, intptr_t capabilities) {
    kkprintf("ezjStartup: callback(0x%lx), parm(0x%lx), coldReset(0x%lx), capabilities(0x%lx)\n",
             hex(uintptr_t(callback)), hex(uintptr_t(parm)), hex(uintptr_t(coldReset)),
             hex(uintptr_t(capabilities)));
    ezj_install_stack_trace();
    printHook();
    int rc = vslLaunch();
    if (rc != 0) kkprintf("ezjStartup: vslLaunch() failed\n");
    printHook();
    kkprintf("ezjStartup: Completed, exit\n");
    return rc;
}

int vslLaunch(void) {
    semVslLibInit();
    // Nothing runs without the heap: a card whose heap cannot be made does not start.
    if (zjilibMemInit() != 0) return -1;
    vxwIfaceInit();
    vxwDriverIfaceInit();
    vxwInit();
    taskLibInit();
    wdLibInit();
    mfginfoInit();
    // Must exist before the constructors and the start-up task run, as either may use the
    // rendezvous.
    syncStartSem = semBCreate(0, SEM_EMPTY);
    // Runs the constructors once the task layer is up, which ZJ_CTOR promises them.
    ezjLaunch();
    selectInit(kSelectFiles);
    selTaskDeleteHookAdd();
    // Comes last, so the start-up task is spawned with all the layers above initialised.
    zjStartup();
    return 0;
}

int ezjLaunch(void) {
    kkprintf("ezjLaunch: Entry\n");
    kkprintf("ezjLaunch: Calling CTORS\n");
    // Built once and kept; a further call reuses the list but runs the constructors again.
    if (!__CTOR_LIST__) __CTOR_LIST__ = buildCtorList();
    call_ctors();
    kkprintf("ezjLaunch: After CTORS\n");
    return 0;
}

// Accepts both list forms. With -1 in word 0 it counts up to the null word, so {-1, a, b, 0} gives
// 2; otherwise word 0 is the count. A null list runs nothing.
void call_ctors(void) {
    intptr_t* list = __CTOR_LIST__;
    if (!list) return;
    intptr_t nptrs = list[0];
    if (nptrs == -1) {
        kkprintf("CTORS: nptrs == -1\n");
        for (nptrs = 0; list[nptrs + 1] != 0; ++nptrs)
            kkprintf("CTORS: Counting  __CTOR_LIST__[nptrs + 1](0x%lx), nptrs(0x%lx)\n",
                     hex(uintptr_t(list[nptrs + 1])), hex(uintptr_t(nptrs)));
    }
    kkprintf("CTORS: __CTOR_LIST__(0x%lx), nptrs(0x%lx)\n", hex(reinterpret_cast<uintptr_t>(list)),
             hex(uintptr_t(nptrs)));
    // The last listed constructor runs first.
    for (intptr_t i = nptrs; i >= 1; --i) {
        // Unsigned arithmetic wraps, so a constructor placed below text_start, whose offset is
        // negative, is found again too.
        auto ctor = reinterpret_cast<ZjCtor>(textBase() + uintptr_t(list[i]));
        ctor();
    }
}

// A give that comes before the wait is remembered by the binary semaphore, so the wait then
// returns at once. One give lets one waiter through.
void StartupWait(void) { semTake(syncStartSem, WAIT_FOREVER); }
void StartupContinue(void) { semGive(syncStartSem); }

}  // extern "C"
