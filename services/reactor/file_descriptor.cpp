// FileDescriptor: one opened device or socket on a dispatcher. Readiness marks the read or
// write side and is handed to the callback; a network-buffer read takes only what select saw.
#include <cerrno>
#include <cstdio>

#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "services/reactor/reactor.h"
#include "services/reactor/reactor_private.h"

namespace {

constexpr int kAccessMask = 3;
constexpr int kReadWrite = 2;
constexpr int kWriteOnly = 1;
constexpr int kNameBytes = 64;

}  // namespace

ZBuffer& ZBuffer::operator=(const ZBuffer& other) {
    zbuf = other.zbuf;
    size = other.size;
    request = other.request;
    argument = other.argument;
    return *this;
}

FileDescriptor::FileDescriptor(InitiationDispatcher* dispatcher, CallBack* callback)
    : dispatcher_(dispatcher), callback_(callback) {}

FileDescriptor::~FileDescriptor() { close(); }

void FileDescriptor::unregister() {
    if (!dispatcher_) return;
    dispatcher_->removeHandler(this, READ_EVENT);
    dispatcher_->removeHandler(this, WRITE_EVENT);
}

int FileDescriptor::open(const char* name, int flags) {
    int fd = vx::open(name, flags, 0);
    if (fd < 0) return -1;
    return open(Handle{fd}, flags);
}

int FileDescriptor::openbp(const char* format, int flags, int port) {
    char name[kNameBytes];
    snprintf(name, sizeof name, format, port);
    return open(name, flags);
}

int FileDescriptor::open(const Handle& handle, int flags) {
    if (fd_ >= 0 && fd_ != handle.fd) close();   // never lose a descriptor it holds
    unregister();
    fd_ = handle.fd;
    flags_ = flags;
    readState_ = READ_IDLE;
    writeState_ = WRITE_IDLE;
    int access = flags & kAccessMask;
    if (access == kReadWrite || access != kWriteOnly) readState_ = READ_WAITING;
    if (access == kReadWrite || access == kWriteOnly) writeState_ = WRITE_WAITING;
    if (dispatcher_) {
        if (readState_ != READ_IDLE) dispatcher_->registerHandler(this, READ_EVENT);
        if (writeState_ != WRITE_IDLE) dispatcher_->registerHandler(this, WRITE_EVENT);
    }
    fdState_ = FD_OPEN;
    return fd_;
}

int FileDescriptor::close() {
    unregister();
    int result = 0;
    if (fd_ >= 0) result = vx::close(fd_);
    fd_ = -1;
    fdState_ = FD_CLOSED;
    readState_ = READ_IDLE;
    writeState_ = WRITE_IDLE;
    return result;
}

int FileDescriptor::handleEvent(eEventType type) {
    if (type == READ_EVENT) readState_ = READ_READY;
    else if (type == WRITE_EVENT) writeState_ = WRITE_READY;
    else return -1;
    if (callback_) callback_->fd_ready(this);
    return 0;
}

int FileDescriptor::read(void* buffer, int length) { return vx::read(fd_, buffer, size_t(length)); }

int FileDescriptor::read(ZBuffer& buffer) {
    if (readState_ != READ_READY) {
        errno = REACTOR_ERRNO_NOT_READY;
        return -1;
    }
    readState_ = READ_WAITING;
    int length = -1;
    int zbuf = vx::ioctl(fd_, REACTOR_ZBUF_READ, reinterpret_cast<intptr_t>(&length));
    if (zbuf == 0 || length < 0) return -1;
    buffer.clear();
    buffer.zbuf = zbuf;
    buffer.size = length;
    return length;
}

int FileDescriptor::write(const void* buffer, int length) {
    return vx::write(fd_, buffer, size_t(length));
}

int FileDescriptor::ioctl_(int command, intptr_t argument) {
    return vx::ioctl(fd_, command, argument);
}

int FileDescriptor::checkReady() {
    if (fd_ < 0 || fd_ >= Demultiplexer::kSetBits) return -1;
    reactor::FdBits r, w;
    r.clear();
    w.clear();
    if (readState_ == READ_WAITING) r.set(fd_);
    if (writeState_ == WRITE_WAITING) w.set(fd_);
    int n = reactor::selectSets(fd_ + 1, &r, &w, 0);
    if (n < 0) return -1;
    if (n > 0 && r.has(fd_)) readState_ = READ_READY;
    if (n > 0 && w.has(fd_)) writeState_ = WRITE_READY;
    return 0;
}

FileDescriptor& FileDescriptor::operator<=(FileDescriptor& other) {
    if (&other == this) return *this;
    close();
    other.unregister();
    fd_ = other.fd_;
    flags_ = other.flags_;
    fdState_ = other.fdState_;
    readState_ = other.readState_;
    writeState_ = other.writeState_;
    other.fd_ = -1;
    other.fdState_ = FD_CLOSED;
    other.readState_ = READ_IDLE;
    other.writeState_ = WRITE_IDLE;
    if (dispatcher_ && fdState_ == FD_OPEN) {
        if (readState_ != READ_IDLE) dispatcher_->registerHandler(this, READ_EVENT);
        if (writeState_ != WRITE_IDLE) dispatcher_->registerHandler(this, WRITE_EVENT);
    }
    return *this;
}

void FileDescriptor::dump() {
    kkprintf("FileDescriptor fd %d state %d read %d write %d flags 0x%x\n", fd_, int(fdState_),
             int(readState_), int(writeState_), unsigned(flags_));
}
