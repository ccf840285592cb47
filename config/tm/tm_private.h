// What the parts of the transaction manager share.
// Private to config/tm/: included by its own files and tests only.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "config/tm/tm.h"

class TransactionManager;

// The registry of open sessions: the writers' lock, the published keys and the 32-bit
// handles that name sessions in keys. Guarded by its own mutex, which is taken before the
// data manager's and never inside a data-manager callback.
struct TmSessions {
    static TmSessions& get();

    // Registers a new session; for a writer, refuses when another writer is open (DHCP may
    // open beside one). Returns TM_OK or TM_E_WRITER_OPEN.
    uint32_t open(TransactionManager* session);
    // Unregisters a session whose last reference went.
    void close(TransactionManager* session);
    TransactionManager* fromHandle(uint32_t handle);
    // Sessions opened by a task that has ended and that nobody else holds.
    std::vector<TransactionManager*> orphansOf(int task);

    std::recursive_mutex mutex;

private:
    void publish();
    enum { kSlots = 256 };
    struct Slot {
        TransactionManager* session = nullptr;
        uint16_t generation = 0;
    };
    Slot slots_[kSlots];
    std::vector<TransactionManager*> writers_;   // in opening order
};

struct TmRegisteredObject {
    eConfigMgr manager;
    tmObjectRegistration_t registration;
};
struct TmRegisteredManager {
    eConfigMgr manager;
    tmManagerRegistration_t registration;
};
const TmRegisteredObject* tmFindObject(uint32_t key);
std::vector<TmRegisteredManager> tmManagers();

// Values through the data manager, by session type. Statuses as the sessions report them.
uint32_t tmLoadValue(uint32_t key, zkDatatype_t type, void* buffer, uint32_t length,
                     uint32_t index, bool multi, uint32_t* lengthRead);
uint32_t tmStoreValue(uint32_t key, zkDatatype_t type, const void* value, uint32_t length,
                      uint32_t index, bool multi);
// 0 when the key's validator accepts the value or the key has none.
bool tmValidateValue(uint32_t key, zkDatatype_t type, const void* value, uint32_t length,
                     uint32_t index);
// The longest element the key holds (for keeping an old value), 0 when unknown.
uint32_t tmElementSize(uint32_t key);

void tmLog(const char* text, ...);
