// The registry of open sessions, the writers' lock and the published session keys.
#include <algorithm>

#include "config/dm/dm.h"
#include "config/tm/tm_private.h"
#include "config/tm/transaction_manager.h"

// Never deleted, so no static destructor can take the registry away from code still running at
// exit.
TmSessions& TmSessions::get() {
    static TmSessions* sessions = new TmSessions;   // used by task hooks until the end
    return *sessions;
}

uint32_t TmSessions::open(TransactionManager* session) {
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (session->readWrite()) {
        // While a writer is open, only a session whose configurator is exactly TM_CFG_DHCP may
        // join it.
        if (!writers_.empty() && session->configurator() != TM_CFG_DHCP) return TM_E_WRITER_OPEN;
        session->transId_ = ++TransactionManager::sTransId;
        ++TransactionManager::sTransInProgress;
    }
    int free = -1;
    for (int i = 0; i < kSlots && free < 0; ++i)
        if (!slots_[i].session) free = i;
    if (free < 0) {
        if (session->readWrite()) --TransactionManager::sTransInProgress;
        return TM_E_NO_PARAM;
    }
    Slot& slot = slots_[free];
    slot.session = session;
    // Each use of a slot gets a new generation, so an old handle stops matching once the slot is
    // reused. Zero is skipped on wrap-around.
    if (++slot.generation == 0) slot.generation = 1;
    // Slot 2 in generation 5 gives 0x00050003; the added 1 keeps the low half of a valid handle
    // from being 0.
    session->handle_ = (uint32_t(slot.generation) << 16) | uint32_t(free + 1);
    if (session->readWrite()) {
        writers_.push_back(session);
        publish();
    }
    return TM_OK;
}

void TmSessions::close(TransactionManager* session) {
    std::lock_guard<std::recursive_mutex> lk(mutex);
    const uint32_t slot = (session->handle_ & 0xffffu) - 1;
    // A session that never got a slot has handle 0, which wraps to 0xffffffff here and fails the
    // range test.
    if (slot < kSlots && slots_[slot].session == session) slots_[slot].session = nullptr;
    if (!session->readWrite()) return;
    if (session->transId_) --TransactionManager::sTransInProgress;
    writers_.erase(std::remove(writers_.begin(), writers_.end(), session), writers_.end());
    publish();
}

// The keys show the last writer that opened and is still open, so that a DHCP session ending
// beside another writer does not make the card look free.
void TmSessions::publish() {
    // With a web writer open, a DHCP writer joining it changes the key from 0x400 to 0x10, and its
    // closing brings 0x400 back.
    const uint32_t who = writers_.empty() ? 0 : writers_.back()->configurator();
    dmSetUint32(pellKeyTMSessionStatus, writers_.empty() ? 0 : 1, 0);
    dmSetUint32(pellKeyTransMgrCurSessionConfigurator, who, 0);
}

TransactionManager* TmSessions::fromHandle(uint32_t handle) {
    std::lock_guard<std::recursive_mutex> lk(mutex);
    const uint32_t slot = (handle & 0xffffu) - 1;
    if (slot >= kSlots) return nullptr;
    const Slot& s = slots_[slot];
    if (!s.session || s.generation != (handle >> 16)) return nullptr;
    return s.session;
}

// The pointers are copied out, so a caller can close sessions while walking the result.
std::vector<TransactionManager*> TmSessions::orphansOf(int task) {
    std::lock_guard<std::recursive_mutex> lk(mutex);
    std::vector<TransactionManager*> out;
    for (const Slot& s : slots_)
        if (s.session && s.session->opener() == task && !s.session->handedOff_)
            out.push_back(s.session);
    return out;
}
