// Processor exceptions of the module's tasks, through the host.
#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"

extern "C" int ezjExceptionHookAdd(EzjExceptionHook hook) {
    return host_exception_hook_install(hook) == 0 ? 0 : -1;
}
