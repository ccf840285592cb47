// Card identity, protocol-stack states and the configuration task.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int createBrObjects(uint32_t startType);
int createBrPersistObjects(void);
int configStart(void);
int createBrNetCfgObjects(void);
int createBrMemObjects(void);
// Acknowledge and peripheral keys; "zjconf" creates them when it starts.
int createCfObjects(void);

// ---- keys ----
enum : uint32_t {
    cKeyBrNwState = 0x08090001,
    cKeyBrDlcState = 0x08090002,
    cKeyBrTCPState = 0x08090003,
    cKeyBrAtState = 0x08090004,
    cKeyBrNwAck = 0x08090005,
    cKeyBrDlcAck = 0x08090006,
    cKeyBrTcpAck = 0x08090007,
    cKeyBrAtAck = 0x08090008,
    cKeyBrNwStackState = 0x08090009,
    cKeyBrDlcStackState = 0x0809000a,
    cKeyBrTcpStackState = 0x0809000b,
    cKeyBrAtStackState = 0x0809000c,
    cKeyBrProtoStateExt = 0x8809000d,
    cKeyBrCurPartition = 0x0809000e,
    cKeyBrPartitionType = 0x0809000f,
    cKeyBrProtocolsSupported = 0x08090010,
    cKeyBrCardId = 0x08090011,
    cKeyBrStartType = 0x08090012,
    cKeyBrHwType = 0x08090013,
    cKeyBrFwVersion = 0x18090014,
    cKeyBrCardName = 0x18090015,
    cKeyBrPartNumber = 0x18090016,
    cKeyBrMfgId = 0x18090017,
    cKeyBrConnection = 0x08090018,
    cKeyBrCardType = 0x18090019,
    cKeyBrBiosRev = 0x1809001a,
    cKeyBrMfgDate = 0x1809001b,
    cKeyBrTcpMsl = 0x8809001c,
    cKeyBrHwSysMem = 0x08090029,
    cKeyBrCurSysMem = 0x0809002f,
    cKeyBrFreeSysMem = 0x08090030,
    cKeyBrInitComplete = 0x08090031,   // the start-up sequence ran to its end
    cKeyBrCardServ1 = 0x08090032,
    cKeyBrCardServ2 = 0x08090033,
    cKeyBrCardServ3 = 0x08090034,
    cKeyBrIPv6State = 0x08090035,
    cKeyBrIPv6Ack = 0x08090036,
    cKeyBrIPv6StackState = 0x08090037,
    cKeyBrProductName = 0x18090038,
    cKeyBrClientId = 0x910c000c,
    cKeyBrFactoryMac = 0x900c000d,
    cKeyMfpFeatures = 0x08400000,
    cKeyMfpControl = 0x48400006,
};

// ---- the protocol-enable word ----
enum : uint32_t {
    BR_PROTO_MARKER = 0xaa000000u,
    BR_PROTO_NETWARE = 0x02,
    BR_PROTO_DLC = 0x04,
    BR_PROTO_TCPIP = 0x08,
    BR_PROTO_APPLETALK = 0x10,
    BR_PROTO_IPV6 = 0x20,
    BR_PROTO_BITS = 0x3e,
    BR_PROTO_DEFAULT = 0xaa00003eu,
};
// The value stored when `requested` is written over `current`: only the stack bits and the
// marker; IPv6 asked for while TCP/IP is off brings TCP/IP on; TCP/IP off takes IPv6 along.
uint32_t brProtoStateCombine(uint32_t current, uint32_t requested);

// The part number and product name of a card identifier ("Q_BAD_" for one the table lacks).
const char* brPartNumber(uint32_t cardId);
const char* brProductName(uint32_t cardId);

// The body of "zjconf".
int zjConf(void);

// The network stack's enable switch for TCP/IP (ipv6 0) or IPv6 (ipv6 1); the stack registers
// it when it comes up. Until then a stack-state value is kept without reaching the stack.
typedef int (*BrStackSwitchFn)(int ipv6, uint32_t value);
void brSetStackSwitch(BrStackSwitchFn fn);

}  // extern "C"
