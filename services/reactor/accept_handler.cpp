// AcceptHandler: a listening socket on a dispatcher. It waits for a connection only while
// none is pending, so a connection is accepted once for each readiness.
#include "platform/io/io.h"
#include "services/reactor/reactor.h"
#include "services/reactor/reactor_private.h"
#include "stack/sockets/sockets.h"

AcceptHandler::AcceptHandler(InitiationDispatcher* dispatcher, CallBack* callback, int bpPort)
    : dispatcher_(dispatcher), callback_(callback), bpPort_(bpPort) {}

AcceptHandler::~AcceptHandler() { close(); }

int AcceptHandler::listening(int fd) {
    if (fd < 0) return -1;
    listen_.fd = fd;
    listenState_ = LISTEN_OPEN;
    acceptState_ = ACCEPT_WAITING;
    if (dispatcher_) dispatcher_->registerHandler(this, ACCEPT_EVENT);
    return 0;
}

int AcceptHandler::handleEvent(eEventType type) {
    if (type != ACCEPT_EVENT) {
        reactor::log(LOG_REACTOR_BAD_ACCEPT_EVENT, "accept handler given a non-accept event");
        return -1;
    }
    acceptState_ = ACCEPT_PENDING;
    if (callback_) callback_->callback(this);
    return 0;
}

int32_t AcceptHandler::wait(eEventType type) {
    bool waiting = type == ACCEPT_EVENT && listenState_ == LISTEN_OPEN &&
                   acceptState_ != ACCEPT_PENDING;
    return waiting ? kReactorWaitForever : kReactorNoWait;
}

Handle AcceptHandler::accept() {
    if (listenState_ != LISTEN_OPEN || acceptState_ != ACCEPT_PENDING) {
        reactor::log(LOG_REACTOR_ACCEPT_NOT_READY, "accept without a pending connection");
        return {};
    }
    acceptState_ = ACCEPT_WAITING;
    return {vx::accept(listen_.fd, nullptr, nullptr)};
}

int AcceptHandler::getsockname(void* address, int* length) {
    return vx::getsockname(listen_.fd, static_cast<vx::sockaddr*>(address), length);
}

int AcceptHandler::get_address_family() {
    vx::sockaddr_storage address{};
    int length = sizeof address;
    if (getsockname(&address, &length) < 0) return 0;
    return address.ss_family;
}

int AcceptHandler::close() {
    if (dispatcher_) dispatcher_->removeHandler(this, ACCEPT_EVENT);
    int result = 0;
    if (listen_.fd >= 0) result = vx::close(listen_.fd);
    listen_.fd = -1;
    listenState_ = LISTEN_CLOSED;
    acceptState_ = ACCEPT_IDLE;
    return result;
}
