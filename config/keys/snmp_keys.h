// The data-manager keys of the SNMP agent (snmp/, component 0x0a).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define SNMP_KEYS(KEY) \
    KEY(cKeySnmpGetCommunitySource, 0x880a0014u) \
    KEY(cKeySnmpSetCommunitySource, 0x880a0013u) \
    KEY(cKeySnmpSetCommunity, 0x980a0000u) \
    KEY(cKeySnmpInternalSetCommunity, 0x180a0033u) \
    KEY(cKeySnmpGetCommunity, 0x980a0001u) \
    KEY(cKeyAdminPasswdAsSnmpSetCommStr, 0x880a0041u) \
    KEY(cKeySnmpSysContact, 0x980a0002u) \
    KEY(cKeySnmpSysLocation, 0x980a0003u) \
    KEY(cKeySnmpSysUpTime, 0x080a0015u) \
    KEY(cKeySnmpgdPassword, 0xa80a0004u) \
    KEY(cKeySnmpIppURL, 0x180a0009u) \
    KEY(cKeySnmpZkHttpMgDefaultURL, 0x180a0012u) \
    KEY(cKeyTrapDestNum, 0x880a000au) \
    KEY(cKeyTrapSource, 0x080a000bu) \
    KEY(cKeyAuthTrap, 0x880a000cu) \
    KEY(cKeyAuthTrapEvent, 0x080a0017u) \
    KEY(cKeyTrapDestTableWithPml, 0x900a0016u) \
    KEY(cKeyTrapFQDNNum, 0x880a0034u) \
    KEY(cKeyTrapFQDNTable, 0x900a0035u) \
    KEY(cKeyInetTrapDestNum, 0x880a0038u) \
    KEY(cKeyInetTrapDestTable, 0x900a0039u) \
    KEY(cKeyInetTrapDestTest, 0x880a003au) \
    KEY(cKeyInetTrapDestTrapFilterDelay, 0x880a003bu) \
    KEY(cKeyInetTrapDestBaseTimeout, 0x880a003cu) \
    KEY(cKeyInetTrapDestTrapRetryNum, 0x880a003du) \
    KEY(cKeyInetTrapDestFQDNResolution, 0x880a003eu) \
    KEY(cKeyInetTrapDestFQDNMultipleAddress, 0x880a003fu) \
    KEY(cKeyInetTrapDestUseDNSCache, 0x880a0040u) \
    KEY(cKeyTrapExport, 0x080a000eu) \
    KEY(cKeyTrapFilterDelay, 0x880a000fu) \
    KEY(cKeyTrapTest, 0x080a0010u) \
    KEY(cKeySNMPItrapReady, 0x080a0019u) \
    KEY(cKeySNMPLaaChanging, 0x100a0028u) \
    KEY(cKeySNMPEnableDisable, 0x880a0018u) \
    KEY(cKeySnmpDefaultReadCmnty, 0x880a0031u) \
    KEY(cKeySnmpVersions, 0x180a002eu) \
    KEY(cKeySnmpAccess, 0x880a0025u) \
    KEY(cKeySNMPAssetTracking2, 0x990a0036u) \
    KEY(cKeySNMPAssetTracking3, 0x990a0037u) \
    KEY(cKeySnmpV3EngineBoots, 0x880a001bu) \
    KEY(cKeySnmpV3VacmViewTreeFamily, 0x900a001cu) \
    KEY(cKeySnmpV3VacmAccess, 0x900a001du) \
    KEY(cKeySnmpV3VacmSecToGroup, 0x900a001eu) \
    KEY(cKeySnmpV3UsmUser, 0x900a0024u) \
    KEY(cKeySnmpV3TargetAddr, 0x900a001fu) \
    KEY(cKeySnmpV3TargetParams, 0x900a0020u) \
    KEY(cKeySnmpV3Notify, 0x900a0021u) \
    KEY(cKeySnmpV3NotifyFilter, 0x900a0022u) \
    KEY(cKeySnmpV3NotifyFilterProfile, 0x900a0023u) \
    KEY(cKeySnmpV3InitAccount, 0x880a0029u) \
    KEY(cKeySnmpV3User, 0x980a002au) \
    KEY(cKeySnmpV3AuthKey, 0xa80a002bu) \
    KEY(cKeySnmpV3AuthParameter, 0x280a0045u) \
    KEY(cKeySnmpV3PrivKey, 0xa80a002cu) \
    KEY(cKeySnmpV3PrivParameter, 0x280a0046u) \
    KEY(cKeySnmpV3AuthAlgorithmKey, 0x880a0042u) \
    KEY(cKeySnmpV3PrivAlgorithmKey, 0x880a0043u) \
    KEY(cKeySnmpV3PassPhraseKey, 0x880a0044u) \
    KEY(cKeySnmpV3Default, 0x080a0032u)

enum : uint32_t { SNMP_KEYS(KEY_DECLARE) };
