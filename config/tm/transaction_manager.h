// One configuration session.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstdint>

#include "config/tm/tm_types.h"
#include "config/tm/tm_params.h"

class TransactionManager : public cTcpParams {
public:
    TransactionManager(uint32_t configurator, uint32_t mode, bool flag, int opener);
    ~TransactionManager() override = default;

    uint32_t tmSet(tmSessionObject_t* object);
    uint32_t tmGet(tmSessionObject_t* object);
    // What the session reads of an object without its manager's reader: the value it staged,
    // else the stored one.
    uint32_t readStoredOrStaged(tmSessionObject_t* object) const;
    uint32_t tmCommit(uint32_t* status);
    uint32_t tmAbort();
    uint32_t saveSessionObjects(uint32_t* status);
    void setReConfig(eConfigMgr manager, uint32_t priority, uint32_t flags, uint32_t argument);
    void getReConfig(eConfigMgr* manager, uint32_t* priority, uint32_t* flags,
                     uint32_t* argument) const;
    // Publishes the session to the system manager for a reconfiguration.
    void handOffThis();
    // Drops one reference; the last one ends the session and deletes it.
    static void remove(TransactionManager* session);

    eUserRole getUserRole() const { return role_; }
    void setUserRole(eUserRole role) { role_ = role; }
    uint32_t configurator() const { return configurator_; }
    uint32_t mode() const { return mode_; }
    bool readWrite() const { return mode_ == TM_MODE_READ_WRITE; }
    uint32_t transId() const { return transId_; }
    uint32_t handle() const { return handle_; }
    int opener() const { return opener_; }
    int references() const { return refCount_; }

    static uint32_t sTransId;
    static int sTransInProgress;

private:
    friend struct TmSessions;
    uint32_t stage(const tmSessionObject_t* object);
    uint32_t readStaged(tmSessionObject_t* object, bool* found) const;

    uint32_t configurator_;
    uint32_t mode_;
    uint8_t flag_;
    uint32_t transId_ = 0;
    int refCount_ = 1;
    bool reconfigRequested_ = false;
    bool handedOff_ = false;   // the system manager holds it until it has applied it
    eUserRole role_ = ROLE_ADMIN;
    struct {
        uint32_t priority = 0;
        eConfigMgr manager = 0;
        uint32_t argument = 0;
        uint32_t flags = 0;
    } reconfig_;
    int opener_;
    uint32_t handle_ = 0;
};
