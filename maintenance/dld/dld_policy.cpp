// The TCP download's service in the firewall policy: "TFTP Download" on the local TCP port the
// download listens on, so that a policy can admit or refuse it like any other service.
#include "maintenance/maintenance.h"
#include "netif/netif.h"

namespace {

constexpr int kClient = 1;
constexpr int kLocalPort = 1;   // the port given is the card's, not the peer's
constexpr int kTcpDownloadPort = 1133;   // the port dld_network.cpp binds
constexpr int kProtoTcp = 6;
constexpr int kServiceClass = 4;
constexpr int kServiceFlags = 0x25;

}  // namespace

extern "C" int tRegisterIPsecTcpdldService(void) {
    pmService_t record;
    // The card is the client, but the port is its own (a client's simple service names the
    // server's port): the rules must match the download's local port 1133.
    pmSetWellKnownService(&record, "TFTP Download", kClient, kLocalPort, kTcpDownloadPort, kTcpDownloadPort,
                          kProtoTcp, kServiceClass, kServiceFlags);
    return pmRegisterService(&record) < 0 ? -1 : 0;
}
