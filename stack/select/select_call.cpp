// select over firmware devices and native descriptors in one poll.
//
// A device descriptor is an eventfd: its read select node signals that very descriptor, so
// the poll watches device readers and sockets alike. Write selects of devices signal the
// task's waiter, which records the descriptors they named.
#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

#include "platform/io/io.h"
#include "stack/fd/fd.h"
#include "stack/select/select_private.h"
#include "stack/sockets/socket_api.h"

namespace {

constexpr int kEintr = 4;
constexpr int kEbadf = 9;
constexpr int kEinval = 22;
constexpr size_t kBitsPerWord = 8 * sizeof(unsigned long);

struct Armed {
    SEL_WAKEUP_NODE node;
    uint32_t fdGeneration;   // the open the node was given to
};

// Releases every device armed by this call, also when the task is deleted in the wait.
class ArmedDevices {
public:
    ~ArmedDevices() {
        for (Armed& a : armed_) {
            // A descriptor closed meanwhile (its number perhaps open again) is left alone.
            bool last = a.node.type == SELWRITE ? sel::sameOpen(a.node.fd, a.fdGeneration)
                                                : sel::disarmRead(a.node.fd, a.fdGeneration);
            if (last) vx::ioctl(a.node.fd, FIOUNSELECT, reinterpret_cast<intptr_t>(&a.node));
        }
    }
    bool arm(SEL_WAKEUP_NODE node, uint32_t fdGeneration) {
        if (node.type == SELREAD) sel::armRead(node.fd);
        armed_.push_back(Armed{node, fdGeneration});
        if (vx::ioctl(node.fd, FIOSELECT, reinterpret_cast<intptr_t>(&armed_.back().node)) == 0) return true;
        return false;
    }

private:
    std::vector<Armed> armed_;
};

int timeoutMs(const vx::timeval* tv) {
    if (!tv) return -1;
    long long ms = (long long)tv->tv_sec * 1000 + (tv->tv_usec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : int(ms);
}

bool isSet(const vx::fd_set* s, int fd) { return s && vx::fdIsSet(fd, s); }

// Calls f(fd) for each descriptor below width that one of the sets holds.
template <class F>
void forEachFd(int width, const vx::fd_set* r, const vx::fd_set* w, const vx::fd_set* e, F f) {
    for (int base = 0; base < width; base += int(kBitsPerWord)) {
        size_t i = size_t(base) / kBitsPerWord;
        unsigned long bits = (r ? r->fds_bits[i] : 0) | (w ? w->fds_bits[i] : 0) | (e ? e->fds_bits[i] : 0);
        while (bits) {
            int fd = base + __builtin_ctzl(bits);
            bits &= bits - 1;
            if (fd < width) f(fd);
        }
    }
}

}  // namespace

namespace vx {

int select(int width, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, timeval* timeout) {
    if (width < 0 || width > kFdSetSize || (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0))) {
        errno = kEinval;
        return -1;
    }
    if (sel::injectedFailure()) return -1;
    std::vector<fdio::PollItem> items;
    std::vector<int> deviceWriters;
    ArmedDevices armed;
    sel::WaiterView waiter{-1, 0, 0};
    bool failed = false;
    forEachFd(width, readFds, writeFds, exceptFds, [&](int fd) {
        if (failed) return;
        bool r = isSet(readFds, fd), w = isSet(writeFds, fd), x = isSet(exceptFds, fd);
        if (iosFdKind(fd) != FdKind::Device) {
            short ev = short((r ? fdio::kIn : 0) | (w ? fdio::kOut : 0) | (x ? fdio::kPri : 0));
            // A paused print listener hangs up as a closed socket would: it is not waited on.
            items.push_back({stackListenerPaused(fd) ? -1 : fd, ev, 0});
            return;
        }
        SEL_WAKEUP_NODE node;
        if (!sel::readNode(fd, &node, r)) { failed = true; errno = kEbadf; return; }
        uint32_t generation = node.generation;
        if (r) {
            if (!armed.arm(node, node.generation)) { failed = true; return; }
            items.push_back({fd, fdio::kIn, 0});
        }
        if (w) {
            if (waiter.efd < 0 && !sel::waiterBegin(&waiter)) { failed = true; return; }
            node = SEL_WAKEUP_NODE{nullptr, nullptr, waiter.target, waiter.generation, fd, SELWRITE};
            if (!armed.arm(node, generation)) { failed = true; return; }
            deviceWriters.push_back(fd);
        }
    });
    if (failed) return -1;
    if (waiter.efd >= 0) items.push_back({waiter.efd, fdio::kIn, 0});

    // A signal to the task (a suspension, say) does not end the wait.
    int waitMs = timeoutMs(timeout);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    int n;
    while ((n = fdio::poll(items.data(), items.size(), waitMs)) < 0 && errno == kEintr) {
        if (waitMs < 0) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        waitMs = left.count() > 0 ? int(left.count()) : 0;
    }
    if (n < 0) return -1;

    fd_set r{}, w{}, x{};
    int ready = 0;
    auto mark = [&](fd_set* out, const fd_set* asked, int fd) {
        if (!isSet(asked, fd) || fdIsSet(fd, out)) return;
        fdSet(fd, out);
        ++ready;
    };
    for (const fdio::PollItem& it : items) {
        if (it.fd == waiter.efd) continue;
        if (it.revents & fdio::kNval) {
            errno = kEbadf;
            return -1;
        }
        bool hangup = it.revents & (fdio::kErr | fdio::kHup);
        if (it.revents & fdio::kIn || hangup) mark(&r, readFds, it.fd);
        if (it.revents & fdio::kOut || hangup) mark(&w, writeFds, it.fd);
        if (it.revents & fdio::kPri) mark(&x, exceptFds, it.fd);
    }
    for (int fd : deviceWriters)
        if (sel::waiterWritable(waiter, fd)) mark(&w, writeFds, fd);
    if (readFds) *readFds = r;
    if (writeFds) *writeFds = w;
    if (exceptFds) *exceptFds = x;
    return ready;
}

}  // namespace vx
