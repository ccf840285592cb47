// Demultiplexer: the read set (read and accept events), the write set and the shortest
// time-out of one pass, waited on with one select.
#include <cstring>

#include "services/reactor/reactor.h"
#include "services/reactor/reactor_private.h"

namespace reactor {

void FdBits::clear() { memset(words, 0, sizeof words); }

void FdBits::set(int fd) { words[fd / 32] |= 1u << (fd % 32); }

bool FdBits::has(int fd) const { return (words[fd / 32] >> (fd % 32)) & 1u; }

}  // namespace reactor

struct Demultiplexer::Sets {
    reactor::FdBits read;
    reactor::FdBits write;
    int width = 0;
};

Demultiplexer::Demultiplexer() : sets_(new Sets) { clear(); }

Demultiplexer::~Demultiplexer() { delete sets_; }

void Demultiplexer::clear() {
    sets_->read.clear();
    sets_->write.clear();
    sets_->width = 0;
    scratch_.clear();
    timeout_ = kReactorWaitForever;
}

void Demultiplexer::add(const EventId& id, int32_t timeout) {
    int fd = id.handler->getHandle().fd;
    if (timeout >= 0 && timeout < timeout_) timeout_ = timeout;
    if (fd < 0 || fd >= kSetBits) return;   // waits for its time-out only
    if (id.type == WRITE_EVENT) sets_->write.set(fd);
    else sets_->read.set(fd);
    if (fd + 1 > sets_->width) sets_->width = fd + 1;
    scratch_.push_back(id);
}

int Demultiplexer::wait(EventIdVector& ready) {
    int n = reactor::selectSets(sets_->width, &sets_->read, &sets_->write, timeout_);
    if (n < 0) return -1;
    int found = 0;
    for (const EventId& id : scratch_) {
        int fd = id.handler->getHandle().fd;
        const reactor::FdBits& set = id.type == WRITE_EVENT ? sets_->write : sets_->read;
        if (n > 0 && set.has(fd)) {
            ready.push_back(id);
            ++found;
        }
    }
    return found;
}
