// The system manager, which hands system-wide reconfiguration to the registered configuration
// managers one after the other, and the shutdown handshake of applications and services.
// Included by the platform services, the subsystems and start-up; config/ and the floors
// below never include it.
#pragma once

#include <cstdint>

#include "config/keys/shutdown_keys.h"
#include "config/keys/sysmgr_keys.h"

extern "C" {

enum {
    SYSMGR_MAGIC = 0x01233210,
    SYSMGR_MAX_MANAGERS = 4,
    SYSMGR_MAX_KIND = 5,
    SYSMGR_REFUSED = int(0x80000000u),
};


// Commands to a manager (16 bytes: command, level, session, flag) and their answers.
enum {
    SYSMGR_CMD_STOP1 = 10,
    SYSMGR_CMD_STOP2 = 20,
    SYSMGR_CMD_START = 30,
    SYSMGR_COMMAND_BYTES = 16,
    SYSMGR_RESPONSE_BYTES = 8,
};

enum SysMgrState {
    SYSMGR_STATE_INIT = 0,
    SYSMGR_STATE_IDLE = 1,
    SYSMGR_STATE_SENDING_MGR_COMMAND = 16,
    SYSMGR_STATE_WAITING_MGR_RESPONSE = 17,
};

enum SysMgrRequest {
    SYSMGR_REQ_IDLE = 0,
    SYSMGR_REQ_SHUTDOWN = 1,
    SYSMGR_REQ_LAA_SHUTDOWN = 2,
    SYSMGR_REQ_LAA_FOLLOWUP = 3,
    SYSMGR_REQ_PROTOCOL_V4 = 4,
    SYSMGR_REQ_PROTOCOL_V6 = 5,
    SYSMGR_REQ_RECONFIG = 6,
};

int sysMgrInit(void);
int sysMgrActv(void);
int sysMgrDeactivate(void);
int sysMgrDestroy(void);
int brantleSysMgrInit(void);
int brantleSysMgrActv(void);
int brantleSysMgrDeactivate(void);
int brantleSysMgrDestroy(void);

// Called by a manager's own task before it can receive commands: 0 with *responseKey set to
// the key its answers go to, or SYSMGR_REFUSED for a kind above 5 or a fifth manager.
int sysMgrRegisterConfigManager(uint32_t key, uint32_t kind, uint32_t argument,
                                uint32_t* responseKey);
void sysMgrShow(void);


enum {
    SHUTDOWN_APPS_SECONDS = 25,
    SHUTDOWN_SERVICES_SECONDS = 5,
    SHUTDOWN_REASON_RESTART = 0,
    SHUTDOWN_REASON_DOWNLOAD = 2,
};

// Takes the printer link down after the services stopped (the printer then restarts the
// card); the printer link sets it when it starts. Never returns when set.
extern void (*pBpShutdown)(int kind);

// The PML calls the wake-up of a sleeping printer needs; the PML transport sets them when it
// starts. Each returns 0 (get: the value read) or -1.
typedef struct SysMgrPmlOps {
    int (*get)(const uint8_t* oid, int length, uint32_t* value);
    int (*set)(const uint8_t* oid, int length, uint32_t value);
} SysMgrPmlOps;
extern const SysMgrPmlOps* pSysMgrPml;

int shutdownInit(void);
// Applications, then services, then the card restarts.
int shutdownAll(void);
// Asks the applications to stop and waits at most 25 s for their acknowledgements: 0, or -1
// when the wait failed.
int shutdownApps(void);
// Asks the services to stop and waits at most 5 s for them, then takes the printer link down
// and has the card restarted (by the printer, or else by the host).
int shutdownServices(int reason);
void wakeUpPrinter(void);

}  // extern "C"
