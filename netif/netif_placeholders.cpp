// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"
#include "stack/mux/mux.h"

ZJ_PLACEHOLDER_DATA SEM_ID pmIpsecStartupSem = nullptr;
extern "C" {

ZJ_PLACEHOLDER int usrNetBpfDrvInit(int defaultBufferBytes) {
    ZJ_PLACEHOLDER_RAN(usrNetBpfDrvInit);
    return 0;
}

ZJ_PLACEHOLDER int usrDnsInit(void) {
    ZJ_PLACEHOLDER_RAN(usrDnsInit);
    return 0;
}

ZJ_PLACEHOLDER int zjFirewallInit(void) {
    ZJ_PLACEHOLDER_RAN(zjFirewallInit);
    return 0;
}

ZJ_PLACEHOLDER int pmInitBrantle(void) {
    ZJ_PLACEHOLDER_RAN(pmInitBrantle);
    // The policy keys are real: every service registers itself in them.
    pmCreateDmKeys();
    pmUpdateHiLvlRules();
    if (!pmIpsecStartupSem) pmIpsecStartupSem = semBCreate(0, SEM_EMPTY);
    return 0;
}

ZJ_PLACEHOLDER int pmActvBrantle(void) {
    ZJ_PLACEHOLDER_RAN(pmActvBrantle);
    // Without a policy task nothing would ever give the start-up semaphore.
    if (pmIpsecStartupSem) semGive(pmIpsecStartupSem);
    return 0;
}

ZJ_PLACEHOLDER int pmUpdateHiLvlRules(void) {
    ZJ_PLACEHOLDER_RAN(pmUpdateHiLvlRules);
    return 0;
}

}  // extern "C"
