// The run-time status keys of component 0x4d: the print services' connection counters and last
// client addresses, the last abort reason, DHCP and DHCPv6 markers. Plain in-memory values
// behind the data manager's default handlers. The IPv4 and IPv6 warning records of the
// component are the status-warning library's (config/attr), made before anything can warn.
#include <cstdint>
#include <cstring>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "ipconfig/ipconfig.h"
#include "platform/ezj/ezj.h"
#include "config/keys/tcp_stat_keys.h"

namespace {

constexpr uint32_t kWords[] = {
    0x084d0023, 0x084d0001, 0x084d0002, 0x084d0004, 0x084d0008, 0x084d000a, 0x084d0009,
    0x084d0015, 0x084d001c, 0x084d001d, 0x084d001e, 0x084d001f, 0x084d0016, 0x084d0018,
    0x084d0019, 0x084d001b, 0x084d0020, 0x084d0021, 0x484d0025, 0x084d0007, 0x084d000d,
    0x084d000f, 0x084d0026, 0x084d0027, 0x884d0027, 0x084d0028, 0x884d0028,
    0x084d002a, 0x084d002b, 0x084d002c,
};
// The DHCPv6 marker 0x084d0029 (cKeyTcpDhcpv6InUse) is the IPv6 manager's key, made with its
// table (tcp_ipv6_keys.cpp) before this one runs.
constexpr uint32_t kAddresses[] = {
    0x204d0017, 0x204d0003, 0x204d0006, 0x204d000c, 0x204d000e,
    0x204d0010, 0x204d0011, 0x204d0012, 0x204d0013, 0xa04d0014,
};
constexpr uint32_t kAbortReasonBytes = 33;

constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
constexpr size_t kAddressCount = sizeof kAddresses / sizeof kAddresses[0];

// The module array the keys keep their values in.
struct StatusValues {
    uint32_t words[kWordCount] = {};
    uint32_t addresses[kAddressCount] = {};
    char abortReason[kAbortReasonBytes] = "none";
};
StatusValues g_values;

}  // namespace

extern "C" int tcpStat_init(void) {
    int bad = 0;
    for (size_t i = 0; i < kWordCount; ++i)
        bad |= dmCreateUint32(kWords[i], dmGetDefault, dmSetDefault, dmValDefault, 0,
                              &g_values.words[i], 1) < 0;
    for (size_t i = 0; i < kAddressCount; ++i)
        bad |= dmCreateIpAddr(kAddresses[i], dmGetDefault, dmSetDefault, dmValDefault, 0,
                              &g_values.addresses[i], 1) < 0;
    bad |= dmCreateString(kStatResetReason, dmGetDefault, dmSetDefault, dmValDefault, "none",
                          kAbortReasonBytes, g_values.abortReason, 1) < 0;
    if (bad) kkprintf("tcpStat_init: a status key could not be created\n");
    return bad ? -1 : 0;
}
