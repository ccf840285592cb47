// SNMPv3 message processing (RFC 3412) with the user-based security model (RFC 3414) and the
// access decision of RFC 3415: decoding, authentication, time window, decryption, the reports
// of failed checks, and the encoding of answers.
//
// The order of the checks is the rule of this file: nothing of a message is acted on before
// its digest is verified (compared in constant time), a message outside the time window is
// answered with the notInTimeWindows report and never processed, and only then is it
// decrypted and handed on.
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "engines/snmp/snmp_v3_private.h"

namespace {

using snmp_v3::PacketState;

constexpr uint8_t kFlagAuth = 0x01, kFlagPriv = 0x02, kFlagReportable = 0x04;
constexpr int kAuthParamsLength = 12;
constexpr uint32_t kTimeWindow = 150;  // seconds (RFC 3414 3.2 step 7)
constexpr uint32_t kBootsMax = 0x7FFFFFFF;
constexpr int kMinMaxSize = 484;

// The counters the reports name: usmStats (1.3.6.1.6.3.15.1.1.N.0) and snmpUnknownContexts.
const OIDC_T kUsmStats[] = {1, 3, 6, 1, 6, 3, 15, 1, 1};
enum { kUnsupportedSecLevels = 1, kNotInTimeWindows = 2, kUnknownUserNames = 3, kUnknownEngineIDs = 4,
       kWrongDigests = 5, kDecryptionErrors = 6 };

void count(uint32_t& counter) { snmpStatAdd(counter); }

// Turns the packet into the report of one counter (RFC 3412 7.1 step 3).
SNMP_PKT_S* makeReport(SNMP_PKT_S* pkt, const OIDC_T* arcs, int n, uint32_t value, int level) {
    PacketState* st = snmp_v3::stateOf(pkt);
    VBList_Free(&pkt->pdu_vbl);
    OBJ_ID name;
    build_object_id(&name, n, arcs);
    if (VBList_Allocate(&pkt->pdu_vbl, 1) < 0 ||
        VBL_Bind_Unsigned_Integer(&pkt->pdu_vbl, 0, &name, VT_COUNTER, value) < 0) {
        SNMP_Free_Packet(pkt);
        return nullptr;
    }
    pkt->pdu_type = REPORT_PDU;
    pkt->error_status = 0;
    pkt->error_index = 0;
    st->report = true;
    st->replyLevel = level;
    return pkt;
}

SNMP_PKT_S* usmReport(SNMP_PKT_S* pkt, int which, uint32_t& counter, int level, bool reportable) {
    count(counter);
    if (!reportable) {
        SNMP_Free_Packet(pkt);
        return nullptr;
    }
    OIDC_T arcs[11];
    std::memcpy(arcs, kUsmStats, sizeof kUsmStats);
    arcs[9] = static_cast<OIDC_T>(which);
    arcs[10] = 0;
    return makeReport(pkt, arcs, 11, snmpStatRead(counter), level);
}

// Reads a scoped PDU (RFC 3412 6.8) into the packet.
int decodeScoped(BerReader* r, SNMP_PKT_S* pkt) {
    BerReader scoped;
    const uint8_t* engineId;
    const uint8_t* context;
    uint32_t elen, clen;
    if (berReadSequence(r, 0x30, &scoped) < 0 || berReadOctets(&scoped, VT_STRING, &engineId, &elen) < 0 ||
        berReadOctets(&scoped, VT_STRING, &context, &clen) < 0 || clen > SNMP_V3_NAME_MAX)
        return -1;
    if (EBufferAllocateLoad(&pkt->context_engine_id, engineId, elen) < 0 ||
        EBufferAllocateLoad(&pkt->context_name, context, clen) < 0)
        return -1;
    return SNMP_Decode_PDU(&scoped, pkt);
}

bool isRequest(uint8_t tag) {
    return tag == GET_REQUEST_PDU || tag == GET_NEXT_REQUEST_PDU || tag == GET_BULK_REQUEST_PDU ||
           tag == SET_REQUEST_PDU || tag == INFORM_REQUEST_PDU;
}

// The views of the request's group for its context and level (RFC 3415 3.2).
void decideAccess(SNMP_PKT_S* pkt, PacketState* st) {
    for (int i = 0; i < 3; ++i) st->viewLen[i] = -1;
    uint8_t group[SNMP_V3_NAME_MAX];
    int groupLen = 0;
    SNMP_V3_ACCESS_T access;
    if (!snmp_v3::groupFor(SEC_MODEL_USM, st->user.name, st->user.name_len, group, &groupLen) ||
        !snmp_v3::accessFor(group, groupLen, pkt->context_name.start, static_cast<int>(pkt->context_name.len),
                            SEC_MODEL_USM, st->level, &access)) {
        st->authError = AUTHORIZATION_ERROR;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        st->viewLen[i] = access.view_len[i];
        std::memcpy(st->view[i], access.view[i], static_cast<size_t>(access.view_len[i]));
    }
}

void putRaw(BerWriter* w, const uint8_t* bytes, size_t n) {
    if (w->overflow || w->pos < n) {
        w->overflow = true;
        return;
    }
    w->pos -= n;
    std::memcpy(w->base + w->pos, bytes, n);
}

}  // namespace

void snmp_v3::freeState(SNMP_PKT_S* pkt) {
    if (!pkt->v3_state) return;
    OPENSSL_cleanse(pkt->v3_state, sizeof(PacketState));
    snmpdMemoryFree(pkt->v3_state);
    pkt->v3_state = nullptr;
}

extern "C" {

bool SNMP_V3_Is_Report(const SNMP_PKT_S* pkt) {
    const PacketState* st = snmp_v3::stateOf(pkt);
    return pkt->snmp_version == SNMP_VERSION_3 && st && st->report;
}

SNMP_PKT_S* SNMP_Decode_V3_Packet(const uint8_t* msg, int length) {
    if (length <= 0 || length > SNMP_MAX_PACKET_SIZE * 32) return nullptr;
    BerReader top{msg, static_cast<size_t>(length)}, r, global, secOuter, sec;
    int32_t version, msgId, maxSize, model, boots, time;
    const uint8_t *flags, *secBytes, *engineId, *user, *authParams, *privParams;
    uint32_t flagsLen, secLen, engineIdLen, userLen, authLen, privLen;
    if (berReadSequence(&top, 0x30, &r) < 0 || berReadInt32(&r, VT_NUMBER, &version) < 0 ||
        version != SNMP_VERSION_3 || berReadSequence(&r, 0x30, &global) < 0 ||
        berReadInt32(&global, VT_NUMBER, &msgId) < 0 || berReadInt32(&global, VT_NUMBER, &maxSize) < 0 ||
        berReadOctets(&global, VT_STRING, &flags, &flagsLen) < 0 ||
        berReadInt32(&global, VT_NUMBER, &model) < 0 || global.left != 0) {
        snmpStatAdd(snmp_stats.snmpInASNParseErrs);
        return nullptr;
    }
    if (flagsLen != 1 || msgId < 0 || maxSize < kMinMaxSize || (flags[0] & (kFlagAuth | kFlagPriv)) == kFlagPriv) {
        count(snmp_v3_stats.invalidMsgs);
        return nullptr;
    }
    if (model != SEC_MODEL_USM) {
        count(snmp_v3_stats.unknownSecurityModels);
        return nullptr;
    }
    if (berReadOctets(&r, VT_STRING, &secBytes, &secLen) < 0) {
        snmpStatAdd(snmp_stats.snmpInASNParseErrs);
        return nullptr;
    }
    secOuter = BerReader{secBytes, secLen};
    if (berReadSequence(&secOuter, 0x30, &sec) < 0 || berReadOctets(&sec, VT_STRING, &engineId, &engineIdLen) < 0 ||
        berReadInt32(&sec, VT_NUMBER, &boots) < 0 || berReadInt32(&sec, VT_NUMBER, &time) < 0 ||
        berReadOctets(&sec, VT_STRING, &user, &userLen) < 0 ||
        berReadOctets(&sec, VT_STRING, &authParams, &authLen) < 0 ||
        berReadOctets(&sec, VT_STRING, &privParams, &privLen) < 0 || sec.left != 0 ||
        engineIdLen > SNMP_V3_ENGINE_ID_MAX || userLen > SNMP_V3_NAME_MAX || boots < 0 || time < 0) {
        snmpStatAdd(snmp_stats.snmpInASNParseErrs);
        return nullptr;
    }
    const bool auth = flags[0] & kFlagAuth, priv = flags[0] & kFlagPriv;
    const bool reportable = flags[0] & kFlagReportable;

    SNMP_PKT_S* pkt = SNMP_Allocate_Packet();
    if (!pkt) return nullptr;
    auto* st = static_cast<PacketState*>(snmpdMemoryAlloc(sizeof(PacketState)));
    if (!st) {
        SNMP_Free_Packet(pkt);
        return nullptr;
    }
    std::memset(st, 0, sizeof *st);
    pkt->v3_state = st;
    pkt->snmp_version = SNMP_VERSION_3;
    pkt->security_model = SEC_MODEL_USM;
    pkt->msg_id = msgId;
    pkt->msg_max_size = maxSize;
    st->msgId = msgId;
    st->maxSize = maxSize;
    st->level = priv ? SEC_LEVEL_AUTHPRIV : auth ? SEC_LEVEL_AUTHNOPRIV : SEC_LEVEL_NOAUTH;
    st->replyLevel = st->level;
    pkt->security_level = st->level;
    if (EBufferAllocateLoad(&pkt->security_name, user, userLen) < 0) {
        SNMP_Free_Packet(pkt);
        return nullptr;
    }

    // A plain scoped PDU is read now only for the request id a report must echo; nothing of
    // it is used before the checks below have passed.
    const bool plainOk = !priv && decodeScoped(&r, pkt) == 0 && r.left == 0;
    if (!priv && !plainOk) {
        snmpStatAdd(snmp_stats.snmpInASNParseErrs);
        SNMP_Free_Packet(pkt);
        return nullptr;
    }
    if (plainOk && !isRequest(pkt->pdu_type)) {
        // Responses and reports to the engine's own messages are not served here.
        SNMP_Free_Packet(pkt);
        return nullptr;
    }

    uint8_t localId[SNMP_V3_ENGINE_ID_MAX];
    int localLen = SNMP_Engine_Get_My_Id(localId, sizeof localId);
    if (localLen <= 0 || static_cast<int>(engineIdLen) != localLen ||
        std::memcmp(engineId, localId, static_cast<size_t>(localLen)) != 0)
        return usmReport(pkt, kUnknownEngineIDs, snmp_v3_stats.unknownEngineIDs, SEC_LEVEL_NOAUTH, reportable);
    if (SNMP_User_Lookup(user, static_cast<int>(userLen), &st->user) < 0 || st->user.status != RS_ACTIVE)
        return usmReport(pkt, kUnknownUserNames, snmp_v3_stats.unknownUserNames, SEC_LEVEL_NOAUTH, reportable);
    const SNMP_PRIV_T* privProto = priv ? SNMP_Priv_By_Code(st->user.priv) : nullptr;
    if ((auth && st->user.auth == USM_AUTH_NONE) || (priv && (st->user.priv == USM_PRIV_NONE || !privProto)))
        return usmReport(pkt, kUnsupportedSecLevels, snmp_v3_stats.unsupportedSecLevels, SEC_LEVEL_NOAUTH,
                         reportable);
    if (auth && authLen != kAuthParamsLength)
        return usmReport(pkt, kWrongDigests, snmp_v3_stats.wrongDigests, SEC_LEVEL_NOAUTH, reportable);
    if (auth) {
        uint8_t* copy = static_cast<uint8_t*>(snmpdMemoryAlloc(static_cast<size_t>(length)));
        if (!copy) {
            SNMP_Free_Packet(pkt);
            return nullptr;
        }
        std::memcpy(copy, msg, static_cast<size_t>(length));
        std::memset(copy + (authParams - msg), 0, kAuthParamsLength);
        uint8_t digest[kAuthParamsLength];
        int rc = snmp_v3::hmac96(st->user.auth, st->user.auth_key, copy, static_cast<size_t>(length), digest);
        snmpdMemoryFree(copy);
        if (rc < 0 || CRYPTO_memcmp(digest, authParams, kAuthParamsLength) != 0)
            return usmReport(pkt, kWrongDigests, snmp_v3_stats.wrongDigests, SEC_LEVEL_NOAUTH, reportable);
    }
    const uint32_t localBoots = SNMP_Engine_Boots(), localTime = SNMP_Engine_Time();
    const uint32_t t = static_cast<uint32_t>(time);
    if (auth && (localBoots == kBootsMax || static_cast<uint32_t>(boots) != localBoots ||
        (t > localTime ? t - localTime : localTime - t) > kTimeWindow))
        return usmReport(pkt, kNotInTimeWindows, snmp_v3_stats.notInTimeWindows, SEC_LEVEL_AUTHNOPRIV, reportable);

    if (priv) {
        const uint8_t* cipher;
        uint32_t cipherLen;
        uint8_t plain[SNMP_MAX_PACKET_SIZE * 2];
        if (privLen != static_cast<uint32_t>(privProto->params_length) ||
            berReadOctets(&r, VT_STRING, &cipher, &cipherLen) < 0 || r.left != 0 || cipherLen > sizeof plain ||
            privProto->decode(st->user.priv_key, nullptr, cipher, cipherLen, privParams, plain,
                              static_cast<uint32_t>(boots), t) < 0)
            return usmReport(pkt, kDecryptionErrors, snmp_v3_stats.decryptionErrors, SEC_LEVEL_NOAUTH, reportable);
        // Padding may follow the scoped PDU; its own length bounds it.
        BerReader inner{plain, cipherLen};
        int rc = decodeScoped(&inner, pkt);
        OPENSSL_cleanse(plain, cipherLen);
        if (rc < 0)
            return usmReport(pkt, kDecryptionErrors, snmp_v3_stats.decryptionErrors, SEC_LEVEL_NOAUTH, reportable);
        if (!isRequest(pkt->pdu_type)) {
            SNMP_Free_Packet(pkt);
            return nullptr;
        }
    }

    if (!snmp_v3::contextKnown(pkt->context_name.start, static_cast<int>(pkt->context_name.len))) {
        count(snmp_v3_stats.unknownContexts);
        if (!reportable) {
            SNMP_Free_Packet(pkt);
            return nullptr;
        }
        static const OIDC_T kUnknownContexts[] = {1, 3, 6, 1, 6, 3, 12, 1, 5, 0};
        return makeReport(pkt, kUnknownContexts, 10, snmpStatRead(snmp_v3_stats.unknownContexts), st->level);
    }
    decideAccess(pkt, st);
    return pkt;
}

int SNMP_Encode_V3_Packet(SNMP_PKT_S* pkt, uint8_t* buffer, int size) {
    PacketState* st = snmp_v3::stateOf(pkt);
    if (!st || size <= 0) return -1;
    const int level = st->replyLevel;
    if (st->maxSize > 0 && size > st->maxSize) size = st->maxSize;
    uint8_t localId[SNMP_V3_ENGINE_ID_MAX];
    int localLen = SNMP_Engine_Get_My_Id(localId, sizeof localId);
    if (localLen < 0) return -1;
    const uint32_t boots = SNMP_Engine_Boots(), time = SNMP_Engine_Time();

    // The scoped PDU, encrypted when the answer is private.
    uint8_t scopedBuf[SNMP_MAX_PACKET_SIZE];
    BerWriter sw;
    berWriterInit(&sw, scopedBuf, sizeof scopedBuf);
    size_t start = berWriterLength(&sw);
    snmp_engine::encodePdu(&sw, pkt, pkt->pdu_vbl.vbl_count);
    berPutOctets(&sw, VT_STRING, pkt->context_name.start, pkt->context_name.len);
    berPutOctets(&sw, VT_STRING, localId, static_cast<size_t>(localLen));
    berPutHeader(&sw, 0x30, berWriterLength(&sw) - start);
    if (sw.overflow) return -1;

    BerWriter w;
    berWriterInit(&w, buffer, static_cast<size_t>(size));
    uint8_t privParams[8] = {};
    int privLen = 0;
    if (level == SEC_LEVEL_AUTHPRIV) {
        const SNMP_PRIV_T* p = SNMP_Priv_By_Code(st->user.priv);
        uint8_t cipher[SNMP_MAX_PACKET_SIZE + 16];
        size_t plainLen = berWriterLength(&sw);
        size_t cipherLen = p ? p->size(nullptr, plainLen) : 0;
        if (!p || cipherLen > sizeof cipher ||
            p->encode(st->user.priv_key, nullptr, boots, berWriterData(&sw), plainLen, privParams, cipher, time) < 0)
            return -1;
        privLen = p->params_length;
        berPutOctets(&w, VT_STRING, cipher, cipherLen);
    } else {
        putRaw(&w, berWriterData(&sw), berWriterLength(&sw));
    }
    OPENSSL_cleanse(scopedBuf, sizeof scopedBuf);

    // The security parameters; the digest's place is filled in last.
    size_t secStart = berWriterLength(&w);
    const bool auth = level >= SEC_LEVEL_AUTHNOPRIV;
    static const uint8_t kZeros[kAuthParamsLength] = {};
    berPutOctets(&w, VT_STRING, privParams, static_cast<size_t>(privLen));
    berPutOctets(&w, VT_STRING, kZeros, auth ? kAuthParamsLength : 0);
    size_t authAt = w.pos + 2;  // behind the tag and the one-byte length
    berPutOctets(&w, VT_STRING, pkt->security_name.start, pkt->security_name.len);
    berPutInt32(&w, VT_NUMBER, static_cast<int32_t>(time));
    berPutInt32(&w, VT_NUMBER, static_cast<int32_t>(boots));
    berPutOctets(&w, VT_STRING, localId, static_cast<size_t>(localLen));
    berPutHeader(&w, 0x30, berWriterLength(&w) - secStart);
    berPutHeader(&w, VT_STRING, berWriterLength(&w) - secStart);

    size_t globalStart = berWriterLength(&w);
    berPutInt32(&w, VT_NUMBER, SEC_MODEL_USM);
    uint8_t flags = static_cast<uint8_t>(level == SEC_LEVEL_AUTHPRIV ? kFlagAuth | kFlagPriv
                                         : level == SEC_LEVEL_AUTHNOPRIV ? kFlagAuth : 0);
    if (st->reportable && !st->report) flags |= kFlagReportable;
    berPutOctets(&w, VT_STRING, &flags, 1);
    berPutInt32(&w, VT_NUMBER, SNMP_MAX_PACKET_SIZE);
    berPutInt32(&w, VT_NUMBER, st->msgId);
    berPutHeader(&w, 0x30, berWriterLength(&w) - globalStart);
    berPutInt32(&w, VT_NUMBER, SNMP_VERSION_3);
    berPutHeader(&w, 0x30, berWriterLength(&w));
    if (w.overflow) return -1;
    size_t n = berWriterLength(&w);
    size_t authOffset = authAt - w.pos;
    std::memmove(buffer, berWriterData(&w), n);
    if (auth && snmp_v3::hmac96(st->user.auth, st->user.auth_key, buffer, n, buffer + authOffset) < 0) return -1;
    return static_cast<int>(n);
}

}  // extern "C"
