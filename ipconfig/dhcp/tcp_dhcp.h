// The DHCPv4 configurator inside the TCP/IP configuration manager: its start, stop, lease
// store, vendor options and stateless DHCPv4. Included by ipconfig only.
#pragma once

#include <cstdint>

#include <string>
#include <vector>

#include "config/tm/tm_types.h"
#include "dhcp/v4/dhcp_msg.h"

// The vendor block of a reply: what the product's keywords inside option 43 carried.
struct DhcpVendorBlock {
    char configFile[65] = {};
    uint32_t idleTimeout = 0xffff, bufferPacking = 0xffff, writeMode = 0xffff, gwDisable = 0xffff;
    uint8_t interlock[3] = {0xff, 0xff, 0xff};
    uint32_t tftpServer = 0;
    uint32_t bootpRarp = 0xffff;   // 0 DHCP only, 1 default
    uint32_t serverId = 0;
    uint32_t option152 = 1;
    std::vector<uint8_t> searchList;
    bool fqdn = false;
    uint8_t fqdnFlags = 0;
    std::string fqdnHost, fqdnDomain;
};

int tcpDhcpStart(int interfaceIndex);
int tcpDhcpStop(int interfaceIndex);
int tcpDhcpInProgress(void);
int tcpDhcpStopRequested(void);
int tcpDhcpUpdate(int interfaceIndex);
void tcpDhcpDisableLeaseRelease(void);
int tcpDhcpTrySameIp(const dhcp4::Param* offer);
int tcpDhcpCacheRtn(int op, uint32_t* origin, int* length, const void* record);
int tcpDhcpLeaseLength(void);
// Stores a lease (or a stateless reply) through a DHCP session: 0, or -1.
int tcpDhcpSaveParams(const dhcp4::Param* lease, bool stateless);
// Parses the vendor keywords of an options area (after the cookie) into block.
int tcpDhcpParseVendor(const uint8_t* options, int length, DhcpVendorBlock& block);
// The last reply's vendor block (filled by tcpAutoConfigParseZJOptions).
DhcpVendorBlock& tcpDhcpVendorBlock(void);
int tcpAutoConfigSaveZJOptions(tmSession_t session, const DhcpVendorBlock& block,
                               const dhcp4::Param& lease);
// Names a server sent (cut to the length of their key by the caller): true when
// the whole text is one valid name, with no NUL or other byte the validators refuse.
bool tcpDhcpHostNameValid(const std::string& name);
bool tcpDhcpDomainNameValid(const std::string& name);
// 1 when the host name is set by an automatic configurator or locked by a read-only manual one.
int tcpDhcpHostNameHeld(void);
int validateUserClassData(const char* text);
// Stateless DHCPv4: the "statelessv4" task.
int tcpDhcpStatelessCfgStart(void);
void tcpDhcpStatelessStop(void);
void tcpDhcpStatelessAllow(void);   // after DHCP stopped
