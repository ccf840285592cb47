// The persistent copy of the SNMPv3 tables and the initial account (keys of component 0x0a).
// Private to snmp/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstdint>

#include "engines/snmp/snmp_v3.h"

// Stored row sizes and counts of the table keys.
constexpr int kV3ViewRow = 72, kV3ViewRows = 10;
constexpr int kV3AccessRow = 169, kV3AccessRows = 3;
constexpr int kV3GroupRow = 68, kV3GroupRows = 3;
constexpr int kV3UserRow = 72, kV3UserRows = 3, kV3OldUserRow = 68;
constexpr int kV3TargetAddrRow = 132, kV3TargetAddrRows = 3;
constexpr int kV3TargetParamsRow = 70, kV3TargetParamsRows = 3;
constexpr int kV3NotifyRow = 44, kV3NotifyRows = 10;
constexpr int kV3NotifyFilterRow = 76, kV3NotifyFilterRows = 10;
constexpr int kV3ProfileRow = 67, kV3ProfileRows = 10;

extern "C" {

extern uint8_t vacmViewTreeFamily[kV3ViewRow * kV3ViewRows];
extern uint8_t vacmAccess[kV3AccessRow * kV3AccessRows];
extern uint8_t vacmSecToGroup[kV3GroupRow * kV3GroupRows];
extern uint8_t usmUser[kV3UserRow * kV3UserRows];
extern uint32_t snmpV3InitAccount;
extern uint32_t snmpV3Account;
extern uint32_t snmpV3MinSecurity;
extern int v3_usmNvCt;

// Subtree codec of the stored rows: the encoded length, or -1 when it does not fit 32 bytes.
int snmpV3OidEncode(const OBJ_ID* oid, uint8_t* out);
int snmpV3OidDecode(const uint8_t* in, int length, OBJ_ID* oid);
// A subtree as a stored row keeps it (its first arcs that fit 32 bytes): the encoded length.
int snmpV3StoreSubtree(const OBJ_ID* subtree, uint8_t* out);
// A mask as the stored 32-bit word and back (1 to 4 bytes; 0 is no mask).
uint32_t snmpV3MaskWord(const uint8_t* mask, int length);
int snmpV3MaskBytes(uint32_t word, uint8_t* mask);

int snmpV3DmCreateKeys(void);  // by snmpDmInit, after the agent's other keys
int snmpV3TablesInit(void);
int getLocalEngineId(uint8_t* buffer, int length);
void snmpV3InitEngineId(void);
void snmpV3InitContextTable(void);
int snmpV3InstallAccount(void);
void snmpV3SyncMinSecurity(void);
int snmpV3SetAccount(const char* user, const char* authParameter, const char* privParameter);
void setSnmpV3Defaults(void);

int snmpV3AddDmViewToTable(const uint8_t* row, int storage);
int snmpV3AddDmAccessToTable(const uint8_t* row, int storage);
int snmpV3AddDmSecToGroupToTable(const uint8_t* row, int storage);
int snmpV3AddDmUsmUserToTable(const uint8_t* row, int storage);
int snmpV3CreateDmUsmUser(uint8_t* row, const char* name, const uint8_t* authKey, const uint8_t* privKey,
                          int auth, int priv);
int snmpV3CreateDmSecToGroup(uint8_t* row, const char* secName, const char* group, int model);
int snmpV3SyncViewTableToDm(void);
int snmpV3SyncAccessTableToDm(void);
int snmpV3SyncSecToGroupTableToDm(void);
int snmpV3SyncUsmUserTableToDm(void);
int snmpV3SyncUsmUserTableToDmCheck(void);
// A user left the engine: counts it and closes SNMPv3 when no stored user remains.
void snmpV3UserRemoved(const SNMP_V3_USER_T* user);

// AES privacy (CFB128-AES-128) for the engine's USM.
int SNMP_Priv_Add_AES(void);
size_t v3_priv_aes_size(void* unused, size_t length);
int v3_priv_aes_encode(const uint8_t* key, void* unused, uint32_t boots, const uint8_t* plain, size_t length,
                       uint8_t* privParams, uint8_t* cipher, uint32_t time);
int v3_priv_aes_decode(const uint8_t* key, void* unused, const uint8_t* cipher, size_t length,
                       const uint8_t* privParams, uint8_t* plain, uint32_t boots, uint32_t time);

// Notifications: the built-in notify entries, the target rows and the senders.
void snmpV3InitNotifyTable(void);
int snmpV3AddDmTargetAddrToTable(const uint8_t* row, int storage);
int snmpV3AddDmTargetParamsToTable(const uint8_t* row, int storage);
int snmpV3SyncTargetAddrTableToDm(void);
int snmpV3SyncTargetParamsTableToDm(void);
int snmpV3AddDmNotifyToTable(const uint8_t* row, int storage);
int snmpV3SyncNotifyTableToDm(void);
void sendZjApsV3Notify(int code, int status, uint32_t sysUpTime);
void sendZjSpmV3Notify(uint32_t alertIndex, uint32_t severity, uint32_t group, uint32_t groupIndex,
                       uint32_t location, uint32_t code, uint32_t sysUpTime);
void sendZjNrdpeV3Notify(int code, uint32_t sysUpTime);
// The PML binding passed through to the SNMPv3 targets whose address is the destination's
// (a 16-byte IPv4 or 28-byte IPv6 socket address, family 2 or 28).
void sendZjSpmlV3Notify(const VB_S* pmlVb, void* unused, const void* destination, int family, uint32_t sysUpTime);

// The notify filter profiles and filters: stored rows into the engine and back.
int snmpV3AddDmNotifyFilterProfileToTable(const uint8_t* row, int storage);
int snmpV3SyncNotifyFilterProfileTableToDm(void);
int snmpV3AddDmNotifyFilterToTable(const uint8_t* row, int storage);
int snmpV3SyncNotifyFilterTableToDm(void);

// The agent's SNMPv3 MIB routines.
int snmpMibV3Init(void);
int snmpMibV3TargetInit(void);
int snmpMibV3FilterInit(void);

}  // extern "C"
