// The data-manager keys of the LAN port (netif/, component 0x0c).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

// Start-up keys, per-port identity and MIB-II counters, and the locally administered address.
#define LAN_PORT_KEYS(KEY) \
    KEY(cKeyLanPortCount, 0x080c0000u) \
    KEY(cKeyLanNetworkType, 0x080c0001u)     /* 3: Ethernet */ \
    KEY(cKeyLanDeviceName, 0x180c0002u) \
    KEY(cKeyLanDeviceUnit, 0x080c0003u) \
    KEY(cKeyLanMacState, 0x080c0004u)        /* interface state 0..9 */ \
    KEY(cKeyLanMacConfigStatus, 0x080c0005u) \
    KEY(cKeyLanWarningCode, 0x080c0006u) \
    KEY(cKeyLanFactoryMac, 0x100c0007u) \
    KEY(cKeyLanEndObject, 0x080c000au) \
    KEY(cKeyLanInOctets, 0x080c0200u) \
    KEY(cKeyLanInPkts, 0x080c0201u) \
    KEY(cKeyLanInUcastPkts, 0x080c0202u) \
    KEY(cKeyLanInNUcastPkts, 0x080c0203u) \
    KEY(cKeyLanInErrors, 0x080c0204u) \
    KEY(cKeyLanInDiscards, 0x080c0207u) \
    KEY(cKeyLanInLengthErrors, 0x080c0208u) \
    KEY(cKeyLanInOverruns, 0x080c0209u) \
    KEY(cKeyLanInUnknownProtos, 0x080c020du) \
    KEY(cKeyLanOutOctets, 0x080c0300u) \
    KEY(cKeyLanOutPkts, 0x080c0301u) \
    KEY(cKeyLanOutUcastPkts, 0x080c0302u) \
    KEY(cKeyLanOutNUcastPkts, 0x080c0303u) \
    KEY(cKeyLanOutErrors, 0x080c0304u) \
    KEY(cKeyLanOutUnderruns, 0x080c030cu) \
    KEY(cKeyLanOutNoResources, 0x080c030eu) \
    KEY(cKeyLanMulticastList, 0x100c0704u) \
    KEY(cKeyLanMulticastCount, 0x080c0702u) \
    KEY(cKeyMacAddress, 0x900c0000u)         /* the locally administered address */

// The Ethernet keys over the driver's record: restarts, MAU and PHY, the Ethernet counters and
// the link setting chosen by the user.
#define LAN_DRIVER_KEYS(KEY) \
    KEY(cKeyLanChanged, 0x080c0009u)         /* LAA change applied; the restart counter */ \
    KEY(cKeyLanPhyPart, 0x080c0008u)         /* 2 part 0x1E, 1 part 0x21, else 0 */ \
    KEY(cKeyLanMauType, 0x080c0100u) \
    KEY(cKeyLanJackType, 0x080c0101u) \
    KEY(cKeyLanLinkModeCurrent, 0x080c0102u) /* port configuration 1, 10-13 */ \
    KEY(cKeyLanFcsErrors, 0x080c0205u) \
    KEY(cKeyLanAlignmentErrors, 0x080c0206u) \
    KEY(cKeyLanFrameTooLongs, 0x080c020au) \
    KEY(cKeyLanSqeTestErrors, 0x080c020bu) \
    KEY(cKeyLanDribbleBits, 0x080c020cu) \
    KEY(cKeyLanExcessCollisions, 0x080c0305u) \
    KEY(cKeyLanCollisions, 0x080c0306u) \
    KEY(cKeyLanSingleCollisions, 0x080c0307u) \
    KEY(cKeyLanMultipleCollisions, 0x080c0308u) \
    KEY(cKeyLanCollisionsAgain, 0x080c0309u) \
    KEY(cKeyLanLateCollisions, 0x080c030au) \
    KEY(cKeyLanDeferrals, 0x080c030bu) \
    KEY(cKeyLanCarrierSense, 0x080c030du) \
    KEY(cKeyLanAutoNegStatus, 0x080c0500u) \
    KEY(cKeyLanLoopback, 0x480c0501u) \
    KEY(cKeyLanAutoNeg, 0x880c0a01u)         /* 1 on */ \
    KEY(cKeyLanSpeed, 0x880c0a02u)           /* 1 100 Mb/s */ \
    KEY(cKeyLanDuplex, 0x880c0a03u)          /* 1 full */ \
    KEY(cKeyLanLinkModeConfigured, 0x880c0a05u) /* 1 auto, 2-5 10/100 half/full */

enum : uint32_t { LAN_PORT_KEYS(KEY_DECLARE) LAN_DRIVER_KEYS(KEY_DECLARE) };
