// The TCP download's service in the firewall policy: "TFTP Download" on the local TCP port the
// download listens on, so that a policy can admit or refuse it like any other service.
#include "maintenance/maintenance.h"
#include "netif/netif.h"

namespace {

constexpr int kClient = 1;
constexpr int kTcpDownloadPort = 1133;   // the port dld_network.cpp binds
constexpr int kProtoTcp = 6;
constexpr int kServiceClass = 4;
constexpr int kServiceFlags = 0x25;

}  // namespace

extern "C" int tRegisterIPsecTcpdldService(void) {
    pmService_t record;
    pmSetSimpleService(&record, "TFTP Download", kClient, kTcpDownloadPort, kTcpDownloadPort,
                       kProtoTcp, kServiceClass, kServiceFlags);
    return pmRegisterService(&record) < 0 ? -1 : 0;
}
