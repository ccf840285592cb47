// The SNMPv3 keys of the agent: the engine's boots and identity, the table keys with their
// factory rows and built-in entries, the initial account and the factory reset.
//
// Secrets: the pass phrases are only ever written. Their keys read back as zero bytes, they
// are not stored, and no line of the agent prints them or the keys derived from them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/snmp_keys.h"
#include "platform/ezj/ezj.h"
#include "snmp/base/agent_shared.h"
#include "snmp/v3/snmp_v3_dm.h"
#include "snmp/v3/snmp_v3_row_images.h"

extern "C" {
// Holds the SNMPv3 settings in plain globals and byte arrays, puts data manager keys in front of
// them and feeds them to the engine. snmpV3DmCreateKeys has to run first, because snmpV3TablesInit
// then reads the boots key, sets the engine's identity and loads the table arrays. An account
// arrives as three separate key sets; addAccountBit collects them and calls snmpV3InstallAccount,
// which makes the keys, the user row and its group row. The flags g_creating and g_resetting keep
// the same setters from installing an account while keys are created or reset.
uint32_t snmpV3EngineBoots, snmpV3InitAccount, snmpV3AuthAlgorithm = 2, snmpV3PrivAlgorithm = 2,
    snmpV3PassPhrase, snmpV3Default;
// Up to 32 name bytes and a terminating zero; the setter clears the array first, so the zero is
// there even for a full-length name.
char snmpV3User[33];
// The authentication key has room for a 20-byte SHA key; an MD5 key fills 16 bytes and leaves the
// last four zero.
uint8_t snmpV3AuthKey[20], snmpV3PrivKey[16];
// One byte longer than kParamBytes, so a parameter of the full 255 bytes still ends in a zero.
uint8_t snmpV3AuthParameter[256], snmpV3PrivParameter[256];
// Bits of the account parts set so far (kAccountUser, kAccountAuth, kAccountPriv); 7 means that
// all three have arrived.
uint32_t snmpV3Account;
// Lowest security level among the engine's users, from 1 to 3, or 4 when there are no users;
// snmpV3SyncMinSecurity recomputes it.
uint32_t snmpV3MinSecurity = 4;
int v3_usmNvCt;
uint8_t targetAddr[kV3TargetAddrRow * kV3TargetAddrRows], targetParams[kV3TargetParamsRow * kV3TargetParamsRows],
    notifyTable[kV3NotifyRow * kV3NotifyRows], notifyFilter[kV3NotifyFilterRow * kV3NotifyFilterRows],
    notifyFP[kV3ProfileRow * kV3ProfileRows];
}

namespace {

// Ceiling of the boots counter: once there it stays, because a wrap to a lower value would let old
// messages look timely again.
constexpr uint32_t kBootsMax = 0x7FFFFFFF;
constexpr int kParamBytes = 255;
constexpr uint32_t kAccountUser = 1, kAccountAuth = 2, kAccountPriv = 4;
const char kFullAccess[] = "FullAccess";
const char kTessalink[] = "Tessalink";

bool g_creating;      // the data manager is creating the keys: their first sets install nothing
bool g_resetting;     // setSnmpV3Defaults clears cKeySnmpV3InitAccount

// Copied byte by byte because a key's buffer need not be aligned for a word.
uint32_t u32(const void* v) {
    uint32_t x;
    std::memcpy(&x, v, 4);
    return x;
}

// The fallback stands in only for a setting that is absent; one that is present but empty is
// returned as it is.
const char* setting(const char* name, const char* fallback) {
    const char* v = ezjSetting(name);
    return v ? v : fallback;
}

// Here an empty setting counts as absent too. Base 0 lets the text choose its own base: "16" and
// "0x10" both give 16, while "010" gives 8.
uint32_t settingNumber(const char* name, uint32_t fallback) {
    const char* v = ezjSetting(name);
    return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

// Ties a table key to the array behind it, so that one getter and one setter serve all nine
// tables. The arrays are static storage and are not owned here.
struct TableKey {
    uint32_t key;
    uint8_t* array;
    uint32_t size;
};
const TableKey kTables[] = {
    {cKeySnmpV3VacmViewTreeFamily, vacmViewTreeFamily, sizeof vacmViewTreeFamily},
    {cKeySnmpV3VacmAccess, vacmAccess, sizeof vacmAccess},
    {cKeySnmpV3VacmSecToGroup, vacmSecToGroup, sizeof vacmSecToGroup},
    {cKeySnmpV3UsmUser, usmUser, sizeof usmUser},
    {cKeySnmpV3TargetAddr, targetAddr, sizeof targetAddr},
    {cKeySnmpV3TargetParams, targetParams, sizeof targetParams},
    {cKeySnmpV3Notify, notifyTable, sizeof notifyTable},
    {cKeySnmpV3NotifyFilter, notifyFilter, sizeof notifyFilter},
    {cKeySnmpV3NotifyFilterProfile, notifyFP, sizeof notifyFP},
};

const TableKey* tableOf(uint32_t key) {
    for (const auto& t : kTables)
        if (t.key == key) return &t;
    return nullptr;
}

// The buffer must hold the whole table; a shorter one is refused rather than filled in part.
int tableGet(void*, void* buffer, uint32_t key, uint32_t length, uint32_t) {
    const TableKey* t = tableOf(key);
    if (!t || length < t->size) return -1;
    std::memcpy(buffer, t->array, t->size);
    return 0;
}

// Replaces a whole table in memory. The engine is not touched: new rows reach it when loadAll next
// runs. The user key also takes an earlier, shorter row form, told apart by the total length
// alone.
int tableSet(void*, void* buffer, uint32_t key, uint32_t length, uint32_t) {
    const TableKey* t = tableOf(key);
    if (!t) return -1;
    if (key == cKeySnmpV3UsmUser && length == kV3UserRows * kV3OldUserRow) {
        // The earlier form: name 32, keys 16 and 16, then the four one-byte fields.
        const auto* in = static_cast<const uint8_t*>(buffer);
        // Rows are converted into a zeroed local table and copied over in one go. The old 16-byte
        // authentication key goes into a 20-byte field, whose last four bytes stay zero, and every
        // later field moves up by four: the status goes from byte 67 to byte 71.
        uint8_t out[sizeof usmUser] = {};
        for (int r = 0; r < kV3UserRows; ++r) {
            const uint8_t* o = in + kV3OldUserRow * r;
            v3row::User n{};
            std::memcpy(n.name, o, sizeof n.name);
            std::memcpy(n.authKey, o + 32, 16);
            std::memcpy(n.privKey, o + 48, 16);
            n.nameLen = o[64], n.auth = o[65], n.priv = o[66], n.status = o[67];
            v3row::write(out + kV3UserRow * r, n);
            // The converted row holds key bytes, and unlike a plain memset this wipe is not
            // dropped by the optimiser.
            OPENSSL_cleanse(&n, sizeof n);
        }
        std::memcpy(usmUser, out, sizeof usmUser);
        OPENSSL_cleanse(out, sizeof out);
        return 0;
    }
    if (length != t->size) return -1;
    std::memcpy(t->array, buffer, t->size);
    return 0;
}

// Rows from slot 0 up to the first empty one; one bad row refuses the whole value.
int validateTable(uint32_t key, const uint8_t* v) {
    // Walks rows of the given size and hands each used one to check. An all-zero table passes,
    // because its first status byte is 0; setSnmpV3Defaults needs that to clear the tables.
    auto rows = [&](int size, int count, int statusAt, auto check) {
        for (int r = 0; r < count; ++r) {
            const uint8_t* row = v + size * r;
            if (row[statusAt] == 0) break;
            if (!check(row)) return -1;
        }
        return 0;
    };
    switch (key) {
        case cKeySnmpV3VacmViewTreeFamily:
            return rows(kV3ViewRow, kV3ViewRows, offsetof(v3row::View, status), [](const uint8_t* image) {
                // The limit of 32 on each length is the width of the name fields in the row, so an
                // accepted length never reaches past its field.
                const auto r = v3row::read<v3row::View>(image);
                return r.nameLen >= 1 && r.nameLen <= 32 && r.type >= 1 && r.type <= 2 && r.subtreeLen <= 32;
            });
        case cKeySnmpV3VacmAccess:
            return rows(kV3AccessRow, kV3AccessRows, offsetof(v3row::Access, status), [](const uint8_t* image) {
                const auto r = v3row::read<v3row::Access>(image);
                return r.groupLen >= 1 && r.groupLen <= 32 && r.prefixLen <= 32 && r.viewLen[0] <= 32 &&
                       r.viewLen[1] <= 32 && r.viewLen[2] <= 32 && r.match >= 1 && r.match <= 2 && r.model >= 1 &&
                       r.model <= 3 && r.level >= 1 && r.level <= 3;
            });
        case cKeySnmpV3VacmSecToGroup:
            return rows(kV3GroupRow, kV3GroupRows, offsetof(v3row::Group, status), [](const uint8_t* image) {
                const auto r = v3row::read<v3row::Group>(image);
                return r.secNameLen <= 32 && r.groupLen <= 32 && r.model >= 1 && r.model <= 3;
            });
        case cKeySnmpV3TargetAddr:
            // Read by byte offset, as this row has no struct: three length bytes at 114 to 116,
            // the first of which may not be 0, and the status at 129.
            return rows(kV3TargetAddrRow, kV3TargetAddrRows, 129, [](const uint8_t* r) {
                return r[114] >= 1 && r[114] <= 32 && r[115] <= 32 && r[116] <= 32;
            });
        case cKeySnmpV3TargetParams:
            return rows(kV3TargetParamsRow, kV3TargetParamsRows, 69, [](const uint8_t* r) {
                return r[64] >= 1 && r[64] <= 32 && r[65] <= 32 && r[66] <= 3 && r[67] <= 3 && r[68] <= 3;
            });
        default:
            // The user key is checked by its setter, which alone knows which form it got.
            return 0;
    }
}

// --- factory rows and built-ins -------------------------------------------------------------

void installBuiltinView() {
    SNMP_V3_VIEW_T v{};
    std::memcpy(v.name, "root", 4);
    v.name_len = 4;
    v.subtree.num_components = 1;
    v.subtree.component[0] = 1;
    std::memset(v.mask, 0xFF, 4);
    v.mask_len = 4;
    v.type = 1;
    v.storage = ST_PERMANENT;
    v.status = RS_ACTIVE;
    SNMP_View_Install(&v);
}

// Does two separate things: it writes the factory row "v1access" into slot 0 of the stored array,
// which reaches the engine only through loadAll, and it installs the built-in view in the engine
// at once.
void snmpV3InitViewTable() {
    std::memset(vacmViewTreeFamily, 0, sizeof vacmViewTreeFamily);
    v3row::View row{};
    v3row::putName(row.name, row.nameLen, reinterpret_cast<const uint8_t*>("v1access"), 8);
    row.subtree[0] = 1;
    row.subtreeLen = 1;
    std::memset(row.mask, 0xFF, sizeof row.mask);
    row.type = 1;
    row.status = RS_ACTIVE;
    v3row::write(vacmViewTreeFamily, row);
    installBuiltinView();
}

// Leaves the stored array empty and installs one permanent access row in the engine. The row gives
// the group FullAccess the view "root" for read, write and notify, but only with USM at authPriv.
// snmpV3InstallAccount puts its user into this group, so the two must use the same kFullAccess.
void snmpV3InitAccessTable() {
    std::memset(vacmAccess, 0, sizeof vacmAccess);
    SNMP_V3_ACCESS_T a{};
    std::memcpy(a.group, kFullAccess, sizeof kFullAccess - 1);
    a.group_len = sizeof kFullAccess - 1;
    // The same constant is registered as a context by snmpV3InitContextTable; without that context
    // this access row would match no request.
    std::memcpy(a.prefix, kTessalink, sizeof kTessalink - 1);
    a.prefix_len = sizeof kTessalink - 1;
    a.match = 1;
    a.model = SEC_MODEL_USM;
    a.level = SEC_LEVEL_AUTHPRIV;
    for (int i = 0; i < 3; ++i) {
        std::memcpy(a.view[i], "root", 4);
        a.view_len[i] = 4;
    }
    a.storage = ST_PERMANENT;
    a.status = RS_ACTIVE;
    SNMP_V3_Access_Install(&a);
}

void clearTable(uint8_t* array, uint32_t size) { std::memset(array, 0, size); }

// Adds rows until one is refused and returns how many went in: with slots 0 and 1 good and slot 2
// empty, the result is 2. A bad row ends the load just as an empty one does, so nothing after it
// is loaded.
int loadRows(const uint8_t* array, int size, int count, int (*add)(const uint8_t*, int)) {
    int n = 0;
    for (int r = 0; r < count; ++r, ++n)
        if (add(array + size * r, ST_NONVOLATILE) < 0) break;
    return n;
}

// Every stored row enters as nonVolatile, which is what later marks it for writing back; the
// permanent built-ins are installed elsewhere and stay out of the keys.
void loadAll() {
    loadRows(vacmViewTreeFamily, kV3ViewRow, kV3ViewRows, snmpV3AddDmViewToTable);
    loadRows(vacmSecToGroup, kV3GroupRow, kV3GroupRows, snmpV3AddDmSecToGroupToTable);
    loadRows(vacmAccess, kV3AccessRow, kV3AccessRows, snmpV3AddDmAccessToTable);
    loadRows(usmUser, kV3UserRow, kV3UserRows, snmpV3AddDmUsmUserToTable);
    loadRows(targetAddr, kV3TargetAddrRow, kV3TargetAddrRows, snmpV3AddDmTargetAddrToTable);
    loadRows(targetParams, kV3TargetParamsRow, kV3TargetParamsRows, snmpV3AddDmTargetParamsToTable);
    loadRows(notifyTable, kV3NotifyRow, kV3NotifyRows, snmpV3AddDmNotifyToTable);
    loadRows(notifyFP, kV3ProfileRow, kV3ProfileRows, snmpV3AddDmNotifyFilterProfileToTable);
    loadRows(notifyFilter, kV3NotifyFilterRow, kV3NotifyFilterRows, snmpV3AddDmNotifyFilterToTable);
}

// Called by the setters of the user name and the two parameters, which may come in any order: user
// gives 1, authentication makes it 3, privacy makes it 7 and the account is installed. The bits
// are not cleared here, so a later set of any one part installs again with the other two as they
// stand.
void addAccountBit(uint32_t bit) {
    if (g_creating || g_resetting) return;
    snmpV3Account |= bit;
    if (snmpV3Account == (kAccountUser | kAccountAuth | kAccountPriv)) {
        snmpV3InitAccount = 4;
        snmpV3InstallAccount();
    }
}

// --- scalar keys ----------------------------------------------------------------------------

int snmpV3DmGet(void*, void* buffer, uint32_t key, uint32_t length, uint32_t) {
    auto word = [&](uint32_t v) { std::memcpy(buffer, &v, 4); return 0; };
    switch (key) {
        case cKeySnmpV3EngineBoots: return word(snmpV3EngineBoots);
        case cKeySnmpV3InitAccount: return word(snmpV3InitAccount);
        case cKeySnmpV3AuthAlgorithmKey: return word(snmpV3AuthAlgorithm);
        case cKeySnmpV3PrivAlgorithmKey: return word(snmpV3PrivAlgorithm);
        case cKeySnmpV3PassPhraseKey: return word(snmpV3PassPhrase);
        // Reads as 0 whatever was written, since this key is a trigger and keeps no value.
        case cKeySnmpV3Default: return word(0);
        case cKeySnmpV3User:
            std::memcpy(buffer, snmpV3User, length < sizeof snmpV3User ? length : sizeof snmpV3User);
            return 0;
        case cKeySnmpV3AuthKey:
            std::memcpy(buffer, snmpV3AuthKey, length < 20 ? length : 20);
            return 0;
        case cKeySnmpV3PrivKey:
            std::memcpy(buffer, snmpV3PrivKey, length < 16 ? length : 16);
            return 0;
        case cKeySnmpV3AuthParameter:
        case cKeySnmpV3PrivParameter:
            // Write-only: a pass phrase is never read back.
            std::memset(buffer, 0, length);
            return 0;
        default:
            errno = S_dm_BAD_VALUE;
            return -1;
    }
}

int snmpV3DmSet(void*, void* buffer, uint32_t key, uint32_t length, uint32_t) {
    // A value shorter than a word counts as 0 here, so the string and byte keys can share this
    // line without reading past their buffer.
    const uint32_t v = length >= 4 ? u32(buffer) : 0;
    // The old parameter is cleared first, so a shorter new one leaves no tail of it behind.
    auto copyParam = [&](uint8_t* to) {
        std::memset(to, 0, 256);
        std::memcpy(to, buffer, length < kParamBytes ? length : kParamBytes);
    };
    switch (key) {
        case cKeySnmpV3EngineBoots: snmpV3EngineBoots = v; return 0;
        case cKeySnmpV3InitAccount: snmpV3InitAccount = v; return 0;
        // 0 selects the default, 2. snmpV3InstallAccount takes 3 as SHA and anything else as MD5;
        // the privacy key below works the same way with AES and DES.
        case cKeySnmpV3AuthAlgorithmKey: snmpV3AuthAlgorithm = v ? v : 2; return 0;
        case cKeySnmpV3PrivAlgorithmKey: snmpV3PrivAlgorithm = v ? v : 2; return 0;
        case cKeySnmpV3PassPhraseKey: snmpV3PassPhrase = v; return 0;
        case cKeySnmpV3Default:
            // A written 1 runs the factory reset inside this set, so the sets that the reset makes
            // are nested in it. While keys are being created the trigger is ignored.
            if (v == 1 && !g_creating) setSnmpV3Defaults();
            return 0;
        case cKeySnmpV3User:
            std::memset(snmpV3User, 0, sizeof snmpV3User);
            std::memcpy(snmpV3User, buffer, length < sizeof snmpV3User - 1 ? length : sizeof snmpV3User - 1);
            addAccountBit(kAccountUser);
            return 0;
        case cKeySnmpV3AuthParameter: copyParam(snmpV3AuthParameter); addAccountBit(kAccountAuth); return 0;
        case cKeySnmpV3PrivParameter: copyParam(snmpV3PrivParameter); addAccountBit(kAccountPriv); return 0;
        case cKeySnmpV3AuthKey:
            std::memset(snmpV3AuthKey, 0, 20);
            std::memcpy(snmpV3AuthKey, buffer, length < 20 ? length : 20);
            return 0;
        case cKeySnmpV3PrivKey:
            std::memset(snmpV3PrivKey, 0, 16);
            std::memcpy(snmpV3PrivKey, buffer, length < 16 ? length : 16);
            return 0;
        default:
            errno = S_dm_BAD_VALUE;
            return -1;
    }
}

int snmpV3DmValidate(uint32_t key, const void* value) {
    if (tableOf(key)) return validateTable(key, static_cast<const uint8_t*>(value));
    // Only the word keys are read as a word: the others may be shorter than one.
    switch (key) {
        case cKeySnmpV3InitAccount: {
            // 4 is accepted at any time. 0 is accepted if the value is 0 already, or while a reset
            // or key creation is under way; once an account is installed, a plain write cannot
            // clear the mark.
            const uint32_t v = u32(value);
            if (v == 4) return 0;
            return v == 0 && (snmpV3InitAccount == 0 || g_resetting || g_creating) ? 0 : -1;
        }
        case cKeySnmpV3AuthAlgorithmKey:
        case cKeySnmpV3PrivAlgorithmKey: {
            const uint32_t v = u32(value);
            return v == 0 || v == 2 || v == 3 ? 0 : -1;
        }
        case cKeySnmpV3PassPhraseKey: return u32(value) <= 1 ? 0 : -1;
        case cKeySnmpV3EngineBoots: case cKeySnmpV3User: case cKeySnmpV3AuthKey: case cKeySnmpV3PrivKey:
        case cKeySnmpV3AuthParameter: case cKeySnmpV3PrivParameter: case cKeySnmpV3Default:
            return 0;
        default:
            errno = S_dm_BAD_VALUE;
            return -1;
    }
}

// Checks and stores the user table in either row form. Both forms end in the same four bytes, name
// length, auth, priv and status, so the fields are found by counting back from the row's end:
// bytes 68 to 71 in the 72-byte row.
int userTableValidatedSet(void* c, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    const int rowSize = length == kV3UserRows * kV3OldUserRow ? kV3OldUserRow : kV3UserRow;
    // Refuses a length that fits neither form before any row is read, so the loop below stays
    // within the buffer.
    if (length != sizeof usmUser && rowSize == kV3UserRow) return -1;
    const auto* v = static_cast<const uint8_t*>(buffer);
    for (int r = 0; r < kV3UserRows; ++r) {
        const uint8_t* row = v + rowSize * r;
        if (row[rowSize - 1] == 0) break;
        uint8_t nameLen = row[rowSize - 4], auth = row[rowSize - 3], priv = row[rowSize - 2];
        if (nameLen < 1 || nameLen > 32 || auth < 1 || auth > 3 || priv < 1 || priv > 3) return -1;
    }
    return tableSet(c, buffer, key, length, index);
}

}  // namespace

extern "C" {

// Builds the 12-byte engine ID: the enterprise number in four bytes, high byte first, then the MAC
// address, then 00 01. An enterprise number of 1000 gives 00 00 03 E8. User keys made from pass
// phrases are bound to this ID, so a change to its layout would make them useless.
int getLocalEngineId(uint8_t* buffer, int length) {
    if (length < 12) return -1;
    uint8_t mac[6];
    if (dmGetStruct(cKeyMacAddress, mac, sizeof mac, 0) < 0) return -1;
    const uint32_t enterprise = vendorEnterpriseArc[vendorEnterpriseArcLength - 1];
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(enterprise >> (24 - 8 * i));
    std::memcpy(buffer + 4, mac, 6);
    buffer[10] = 0x00;
    buffer[11] = 0x01;
    return 0;
}

// Gives the engine its ID and boots count. If the MAC address cannot be read, a fixed tail takes
// its place; snmpV3InstallAccount calls getLocalEngineId itself and fails in that case, so no pass
// phrase is localised to the fallback ID.
void snmpV3InitEngineId(void) {
    uint8_t id[12];
    if (getLocalEngineId(id, sizeof id) < 0) {
        static const uint8_t kFallback[8] = {0x01, 0x02, 0x03, 0x04, 0x7F, 0x50, 0x60, 0x01};
        const uint32_t enterprise = vendorEnterpriseArc[vendorEnterpriseArcLength - 1];
        for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(enterprise >> (24 - 8 * i));
        std::memcpy(id + 4, kFallback, 8);
    }
    SNMP_Engine_Set_My_Info(id, sizeof id, snmpV3EngineBoots, 0);
}

void snmpV3InitContextTable(void) {
    SNMP_V3_Context_Add(setting("snmp.default_read_community", "mordex"));
    SNMP_V3_Context_Add("Service");
    SNMP_V3_Context_Add(kTessalink);
}

// Creates the keys in a fixed order. A table with factory content is initialised just before its
// key, because the array itself is passed as the key's default.
int snmpV3DmCreateKeys(void) {
    int failed = 0;
    // A failure is remembered but does not stop the rest, so one bad key does not cost the agent
    // the others.
    auto ok = [&](int rc) { failed |= rc < 0; };
    g_creating = true;
    ok(dmCreateUint32(cKeySnmpV3EngineBoots, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, 0, nullptr, 1));
    snmpV3InitViewTable();
    ok(dmCreateStruct(cKeySnmpV3VacmViewTreeFamily, tableGet, tableSet, snmpV3DmValidate, vacmViewTreeFamily,
                      sizeof vacmViewTreeFamily, nullptr, 1));
    snmpV3InitAccessTable();
    ok(dmCreateStruct(cKeySnmpV3VacmAccess, tableGet, tableSet, snmpV3DmValidate, vacmAccess, sizeof vacmAccess,
                      nullptr, 1));
    ok(dmCreateStruct(cKeySnmpV3VacmSecToGroup, tableGet, tableSet, snmpV3DmValidate, vacmSecToGroup,
                      sizeof vacmSecToGroup, nullptr, 1));
    ok(dmCreateStruct(cKeySnmpV3UsmUser, tableGet, userTableValidatedSet, snmpV3DmValidate, usmUser,
                      sizeof usmUser, nullptr, 1));
    ok(dmCreateStruct(cKeySnmpV3TargetAddr, tableGet, tableSet, snmpV3DmValidate, targetAddr, sizeof targetAddr,
                      nullptr, 1));
    ok(dmCreateStruct(cKeySnmpV3TargetParams, tableGet, tableSet, snmpV3DmValidate, targetParams,
                      sizeof targetParams, nullptr, 1));
    snmpV3InitNotifyTable();
    ok(dmCreateStruct(cKeySnmpV3Notify, tableGet, tableSet, snmpV3DmValidate, notifyTable, sizeof notifyTable,
                      nullptr, 1));
    ok(dmCreateStruct(cKeySnmpV3NotifyFilter, tableGet, tableSet, snmpV3DmValidate, notifyFilter,
                      sizeof notifyFilter, nullptr, 1));
    ok(dmCreateStruct(cKeySnmpV3NotifyFilterProfile, tableGet, tableSet, snmpV3DmValidate, notifyFP,
                      sizeof notifyFP, nullptr, 1));
    ok(dmCreateUint32(cKeySnmpV3InitAccount, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, 0, nullptr, 1));
    // The account the card ships with is a setting; by default there is none.
    ok(dmCreateString(cKeySnmpV3User, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, setting("snmp.v3_user", ""),
                      sizeof snmpV3User, nullptr, 1));
    static const uint8_t kZeros[kParamBytes] = {};
    ok(dmCreateUniCode(cKeySnmpV3AuthKey, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, kZeros, 20, 20, nullptr, 1));
    ok(dmCreateUniCode(cKeySnmpV3AuthParameter, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, kZeros, kParamBytes,
                       256, nullptr, 1));
    ok(dmCreateUniCode(cKeySnmpV3PrivKey, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, kZeros, 16, 16, nullptr, 1));
    ok(dmCreateUniCode(cKeySnmpV3PrivParameter, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, kZeros, kParamBytes,
                       256, nullptr, 1));
    ok(dmCreateUint32(cKeySnmpV3AuthAlgorithmKey, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate,
                      settingNumber("snmp.v3_auth_algorithm", 2), nullptr, 1));
    ok(dmCreateUint32(cKeySnmpV3PrivAlgorithmKey, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate,
                      settingNumber("snmp.v3_priv_algorithm", 2), nullptr, 1));
    ok(dmCreateUint32(cKeySnmpV3PassPhraseKey, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate,
                      settingNumber("snmp.v3_pass_phrase", 0), nullptr, 1));
    ok(dmCreateUint32(cKeySnmpV3Default, snmpV3DmGet, snmpV3DmSet, snmpV3DmValidate, 0, nullptr, 1));
    g_creating = false;
    return failed ? -1 : 0;
}

// Start-up of the tables. The boots count is raised before snmpV3InitEngineId hands it to the
// engine, and the minimum security level is worked out after loadAll, when the stored users are
// in.
int snmpV3TablesInit(void) {
    uint32_t boots = 1;
    if (dmGetUint32(cKeySnmpV3EngineBoots, &boots, 0) < 0) boots = 1;
    // A stored 7 becomes 8. The set runs through snmpV3DmSet, which is how the new count reaches
    // snmpV3EngineBoots.
    if (boots != kBootsMax) ++boots;
    if (dmSetUint32(cKeySnmpV3EngineBoots, boots, 0) < 0) snmpV3EngineBoots = 1;
    snmpV3InitEngineId();
    snmpV3InitContextTable();
    loadAll();
    snmpV3SyncMinSecurity();
    // The shipped account (settings): installed once, at the first start that has none.
    const char* auth = ezjSetting("snmp.v3_auth_parameter");
    const char* priv = ezjSetting("snmp.v3_priv_parameter");
    // The parameters go straight into the globals instead of through their keys, so addAccountBit
    // does not run and the account is installed once, by the call below.
    if (snmpV3InitAccount == 0 && snmpV3User[0] && auth && *auth && priv && *priv) {
        std::memset(snmpV3AuthParameter, 0, sizeof snmpV3AuthParameter);
        std::memset(snmpV3PrivParameter, 0, sizeof snmpV3PrivParameter);
        std::strncpy(reinterpret_cast<char*>(snmpV3AuthParameter), auth, kParamBytes);
        std::strncpy(reinterpret_cast<char*>(snmpV3PrivParameter), priv, kParamBytes);
        snmpV3InstallAccount();
    }
    return 0;
}

// Turns the current user name, parameters and algorithms into a working account: keys, user row,
// group row, then the marks that an account exists. It returns -1 if the keys or the user row
// cannot be made, and in those cases snmpV3SyncUsmUserTableToDm has not run.
int snmpV3InstallAccount(void) {
    const int auth = snmpV3AuthAlgorithm == 3 ? USM_AUTH_SHA : USM_AUTH_MD5;
    const int priv = snmpV3PrivAlgorithm == 3 ? USM_PRIV_AES : USM_PRIV_DES;
    const size_t authLen = auth == USM_AUTH_SHA ? 20 : 16;
    uint8_t authKey[20] = {}, privKey[20] = {};
    // With 1 the parameters are pass phrases to be hashed together with the engine ID; otherwise
    // their first bytes are taken as the finished keys, 16 or 20 for authentication and 16 for
    // privacy.
    if (snmpV3PassPhrase == 1) {
        uint8_t id[12];
        if (getLocalEngineId(id, sizeof id) < 0) return -1;
        const auto* ap = snmpV3AuthParameter;
        const auto* pp = snmpV3PrivParameter;
        size_t al = strnlen(reinterpret_cast<const char*>(ap), kParamBytes);
        size_t pl = strnlen(reinterpret_cast<const char*>(pp), kParamBytes);
        int rc = auth == USM_AUTH_SHA ? password_to_key_sha(ap, al, id, sizeof id, authKey)
                                      : password_to_key_md5(ap, al, id, sizeof id, authKey);
        // The privacy key is localised with the authentication algorithm's hash.
        rc |= auth == USM_AUTH_SHA ? password_to_key_sha(pp, pl, id, sizeof id, privKey)
                                   : password_to_key_md5(pp, pl, id, sizeof id, privKey);
        if (rc < 0) return -1;
    } else {
        std::memcpy(authKey, snmpV3AuthParameter, authLen);
        std::memcpy(privKey, snmpV3PrivParameter, 16);
    }
    // These sets come before the row is built because their setters fill snmpV3AuthKey and
    // snmpV3PrivKey, from which the row is then made.
    dmSetUniCode(cKeySnmpV3AuthKey, authKey, 20, 0);
    dmSetUniCode(cKeySnmpV3PrivKey, privKey, 16, 0);
    OPENSSL_cleanse(authKey, sizeof authKey);
    OPENSSL_cleanse(privKey, sizeof privKey);
    uint8_t row[kV3UserRow];
    if (snmpV3CreateDmUsmUser(row, snmpV3User, snmpV3AuthKey, snmpV3PrivKey, auth, priv) < 0) return -1;
    // A new pass phrase for the account's user replaces that user's keys.
    SNMP_V3_USER_T old;
    const uint8_t nameLen = row[offsetof(v3row::User, nameLen)];
    // The name is the first field of the row, so the row pointer serves as the name pointer. A
    // permanent user of the same name is left in place.
    if (SNMP_User_Lookup(row, nameLen, &old) == 0 && old.storage != ST_PERMANENT) {
        SNMP_User_Deinstall(row, nameLen);
        if (v3_usmNvCt > 0) --v3_usmNvCt;
    }
    OPENSSL_cleanse(&old, sizeof old);
    int rc = snmpV3AddDmUsmUserToTable(row, ST_NONVOLATILE);
    OPENSSL_cleanse(row, sizeof row);
    if (rc < 0) return -1;
    // Writes the engine's users back to their key, so that the account is there after a restart.
    snmpV3SyncUsmUserTableToDm();
    uint8_t group[kV3GroupRow];
    if (snmpV3CreateDmSecToGroup(group, snmpV3User, kFullAccess, SEC_MODEL_USM) == 0 &&
        snmpV3AddDmSecToGroupToTable(group, ST_NONVOLATILE) == 0)
        snmpV3SyncSecToGroupTableToDm();
    dmSetUint32(cKeySnmpV3InitAccount, 4, 0);
    uint32_t access = 0;
    // Only the value 4 is changed, to 1; any other access setting is kept. snmpV3UserRemoved
    // writes the 4 back when the last counted user goes.
    if (dmGetUint32(cKeySnmpAccess, &access, 0) >= 0 && access == 4) dmSetUint32(cKeySnmpAccess, 1, 0);
    snmpV3SyncMinSecurity();
    return 0;
}

// Takes the weakest user as the measure: authentication with privacy counts 3, authentication
// alone 2, anything else 1. One user at 3 and one at 2 give 2. Call it after every change to the
// engine's users, or the level goes stale.
void snmpV3SyncMinSecurity(void) {
    SNMP_V3_USER_T users[16];
    int n = SNMP_User_List(users, 16);
    uint32_t level = 4;
    for (int i = 0; i < n; ++i) {
        bool auth = users[i].auth != USM_AUTH_NONE;
        bool priv = users[i].priv != USM_PRIV_NONE;
        uint32_t l = auth && priv ? 3 : auth ? 2 : 1;
        if (l < level) level = l;
    }
    OPENSSL_cleanse(users, sizeof users);
    snmpV3MinSecurity = level;
    // The engine's own variable uses 0, not 4, for the case without users.
    snmpV3MinSecurityLevel = level == 4 ? 0 : level;
}

// Sets the three account keys in turn and stops at the first failure; their setters do the
// installing. The return value reports only these sets, not whether the installation itself
// succeeded.
int snmpV3SetAccount(const char* user, const char* authParameter, const char* privParameter) {
    // The zero-padded buffers are sent at full length, and snmpV3InstallAccount finds the end of a
    // pass phrase at the first zero. A parameter of 255 bytes has no terminator here, which is why
    // the length is passed along.
    uint8_t a[kParamBytes] = {}, p[kParamBytes] = {};
    std::strncpy(reinterpret_cast<char*>(a), authParameter, kParamBytes);
    std::strncpy(reinterpret_cast<char*>(p), privParameter, kParamBytes);
    int rc = dmSetString(cKeySnmpV3User, user, 0) < 0 || dmSetUniCode(cKeySnmpV3AuthParameter, a, kParamBytes, 0) < 0 ||
                     dmSetUniCode(cKeySnmpV3PrivParameter, p, kParamBytes, 0) < 0
                 ? -1
                 : 0;
    OPENSSL_cleanse(a, sizeof a);
    OPENSSL_cleanse(p, sizeof p);
    return rc;
}

// Keeps the account marks in step after a user has been removed. Permanent users were never part
// of the count, so removing one does not lower it.
void snmpV3UserRemoved(const SNMP_V3_USER_T* user) {
    if (user->storage != ST_PERMANENT && v3_usmNvCt > 0) --v3_usmNvCt;
    if (v3_usmNvCt == 0) {
        dmSetUint32(cKeySnmpAccess, 4, 0);
        // Raised only around this set, because snmpV3DmValidate would otherwise refuse to go from
        // 4 back to 0.
        g_resetting = true;
        dmSetUint32(cKeySnmpV3InitAccount, 0, 0);
        g_resetting = false;
    }
    snmpV3SyncMinSecurity();
}

// Returns tables, account and algorithms to factory state, in the engine as well as in the keys.
// The boots count is left alone, so the engine does not appear to go back in time. The flag stays
// up throughout: it stops the parameter sets below from installing an empty account and lets
// cKeySnmpV3InitAccount return to 0.
void setSnmpV3Defaults(void) {
    g_resetting = true;
    SNMP_V3_Tables_Clear();
    v3_usmNvCt = 0;
    // Each table is cleared over its own size, whichever table is the largest.
    for (const auto& t : kTables) {
        const std::vector<uint8_t> zero(t.size, 0);
        dmSetStruct(t.key, zero.data(), t.size, 0);
    }
    // The engine's tables were emptied above, so the built-in rows have to go in again; the view
    // table's factory row returns to its array at the same time.
    snmpV3InitAccessTable();
    snmpV3InitNotifyTable();
    snmpV3InitViewTable();
    // The loop has just stored zeros under this key, while the factory row exists only in the
    // array; this set stores it.
    dmSetStruct(cKeySnmpV3VacmViewTreeFamily, vacmViewTreeFamily, sizeof vacmViewTreeFamily, 0);
    loadAll();
    snmpV3SyncViewTableToDm();
    static const uint8_t kZeros[kParamBytes] = {};
    dmSetString(cKeySnmpV3User, "", 0);
    // Drops the parts collected before the reset, so that a half-entered account cannot be
    // completed by a later set.
    snmpV3Account = 0;
    dmSetUniCode(cKeySnmpV3AuthParameter, kZeros, kParamBytes, 0);
    snmpV3Account = 0;
    dmSetUniCode(cKeySnmpV3PrivParameter, kZeros, kParamBytes, 0);
    snmpV3Account = 0;
    dmSetUniCode(cKeySnmpV3AuthKey, kZeros, 20, 0);
    dmSetUniCode(cKeySnmpV3PrivKey, kZeros, 16, 0);
    dmSetUint32(cKeySnmpV3AuthAlgorithmKey, 2, 0);
    dmSetUint32(cKeySnmpV3PrivAlgorithmKey, 2, 0);
    dmSetUint32(cKeySnmpV3PassPhraseKey, 0, 0);
    dmSetUint32(cKeySnmpV3InitAccount, 0, 0);
    snmpV3SyncMinSecurity();
    g_resetting = false;
}

}  // extern "C"
