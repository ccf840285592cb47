// The host access list: the IPv4 clients that may use the card's services.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "config/lm/lm.h"
#include "netif/netif.h"
#include "stack/sockets/sockets.h"

namespace {

// Stands in for a mask of zero, so that such an entry matches one address exactly.
constexpr uint32_t kAllOnes = 0xffffffffu;
// The index key may equal the number of entries, one more than the last valid position, because
// the check on it is inclusive.
constexpr uint32_t kMaxIndex = ACL_ENTRIES;
constexpr int kLogModule = 0x55;
constexpr int kRefused = int(0x8000000Bu);

// Stays null until a check is installed, and until then every entry with a non-zero address is
// refused. It is atomic because it may be replaced while another task validates.
std::atomic<AclEntryCheck> g_entryCheck{nullptr};

struct AclStorage {
    uint8_t entries[ACL_ENTRIES][ACL_ENTRY_BYTES];
    uint32_t index = 0;
} g_acl;

// Copies the bytes because the pointer may be unaligned. They keep their stored order, so the
// result compares directly with a socket address in network order.
uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// In network order the first byte in memory is the first octet, so the whole 127.x.x.x range
// matches.
bool loopback(uint32_t address) {
    uint8_t b[4];
    std::memcpy(b, &address, 4);
    return b[0] == 127;
}

}  // namespace

extern "C" {

// The index is a single value and the entries are an array, so each needs its own default handler.
// The setter splits the keys in the same way.
int brantleAclGet(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    return key == pellKeyAccessListIndex ? dmGetDefault(context, buffer, key, length, index)
                                         : dmGetDefaultArray(context, buffer, key, length, index);
}

int brantleAclSet(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    return key == pellKeyAccessListIndex ? dmSetDefault(context, buffer, key, length, index)
                                         : dmSetDefaultArray(context, buffer, key, length, index);
}

// Returns 0 for a value that may be stored, otherwise -1 with errno set. An entry holds the
// address in its first four bytes and the mask in the next four.
int brantleAclValidate(uint32_t key, const void* value) {
    const uint8_t* v = static_cast<const uint8_t*>(value);
    bool valid;
    if (key == pellKeyAccessListIndex) {
        valid = word(v) <= kMaxIndex;
    } else {
        // An entry with address 0 clears it.
        const AclEntryCheck check = g_entryCheck.load(std::memory_order_acquire);
        valid = word(v) == 0 || (check && check(word(v), word(v + 4)) == 1);
    }
    if (valid) return 0;
    errno = kRefused;
    return -1;
}

void brantleAclSetEntryCheck(AclEntryCheck check) {
    g_entryCheck.store(check, std::memory_order_release);
}

// Fills the list with address 0 and a full mask, which tcpValidateHost reads as no restriction. A
// key that already exists counts as success, so a repeated call does not fail. If the first key
// fails the second is still tried.
int brantleAclInit(void) {
    uint8_t initial[ACL_ENTRY_BYTES] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    for (auto& e : g_acl.entries) std::memcpy(e, initial, sizeof initial);
    int rc = 0;
    if (dmCreateStruct(pellKeyAccessListEntries, brantleAclGet, brantleAclSet, brantleAclValidate,
                       initial, sizeof initial, g_acl.entries, ACL_ENTRIES) < 0 &&
        errno != S_dm_KEY_EXISTS)
        rc = -1;
    if (dmCreateUint32(pellKeyAccessListIndex, brantleAclGet, brantleAclSet, brantleAclValidate,
                       0, &g_acl.index, 1) < 0 &&
        errno != S_dm_KEY_EXISTS)
        rc = -1;
    return rc;
}

int brantleAclActv(void) { return 0; }

int tcpValidateHost(uint32_t address) {
    if (loopback(address)) return 1;
    for (uint32_t i = 0; i < ACL_ENTRIES; ++i) {
        uint8_t e[ACL_ENTRY_BYTES];
        if (dmGetStruct(pellKeyAccessListEntries, e, sizeof e, i) < 0) {
            // A list that cannot be read lets nobody in.
            lmcLog(LM_ERROR, lmLogCode(kLogModule, 1, __LINE__), __FILE__, __LINE__, kLogModule,
                   0, 0, "access list unreadable, client refused");
            return 0;
        }
        const uint32_t entry = word(e);
        uint32_t mask = word(e + 4);
        // The first empty entry ends the list, so entries behind it have no effect. An empty entry
        // at position 0 means there is no list, and everyone is admitted.
        if (entry == 0) return i == 0 ? 1 : 0;
        if (mask == 0) mask = kAllOnes;
        if ((address & mask) == (entry & mask)) return 1;
    }
    return 0;
}

int validateIpHost(vx::sockaddr_storage peer) {
    if (peer.ss_family == vx::AF_INET) {
        vx::sockaddr_in in{};
        std::memcpy(&in, &peer, sizeof in);
        return tcpValidateHost(in.sin_addr.s_addr);
    }
    vx::sockaddr_in6 in6{};
    std::memcpy(&in6, &peer, sizeof in6);
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // A client that reaches an IPv6 socket over IPv4 appears as ::ffff:a.b.c.d. Its last four
    // bytes are the IPv4 address, so it meets the same list as on an IPv4 socket.
    if (std::memcmp(in6.sin6_addr.s6_addr, kMapped, sizeof kMapped) == 0) {
        uint32_t v4;
        std::memcpy(&v4, in6.sin6_addr.s6_addr + 12, 4);
        return tcpValidateHost(v4);
    }
    return 1;
}

// Gives the peer's IPv4 address in network order, also for a mapped IPv6 peer. The answer 0 covers
// both a failed lookup and a peer without an IPv4 address.
uint32_t tcpClientIpAddress(int socket) {
    vx::sockaddr_storage peer{};
    vx::socklen_t length = sizeof peer;
    if (vx::getpeername(socket, reinterpret_cast<vx::sockaddr*>(&peer), &length) < 0) return 0;
    if (peer.ss_family == vx::AF_INET) {
        vx::sockaddr_in in{};
        std::memcpy(&in, &peer, sizeof in);
        return in.sin_addr.s_addr;
    }
    vx::sockaddr_in6 in6{};
    std::memcpy(&in6, &peer, sizeof in6);
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(in6.sin6_addr.s6_addr, kMapped, sizeof kMapped) != 0) return 0;
    uint32_t v4;
    std::memcpy(&v4, in6.sin6_addr.s6_addr + 12, 4);
    return v4;
}

}  // extern "C"
