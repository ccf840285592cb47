// Transaction manager: configuration sessions.
//
// A configurator (web, SNMP, telnet, DHCP ...) opens a session for its identity, stages values
// in it and commits or aborts. One writing session is open at a time (DHCP sessions excepted);
// registered configuration managers check the staged set as a whole at commit and may hand the
// session to the system manager for a reconfiguration.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstdint>

#include "config/tm/tm_types.h"

extern "C" {

uint32_t tmGetConfigurator(uint32_t value);
uint32_t tmGetConfiguratorMode(uint32_t value);

tmSession_t tmOpenSession(uint32_t configurator, uint32_t* status);
uint32_t tmSet(tmSession_t session, tmSessionObject_t* object);
uint32_t tmGet(tmSession_t session, tmSessionObject_t* object);
// For a manager's reader of an object: what the session reads without it (its staged value,
// else the stored one), and whether the session staged the object.
uint32_t tmGetStored(tmSession_t session, tmSessionObject_t* object);
bool tmIsStaged(tmSession_t session, uint32_t key, uint32_t index);
uint32_t tmCommit(tmSession_t session, uint32_t* status);
uint32_t tmAbort(tmSession_t session);
void tmDestroySession(tmSession_t session, uint32_t* status);
void tmSaveSessionObjects(tmSession_t session, uint32_t* status);
void tmSetReConfig(tmSession_t session, eConfigMgr manager, uint32_t priority, uint32_t flags,
                   uint32_t argument, uint32_t* status);
void tmGetReConfig(tmSession_t session, eConfigMgr* manager, uint32_t* priority,
                   uint32_t* flags, uint32_t* argument, uint32_t* status);

void tmFillSessObjUint32(tmSessionObject_t* object, uint32_t key, void* value, int multi,
                         uint32_t index);
void tmFillSessObjString(tmSessionObject_t* object, uint32_t key, void* value, uint32_t length,
                         int multi, uint32_t index);
void tmFillSessObjStruct(tmSessionObject_t* object, uint32_t key, void* value, uint32_t length,
                         int multi, uint32_t index);
void tmFillSessObjVarStruct(tmSessionObject_t* object, uint32_t key, void* value,
                            uint32_t length, int multi, uint32_t index);

uint32_t tmRegisterObject(eConfigMgr manager, const tmObjectRegistration_t* registration,
                          uint32_t* status);
uint32_t tmRegisterManager(eConfigMgr manager, const tmManagerRegistration_t* registration,
                           uint32_t* status);

// The object's precedence flag (0 or 1) once the value is read, else an error (top bit set).
uint32_t tmGetValue(tmSession_t session, uint32_t key, void* buffer, uint32_t length,
                    uint32_t index, int multi);
inline bool tmReadOk(uint32_t result) { return (result & 0x80000000u) == 0; }
uint32_t tmSetValue(tmSession_t session, uint32_t key, void* value, uint32_t length,
                    uint32_t index, int multi);

// The key's value type as sessions see it (5: an on/off switch kept in a 32-bit key).
int zkDataGetType(uint32_t key);

// The session behind the 32-bit handle written to pellKeyTransMgrReConfigSession, or null
// once that session has ended (a stale handle never finds a newer session).
tmSession_t tmSessionFromHandle(uint32_t handle);
// Drops one reference: the system manager's, after a handed-off session was applied.
void tmReleaseSession(tmSession_t session);

// Start-up table entries.
int brantle_tmInit(void);
int brantle_tmActv(void);

extern int bTelnetNovellConfigured;

// ---- what a session asks before it stages or reads an object ----
// The object attributes (config/attr implements them; the sessions never include it).
// 0 allowed, -1 refused by the object's role gate.
int roleObjAttrLibSet(tmSession_t session, tmSessionObject_t* object);
int roleObjAttrLibGet(tmSession_t session, tmSessionObject_t* object);
// 0 allowed, 1 refused (the object's precedence flag is set), 0x80000005 not tracked.
uint32_t dataObjAttrLibCheck(tmSession_t session, tmSessionObject_t* object);
// Records the session's configurator as the one that last set the object.
uint32_t dataObjAttrLibSet(tmSession_t session, tmSessionObject_t* object);

}  // extern "C"

// A session owned by one scope: aborted when the scope ends unless committed or released, so
// that a client that goes away never keeps the writer's lock.
class TmSessionOwner {
public:
    TmSessionOwner() = default;
    explicit TmSessionOwner(uint32_t configurator, uint32_t* status = nullptr)
        : session_(tmOpenSession(configurator, status)) {}
    ~TmSessionOwner() { reset(); }
    TmSessionOwner(const TmSessionOwner&) = delete;
    TmSessionOwner& operator=(const TmSessionOwner&) = delete;

    tmSession_t get() const { return session_; }
    explicit operator bool() const { return session_ != nullptr; }
    uint32_t commit(uint32_t* status) {
        tmSession_t s = session_;
        session_ = nullptr;
        return tmCommit(s, status);
    }
    void reset() {
        if (session_) tmAbort(session_);
        session_ = nullptr;
    }

private:
    tmSession_t session_ = nullptr;
};

// The session class: roles and hand-off are used by the configurators.
#include "config/tm/transaction_manager.h"
