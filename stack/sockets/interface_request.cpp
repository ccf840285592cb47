// The interface request of the system manager (socket ioctl 0xC004697A) on the card's LAN
// port: with an empty address word it asks the driver to restart with the locally
// administered address; otherwise the port's interface takes the driver's station address.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stack/mux/mux.h"
#include "stack/netcfg/netcfg.h"
#include "stack/sockets/socket_ioctls.h"
#include "stack/sockets/socket_table.h"

namespace stack {
namespace {

constexpr int kNameBytes = 16;

// The request record: the interface name and one word.
struct IfRequest {
    char name[kNameBytes];
    int32_t value;
};

// "rtlcp0" is device "rtlcp", unit 0.
END_OBJ* deviceOf(const char* interfaceName) {
    char name[kNameBytes] = {};
    std::strncpy(name, interfaceName, kNameBytes - 1);
    size_t n = std::strlen(name);
    while (n > 0 && std::isdigit(static_cast<unsigned char>(name[n - 1]))) --n;
    if (n == 0 || name[n] == '\0') return nullptr;
    const int unit = std::atoi(name + n);
    name[n] = '\0';
    return endFindByName(name, unit);
}

}  // namespace

// A MUX cookie is the address of a word that holds the END object.
bool interfaceRequestIoctl(int command, intptr_t argument, int* result) {
    if (command != int(vx::VX_SIOCIFREQUEST)) return false;
    auto* r = reinterpret_cast<IfRequest*>(argument);
    char interfaceName[kNameBytes + 1] = {};
    if (r) std::memcpy(interfaceName, r->name, kNameBytes);
    END_OBJ* end = r ? deviceOf(interfaceName) : nullptr;
    if (!end) {
        *result = -1;
        return true;
    }
    if (r->value == 0) {
        netcfgFlushArp(interfaceName);
        int32_t laa = 1;
        *result = muxIoctl(&end, EIOCLAARESTART, reinterpret_cast<char*>(&laa));
        return true;
    }
    uint8_t station[ETHER_ADDR_LEN];
    *result = muxIoctl(&end, EIOCGADDR, reinterpret_cast<char*>(station)) == 0 &&
                      netcfgBringUp(interfaceName, station) == 0
                  ? 0
                  : -1;
    // The peers learn the new address from the stack's next ARP requests, which carry it.
    if (*result == 0) netcfgFlushArp(interfaceName);
    return true;
}

}  // namespace stack
