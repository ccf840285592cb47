// Before the C library's headers, which make s6_addr a macro.
#include "stack/sockets/socket_api.h"

#include "stack/sockets/socket_table.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

#include "stack/sockets/socket_blocking.h"
#include "stack/sockets/socket_numbers.h"

namespace stack {

namespace {

struct FamilyEntry {
    int family;
    const SocketFamilyOps* ops;
};
constexpr int kMaxFamilies = 8;

// Serialises registrations. Lookups take no lock: they read the count and then the entries below
// it.
std::mutex g_family_mutex;
std::array<FamilyEntry, kMaxFamilies> g_families{};
std::atomic<int> g_family_count{0};

// Written by the task that owns the descriptor, read by any (the stack hooks).
std::array<std::atomic<const SocketFamilyOps*>, kMaxSocketDescriptors> g_owner{};
std::array<std::atomic<bool>, kMaxSocketDescriptors> g_print{};

bool inTable(int fd) { return fd >= 0 && fd < kMaxSocketDescriptors; }

}  // namespace

// The acquire load pairs with the release store in stackRegisterSocketFamily, so the entries below
// the count it sees are complete. Entries are not changed after that.
const SocketFamilyOps* familyOpsOfFamily(int family) {
    int n = g_family_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (g_families[size_t(i)].family == family) return g_families[size_t(i)].ops;
    return nullptr;
}

const SocketFamilyOps* familyOpsOfDescriptor(int fd) {
    return inTable(fd) ? g_owner[size_t(fd)].load(std::memory_order_acquire) : nullptr;
}

// Null ops stand for a Linux socket. The old print mark is cleared before the new owner is
// published, so it does not carry over to the new socket.
void adoptDescriptor(int fd, const SocketFamilyOps* ops) {
    if (!inTable(fd)) return;
    g_print[size_t(fd)].store(false, std::memory_order_relaxed);
    g_owner[size_t(fd)].store(ops, std::memory_order_release);
}

// The exchange hands the owner to one caller: if two tasks close the same number, the second gets
// null.
const SocketFamilyOps* releaseDescriptor(int fd) {
    if (!inTable(fd)) return nullptr;
    g_print[size_t(fd)].store(false, std::memory_order_relaxed);
    return g_owner[size_t(fd)].exchange(nullptr, std::memory_order_acq_rel);
}

void markPrintSocket(int fd, bool print) {
    if (inTable(fd)) g_print[size_t(fd)].store(print, std::memory_order_release);
}

bool printMark(int fd) {
    return inTable(fd) && g_print[size_t(fd)].load(std::memory_order_acquire);
}

void forEachPrintSocket(void (*fn)(int fd)) {
    for (int fd = 0; fd < kMaxSocketDescriptors; ++fd)
        if (g_print[size_t(fd)].load(std::memory_order_acquire)) fn(fd);
}

}  // namespace stack

// Families that Linux handles, 0, 2 and 28, are refused, and so is a second registration of the
// same number. The table keeps the pointer, not a copy, so ops must stay valid from then on.
extern "C" int stackRegisterSocketFamily(int family, const SocketFamilyOps* ops) {
    using namespace stack;
    if (!ops || !ops->create || familyToLinux(family) >= 0) return failWith(kVxEinval);
    std::lock_guard<std::mutex> lock(g_family_mutex);
    int n = g_family_count.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (g_families[size_t(i)].family == family) return failWith(kVxEexist);
    if (n == kMaxFamilies) return failWith(kVxEnospc);
    g_families[size_t(n)] = {family, ops};
    g_family_count.store(n + 1, std::memory_order_release);
    return 0;
}

extern "C" bool stackIsPrintSocket(int fd) {
    if (!stack::printMark(fd)) return false;
    stack::ErrnoKeeper keep;
    // The mark outlives a close that bypassed socketClose; the kernel knows whether the
    // descriptor still listens.
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0) return false;
    return listening != 0;
}

namespace vx {

bool isSocket(int fd) {
    if (stack::familyOpsOfDescriptor(fd)) return true;
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int socketClose(int fd) {
    using namespace stack;
    // The table entry goes before the descriptor does. Once closed, the number can be given to a
    // new socket at once, and a later release would erase that socket's owner.
    if (const SocketFamilyOps* ops = releaseDescriptor(fd))
        return ops->close ? ops->close(fd) : 0;
    printClosing(fd);
    // A lingering close can wait; close(2) releases the descriptor even when it says EINTR.
    int r = stack::blocking([fd] { return ::close(fd); });
    // The descriptor is gone after EINTR, so it counts as success; an error would invite a second
    // close of a number another socket may hold by then.
    if (r != 0 && errno != EINTR) return fail();
    return 0;
}

}  // namespace vx
