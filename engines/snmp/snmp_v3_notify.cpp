// The engine's notification machinery (RFC 3413): target addresses, target parameters and
// notify entries, and the sending of one notification to every target its tag selects.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>

#include "engines/snmp/snmp_v3_private.h"

namespace {

std::mutex g_lock;
std::vector<SNMP_V3_TADDR_T> g_targets;
std::vector<SNMP_V3_TPARAMS_T> g_params;
std::vector<SNMP_V3_NOTIFY_T> g_notify;
std::atomic<int32_t> g_requestId{1}, g_msgId{1};

bool same(const uint8_t* a, int alen, const uint8_t* b, int blen) {
    return alen == blen && (alen == 0 || std::memcmp(a, b, static_cast<size_t>(alen)) == 0);
}

template <typename T>
int installRow(std::vector<T>& table, const T* row) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const T& r : table)
        if (same(r.name, r.name_len, row->name, row->name_len)) return -1;
    table.push_back(*row);
    return 0;
}

template <typename T>
int deinstallRow(std::vector<T>& table, const uint8_t* name, int length) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto it = table.begin(); it != table.end(); ++it)
        if (same(it->name, it->name_len, name, length)) {
            table.erase(it);
            return 0;
        }
    return -1;
}

template <typename T>
int listRows(const std::vector<T>& table, T* out, int max) {
    std::lock_guard<std::mutex> hold(g_lock);
    int n = 0;
    for (const T& r : table) {
        if (n >= max) break;
        out[n++] = r;
    }
    return n;
}

bool delimiter(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == 0x0B; }

}  // namespace

namespace snmp_v3 {
void clearNotifyTables() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_targets.clear();
    g_params.clear();
    g_notify.clear();
}
}  // namespace snmp_v3

extern "C" {

int SNMP_Target_Addr_Install(const SNMP_V3_TADDR_T* row) { return installRow(g_targets, row); }
int SNMP_Target_Addr_Deinstall(const uint8_t* name, int length) { return deinstallRow(g_targets, name, length); }
int SNMP_Target_Addr_List(SNMP_V3_TADDR_T* out, int max) { return listRows(g_targets, out, max); }
int SNMP_Target_Params_Install(const SNMP_V3_TPARAMS_T* row) { return installRow(g_params, row); }
int SNMP_Target_Params_Deinstall(const uint8_t* name, int length) { return deinstallRow(g_params, name, length); }
int SNMP_Target_Params_List(SNMP_V3_TPARAMS_T* out, int max) { return listRows(g_params, out, max); }
int SNMP_Notify_Install(const SNMP_V3_NOTIFY_T* row) { return installRow(g_notify, row); }
int SNMP_Notify_Deinstall(const uint8_t* name, int length) { return deinstallRow(g_notify, name, length); }
int SNMP_Notify_List(SNMP_V3_NOTIFY_T* out, int max) { return listRows(g_notify, out, max); }

int SNMP_Notify_Lookup(const uint8_t* name, int length, SNMP_V3_NOTIFY_T* out) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const auto& n : g_notify)
        if (same(n.name, n.name_len, name, length)) {
            if (out) *out = n;
            return 0;
        }
    return -1;
}

bool SNMP_Tag_List_Has(const uint8_t* list, int listLength, const uint8_t* tag, int tagLength) {
    if (tagLength == 0) return false;
    for (int i = 0; i < listLength;) {
        while (i < listLength && delimiter(list[i])) ++i;
        int start = i;
        while (i < listLength && !delimiter(list[i])) ++i;
        if (same(list + start, i - start, tag, tagLength)) return true;
    }
    return false;
}

int SNMP_Send_Notify(const SNMP_V3_NOTIFY_T* entry, const VBL_S* vbl, const char* context,
                     SNMP_NOTIFY_COMPLETE_T complete, void* cookie) {
    if (!entry || entry->status != RS_ACTIVE) return 0;
    // Informs need the receiver's engine to be discovered and retransmissions; only traps
    // are sent.
    if (entry->type != 1) return 0;
    std::vector<SNMP_V3_TADDR_T> targets;
    std::vector<SNMP_V3_TPARAMS_T> params;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        targets = g_targets;
        params = g_params;
    }
    int sent = 0;
    for (const auto& t : targets) {
        if (t.status != RS_ACTIVE || !SNMP_Tag_List_Has(t.tags, t.tags_len, entry->tag, entry->tag_len)) continue;
        const SNMP_V3_TPARAMS_T* p = nullptr;
        for (const auto& q : params)
            if (q.status == RS_ACTIVE && same(q.name, q.name_len, t.params, t.params_len)) p = &q;
        // Only SNMPv3 parameters are served here; the agent sends v1/v2c notifications itself.
        if (!p || p->mp_model != 3 || p->sec_model != SEC_MODEL_USM) continue;
        if (!SNMP_Notify_Filter_Passes(p->name, p->name_len, vbl)) continue;
        SNMP_PKT_S* pkt = SNMP_Allocate_Packet();
        if (!pkt) break;
        auto* st = static_cast<snmp_v3::PacketState*>(snmpdMemoryAlloc(sizeof(snmp_v3::PacketState)));
        if (st) std::memset(st, 0, sizeof *st);   // a notification asks for no report
        if (!st || SNMP_User_Lookup(p->sec_name, p->sec_name_len, &st->user) < 0 ||
            copyVarBindList(vbl, &pkt->pdu_vbl) < 0 ||
            EBufferAllocateLoad(&pkt->security_name, p->sec_name, static_cast<uint32_t>(p->sec_name_len)) < 0 ||
            EBufferAllocateLoad(&pkt->context_name, reinterpret_cast<const uint8_t*>(context),
                                static_cast<uint32_t>(std::strlen(context))) < 0) {
            if (st) {
                OPENSSL_cleanse(st, sizeof *st);
                snmpdMemoryFree(st);
            }
            SNMP_Free_Packet(pkt);
            continue;
        }
        pkt->v3_state = st;
        pkt->snmp_version = SNMP_VERSION_3;
        pkt->pdu_type = TRAP2_PDU;
        pkt->request_id = g_requestId.fetch_add(1);
        st->msgId = g_msgId.fetch_add(1);
        st->maxSize = SNMP_MAX_PACKET_SIZE;
        // The user's own protocols bound the level the parameters may ask for.
        int level = p->sec_level;
        if (level >= SEC_LEVEL_AUTHPRIV && st->user.priv == USM_PRIV_NONE) level = 0;
        if (level >= SEC_LEVEL_AUTHNOPRIV && st->user.auth == USM_AUTH_NONE) level = 0;
        st->level = st->replyLevel = level;
        uint8_t out[SNMP_MAX_PACKET_SIZE];
        int n = level ? SNMP_Encode_V3_Packet(pkt, out, sizeof out) : -1;
        SNMP_Free_Packet(pkt);
        if (n > 0) {
            complete(&t, out, n, cookie);
            ++sent;
        }
    }
    return sent;
}

}  // extern "C"
