// The wire of the running card: AF_PACKET on the namespace's wire interface.
#include "host/nic/wire.h"

namespace host::nic {

std::unique_ptr<Wire> openPacketWire(const std::string& ifname, std::string* error) {
    if (error) *error = "no packet wire for " + ifname + " yet";
    return nullptr;
}

}  // namespace host::nic
