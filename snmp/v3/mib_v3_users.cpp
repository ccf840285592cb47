// usmUserTable (RFC 3414, …15.1.2.2.1.C.engineID.name): the local engine's users, made over
// SNMP by cloning an active user (its protocols and keys), given new keys by KeyChange, and
// destroyed. SNMPv1 and SNMPv2c requests neither see nor change them.
#include <openssl/evp.h>

#include <cstring>

#include "engines/snmp/snmp_v3.h"
#include "snmp/v3/mib_v3_index.h"
#include "snmp/base/agent_shared.h"
#include "snmp/v3/snmp_v3_dm.h"

namespace {

using namespace snmp_v3_mib;

// Columns of usmUserEntry: 3 security name, 4 clone from, 5 auth protocol, 6 auth key change,
// 7 own auth key change, 8 priv protocol, 9 priv key change, 10 own priv key change, 11 public,
// 12 storage type, 13 status.
enum : OIDC_T {
    // applyColumns and leadsRow walk kCloneFrom to kStatus numerically, so these values are both
    // the wire column arcs and the order in which a request's columns take effect.
    kName = 3, kCloneFrom = 4, kAuthProto = 5, kAuthChange = 6, kOwnAuthChange = 7,
    kPrivProto = 8, kPrivChange = 9, kOwnPrivChange = 10, kPublic = 11, kStorage = 12,
    kStatus = 13,
};
// Fixed whatever the authentication digest, so a KeyChange value for a privacy key is 32 bytes: 16
// random, then 16 delta.
constexpr int kPrivKeyBytes = 16;
const OIDC_T kAuthProtocols[] = {1, 3, 6, 1, 6, 3, 10, 1, 1};
const OIDC_T kPrivProtocols[] = {1, 3, 6, 1, 6, 3, 10, 1, 2};
// usmUserSecurityName: a clone-from value names the source row by this column's instance.
const OIDC_T kUserNameColumn[] = {1, 3, 6, 1, 6, 3, 15, 1, 2, 2, 1, 3};
// Must equal the number of arcs in kUserNameColumn: it is the compare length and the offset where
// the row index starts.
constexpr int kUserNameColumnLen = 12;
constexpr OIDC_T kNoAuth = 1, kNoPriv = 1;

// Get, next and test each ask this first, so to an older version the table looks empty and
// unwritable.
bool v3(const SNMP_PKT_S* pkt) { return pkt->snmp_version == SNMP_VERSION_3; }

// Builds the row index, engine id first and then user name, the same order parseUserIndex reads;
// returns the arc count.
int userIndex(const uint8_t* id, int idLen, const SNMP_V3_USER_T& u, OIDC_T* arcs) {
    int n = putName(arcs, 0, id, idLen);
    return putName(arcs, n, u.name, u.name_len);
}

void userValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T column, const SNMP_V3_USER_T& u) {
    // Both protocol columns are nine fixed arcs plus one that selects the protocol, e.g.
    // 1.3.6.1.6.3.10.1.1 followed by u.auth.
    auto proto = [&](const OIDC_T* base, OIDC_T last) {
        OBJ_ID o;
        build_object_id(&o, 9, base);
        o.component[9] = last;
        o.num_components = 10;
        getproc_got_object_id(pkt, vb, &o);
    };
    switch (column) {
        case kName: {
            auto* s = static_cast<uint8_t*>(snmpdMemoryAlloc(32));
            if (!s) return getproc_error(pkt, vb, GEN_ERR);
            std::memcpy(s, u.name, 32);
            return getproc_got_string(pkt, vb, static_cast<uint32_t>(u.name_len), s, true, VT_STRING);
        }
        case kCloneFrom: {
            // The source of a clone is not remembered; the column reads as 0.0 for each row.
            OBJ_ID zero{2, {0, 0}};
            return getproc_got_object_id(pkt, vb, &zero);
        }
        case kAuthProto: return proto(kAuthProtocols, static_cast<OIDC_T>(u.auth));
        // The privacy enum value serves as the last arc except for AES, whose registered OID ends
        // in 4. applyColumns makes the same mapping when it compares, so the two must stay in
        // step.
        case kPrivProto: return proto(kPrivProtocols, u.priv == USM_PRIV_AES ? 4 : static_cast<OIDC_T>(u.priv));
        case kAuthChange: case kOwnAuthChange: case kPrivChange: case kOwnPrivChange: case kPublic:
            // Key changes and the public value read as empty strings (RFC 3414).
            return getproc_got_string(pkt, vb, 0, nullptr, false, VT_STRING);
        case kStorage: return getproc_got_int32(pkt, vb, u.storage);
        default: return getproc_got_int32(pkt, vb, u.status);
    }
}

struct UserIndex {
    uint8_t id[SNMP_V3_ENGINE_ID_MAX];
    int idLen = 0;
    uint8_t name[SNMP_V3_NAME_MAX];
    int nameLen = 0;
    bool local = false;   // the index names the local engine
};

// Splits the index arcs into engine id and name. Succeeds for a well-formed index of any engine
// and leaves the verdict in x->local, so callers must test that too. The name needs 1 to 32 bytes,
// and arcs left over after it make the index invalid.
bool parseUserIndex(int tcount, const OIDC_T* tlist, UserIndex* x) {
    int at = 0;
    if (!readName(tcount, tlist, &at, x->id, &x->idLen, 0, SNMP_V3_ENGINE_ID_MAX) ||
        !readName(tcount, tlist, &at, x->name, &x->nameLen, 1, 32) || at != tcount)
        return false;
    uint8_t local[SNMP_V3_ENGINE_ID_MAX];
    const int localLen = SNMP_Engine_Get_My_Id(local, sizeof local);
    // The length is compared first, so memcmp runs only on equal lengths and a negative length
    // from a failed id lookup does not match.
    x->local = localLen == x->idLen && std::memcmp(x->id, local, static_cast<size_t>(localLen)) == 0;
    return true;
}

// Fills out with the whole user record, keys included; false for a malformed index, a foreign
// engine or an unknown name.
bool localUser(int tcount, const OIDC_T* tlist, SNMP_V3_USER_T* out) {
    UserIndex x;
    return parseUserIndex(tcount, tlist, &x) && x.local && SNMP_User_Lookup(x.name, x.nameLen, out) == 0;
}

void userGet(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    SNMP_V3_USER_T u;
    if (!v3(pkt) || column < kName || !localUser(tcount, tlist, &u)) return getproc_nosuchins(pkt, vb);
    userValue(pkt, vb, column, u);
}

void userNext(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt) || column < kName) return nextproc_no_next(pkt, vb);
    uint8_t id[SNMP_V3_ENGINE_ID_MAX];
    int idLen = SNMP_Engine_Get_My_Id(id, sizeof id);
    // Room for 16 users; the walk sees only what SNMP_User_List puts here.
    SNMP_V3_USER_T rows[16];
    int n = SNMP_User_List(rows, 16);
    int bestLen = 0;
    OIDC_T bestArcs[MAX_OID_COUNT];
    // The users are not taken to be in index order: nextRow builds each row's arcs through the
    // lambda and picks the successor of tlist. Without a local engine id no index can be built, so
    // the walk of this column ends.
    const int best = idLen < 0 ? -1
                               : nextRow(n, [&](int i, OIDC_T* arcs) { return userIndex(id, idLen, rows[i], arcs); },
                                         tcount, tlist, bestArcs, &bestLen);
    if (best < 0) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, bestLen, bestArcs);
    userValue(pkt, vb, column, rows[best]);
    // The copies hold authentication and privacy keys, so they are wiped before the stack is
    // reused.
    std::memset(rows, 0, sizeof rows);
}

// The active local user a clone-from value names (usmUserSecurityName.engineID.name).
bool cloneSource(const VB_S* vb, SNMP_V3_USER_T* out) {
    if (vb->vb_data_flags_n != VT_OBJECT || !vb->v_object) return false;
    const OBJ_ID& o = *vb->v_object;
    // At least one arc must follow the 12-arc column prefix, which keeps n below at 1 or more.
    if (o.num_components <= kUserNameColumnLen ||
        std::memcmp(o.component, kUserNameColumn, sizeof(OIDC_T) * kUserNameColumnLen) != 0)
        return false;
    OIDC_T rest[MAX_OID_COUNT];
    const int n = o.num_components - kUserNameColumnLen;
    std::memcpy(rest, o.component + kUserNameColumnLen, sizeof(OIDC_T) * n);
    // What follows the prefix is an ordinary row index, so the clone source is resolved just like
    // a get. A row that is not in service cannot be cloned.
    return localUser(n, rest, out) && out->status == RS_ACTIVE;
}

// True only for an OID of exactly ten arcs: the nine of base, then last.
bool isProtocol(const VB_S* vb, const OIDC_T* base, OIDC_T last) {
    if (vb->vb_data_flags_n != VT_OBJECT || !vb->v_object || vb->v_object->num_components != 10) return false;
    return std::memcmp(vb->v_object->component, base, sizeof(OIDC_T) * 9) == 0 &&
           vb->v_object->component[9] == last;
}

// RFC 3414 section 5: the new key from the old one and a KeyChange value (random || delta,
// each as long as the key), with the user's authentication digest.
bool keyChange(int auth, const uint8_t* oldKey, int keyLen, const uint8_t* value, uint32_t valueLen,
               uint8_t* newKey) {
    const EVP_MD* md = auth == USM_AUTH_MD5 ? EVP_md5() : auth == USM_AUTH_SHA ? EVP_sha1() : nullptr;
    // The value must be exactly twice the key: 32 bytes for a 16-byte key, 40 for a 20-byte one. A
    // user without authentication has no digest and fails here.
    if (!md || keyLen <= 0 || valueLen != static_cast<uint32_t>(2 * keyLen)) return false;
    const uint8_t* random = value;
    const uint8_t* delta = value + keyLen;
    const int digestLen = EVP_MD_get_size(md);
    uint8_t temp[EVP_MAX_MD_SIZE + SNMP_V3_KEY_MAX];
    unsigned tempLen = static_cast<unsigned>(keyLen);
    std::memcpy(temp, oldKey, static_cast<size_t>(keyLen));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr;
    // Each round hashes temp || random and XORs the digest with the matching stretch of delta. MD5
    // (16 bytes) and SHA-1 (20) cover a 16-byte key in one round, SHA-1 leaving 4 bytes unused; a
    // longer key takes further rounds.
    for (int done = 0; ok && done < keyLen; done += digestLen) {
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned digestOut = 0;
        ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, temp, tempLen) == 1 &&
             EVP_DigestUpdate(ctx, random, static_cast<size_t>(keyLen)) == 1 &&
             EVP_DigestFinal_ex(ctx, digest, &digestOut) == 1;
        // The next round hashes this digest in place of the old key, which chains the rounds. A
        // failed round leaves digestOut at 0 and copies nothing.
        std::memcpy(temp, digest, digestOut);
        tempLen = digestOut;
        for (int j = 0; ok && j < digestLen && done + j < keyLen; ++j)
            newKey[done + j] = static_cast<uint8_t>(digest[j] ^ delta[done + j]);
        OPENSSL_cleanse(digest, sizeof digest);
    }
    EVP_MD_CTX_free(ctx);
    OPENSSL_cleanse(temp, sizeof temp);
    return ok;
}

// The row a request leaves, from the row as it is (or a fresh one) and the request's columns
// for it; 0 or the error status of the first column that cannot apply.
int applyColumns(SNMP_PKT_S* pkt, const VB_S* vb, SNMP_V3_USER_T* row, bool fresh) {
    // Ascending column order matters. In a create with clone-from, auth key change and status, the
    // cloned key is in the row before the key change is computed from it. Work is done on the
    // caller's copy, so an error midway leaves the engine's user untouched.
    for (OIDC_T c = kCloneFrom; c <= kStatus; ++c) {
        // The binding's own column is taken from vb itself, the others from the same request;
        // absent columns leave the row as it is.
        const VB_S* o = c == vb->vb_obj_id.component[vb->vb_match_count - 1] ? vb : sibling(pkt, vb, c);
        if (!o) continue;
        switch (c) {
            case kCloneFrom: {
                SNMP_V3_USER_T source;
                // One error covers a wrong type, a different column, a foreign engine, an unknown
                // user and an inactive one.
                if (!cloneSource(o, &source)) return INCONSISTENT_NAME;
                // A row takes its clone once; later writes succeed and change nothing.
                if (fresh || row->auth == USM_AUTH_NONE) {
                    row->auth = source.auth;
                    row->priv = source.priv;
                    std::memcpy(row->auth_key, source.auth_key, sizeof row->auth_key);
                    std::memcpy(row->priv_key, source.priv_key, sizeof row->priv_key);
                }
                // The source record carries another user's keys.
                std::memset(&source, 0, sizeof source);
                break;
            }
            case kAuthProto:
                // Only the step down to no authentication (and no privacy with it) is allowed.
                if (isProtocol(o, kAuthProtocols, static_cast<OIDC_T>(row->auth))) break;
                if (!isProtocol(o, kAuthProtocols, kNoAuth)) return WRONG_VALUE;
                if (row->priv != USM_PRIV_NONE && !sibling(pkt, vb, kPrivProto)) return INCONSISTENT_VALUE;
                row->auth = USM_AUTH_NONE;
                std::memset(row->auth_key, 0, sizeof row->auth_key);
                break;
            case kPrivProto:
                if (isProtocol(o, kPrivProtocols, row->priv == USM_PRIV_AES ? 4 : static_cast<OIDC_T>(row->priv))) break;
                if (!isProtocol(o, kPrivProtocols, kNoPriv)) return WRONG_VALUE;
                row->priv = USM_PRIV_NONE;
                std::memset(row->priv_key, 0, sizeof row->priv_key);
                break;
            case kAuthChange: case kOwnAuthChange: case kPrivChange: case kOwnPrivChange: {
                if (o->vb_data_flags_n != VT_STRING) return WRONG_TYPE;
                const bool own = c == kOwnAuthChange || c == kOwnPrivChange;
                // The own-key columns change only the requester's own keys.
                if (own && (pkt->security_name.len != static_cast<uint32_t>(row->name_len) ||
                            std::memcmp(pkt->security_name.start, row->name, static_cast<size_t>(row->name_len)) != 0))
                    return NO_ACCESS;
                const bool priv = c == kPrivChange || c == kOwnPrivChange;
                // Protocol columns with lower numbers have already been applied: a request that
                // steps authentication down to none and also changes a key is refused here.
                if (row->auth == USM_AUTH_NONE || (priv && row->priv == USM_PRIV_NONE)) return INCONSISTENT_VALUE;
                uint8_t* key = priv ? row->priv_key : row->auth_key;
                const int keyLen = priv ? kPrivKeyBytes : SNMP_Auth_Key_Length(row->auth);
                uint8_t next[SNMP_V3_KEY_MAX];
                // Privacy keys are changed with the authentication digest too, hence row->auth in
                // both cases. The result goes to next first, so the row's key is replaced only
                // after success.
                if (!keyChange(row->auth, key, keyLen, o->v_string.start, o->v_string.len, next)) return WRONG_LENGTH;
                std::memcpy(key, next, static_cast<size_t>(keyLen));
                OPENSSL_cleanse(next, sizeof next);
                break;
            }
            case kPublic:
                // The store keeps no public value: refused rather than dropped.
                return NOT_WRITABLE;
            case kStorage: {
                const int32_t v = o->value_u.v_number;
                // A new row may take any value from 1 to 5. An existing row can neither move to
                // ST_PERMANENT or above nor leave it.
                if (v < 1 || v > 5 || (!fresh && (v >= ST_PERMANENT || row->storage >= ST_PERMANENT)))
                    return WRONG_VALUE;
                row->storage = v;
                break;
            }
            case kStatus: {
                const int32_t v = o->value_u.v_number;
                // RowStatus: 1 active, 2 notInService, 4 createAndGo, 5 createAndWait, 6 destroy.
                // 3 (notReady) can be read but not set.
                if (v < 1 || v > 6 || v == 3) return WRONG_VALUE;
                // Create values need an absent row, and 1 and 2 an existing one.
                if ((v == 4 || v == 5) && !fresh) return INCONSISTENT_VALUE;
                if ((v == 1 || v == 2) && fresh) return INCONSISTENT_VALUE;
                // 1 and 4 end as active, 2 and 5 as not in service. Destroy is carried out by the
                // callers, which do not come here for it.
                if (v != 6) row->status = v == 2 || v == 5 ? RS_NOT_IN_SERVICE : RS_ACTIVE;
                break;
            }
            default: break;
        }
    }
    return 0;
}

// What userSet leaves for userUndo, hung on the leading binding. before is meaningful only when
// existed is true; installed says that the new row reached the engine.
struct UserUndo {
    bool existed, installed;
    SNMP_V3_USER_T before;
    uint8_t name[SNMP_V3_NAME_MAX];
    int nameLen;
};

// before contains keys, so the block is cleansed before it is released.
void freeUndo(void* p) {
    auto* u = static_cast<UserUndo*>(p);
    OPENSSL_cleanse(u, sizeof *u);
    snmpdMemoryFree(p);
}

// Every column of a row checks and stages the whole row once: the binding that sets it (the
// status, else the first column of the row in the request) does the work, the others pass.
bool leadsRow(SNMP_PKT_S* pkt, const VB_S* vb) {
    // With columns 5, 6 and 13 in the request the binding of 13 leads; with 5 and 6 alone, that of
    // 5.
    for (OIDC_T c = kCloneFrom; c <= kStatus; ++c) {
        const VB_S* o = sibling(pkt, vb, c);
        if (c == kStatus && o) return o == vb;
    }
    for (OIDC_T c = kCloneFrom; c <= kStatus; ++c)
        if (const VB_S* o = sibling(pkt, vb, c)) return o == vb;
    return true;
}

// Dry run of userSet: the row is built in a local copy and thrown away, so only the error status
// comes out of it.
void userTest(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return testproc_error(pkt, vb, NO_SUCH_NAME);
    UserIndex x;
    if (column < kCloneFrom || !parseUserIndex(tcount, tlist, &x) || !x.local)
        return testproc_error(pkt, vb, NO_CREATION);
    // Zeroed so that a row to be created starts with empty keys.
    SNMP_V3_USER_T row{};
    const bool exists = SNMP_User_Lookup(x.name, x.nameLen, &row) == 0;
    if (exists && (row.storage == ST_READONLY || row.storage == ST_PERMANENT))
        return testproc_error(pkt, vb, NOT_WRITABLE);
    const VB_S* status = sibling(pkt, vb, kStatus);
    // A row comes into being only through its status column.
    if (!exists && !status) return testproc_error(pkt, vb, INCONSISTENT_NAME);
    if (!leadsRow(pkt, vb)) return testproc_good(pkt, vb);
    const bool destroy = status && status->value_u.v_number == 6;
    // Destroying a user that does not exist succeeds and does nothing.
    if (!exists && destroy) return testproc_good(pkt, vb);
    if (!exists) {
        // These defaults for a fresh row are repeated in userSet; if they differ, the test checks
        // another row than the one installed.
        std::memcpy(row.name, x.name, static_cast<size_t>(x.nameLen));
        row.name_len = x.nameLen;
        row.auth = USM_AUTH_NONE;
        row.priv = USM_PRIV_NONE;
        row.storage = ST_NONVOLATILE;
    }
    const int error = destroy ? 0 : applyColumns(pkt, vb, &row, !exists);
    std::memset(&row, 0, sizeof row);
    if (error) return testproc_error(pkt, vb, error);
    testproc_good(pkt, vb);
}

void userUndo(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* u = static_cast<UserUndo*>(vb->vb_priv);
    // installed stays false for a destroy, so such a request has nothing to take back here.
    if (u && u->installed) {
        SNMP_V3_USER_T now;
        if (SNMP_User_Lookup(u->name, u->nameLen, &now) == 0) {
            SNMP_User_Deinstall(u->name, u->nameLen);
            // Mirrors the count in userSet: only a newly created, non-permanent user raised it,
            // and a replaced one did not.
            if (!u->existed && now.storage != ST_PERMANENT && v3_usmNvCt > 0) --v3_usmNvCt;
        }
        if (u->existed) SNMP_User_Install(&u->before);
        std::memset(&now, 0, sizeof now);
    }
    undoproc_good(pkt, vb);
}

void userSet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    // The leading binding stores the whole row, so the others report success without touching the
    // engine.
    if (!leadsRow(pkt, vb)) return setproc_good(pkt, vb);
    auto* u = static_cast<UserUndo*>(snmpdMemoryAlloc(sizeof(UserUndo)));
    if (!u) return setproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
    std::memset(u, 0, sizeof *u);
    // Attached before anything can fail, so the early error returns below leave the block to
    // freeUndo.
    vb->vb_priv = u;
    vb->vb_free_priv = freeUndo;
    UserIndex x;
    // The result is not looked at: userTest has refused indexes that do not parse, and this relies
    // on it having run.
    parseUserIndex(tcount, tlist, &x);
    std::memcpy(u->name, x.name, static_cast<size_t>(x.nameLen));
    u->nameLen = x.nameLen;
    SNMP_V3_USER_T row{};
    u->existed = SNMP_User_Lookup(x.name, x.nameLen, &row) == 0;
    // Taken before applyColumns edits row, since it is what a failed install or an undo puts back.
    u->before = row;
    const VB_S* status = sibling(pkt, vb, kStatus);
    if (status && status->value_u.v_number == 6) {
        if (u->existed) {
            SNMP_User_Deinstall(row.name, row.name_len);
            snmpV3UserRemoved(&row);
            u->installed = false;   // destroying the last stored user resets the tables: no undo
        }
    } else {
        if (!u->existed) {
            std::memcpy(row.name, x.name, static_cast<size_t>(x.nameLen));
            row.name_len = x.nameLen;
            row.auth = USM_AUTH_NONE;
            row.priv = USM_PRIV_NONE;
            row.storage = ST_NONVOLATILE;
        }
        if (const int error = applyColumns(pkt, vb, &row, !u->existed)) {
            std::memset(&row, 0, sizeof row);
            return setproc_error(pkt, vb, error);
        }
        // A change is a removal followed by an install under the same name. From here until the
        // install succeeds the engine does not have this user.
        if (u->existed) SNMP_User_Deinstall(row.name, row.name_len);
        // The engine keeps three users besides the built-in ones.
        if (SNMP_User_Install(&row) < 0) {
            // The old user is restored at once, because undo_proc is not set yet on this path.
            if (u->existed) SNMP_User_Install(&u->before);
            std::memset(&row, 0, sizeof row);
            return setproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
        }
        if (!u->existed && row.storage != ST_PERMANENT) ++v3_usmNvCt;
        u->installed = true;
    }
    std::memset(&row, 0, sizeof row);
    vb->undo_proc = userUndo;
    // Written back (or, with no stored user left, every table reset) once the row is set.
    snmpV3SyncUsmUserTableToDmCheck();
    setproc_good(pkt, vb);
}

}  // namespace

// Registers one leaf per column at usmUser.2.1.column: with base 1.3.6.1.6.3.15.1.2, column 3
// lands on kUserNameColumn. The same four routines serve each column and tell them apart by the
// column argument.
int snmpMibV3UsersInit(const OIDC_T* usmUser, int baseLen) {
    int rc = 0;
    for (OIDC_T c = kName; c <= kStatus; ++c) {
        MIBLEAF_S ml{0, c == kName ? READ_ACCESS : READ_WRITE, userTest, userGet, userSet, userNext, nullptr};
        OIDC_T arcs[MAX_OID_COUNT];
        std::memcpy(arcs, usmUser, sizeof(OIDC_T) * baseLen);
        arcs[baseLen] = 2;
        arcs[baseLen + 1] = 1;
        arcs[baseLen + 2] = c;
        // Results are OR-ed, so one failure makes rc nonzero while the remaining columns are still
        // registered.
        rc |= snmpTreeAddLeaf(arcs, baseLen + 3, &ml);
    }
    return rc;
}
