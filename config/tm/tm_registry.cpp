// Registered data objects and configuration managers, the manager's keys, and start-up.
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "config/dm/dm.h"
#include "config/lm/lm_modules.h"
#include "config/tm/tm_private.h"
#include "config/tm/transaction_manager.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace {

enum { kManagerCapacity = 100 };

// Sessions keep pointers to the registered objects: a deque never moves them as it grows.
struct Registry {
    std::mutex mutex;
    std::deque<TmRegisteredObject> objects;
    std::vector<TmRegisteredManager> managers;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Storage of the manager's own keys.
uint32_t tmSessionObject = 0;
uint32_t tmCurSessionConfigurator = 0;
uint32_t tmSessionStatus = 0;

// A task that ends while it holds a session gives it back, so that the writers' lock is
// never lost with it.
void releaseSessionsOf(WIND_TCB* tcb) {
    const int task = int(reinterpret_cast<intptr_t>(tcb));
    for (TransactionManager* s : TmSessions::get().orphansOf(task)) {
        s->tmAbort();
        TransactionManager::remove(s);
    }
}

bool g_initialised = false;
uint32_t g_logModule = 0;

// The module test: the session counters and the open writers.
int tmModuleTest() {
    kkprintf("transactions: last id %u, writers open %d\n", TransactionManager::sTransId,
             TransactionManager::sTransInProgress);
    return 0;
}

}  // namespace

const TmRegisteredObject* tmFindObject(uint32_t key) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.mutex);
    for (const TmRegisteredObject& o : r.objects)
        if (o.registration.key == key) return &o;
    return nullptr;
}

std::vector<TmRegisteredManager> tmManagers() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.mutex);
    return r.managers;
}

void tmLog(const char* format, ...) {
    char line[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    kkprintf("%s\n", line);
}

extern "C" {

uint32_t tmRegisterObject(eConfigMgr manager, const tmObjectRegistration_t* registration,
                          uint32_t* status) {
    if (status) *status = TM_OK;
    if (!registration) return TM_OK;
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.mutex);
    r.objects.push_back({manager, *registration});
    return TM_OK;
}

uint32_t tmRegisterManager(eConfigMgr manager, const tmManagerRegistration_t* registration,
                           uint32_t* status) {
    if (status) *status = TM_OK;
    if (!registration) return TM_OK;
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.mutex);
    if (r.managers.capacity() < kManagerCapacity) r.managers.reserve(kManagerCapacity);
    r.managers.push_back({manager, *registration});
    return TM_OK;
}

int TransactionManagerInit(void) {
    if (g_initialised) return OK;
    lmLogModuleRegister(&g_logModule, "TM ASSET", tmModuleTest);
    dmCreateUint32(pellKeyTransMgrReConfigSession, dmGetDefault, dmSetDefault, nullptr, 0,
                   &tmSessionObject, 1);
    dmCreateUint32(pellKeyTransMgrCurSessionConfigurator, dmGetDefault, dmSetDefault, nullptr,
                   0, &tmCurSessionConfigurator, 1);
    dmCreateUint32(pellKeyTMSessionStatus, dmGetDefault, dmSetDefault, nullptr, 0,
                   &tmSessionStatus, 1);
    taskDeleteHookAdd(releaseSessionsOf);
    g_initialised = true;
    return OK;
}

int brantle_tmInit(void) { return TransactionManagerInit(); }
int brantle_tmActv(void) { return OK; }

}  // extern "C"
