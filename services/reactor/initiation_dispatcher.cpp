// InitiationDispatcher: the registrations of one task's handlers and one pass of waiting and
// dispatching over them.
#include <atomic>
#include <cstdio>

#include "platform/ezj/ezj.h"
#include "services/reactor/reactor.h"
#include "services/reactor/reactor_private.h"

namespace {

// One flag serves every dispatcher; being atomic, it can be set from another task while a pass is
// running.
std::atomic<int> waitQSigValidation{0};

}  // namespace

void setWaitQNotification(int flag) { waitQSigValidation.store(flag); }

int Application::validatePackageKeyValue(uint32_t, uint32_t value) {
    return value == 1 || value == 2 ? 0 : -1;
}

InitiationDispatcher::InitiationDispatcher() = default;

// Handlers still registered are not deleted here. The dispatcher deletes only those marked
// SIG_DESTROY, so a handler that may be marked must come from new.
InitiationDispatcher::~InitiationDispatcher() = default;

void InitiationDispatcher::dump() {
    kkprintf("InitiationDispatcher: %d registrations\n", registered_.size());
    for (const EventId& id : registered_) {
        kkprintf("  handler %p type %d fd %d signature %d\n", static_cast<void*>(id.handler),
                 int(id.type), id.handler->getHandle().fd, int(id.handler->getSignature()));
    }
}

int InitiationDispatcher::registerHandler(EventHandler* handler, eEventType type) {
    if (!handler) return -1;
    EventId id{handler, type};
    // A repeated pair is accepted with 0 but kept once; the same handler with another event type
    // is a separate entry.
    if (registered_.find(id) == registered_.end()) registered_.push_back(id);
    return 0;
}

int InitiationDispatcher::removeHandler(EventHandler* handler, eEventType type) {
    EventId id{handler, type};
    auto at = registered_.find(id);
    if (at == registered_.end()) return -1;
    registered_.erase(at);
    // A handler removed by another's callback must not be called later in the same pass.
    for (int i = next_; i < ready_.size();) {
        // next_ already points past the entry being dispatched, so erasing never shifts that one.
        // With ready_ {a, b, c} and next_ 1 while a runs, removing b leaves {a, c} and c is called
        // next.
        if (ready_[i] == id) ready_.erase(ready_.begin() + i);
        else ++i;
    }
    return 0;
}

void InitiationDispatcher::dropEventsOf(EventHandler* handler) {
    for (int i = 0; i < registered_.size();) {
        if (registered_[i].handler == handler) registered_.erase(registered_.begin() + i);
        else ++i;
    }
    for (int i = next_; i < ready_.size();) {
        if (ready_[i].handler == handler) ready_.erase(ready_.begin() + i);
        else ++i;
    }
}

void InitiationDispatcher::destroy(EventHandler* handler) {
    // Both vectors hold raw pointers, so the entries go before the object does. A destructor that
    // calls removeHandler then just gets -1.
    dropEventsOf(handler);
    delete handler;
}

int InitiationDispatcher::handleEvents() {
    // Handlers marked for destruction go first; the scan starts again after each one, as the
    // destruction changes the registrations.
    for (bool again = true; again;) {
        again = false;
        for (const EventId& id : registered_) {
            if (id.handler->getSignature() != SIG_DESTROY) continue;
            destroy(id.handler);
            again = true;
            break;
        }
    }

    demux_.clear();
    for (const EventId& id : registered_) {
        if (id.handler->getSignature() != SIG_ACTIVE) continue;
        int32_t timeout = id.handler->wait(id.type);
        // A handler answering kReactorNoWait stays registered and is asked again in the next pass.
        if (timeout != kReactorNoWait) demux_.add(id, timeout);
    }

    ready_.clear();
    next_ = 0;
    if (demux_.wait(ready_) < 0) {
        ready_.clear();
        return -1;
    }
    while (next_ < ready_.size()) {
        // The entry is copied and next_ advanced before the call, because the callback may erase
        // from ready_.
        EventId id = ready_[next_++];
        EventHandler* h = id.handler;
        // An earlier callback of this pass may have marked this handler; the scan opening the next
        // pass destroys it.
        if (h->getSignature() != SIG_ACTIVE) {
            reactor::log(LOG_REACTOR_INACTIVE_READY, "ready handler is not active");
            continue;
        }
        h->handleEvent(id.type);
        // The handler is read again after its callback, so it must end itself by setting
        // SIG_DESTROY, not by deleting itself.
        eSig after = h->getSignature();
        if (after == SIG_DESTROY) {
            destroy(h);   // its later ready entries go with it
        } else if (after != SIG_ACTIVE && waitQSigValidation.load()) {
            reactor::log(LOG_REACTOR_BAD_STATE, "handler left in an unexpected state");
        }
    }
    ready_.clear();
    next_ = 0;
    return 0;
}
