// The TCP settings the card's configuration hands the stack through socket ioctls: the
// segment-size policy and the single-print-connection switch. They are kept here for the
// socket layer's hooks to read.
#include <atomic>

#include "stack/mux/mux_hooks.h"
#include "stack/netcfg/netcfg.h"
#include "stack/netcfg/netcfg_routes.h"
#include "stack/sockets/socket_api.h"
#include "stack/sockets/socket_table.h"

namespace {

constexpr int kMssPolicy = int(0xc0047379u);             // SIOCSTCPMSSPOLICY
constexpr int kSinglePrintConnection = int(0xc004737bu);  // SIOCSSINGLEPRINTCONN
constexpr uint32_t kMssPolicies = 3, kPrintSwitchValues = 2;

}  // namespace

namespace stack {

bool tcpSettingsIoctl(int command, intptr_t argument, int* result) {
    if (command != kMssPolicy && command != kSinglePrintConnection) return false;
    const uint32_t* value = reinterpret_cast<const uint32_t*>(argument);
    if (!value) {
        *result = -1;
        return true;
    }
    // A value out of range leaves the setting as it was; the call still succeeds.
    if (command == kMssPolicy && *value < kMssPolicies) {
        zjTcpMssOpt.store(*value);
        // The policy acts through the LAN port's routes: each destination's advertised MSS.
        char lan[16] = {};
        netcfgLanInterface(lan, sizeof lan);
        if (lan[0]) netcfgApplyMssPolicy(lan, *value);
    }
    if (command == kSinglePrintConnection && *value < kPrintSwitchValues) guMultTcpConn.store(*value);
    *result = 0;
    return true;
}

}  // namespace stack

extern "C" {

uint32_t stackTcpMssPolicy(void) { return zjTcpMssOpt.load(); }
uint32_t stackSinglePrintConnection(void) { return guMultTcpConn.load(); }

}  // extern "C"
