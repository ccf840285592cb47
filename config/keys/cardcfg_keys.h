// The data-manager keys of the card's identity and protocol-stack states (config/cardcfg/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define CARDCFG_KEYS(KEY) \
    KEY(cKeyBrNOVState, 0x08090001u) \
    KEY(cKeyBrDLCState, 0x08090002u) \
    KEY(cKeyBrTCPState, 0x08090003u) \
    KEY(cKeyBrATKState, 0x08090004u) \
    KEY(cKeyBrNOVStateAck, 0x08090005u) \
    KEY(cKeyBrDLCStateAck, 0x08090006u) \
    KEY(cKeyBrTCPStateAck, 0x08090007u) \
    KEY(cKeyBrATKStateAck, 0x08090008u) \
    KEY(cKeyBrNwStackState, 0x08090009u) \
    KEY(cKeyBrDlcStackState, 0x0809000au) \
    KEY(cKeyBrTcpStackState, 0x0809000bu) \
    KEY(cKeyBrAtStackState, 0x0809000cu) \
    KEY(cKeyBrProtoStateExt, 0x8809000du) \
    KEY(cKeyBrCurPartition, 0x0809000eu) \
    KEY(cKeyBrPartitionType, 0x0809000fu) \
    KEY(cKeyBrProtocolsSupported, 0x08090010u) \
    KEY(cKeyBrCardId, 0x08090011u) \
    KEY(cKeyBrStartType, 0x08090012u) \
    KEY(cKeyBrHwType, 0x08090013u) \
    KEY(cKeyBrFwRev, 0x18090014u) \
    KEY(cKeyBrCardName, 0x18090015u) \
    KEY(cKeyBrPartNum, 0x18090016u) \
    KEY(cKeyBrMfgId, 0x18090017u) \
    KEY(cKeyBrConnection, 0x08090018u) \
    KEY(cKeyBrCardType, 0x18090019u) \
    KEY(cKeyBrBiosRev, 0x1809001au) \
    KEY(cKeyBrMfgDate, 0x1809001bu) \
    KEY(cKeyBrTcpMsl, 0x8809001cu) \
    KEY(cKeyBrHwSysMem, 0x08090029u) \
    KEY(cKeyBrCurSysMem, 0x0809002fu) \
    KEY(cKeyBrFreeSysMem, 0x08090030u) \
    KEY(cKeyBrInitComplete, 0x08090031u)    /* the start-up sequence ran to its end */ \
    KEY(cKeyBrCardServ1, 0x08090032u) \
    KEY(cKeyBrCardServ2, 0x08090033u) \
    KEY(cKeyBrCardServ3, 0x08090034u) \
    KEY(cKeyBrIPv6State, 0x08090035u) \
    KEY(cKeyBrIPv6StateAck, 0x08090036u) \
    KEY(cKeyBrIPv6StackState, 0x08090037u) \
    KEY(cKeyBrProductName, 0x18090038u) \
    KEY(cKeyBrClientId, 0x910c000cu) \
    KEY(cKeyBrFactoryMac, 0x900c000du) \
    KEY(cKeyMfpFeatures, 0x08400000u) \
    KEY(cKeyMfpControl, 0x48400006u)

enum : uint32_t { CARDCFG_KEYS(KEY_DECLARE) };
