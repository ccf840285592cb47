// The security group: TLS and 802.1X settings, the card's certificates in chunks, and the
// secrets a manager sends wrapped in the card's RSA key (the 802.1X password and the SNMPv3
// account), which are decrypted on the card and never shown.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "config/dm/dm.h"
#include "config/keys/dot1x_keys.h"
#include "config/keys/security_keys.h"
#include "config/keys/snmp_keys.h"
#include "config/keys/web_keys.h"
#include "config/tm/tm.h"
#include "security/security.h"
#include "snmp/card/mib_card_leaf.h"
#include "snmp/v3/snmp_v3_dm.h"

// Serves the security settings: plain keys go through the leaf engine, the rest through the
// routines below, which serve calls once for each phase. A certificate is read through two leaves,
// one that sets the chunk number and one that returns that chunk. A wrapped secret is decrypted at
// TEST, carried in the binding and used at SET, so TEST must come first. The reset stages into
// this session directly, while the account's pieces gather in a shared object until all three are
// in.
extern "C" tmSession_t pSnmpTmContext;

namespace {

using namespace cardmib;

constexpr uint32_t kItemBytes = SEC_ITEM_BYTES;
// Together these reach 512 * 32 = 16384 bytes of a certificate's text.
constexpr uint32_t kChunkBytes = 512, kChunks = 32;
constexpr uint32_t kPublicKeyMax = 2048;
constexpr uint32_t kDot1xMd5Password = cKeyDot1xPassword;
constexpr uint32_t kUserNameMax = 32;
constexpr uint32_t kSecuritySupported = 18;

// For number bindings only. The value becomes unsigned, so a written -1 turns into 4294967295 and
// fails an upper limit.
uint32_t written(const VB_S* vb) { return static_cast<uint32_t>(vb->value_u.v_number); }

void publicKey(const Leaf&, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    uint8_t der[kPublicKeyMax];
    int n = secUtils_getPublicKey(cKeySslKeys, der, sizeof der);
    // A negative result is answered as a missing key; otherwise it is the number of bytes to send.
    if (n < 0) return cardmib::failWith(pkt, vb, phase, S_dm_NO_KEY);
    answerText(pkt, vb, der, static_cast<uint32_t>(n));
}

void itemLoaded(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    int present = secUtils_verifyItemExists(leaf.key, kItemBytes);
    // An error is kept apart from absence, which is shown as 2. NEXT passes over the leaf so that
    // a walk can go on, while GET reports the error.
    if (present < 0) return phase == SNMP_PHASE_NEXT ? nextproc_no_next(pkt, vb) : getproc_error(pkt, vb, GEN_ERR);
    getproc_got_int32(pkt, vb, present == 1 ? 1 : 2);
}

// The chunk a manager reads next of each certificate: kept for the whole agent.
std::atomic<uint32_t> identityChunk{1}, caChunk{1};

// The buffer is one byte longer than the read may fill, so the text ends in a zero. A failed read
// also returns an empty string, so callers must look at ok to tell the two apart.
std::string certificateText(uint32_t key, bool* ok) {
    std::vector<char> text(kItemBytes + 1, 0);
    *ok = dmGetUniCode(key, text.data(), kItemBytes, 0) >= 0;
    return std::string(text.data(), strnlen(text.data(), kItemBytes));
}

void certificateChunk(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    bool ok;
    std::string text = certificateText(leaf.key, &ok);
    if (!ok) return phase == SNMP_PHASE_NEXT ? nextproc_no_next(pkt, vb) : getproc_error(pkt, vb, BAD_VALUE);
    // Chunks count from 1: chunk 3 starts at (3 - 1) * 512 = 1024. Of a text of 1300 bytes it
    // holds the last 276, and chunk 4 answers as empty.
    uint32_t at = ((leaf.key == cKeySslCertificate ? identityChunk : caChunk).load() - 1) * kChunkBytes;
    // substr throws when its start lies past the end, hence the test before it.
    std::string chunk = at < text.size() ? text.substr(at, kChunkBytes) : std::string();
    answerText(pkt, vb, chunk.data(), static_cast<uint32_t>(chunk.size()));
}

void chunkIndex(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    const bool ca = leaf.key == cKeyTlsTrustedCaCert;
    // Each certificate has its own counter, chosen by the leaf's key; a reference lets the phases
    // below work on either.
    std::atomic<uint32_t>& index = ca ? caChunk : identityChunk;
    thread_local uint32_t before;
    switch (phase) {
        case SNMP_PHASE_GET:
        case SNMP_PHASE_NEXT: return getproc_got_int32(pkt, vb, static_cast<int32_t>(index.load()));
        case SNMP_PHASE_TEST: {
            uint32_t v = written(vb);
            // Zero has to be refused before the check below, where v - 1 would wrap.
            bool refused = v < 1 || v > kChunks;
            if (!refused && ca) {
                // The chunk must start inside the CA certificate.
                bool ok;
                std::string text = certificateText(leaf.key, &ok);
                // For a text of 1300 bytes, 3 passes because 1024 lies inside it and 4 is refused
                // because 1536 does not.
                refused = !ok || text.empty() || (v - 1) * kChunkBytes >= text.size();
            }
            if (refused) return cardmib::failWith(pkt, vb, phase, S_dm_BAD_VALUE);
            before = index.load();
            return testproc_good(pkt, vb);
        }
        case SNMP_PHASE_SET:
            vb->undo_proc = [](OIDC_T, int, OIDC_T*, SNMP_PKT_S* p, VB_S* v) { undoproc_good(p, v); };
            index = written(vb);
            return setproc_good(pkt, vb);
        default:
            index = before;
            return undoproc_good(pkt, vb);
    }
}

// The TLS strength of leaf 20 is shown one higher than it is stored.
void strengthPlusOne(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    if (phase == SNMP_PHASE_GET || phase == SNMP_PHASE_NEXT) {
        uint32_t v;
        if (dmGetUint32(leaf.key, &v, index) < 0) return snmpSendDmError(pkt, vb, phase);
        // A stored 2 is shown as 3. Leaf 40 shows the same key without the shift.
        return getproc_got_int32(pkt, vb, static_cast<int32_t>(v + 1));
    }
    // The write was only staged, so there is no stored value to put back.
    if (phase == SNMP_PHASE_UNDO) return undoproc_good(pkt, vb);
    // The reverse of the read: a written 3 is staged as 2. TEST and SET both come through here.
    uint32_t v = written(vb) - 1;
    uint32_t st = snmpStage(leaf.key, ZK_TYPE_UINT32, &v, 4, 0, 0);
    if (st != TM_OK) return snmpSendTcpTransError(pkt, vb, phase, st);
    succeed(pkt, vb, phase);
}

// Reads 0; a write of any value stages the factory security settings in the request's session,
// so that they are applied with the request's other bindings or not at all.
void securityReset(const Leaf&, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    switch (phase) {
        case SNMP_PHASE_GET:
        case SNMP_PHASE_NEXT: return getproc_got_int32(pkt, vb, 0);
        case SNMP_PHASE_TEST: return testproc_good(pkt, vb);
        case SNMP_PHASE_SET: {
            vb->undo_proc = nullptr;
            // The session must be open before the reset, which is given pSnmpTmContext directly
            // and does not go through snmpStage.
            if (snmpStartTmSession() < 0) return setproc_error(pkt, vb, COMMIT_FAILED);
            uint32_t st = secUtils_securityReset(pSnmpTmContext);
            if (st != TM_OK) return snmpSendTcpTransError(pkt, vb, phase, st);
            return setproc_good(pkt, vb);
        }
        default: return undoproc_good(pkt, vb);
    }
}

void contextId(const Leaf&, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    uint8_t id[32];
    int n = getLocalEngineId(id, sizeof id);
    if (n < 0) return cardmib::failWith(pkt, vb, phase, S_dm_NO_KEY);
    // The ID is binary and may hold zero bytes, so its length comes from the call and not from a
    // terminator.
    answerText(pkt, vb, id, static_cast<uint32_t>(n));
}

// ---- the wrapped secrets ------------------------------------------------------------------

// The clear text of a binding between TEST and SET; wiped when freed.
struct Clear {
    // The number of clear bytes. They start at bytes and run on past its declared size of 1, into
    // room that the allocation adds.
    uint32_t length;
    uint8_t bytes[1];
};
// Called through vb_free_priv or directly on a refusal. It relies on length, so that has to be set
// before a Clear can reach it.
void wipe(void* p) {
    auto* c = static_cast<Clear*>(p);
    OPENSSL_cleanse(c->bytes, c->length);
    snmpdMemoryFree(p);
}

// The SNMPv3 account arrives in three pieces; it is applied once all three have.
struct Account {
    // Guards parts and received. clear does not take it, so its caller must hold it already.
    std::mutex lock;
    // Kept apart from parts because an empty piece counts as received too.
    bool received[3] = {};
    std::string parts[3];
    void clear() {
        for (int i = 0; i < 3; ++i) {
            // Must come before the clear, which sets the length to 0 but need not overwrite the
            // characters.
            if (!parts[i].empty()) OPENSSL_cleanse(&parts[i][0], parts[i].size());
            parts[i].clear();
            received[i] = false;
        }
    }
};
// One for the whole agent, so the pieces may come in separate requests. A piece sent again before
// the set is complete replaces the earlier one.
Account account;

void wrappedSecret(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    if (phase == SNMP_PHASE_GET || phase == SNMP_PHASE_NEXT) return getproc_nosuchins(pkt, vb);
    if (phase == SNMP_PHASE_UNDO) return undoproc_good(pkt, vb);
    if (phase == SNMP_PHASE_TEST) {
        // A cipher text longer than the key's modulus is refused before any decryption.
        int modulus = secUtils_getRSAModulusSize(cKeySslKeys);
        if (modulus <= 0 || vb->v_string.len == 0 || vb->v_string.len > static_cast<uint32_t>(modulus))
            return cardmib::failWith(pkt, vb, phase, S_dm_BAD_VALUE);
        // modulus bytes are enough, since RSA decryption cannot give more bytes than the modulus
        // has.
        auto* c = static_cast<Clear*>(snmpdMemoryAlloc(sizeof(Clear) + modulus));
        if (!c) return testproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
        int n = secUtils_rsaPrivKeyDecrypt(cKeySslKeys, vb->v_string.start, static_cast<int>(vb->v_string.len),
                                           c->bytes, modulus);
        // Set before the checks because wipe reads it.
        c->length = n < 0 ? 0 : static_cast<uint32_t>(n);
        // The user name of leaf 13 may have at most 31 bytes; the other secrets are limited only
        // by the modulus.
        bool refused = n < 0 || (leaf.arc == 13 && c->length >= kUserNameMax);
        if (refused) {
            wipe(c);
            return cardmib::failWith(pkt, vb, phase, S_dm_BAD_VALUE);
        }
        // A binding that already holds private data has it freed first, or it would leak. From
        // here the binding owns c, and wipe runs when it is released.
        if (vb->vb_priv && vb->vb_free_priv) vb->vb_free_priv(vb->vb_priv);
        vb->vb_priv = c;
        vb->vb_free_priv = wipe;
        return testproc_good(pkt, vb);
    }
    auto* c = static_cast<Clear*>(vb->vb_priv);
    // Without the clear text left by TEST there is nothing to apply.
    if (!c) return setproc_error(pkt, vb, COMMIT_FAILED);
    vb->undo_proc = nullptr;
    // Leaf 6 is staged in the session; leaves 13 to 15 go on to the shared account below.
    if (leaf.arc == 6) {
        uint32_t st = snmpStage(kDot1xMd5Password, ZK_TYPE_VARSTRUCT, c->bytes, c->length, 0, 0);
        if (st != TM_OK) return snmpSendTcpTransError(pkt, vb, phase, st);
        return setproc_good(pkt, vb);
    }
    std::lock_guard<std::mutex> hold(account.lock);
    // Leaves 13, 14 and 15 become parts 0, 1 and 2. Another wrapped leaf would need its own branch
    // above, as its arc would index outside the arrays.
    int part = static_cast<int>(leaf.arc) - 13;
    account.parts[part].assign(reinterpret_cast<char*>(c->bytes), c->length);
    account.received[part] = true;
    if (account.received[0] && account.received[1] && account.received[2]) {
        int rc = snmpV3SetAccount(account.parts[0].c_str(), account.parts[1].c_str(), account.parts[2].c_str());
        // Cleared whether or not the account was accepted, so the secrets do not linger; after a
        // failure all three pieces must be sent again.
        account.clear();
        if (rc < 0) return setproc_error(pkt, vb, COMMIT_FAILED);
    }
    setproc_good(pkt, vb);
}

// Write access alone, so registerGroup gives the leaf the null read routines.
constexpr Leaf wrapped(OIDC_T arc) { return custom(arc, VT_STRING, kWrite, wrappedSecret); }

// Leaves 22 and 21, and 49 and 50, work as pairs of chunk number and chunk, tied together by the
// certificate key they share. A change of key in one needs the same change in its partner.
const Leaf kSecurity[] = {
    rw(1, kInt, 0x88018005, kT),
    rw(2, kText, 0x9801800A, kT, 130),
    // The 802.1X server identity is not on this card: its two views answer as absent.
    noKey(3, VT_STRING),
    custom(4, VT_STRING, kRead, publicKey),
    wrapped(6),
    custom(11, VT_NUMBER, kRead, itemLoaded, cKeySslCertificate),
    custom(12, VT_NUMBER, kRead, itemLoaded, cKeyTlsTrustedCaCert),
    wrapped(13),
    wrapped(14),
    wrapped(15),
    rw(17, kInt, 0x88360042, kT),
    rw(18, kText, 0x98360043, kD, 130),
    noKey(19),
    custom(20, VT_NUMBER, kReadWrite, strengthPlusOne, cKeySslEncryptStrength),
    custom(21, VT_STRING, kRead, certificateChunk, cKeySslCertificate),
    custom(22, VT_NUMBER, kReadWrite, chunkIndex, cKeySslCertificate),
    rw(23, kInt, cKeyWebSslState, kT),
    custom(24, VT_NUMBER, kReadWrite, securityReset),
    constInt(27, kSecuritySupported),
    rw(40, kInt, cKeySslEncryptStrength, kT),
    rw(44, kInt, cKeySnmpV3AuthAlgorithmKey, kD),
    rw(45, kInt, cKeySnmpV3PrivAlgorithmKey, kD),
    rw(46, kInt, cKeySnmpV3PassPhraseKey, kD),
    custom(47, VT_STRING, kRead, contextId),
    constText(48, "Tessalink"),
    custom(49, VT_NUMBER, kReadWrite, chunkIndex, cKeyTlsTrustedCaCert),
    custom(50, VT_STRING, kRead, certificateChunk, cKeyTlsTrustedCaCert),
    rw(57, kInt, 0x884A0002, kT),
    rw(58, kInt, cKeySslProtocols, kT),
};

Group security{"security", {2, 4, 3, 20}, kSecurity, std::size(kSecurity)};

}  // namespace

extern "C" int snmpMibCardSecurityInit(void) { return registerGroup(&security); }
