// The stored rows of the notify filter profile and notify filter tables: loading them into
// the engine and writing the engine's nonVolatile rows back into their keys.
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/snmp_keys.h"
#include "snmp/snmp_v3_dm.h"

extern "C" {
extern uint8_t notifyFilter[kV3NotifyFilterRow * kV3NotifyFilterRows], notifyFP[kV3ProfileRow * kV3ProfileRows];
}

namespace {

void putName(uint8_t* row, int at, int lenAt, const uint8_t* name, int length) {
    std::memcpy(row + at, name, static_cast<size_t>(length));
    row[lenAt] = static_cast<uint8_t>(length);
}

int getName(const uint8_t* row, int at, int lenAt, uint8_t* name) {
    int n = row[lenAt] > SNMP_V3_NAME_MAX ? SNMP_V3_NAME_MAX : row[lenAt];
    std::memcpy(name, row + at, static_cast<size_t>(n));
    return n;
}

int engineStatus(int stored) { return stored >= RS_ACTIVE && stored <= RS_NOT_READY ? stored : RS_ACTIVE; }

}  // namespace

extern "C" {

// Profile row: target parameters name (32) at 0, profile name (32) at 32, their lengths at 64
// and 65, status at 66.
int snmpV3AddDmNotifyFilterProfileToTable(const uint8_t* row, int storage) {
    if (row[66] == 0) return -1;
    SNMP_V3_NPROFILE_T p{};
    p.name_len = getName(row, 0, 64, p.name);
    p.profile_len = getName(row, 32, 65, p.profile);
    p.status = engineStatus(row[66]);
    p.storage = storage;
    return SNMP_Notify_Profile_Install(&p);
}

int snmpV3SyncNotifyFilterProfileTableToDm(void) {
    SNMP_V3_NPROFILE_T rows[32];
    const int n = SNMP_Notify_Profile_List(rows, 32);
    uint8_t image[sizeof notifyFP] = {};
    int slot = 0;
    for (int i = 0; i < n && slot < kV3ProfileRows; ++i) {
        const SNMP_V3_NPROFILE_T& p = rows[i];
        if (p.storage != ST_NONVOLATILE) continue;
        uint8_t* row = image + kV3ProfileRow * slot++;
        putName(row, 0, 64, p.name, p.name_len);
        putName(row, 32, 65, p.profile, p.profile_len);
        row[66] = static_cast<uint8_t>(p.status);
    }
    return dmSetStruct(cKeySnmpV3NotifyFilterProfile, image, sizeof image, 0) < 0 ? -1 : 0;
}

// Filter row: profile name (32) at 0, encoded subtree (32) at 32, their lengths at 64 and 65,
// mask word at 68, type at 72, status at 73.
int snmpV3AddDmNotifyFilterToTable(const uint8_t* row, int storage) {
    if (row[73] == 0) return -1;
    SNMP_V3_NFILTER_T f{};
    f.profile_len = getName(row, 0, 64, f.profile);
    if (row[65] > SNMP_V3_NAME_MAX || snmpV3OidDecode(row + 32, row[65], &f.subtree) < 0) return -1;
    uint32_t word;
    std::memcpy(&word, row + 68, 4);
    f.mask_len = snmpV3MaskBytes(word, f.mask);
    f.type = row[72] == 2 ? 2 : 1;
    f.status = engineStatus(row[73]);
    f.storage = storage;
    return SNMP_Notify_Filter_Install(&f);
}

int snmpV3SyncNotifyFilterTableToDm(void) {
    SNMP_V3_NFILTER_T rows[32];
    const int n = SNMP_Notify_Filter_List(rows, 32);
    uint8_t image[sizeof notifyFilter] = {};
    int slot = 0;
    for (int i = 0; i < n && slot < kV3NotifyFilterRows; ++i) {
        const SNMP_V3_NFILTER_T& f = rows[i];
        if (f.storage != ST_NONVOLATILE) continue;
        uint8_t* row = image + kV3NotifyFilterRow * slot++;
        putName(row, 0, 64, f.profile, f.profile_len);
        row[65] = static_cast<uint8_t>(snmpV3StoreSubtree(&f.subtree, row + 32));
        const uint32_t w = snmpV3MaskWord(f.mask, f.mask_len);
        std::memcpy(row + 68, &w, 4);
        row[72] = static_cast<uint8_t>(f.type);
        row[73] = static_cast<uint8_t>(f.status);
    }
    return dmSetStruct(cKeySnmpV3NotifyFilter, image, sizeof image, 0) < 0 ? -1 : 0;
}

}  // extern "C"
