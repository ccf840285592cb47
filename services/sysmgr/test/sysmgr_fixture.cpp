#include "services/sysmgr/test/sysmgr_fixture.h"

#include <chrono>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "platform/io/io.h"
#include "services/sysmgr/sysmgr.h"
#include "stack/select/select.h"
#include "tests/support/test_host.h"
#include "tests/support/eventually.h"

namespace sysmgrtest {

void boot() {
    static bool booted = [] {
        testsupport::TestHost::get();
        vxwInit();
        return nmInit() == 0 && dmInit(0, DM_IMAGE_MAIN) == 0 && shutdownInit() == 0;
    }();
    ASSERT_TRUE(booted);
}

bool eventually(const std::function<bool()>& done, int limitMs) {
    return zjtest::eventually(done, std::chrono::milliseconds(limitMs), std::chrono::milliseconds(10));
}

Subscriber::Subscriber(std::vector<uint32_t> keys, Handler handler)
    : keys_(std::move(keys)), handler_(std::move(handler)), thread_([this] { run(); }) {
    eventually([this] { return ready_.load(); }, 5000);
}

Subscriber::~Subscriber() { stop(); }

void Subscriber::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void Subscriber::run() {
    int fd = vx::open("/dev/nm", 0, 0);
    for (uint32_t key : keys_) nmAddFilter(fd, key);
    ready_ = true;
    while (running_ && fd >= 0) {
        vx::fd_set r;
        vx::fdZero(&r);
        vx::fdSet(fd, &r);
        vx::timeval tv{0, 50000};
        if (vx::select(fd + 1, &r, nullptr, nullptr, &tv) != 1) continue;
        tNotification n;
        if (vx::read(fd, &n, sizeof n) == int(sizeof n)) handler_(n.key, n.value);
    }
    if (fd >= 0) vx::close(fd);
}

}  // namespace sysmgrtest
