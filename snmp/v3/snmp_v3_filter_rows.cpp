// The stored rows of the notify filter profile and notify filter tables (their images in
// snmp_v3_row_images.h): loading them into the engine and writing the engine's nonVolatile
// rows back into their keys.
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/snmp_keys.h"
#include "snmp/v3/snmp_v3_dm.h"
#include "snmp/v3/snmp_v3_row_images.h"

extern "C" {
// Moves notify filter and filter profile rows between their stored byte images and the SNMP
// engine. The two Add functions decode one image and install it; loadAll has them called row by
// row with storage nonVolatile. The two Sync functions go the other way: they list the engine's
// rows, pack the nonVolatile ones into a zeroed image and set the whole key at once.
extern uint8_t notifyFilter[kV3NotifyFilterRow * kV3NotifyFilterRows], notifyFP[kV3ProfileRow * kV3ProfileRows];
}

using namespace v3row;

extern "C" {

int snmpV3AddDmNotifyFilterProfileToTable(const uint8_t* image, int storage) {
    const Profile row = read<Profile>(image);
    // Status 0 marks an empty slot, and the -1 makes loadRows stop at this row.
    if (row.status == 0) return -1;
    SNMP_V3_NPROFILE_T p{};
    p.name_len = getName(row.params, row.paramsLen, p.name);
    p.profile_len = getName(row.profile, row.profileLen, p.profile);
    p.status = engineStatus(row.status);
    p.storage = storage;
    return SNMP_Notify_Profile_Install(&p);
}

int snmpV3SyncNotifyFilterProfileTableToDm(void) {
    SNMP_V3_NPROFILE_T rows[32];
    const int n = SNMP_Notify_Profile_List(rows, 32);
    uint8_t image[sizeof notifyFP] = {};
    int slot = 0;
    // The slot advances only for rows that are written, so the image has no gaps: if rows 0 and 2
    // are nonVolatile, they land in slots 0 and 1. A gap would end the next load early, since
    // loadRows stops at the first status 0.
    for (int i = 0; i < n && slot < kV3ProfileRows; ++i) {
        const SNMP_V3_NPROFILE_T& p = rows[i];
        if (p.storage != ST_NONVOLATILE) continue;
        Profile row{};
        putName(row.params, row.paramsLen, p.name, p.name_len);
        putName(row.profile, row.profileLen, p.profile, p.profile_len);
        row.status = static_cast<uint8_t>(p.status);
        write(image + kV3ProfileRow * slot++, row);
    }
    return dmSetStruct(cKeySnmpV3NotifyFilterProfile, image, sizeof image, 0) < 0 ? -1 : 0;
}

int snmpV3AddDmNotifyFilterToTable(const uint8_t* image, int storage) {
    const Filter row = read<Filter>(image);
    if (row.status == 0) return -1;
    SNMP_V3_NFILTER_T f{};
    f.profile_len = getName(row.profile, row.profileLen, f.profile);
    // An overlong or undecodable subtree refuses the row before anything reaches the engine.
    if (!getFamily(row.subtree, row.subtreeLen, row.mask, &f.subtree, f.mask, &f.mask_len)) return -1;
    f.type = row.type == 2 ? 2 : 1;
    f.status = engineStatus(row.status);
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
        Filter row{};
        putName(row.profile, row.profileLen, f.profile, f.profile_len);
        putFamily(row.subtree, row.subtreeLen, row.mask, f.subtree, f.mask, f.mask_len);
        row.type = static_cast<uint8_t>(f.type);
        row.status = static_cast<uint8_t>(f.status);
        write(image + kV3NotifyFilterRow * slot++, row);
    }
    return dmSetStruct(cKeySnmpV3NotifyFilter, image, sizeof image, 0) < 0 ? -1 : 0;
}

}  // extern "C"
