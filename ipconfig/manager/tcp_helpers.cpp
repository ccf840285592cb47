// Small helpers of the configuration interfaces: up time, DHCP status codes, printer ports,
// status warnings with an address, sessions of the manual configurator and the protocol
// switches' bits in the protocol selection mask.
#include <cstdio>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/snmp_keys.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/params/tcp_params.h"

namespace {

constexpr uint32_t kDhcpFirstError = 0x55, kDhcpLastError = 0x58;
constexpr uint32_t kReadOnlyConfigurator = TM_MODE_READ_ONLY;

// The protocol selection mask's bit of a protocol switch, 0 for another key.
uint32_t switchBit(uint32_t key) {
    switch (key) {
    case cKeyBrNOVState: return 0x2;
    case cKeyBrDLCState: return 0x4;
    case cKeyBrTCPState: return 0x8;
    case cKeyBrATKState: return 0x10;
    default: return 0;
    }
}

}  // namespace

extern "C" {

const char* zkUtilTcpGetUpTime(void) {
    static char text[24];
    const uint32_t hundredths = dmGetUint32D(cKeySnmpSysUpTime, 0, 0);
    const uint32_t seconds = hundredths / 100;
    std::snprintf(text, sizeof text, "%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return text;
}

int tcpIsDhcpErrorCode(uint32_t code) { return code >= kDhcpFirstError && code <= kDhcpLastError ? 1 : 0; }

int tcpCheckPort(int port) { return port >= 1 && port <= tcpGetPorts() ? 1 : 0; }

void tcpSetStatusWarnX(uint32_t key, uint32_t code, uint32_t address) {
    statusWarnX(key, code, 0, tcpmgr::dottedText(address).c_str());
}

tmSession_t tcpReadOnlyTransStart(uint32_t* status) { return tmOpenSession(kReadOnlyConfigurator, status); }

tmSession_t tcpTransStart(uint32_t* status) { return tmOpenSession(TM_CFG_USER | TM_MODE_READ_WRITE, status); }

uint32_t zkUtilChangeBrStackState(tmSession_t session, uint32_t key, uint32_t value) {
    const uint32_t bit = switchBit(key);
    if (!bit) return 0;
    uint32_t mask = 0;
    uint32_t r = tmGetValue(session, cKeyBrProtoStateExt, &mask, 4, 0, 0);
    if (!tmReadOk(r)) return r;
    mask = value ? mask | bit : mask & ~bit;
    return tmSetValue(session, cKeyBrProtoStateExt, &mask, 4, 0, 0);
}

int zkUtilGetBrStackState(tmSession_t session, uint32_t key, uint32_t* value) {
    const uint32_t bit = switchBit(key);
    uint32_t mask = 0;
    if (!bit || !value || !tmReadOk(tmGetValue(session, cKeyBrProtoStateExt, &mask, 4, 0, 0))) return -1;
    *value = (mask & bit) ? 1 : 0;
    return 0;
}

}  // extern "C"
