// The stored rows of the SNMPv3 tables (their images in snmp_v3_row_images.h): loading them
// into the engine and writing the engine's nonVolatile rows back into the keys.
#include <cstring>

#include <openssl/crypto.h>

#include "config/dm/dm.h"
#include "config/keys/snmp_keys.h"
#include "snmp/base/agent_shared.h"
#include "snmp/v3/snmp_v3_dm.h"
#include "snmp/v3/snmp_v3_row_images.h"

extern "C" {
// Each array is as large as its table's key image: fixed-length rows laid end to end. The sync
// functions below take only the sizeof of these arrays and build the new image in a local buffer,
// so none of them writes to the arrays directly.
uint8_t vacmViewTreeFamily[kV3ViewRow * kV3ViewRows];
uint8_t vacmAccess[kV3AccessRow * kV3AccessRows];
uint8_t vacmSecToGroup[kV3GroupRow * kV3GroupRows];
uint8_t usmUser[kV3UserRow * kV3UserRows];
}

namespace {

using namespace v3row;

// The last arc, 0, is a placeholder: snmpV3AddDmUsmUserToTable overwrites component 9 with the
// protocol's number before it looks the OID up.
const OIDC_T kAuthBase[] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 0};
const OIDC_T kPrivBase[] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 0};

int writeKey(uint32_t key, const void* image, uint32_t length) {
    return dmSetStruct(key, image, length, 0) < 0 ? -1 : 0;
}

}  // namespace

extern "C" {

// Mask bytes as the stored word keeps them: the first four, first byte most significant.
uint32_t snmpV3MaskWord(const uint8_t* mask, int length) {
    uint32_t w = 0;
    // Bytes enter from the low end, so a short mask sits right-aligned: FF A0 becomes 0x0000FFA0,
    // not 0xFFA00000. An empty mask gives 0.
    for (int i = 0; i < length && i < 4; ++i) w = (w << 8) | mask[i];
    return w;
}

// Takes the byte count from the size of the word: 0xFFA0 needs two bytes and yields FF A0, while 0
// yields no bytes and the result 0. The caller's buffer needs room for four bytes.
int snmpV3MaskBytes(uint32_t w, uint8_t* mask) {
    int n = w == 0 ? 0 : w <= 0xFF ? 1 : w <= 0xFFFF ? 2 : w <= 0xFFFFFF ? 3 : 4;
    for (int i = 0; i < n; ++i) mask[i] = static_cast<uint8_t>(w >> (8 * (n - 1 - i)));
    return n;
}

int snmpV3StoreSubtree(const OBJ_ID* subtree, uint8_t* out) {
    // A subtree too long for the stored field is kept as its first arcs that fit: still
    // inside the family's subtree, never wider than the whole tree.
    OBJ_ID part = *subtree;
    // A negative result from the encoder means "does not fit", and each round drops the last arc.
    // Seven arcs of five bytes need 35 bytes, so six are kept in 30. The loop must end, because
    // zero arcs encode to length 0. The work is done on a copy, so the caller's subtree stays
    // whole.
    int n;
    while ((n = snmpV3OidEncode(&part, out)) < 0) --part.num_components;
    return n;
}

// Packs arcs into at most SNMP_V3_NAME_MAX bytes and returns the length. An arc below 0x80 is its
// own byte; a larger one is 0x80 plus its byte count, then its value with the high byte first. So
// 6 is 06, 200 is 81 C8 and 1000 is 82 03 E8. This is not the BER form of an OID, so only
// snmpV3OidDecode reads it back.
int snmpV3OidEncode(const OBJ_ID* oid, uint8_t* out) {
    int n = 0;
    if (oid->num_components > SNMP_V3_NAME_MAX) return -1;
    for (int i = 0; i < oid->num_components; ++i) {
        uint32_t v = oid->component[i];
        int bytes = v < 0x80 ? 0 : v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4;
        // The whole arc is checked before its first byte is written, which keeps out within its
        // limit. After -1 the buffer may still hold the arcs before the one that failed.
        if (n + 1 + bytes > SNMP_V3_NAME_MAX) return -1;
        if (bytes == 0) {
            out[n++] = static_cast<uint8_t>(v);
            continue;
        }
        out[n++] = static_cast<uint8_t>(0x80 + bytes);
        for (int b = bytes - 1; b >= 0; --b) out[n++] = static_cast<uint8_t>(v >> (8 * b));
    }
    return n;
}

// Reverses snmpV3OidEncode. Length 0 gives an OID without arcs and succeeds. After -1 the OID
// holds the arcs decoded so far, so callers must look at the result before using it.
int snmpV3OidDecode(const uint8_t* in, int length, OBJ_ID* oid) {
    oid->num_components = 0;
    for (int i = 0; i < length;) {
        if (oid->num_components >= SNMP_V3_NAME_MAX) return -1;
        uint8_t b = in[i++];
        uint32_t v = b;
        if (b >= 0x80) {
            int bytes = b - 0x80;
            // Refuses a count byte of 0x80 or above 0x84, and a value that would run past the end
            // of the input. 82 03 with nothing behind it fails here instead of reading beyond the
            // field.
            if (bytes < 1 || bytes > 4 || i + bytes > length) return -1;
            v = 0;
            for (int k = 0; k < bytes; ++k) v = (v << 8) | in[i++];
        }
        oid->component[oid->num_components++] = v;
    }
    return 0;
}

// --- views ------------------------------------------------------------------------------------

int snmpV3AddDmViewToTable(const uint8_t* image, int storage) {
    const View row = read<View>(image);
    // Status 0 marks an empty slot, as the sync leaves in the zeroed rest of the image. The -1
    // therefore also comes back for unused rows, not just for damaged ones.
    if (row.status == 0) return -1;
    SNMP_V3_VIEW_T v{};
    v.name_len = getName(row.name, row.nameLen, v.name);
    if (!getFamily(row.subtree, row.subtreeLen, row.mask, &v.subtree, v.mask, &v.mask_len)) return -1;
    // Only a stored 2 stays 2; any other byte, 0 included, becomes 1, so the engine gets one of
    // two values.
    v.type = row.type == 2 ? 2 : 1;
    v.status = engineStatus(row.status);
    v.storage = storage;
    return SNMP_View_Install(&v);
}

static void fillViewRow(uint8_t* image, const SNMP_V3_VIEW_T& v) {
    View row{};
    putName(row.name, row.nameLen, v.name, v.name_len);
    putFamily(row.subtree, row.subtreeLen, row.mask, v.subtree, v.mask, v.mask_len);
    row.type = static_cast<uint8_t>(v.type);
    row.status = static_cast<uint8_t>(v.status);
    write(image, row);
}

int snmpV3SyncViewTableToDm(void) {
    SNMP_V3_VIEW_T rows[64];
    int n = SNMP_View_List(rows, 64);
    // Starting from zeros matters: slots that no row fills keep status 0 and load as empty, so a
    // row deleted from the engine also disappears from the key.
    uint8_t image[sizeof vacmViewTreeFamily] = {};
    int slot = 0;
    // The slot advances only for nonVolatile rows, so these are packed from the front without
    // gaps. Once kV3ViewRows slots are full, further rows are left out of the key.
    for (int i = 0; i < n && slot < kV3ViewRows; ++i)
        if (rows[i].storage == ST_NONVOLATILE) fillViewRow(image + kV3ViewRow * slot++, rows[i]);
    return writeKey(cKeySnmpV3VacmViewTreeFamily, image, sizeof image);
}

// --- access -----------------------------------------------------------------------------------

int snmpV3AddDmAccessToTable(const uint8_t* image, int storage) {
    const Access row = read<Access>(image);
    if (row.status == 0) return -1;
    SNMP_V3_ACCESS_T a{};
    a.group_len = getName(row.group, row.groupLen, a.group);
    a.prefix_len = getName(row.prefix, row.prefixLen, a.prefix);
    // The three view names keep their index, and snmpV3SyncAccessTableToDm writes them back in the
    // same order. The two loops must stay in step.
    for (int i = 0; i < 3; ++i) a.view_len[i] = getName(row.view[i], row.viewLen[i], a.view[i]);
    a.match = row.match == 2 ? 2 : 1;
    a.model = row.model;
    a.level = row.level;
    a.status = engineStatus(row.status);
    a.storage = storage;
    return SNMP_V3_Access_Install(&a);
}

int snmpV3SyncAccessTableToDm(void) {
    SNMP_V3_ACCESS_T rows[32];
    int n = SNMP_V3_Access_List(rows, 32);
    uint8_t image[sizeof vacmAccess] = {};
    int slot = 0;
    for (int i = 0; i < n && slot < kV3AccessRows; ++i) {
        const SNMP_V3_ACCESS_T& a = rows[i];
        // Permanent and volatile rows are skipped before a slot is taken, so they use up none of
        // the key's room.
        if (a.storage != ST_NONVOLATILE) continue;
        Access row{};
        putName(row.group, row.groupLen, a.group, a.group_len);
        putName(row.prefix, row.prefixLen, a.prefix, a.prefix_len);
        for (int v = 0; v < 3; ++v) putName(row.view[v], row.viewLen[v], a.view[v], a.view_len[v]);
        row.match = static_cast<uint8_t>(a.match);
        row.model = static_cast<uint8_t>(a.model);
        row.level = static_cast<uint8_t>(a.level);
        row.status = static_cast<uint8_t>(a.status);
        write(image + kV3AccessRow * slot++, row);
    }
    return writeKey(cKeySnmpV3VacmAccess, image, sizeof image);
}

// --- security to group ------------------------------------------------------------------------

int snmpV3AddDmSecToGroupToTable(const uint8_t* image, int storage) {
    const Group row = read<Group>(image);
    if (row.status == 0) return -1;
    SNMP_V3_GROUP_T g{};
    g.sec_name_len = getName(row.secName, row.secNameLen, g.sec_name);
    g.group_len = getName(row.group, row.groupLen, g.group);
    g.model = row.model;
    g.status = engineStatus(row.status);
    g.storage = storage;
    return SNMP_Group_Install(&g);
}

// Shared by the sync and by snmpV3CreateDmSecToGroup, so that both produce the same row layout.
// Model and status are cut to one byte each.
static void fillGroupRow(uint8_t* image, const uint8_t* secName, int secNameLen, const uint8_t* group,
                         int groupLen, int model, int status) {
    Group row{};
    putName(row.secName, row.secNameLen, secName, secNameLen);
    putName(row.group, row.groupLen, group, groupLen);
    row.model = static_cast<uint8_t>(model);
    row.status = static_cast<uint8_t>(status);
    write(image, row);
}

int snmpV3CreateDmSecToGroup(uint8_t* image, const char* secName, const char* group, int model) {
    // Cleared before the length checks: after -1 the caller holds a row of status 0, which the
    // loader takes for an empty slot.
    std::memset(image, 0, kV3GroupRow);
    size_t s = std::strlen(secName), g = std::strlen(group);
    if (s < 1 || s > 32 || g < 1 || g > 32) return -1;
    fillGroupRow(image, reinterpret_cast<const uint8_t*>(secName), static_cast<int>(s),
                 reinterpret_cast<const uint8_t*>(group), static_cast<int>(g), model, RS_ACTIVE);
    return 0;
}

int snmpV3SyncSecToGroupTableToDm(void) {
    SNMP_V3_GROUP_T rows[32];
    int n = SNMP_Group_List(rows, 32);
    uint8_t image[sizeof vacmSecToGroup] = {};
    int slot = 0;
    for (int i = 0; i < n && slot < kV3GroupRows; ++i) {
        const SNMP_V3_GROUP_T& g = rows[i];
        if (g.storage != ST_NONVOLATILE) continue;
        fillGroupRow(image + kV3GroupRow * slot++, g.sec_name, g.sec_name_len, g.group, g.group_len, g.model,
                     g.status);
    }
    return writeKey(cKeySnmpV3VacmSecToGroup, image, sizeof image);
}

// --- USM users --------------------------------------------------------------------------------

int snmpV3AddDmUsmUserToTable(const uint8_t* image, int storage) {
    // Not const, unlike the rows of the other tables, because this copy holds keys and is wiped on
    // both ways out.
    User row = read<User>(image);
    if (row.status == 0) {
        OPENSSL_cleanse(&row, sizeof row);
        return -1;
    }
    uint8_t id[SNMP_V3_ENGINE_ID_MAX];
    SNMP_V3_USER_T u{};
    // Only the success of this call counts; the id's bytes are not read afterwards. Without a
    // local engine ID the user is not installed and the result is -1.
    int rc = getLocalEngineId(id, sizeof id) < 0 ? -1 : 0;
    if (rc == 0) {
        u.name_len = getName(row.name, row.nameLen, u.name);
        OBJ_ID authOid, privOid;
        build_object_id(&authOid, 10, kAuthBase);
        build_object_id(&privOid, 10, kPrivBase);
        // The stored code serves as the last arc: 2 gives 1.3.6.1.6.3.10.1.1.2, the HMAC-MD5
        // protocol.
        authOid.component[9] = row.auth;
        // The stored code 3 is AES, whose protocol name ends in 4.
        privOid.component[9] = row.priv == USM_PRIV_AES ? 4 : row.priv;
        u.auth = SNMP_Auth_Find(&authOid);
        // A user stored without privacy skips the lookup. Otherwise the engine's own code is taken
        // from the entry found, not from the stored byte.
        const SNMP_PRIV_T* p = row.priv == USM_PRIV_NONE ? nullptr : SNMP_Priv_Find(&privOid);
        if (!u.auth) u.auth = USM_AUTH_NONE;
        u.priv = p ? p->code : USM_PRIV_NONE;
        if (u.auth != USM_AUTH_NONE)
            std::memcpy(u.auth_key, row.authKey, static_cast<size_t>(SNMP_Auth_Key_Length(u.auth)));
        if (p) std::memcpy(u.priv_key, row.privKey, sizeof row.privKey);
        u.status = engineStatus(row.status);
        u.storage = storage;
        rc = SNMP_User_Install(&u) < 0 ? -1 : 0;
        // Counts installed users other than permanent ones, and only after the engine has accepted
        // the row.
        if (rc == 0 && u.storage != ST_PERMANENT) ++v3_usmNvCt;
    }
    OPENSSL_cleanse(&row, sizeof row);   // the copy held the keys
    return rc;
}

// The row built here holds both keys, so it is wiped once write has put it into the image.
static void fillUserRow(uint8_t* image, const uint8_t* name, int nameLen, const uint8_t* authKey,
                        const uint8_t* privKey, int auth, int priv, int status) {
    User row{};
    putName(row.name, row.nameLen, name, nameLen);
    std::memcpy(row.authKey, authKey, sizeof row.authKey);
    std::memcpy(row.privKey, privKey, sizeof row.privKey);
    row.auth = static_cast<uint8_t>(auth);
    row.priv = static_cast<uint8_t>(priv);
    row.status = static_cast<uint8_t>(status);
    write(image, row);
    OPENSSL_cleanse(&row, sizeof row);
}

int snmpV3CreateDmUsmUser(uint8_t* image, const char* name, const uint8_t* authKey, const uint8_t* privKey,
                          int auth, int priv) {
    std::memset(image, 0, kV3UserRow);
    size_t n = std::strlen(name);
    // A name must have 1 to 32 characters to fit the stored field. On -1 the image is already
    // zeroed and reads as an empty slot.
    if (n < 1 || n > 32) return -1;
    fillUserRow(image, reinterpret_cast<const uint8_t*>(name), static_cast<int>(n), authKey, privKey, auth, priv,
                RS_ACTIVE);
    return 0;
}

int snmpV3SyncUsmUserTableToDm(void) {
    SNMP_V3_USER_T rows[16];
    int n = SNMP_User_List(rows, 16);
    uint8_t image[sizeof usmUser] = {};
    int slot = 0;
    for (int i = 0; i < n && slot < kV3UserRows; ++i) {
        const SNMP_V3_USER_T& u = rows[i];
        if (u.storage != ST_NONVOLATILE) continue;
        fillUserRow(image + kV3UserRow * slot++, u.name, u.name_len, u.auth_key, u.priv_key, u.auth, u.priv,
                    u.status);
    }
    int rc = writeKey(cKeySnmpV3UsmUser, image, sizeof image);
    std::memset(image, 0, sizeof image);
    std::memset(rows, 0, sizeof rows);
    return rc;
}

int snmpV3SyncUsmUserTableToDmCheck(void) {
    SNMP_V3_USER_T rows[16];
    int n = SNMP_User_List(rows, 16);
    bool stored = false;
    // One user that is both nonVolatile and active is enough. A nonVolatile row in another status
    // does not count.
    for (int i = 0; i < n; ++i) stored = stored || (rows[i].storage == ST_NONVOLATILE && rows[i].status == RS_ACTIVE);
    std::memset(rows, 0, sizeof rows);
    // With such a user the table is written as it stands; without one, nothing is synced and
    // setSnmpV3Defaults runs instead. The result is then 0 in any case.
    if (stored) return snmpV3SyncUsmUserTableToDm();
    setSnmpV3Defaults();
    return 0;
}

}  // extern "C"
