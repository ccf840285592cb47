/*
 * Carries a configuration session from its first value to the store. Values are checked and staged
 * in the inherited parameters, and reads prefer a staged value unless a registered reader answers
 * instead. A commit asks the managers' validators, tells the managers that want commit events, and
 * then either saves the staged values or, if a reconfiguration was requested, hands the session
 * off by its handle. The handle and transaction number come from TmSessions::open, so a session
 * must be opened there first. The reference count and the handed-off flag change only under that
 * registry's lock.
 */
#include "config/tm/transaction_manager.h"

#include <cstring>
#include <vector>

#include "config/dm/dm.h"
#include "config/tm/tm_private.h"

// TmSessions::open raises this before assigning it, so the first read-write session gets 1 and a
// session that was given no number keeps 0.
uint32_t TransactionManager::sTransId = 0;
int TransactionManager::sTransInProgress = 0;

namespace {
constexpr uint32_t kRefused = 0xffffffffu;   // a set callback's -1

// The TM_E_ codes have the top bit set; TM_HANDED_OFF and TM_NOT_READ_WRITE do not and so do not
// count as failures here.
bool isNegative(uint32_t status) { return (status & 0x80000000u) != 0; }
}  // namespace

TransactionManager::TransactionManager(uint32_t configurator, uint32_t mode, bool flag,
                                       int opener)
    : cTcpParams(configurator), configurator_(configurator), mode_(mode), flag_(flag),
      opener_(opener) {}

uint32_t TransactionManager::tmSet(tmSessionObject_t* object) {
    if (object->index != 0 && !object->multi) return TM_E_NOT_MULTI;
    if (!readWrite()) return TM_NOT_READ_WRITE;
    if (roleObjAttrLibSet(this, object) != 0) return TM_E_ROLE_WRITE;
    if (dataObjAttrLibCheck(this, object) == 1) return TM_E_PRECEDENCE;

    const TmRegisteredObject* registered = tmFindObject(object->key);
    // A registered setter replaces the generic check. An object registered with only a getter
    // still goes through tmValidateValue.
    if (registered && registered->registration.set) {
        const uint32_t verdict = registered->registration.set(this, object);
        if (verdict == kRefused) return TM_E_INVALID;
        if (verdict != 0) return verdict;
    } else if (!tmValidateValue(object->key, object->type, object->value, object->length,
                                object->index)) {
        return TM_E_INVALID;
    }
    const uint32_t kept = stage(object);
    if (kept != TM_OK) return kept;
    // Recorded only once the value is staged, so a refused set does not count as this
    // configurator's change.
    dataObjAttrLibSet(this, object);
    return TM_OK;
}

uint32_t TransactionManager::stage(const tmSessionObject_t* object) {
    // A key and index have one staged entry: setting it again overwrites the value in place, and a
    // commit writes the last one.
    if (cTcpParam* existing = find(object->key, object->index))
        return existing->tcpSet(object->value, object->length) == TM_OK ? TM_OK : TM_E_NOT_KEPT;
    auto meta = std::make_shared<cDmMetaParam>(object->key, object->type, object->multi,
                                               object->length);
    auto param = cTcpParam::create(meta, object->index);
    if (!param) {
        tmLog("cTcpParam::create(metaParam,index_)");
        return TM_E_NO_PARAM;
    }
    if (param->tcpSet(object->value, object->length) != TM_OK) {
        tmLog("cTcpParam::tcpSet() pValue = 0x%x\n", unsigned(uintptr_t(object->value)));
        return TM_E_NOT_KEPT;
    }
    // Appended only after it took its value, so a commit never meets an entry that failed to fill.
    append(std::move(param));
    return TM_OK;
}

uint32_t TransactionManager::readStaged(tmSessionObject_t* object, bool* found) const {
    const cTcpParam* staged = find(object->key, object->index);
    *found = staged != nullptr;
    if (!staged) return TM_OK;
    uint32_t length = 0;
    const uint32_t r = staged->tcpGet(object->value, object->length, &length);
    if (r == TM_OK) object->length = length;
    return r;
}

uint32_t TransactionManager::readStoredOrStaged(tmSessionObject_t* object) const {
    bool staged = false;
    uint32_t result = readStaged(object, &staged);
    // A staged value that cannot be copied out returns its error; the stored value is not used in
    // its place, since it would be out of date.
    if (staged) return result;
    uint32_t length = 0;
    result = tmLoadValue(object->key, object->type, object->value, object->length, object->index,
                         object->multi != 0, &length);
    if (result == TM_OK) object->length = length;
    return result;
}

uint32_t TransactionManager::tmGet(tmSessionObject_t* object) {
    object->precedence = 0;
    uint32_t result = TM_OK;
    const TmRegisteredObject* registered = tmFindObject(object->key);
    if (registered && registered->registration.get) result = registered->registration.get(this, object);
    else result = readStoredOrStaged(object);
    if (result != TM_OK) return result;
    if (roleObjAttrLibGet(this, object) != 0) return TM_E_ROLE_READ;
    dataObjAttrLibCheck(this, object);   // marks the precedence flag
    return TM_OK;
}

uint32_t TransactionManager::tmCommit(uint32_t* status) {
    uint32_t local = 0;
    if (!status) status = &local;
    if (!readWrite()) {
        *status = TM_E_COMMIT_NOT_RW;
        return TM_NOT_READ_WRITE;
    }
    // A copy, so the loops below keep their own list whatever the callbacks do to the registered
    // one.
    const std::vector<TmRegisteredManager> managers = tmManagers();
    for (const TmRegisteredManager& m : managers) {
        if (!m.registration.validate) continue;
        uint32_t said = 0;
        const int verdict = m.registration.validate(this, &said);
        // All validators run before the first commit event, so after a refusal no manager has been
        // told of a commit. The validator's own status is passed on only if it is a failure code.
        if (verdict < 0) {
            *status = isNegative(said) ? said : TM_E_MANAGER_REFUSED;
            return uint32_t(verdict);
        }
    }
    for (const TmRegisteredManager& m : managers)
        if (m.registration.event && (m.registration.mask & TM_MASK_COMMIT))
            m.registration.event(this, TM_EVENT_COMMIT, status);
    // Tested after the callbacks, since they receive the session and may call setReConfig. The
    // staged values then stay in the session and are not stored here.
    if (reconfigRequested_) {
        handOffThis();
        *status = TM_HANDED_OFF;
        return TM_OK;
    }
    return saveSessionObjects(status);
}

void TransactionManager::handOffThis() {
    {
        // The extra reference and the flag must be in place before the key is published, because
        // whoever reacts to the key may look up the session at once.
        std::lock_guard<std::recursive_mutex> lk(TmSessions::get().mutex);
        ++refCount_;
        handedOff_ = true;
    }
    dmSetUint32(pellKeyTransMgrReConfigSession, handle_, 0);
}

uint32_t TransactionManager::saveSessionObjects(uint32_t* status) {
    uint32_t local = 0;
    if (!status) status = &local;
    const auto& staged = params();
    // Every value is checked before the first write, and the old values are kept, so that a
    // commit never leaves the configuration half applied.
    for (const auto& p : staged) {
        const cTcpMetaParam& m = p->meta();
        if (!tmValidateValue(m.getKey(), m.getDataType(), p->getValue(), p->length(),
                             p->getIndex())) {
            *status = TM_E_STORE_FAILED;
            return TM_E_NOT_KEPT;
        }
    }
    struct Old {
        std::vector<uint8_t> bytes;
        uint32_t length = 0;
        bool known = false;
    };
    std::vector<Old> old(staged.size());
    for (size_t i = 0; i < staged.size(); ++i) {
        const cTcpMetaParam& m = staged[i]->meta();
        const uint32_t size = tmElementSize(m.getKey());
        if (size == 0) continue;
        old[i].bytes.resize(size + 1, 0);
        old[i].known = tmLoadValue(m.getKey(), m.getDataType(), old[i].bytes.data(), size + 1,
                                   staged[i]->getIndex(), m.getMultiBit() != 0,
                                   &old[i].length) == TM_OK;
    }
    for (size_t i = 0; i < staged.size(); ++i) {
        const cTcpMetaParam& m = staged[i]->meta();
        if (tmStoreValue(m.getKey(), m.getDataType(), staged[i]->getValue(), staged[i]->length(),
                         staged[i]->getIndex(), m.getMultiBit() != 0) == TM_OK)
            continue;
        // Undoes the earlier writes, newest first: if element 2 fails, elements 1 and 0 get their
        // old values back. A failure at element 0 has nothing to undo.
        for (size_t j = i; j-- > 0;) {
            const cTcpMetaParam& w = staged[j]->meta();
            if (old[j].known)
                tmStoreValue(w.getKey(), w.getDataType(), old[j].bytes.data(), old[j].length,
                             staged[j]->getIndex(), w.getMultiBit() != 0);
        }
        *status = TM_E_STORE_FAILED;
        return TM_E_NOT_KEPT;
    }
    // Reached only on success; after a failure the staged values remain, for another commit or an
    // abort.
    clear();
    *status = TM_OK;
    return TM_OK;
}

uint32_t TransactionManager::tmAbort() {
    {
        std::lock_guard<std::recursive_mutex> lk(TmSessions::get().mutex);
        if (handedOff_ || refCount_ > 1) return TM_E_NOT_KEPT;
    }
    clear();
    return TM_OK;
}

void TransactionManager::setReConfig(eConfigMgr manager, uint32_t priority, uint32_t flags,
                                     uint32_t argument) {
    // The lowest priority number wins and a tie keeps the earlier request, while flags add up.
    // After requests with priorities 5, 3 and 4, the manager and argument of 3 stand with the
    // flags of all three.
    if (!reconfigRequested_ || priority < reconfig_.priority) {
        reconfig_.priority = priority;
        reconfig_.manager = manager;
        reconfig_.argument = argument;
    }
    reconfig_.flags |= flags;
    reconfigRequested_ = true;
}

void TransactionManager::getReConfig(eConfigMgr* manager, uint32_t* priority, uint32_t* flags,
                                     uint32_t* argument) const {
    if (manager) *manager = reconfig_.manager;
    if (priority) *priority = reconfig_.priority;
    if (flags) *flags = reconfig_.flags;
    if (argument) *argument = reconfig_.argument;
}

void TransactionManager::remove(TransactionManager* session) {
    TmSessions& sessions = TmSessions::get();
    {
        std::lock_guard<std::recursive_mutex> lk(sessions.mutex);
        if (--session->refCount_ > 0) return;
        // close takes the same mutex again, which works because it is recursive.
        sessions.close(session);
    }
    // Deleted after the lock is released; close has already emptied the slot, so no handle leads
    // here any more.
    delete session;
}
