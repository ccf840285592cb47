// The network stack's MIB-II source: interface, IP, ICMP, TCP and UDP figures and tables of
// the stack the card runs on, as snapshots. Addresses are in network order.
// Included by every floor above the host seam.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace m2 {

struct IfEntry {
    int index = 0;
    std::string name;
    int type = 6;  // ethernetCsmacd; 24 for the loopback
    int mtu = 0;
    uint32_t speed = 0;
    std::vector<uint8_t> physAddress;
    int adminStatus = 2, operStatus = 2;
    uint32_t lastChange = 0;
    uint32_t inOctets = 0, inUcastPkts = 0, inNUcastPkts = 0, inDiscards = 0, inErrors = 0,
             inUnknownProtos = 0, outOctets = 0, outUcastPkts = 0, outNUcastPkts = 0,
             outDiscards = 0, outErrors = 0, outQLen = 0;
};

struct IpAddrEntry {
    uint32_t address = 0;
    int ifIndex = 0;
    uint32_t netmask = 0;
    int bcastAddr = 1;
    int reasmMaxSize = 65535;
};

struct RouteEntry {
    uint32_t dest = 0;
    int ifIndex = 0;
    int metric1 = 0;
    uint32_t nextHop = 0;
    int type = 3;   // direct 3, indirect 4
    int proto = 2;  // local
    uint32_t mask = 0;
};

struct NetToMediaEntry {
    int ifIndex = 0;
    uint32_t address = 0;
    std::vector<uint8_t> physAddress;
    int type = 3;  // dynamic
};

struct TcpConnEntry {
    int state = 0;  // MIB-II tcpConnState
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
    uint32_t remAddress = 0;
    uint16_t remPort = 0;
};

struct UdpEntry {
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
};

// Named counters of one /proc/net/snmp group ("Ip", "Icmp", "Tcp", "Udp").
struct Counters {
    std::vector<std::pair<std::string, int64_t>> values;
    int64_t get(const char* name) const;
};

std::vector<IfEntry> interfaces();
std::vector<IpAddrEntry> ipAddresses();
std::vector<RouteEntry> routes();
std::vector<NetToMediaEntry> netToMedia();
std::vector<TcpConnEntry> tcpConnections();
std::vector<UdpEntry> udpListeners();
Counters protocolCounters(const char* group);

// Writes of the few writable objects; 0, or -1.
int setInterfaceAdminStatus(int ifIndex, int status);
int setIpForwarding(int forwarding);  // 1 forwarding, 2 not
int setIpDefaultTtl(int ttl);
int ipDefaultTtl();
// Routes and address translations: add (or replace) and delete one entry.
int addRoute(const RouteEntry& route);
int deleteRoute(const RouteEntry& route);
int addNetToMedia(const NetToMediaEntry& entry);
int deleteNetToMedia(const NetToMediaEntry& entry);

}  // namespace m2
