// The engine's notification filters (RFC 3413 section 6): filter profiles, which give the set
// of target parameters a filter, and the filter families themselves.
#include <cstring>
#include <mutex>
#include <vector>

#include "engines/snmp/snmp_v3_private.h"

namespace {

std::mutex g_lock;
std::vector<SNMP_V3_NPROFILE_T> g_profiles;
std::vector<SNMP_V3_NFILTER_T> g_filters;

bool same(const uint8_t* a, int alen, const uint8_t* b, int blen) {
    return alen == blen && (alen == 0 || std::memcmp(a, b, static_cast<size_t>(alen)) == 0);
}

bool isHeader(const OBJ_ID& name) {
    static const OIDC_T kUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    static const OIDC_T kTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
    auto is = [&](const OIDC_T* arcs, int n) {
        return name.num_components == n && std::memcmp(name.component, arcs, sizeof(OIDC_T) * static_cast<size_t>(n)) == 0;
    };
    return is(kUpTime, 9) || is(kTrapOid, 11);
}

}  // namespace

namespace snmp_v3 {
void clearFilterTables() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_profiles.clear();
    g_filters.clear();
}
}  // namespace snmp_v3

extern "C" {

int SNMP_Notify_Profile_Install(const SNMP_V3_NPROFILE_T* row) {
    if (row->name_len < 1 || row->name_len > SNMP_V3_NAME_MAX) return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    for (const auto& p : g_profiles)
        if (same(p.name, p.name_len, row->name, row->name_len)) return -1;
    g_profiles.push_back(*row);
    return 0;
}

int SNMP_Notify_Profile_Deinstall(const uint8_t* name, int length) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto it = g_profiles.begin(); it != g_profiles.end(); ++it)
        if (same(it->name, it->name_len, name, length)) {
            g_profiles.erase(it);
            return 0;
        }
    return -1;
}

int SNMP_Notify_Profile_List(SNMP_V3_NPROFILE_T* out, int max) {
    std::lock_guard<std::mutex> hold(g_lock);
    int n = 0;
    for (const auto& p : g_profiles) {
        if (n >= max) break;
        out[n++] = p;
    }
    return n;
}

int SNMP_Notify_Filter_Install(const SNMP_V3_NFILTER_T* row) {
    if (row->profile_len < 1 || row->profile_len > SNMP_V3_NAME_MAX) return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    for (const auto& f : g_filters)
        if (same(f.profile, f.profile_len, row->profile, row->profile_len) && oidCompare(&f.subtree, &row->subtree) == 0)
            return -1;
    g_filters.push_back(*row);
    return 0;
}

int SNMP_Notify_Filter_Deinstall(const uint8_t* profile, int length, const OBJ_ID* subtree) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto it = g_filters.begin(); it != g_filters.end(); ++it)
        if (same(it->profile, it->profile_len, profile, length) && oidCompare(&it->subtree, subtree) == 0) {
            g_filters.erase(it);
            return 0;
        }
    return -1;
}

int SNMP_Notify_Filter_List(SNMP_V3_NFILTER_T* out, int max) {
    std::lock_guard<std::mutex> hold(g_lock);
    int n = 0;
    for (const auto& f : g_filters) {
        if (n >= max) break;
        out[n++] = f;
    }
    return n;
}

bool SNMP_Notify_Filter_Passes(const uint8_t* params, int paramsLength, const VBL_S* vbl) {
    std::lock_guard<std::mutex> hold(g_lock);
    const SNMP_V3_NPROFILE_T* profile = nullptr;
    for (const auto& p : g_profiles)
        if (p.status == RS_ACTIVE && same(p.name, p.name_len, params, paramsLength)) profile = &p;
    if (!profile) return true;
    std::vector<snmp_v3::Family> families;
    for (const auto& f : g_filters)
        if (f.status == RS_ACTIVE && same(f.profile, f.profile_len, profile->profile, profile->profile_len))
            families.push_back({&f.subtree, f.mask, f.mask_len, f.type});
    const int n = static_cast<int>(families.size());
    // The notification's identifier (snmpTrapOID.0's value) and every object it carries must be
    // in the filter; an empty filter holds nothing.
    for (int i = 0; i < vbl->vbl_count; ++i) {
        const VB_S& vb = vbl->vblist[i];
        if (i == 1 && vb.vb_data_flags_n == VT_OBJECT && vb.v_object) {
            if (!snmp_v3::mostSpecificIncludes(families.data(), n, vb.v_object)) return false;
            continue;
        }
        if (isHeader(vb.vb_obj_id)) continue;
        if (!snmp_v3::mostSpecificIncludes(families.data(), n, &vb.vb_obj_id)) return false;
    }
    return true;
}

}  // extern "C"
