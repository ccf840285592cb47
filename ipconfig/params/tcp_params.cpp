// The stored TCP/IP parameters and the data-manager callbacks over them.
#include "ipconfig/params/tcp_params.h"

#include <cerrno>
#include <cstring>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_mgr_private.h"
#include "config/keys/ipconfig_keys.h"

namespace tcpmgr {

TcpMgrParams* pTcpMgrParams = nullptr;

namespace {

zkDatatype_t sessionType(Kind kind) {
    switch (kind) {
    case Kind::String: return ZK_TYPE_STRING;
    case Kind::Addr:
    case Kind::Struct: return ZK_TYPE_STRUCT;
    case Kind::Unicode: return ZK_TYPE_VARSTRUCT;
    default: return ZK_TYPE_UINT32;
    }
}

std::vector<uint8_t> initialValue(const ParamRow& r) {
    std::vector<uint8_t> v;
    switch (r.kind) {
    case Kind::String: {
        if (r.key == pellKeyTcpConfigSysName) {
            char name[33];
            tcpMgrDefaultHostName(name, sizeof name);
            v.assign(name, name + std::strlen(name) + 1);
        } else {
            v.assign(r.defaultText, r.defaultText + std::strlen(r.defaultText) + 1);
        }
        break;
    }
    case Kind::Struct:
    case Kind::Unicode:
        v.assign(r.size, 0);
        if (r.defaultBytes) std::memcpy(v.data(), r.defaultBytes, r.defaultLength);
        break;
    default:
        v.resize(4);
        std::memcpy(v.data(), &r.defaultNumber, 4);
        break;
    }
    return v;
}

}  // namespace

TcpMgrMetaParam::TcpMgrMetaParam(const ParamRow& row, uint32_t elements)
    : cTcpMetaParam(row.key, sessionType(row.kind), elements > 1, initialValue(row).data(),
                    uint32_t(initialValue(row).size()), row.size, row.size, elements),
      row_(row) {}

bool TcpMgrMetaParam::validLength(uint32_t length) const { return length <= row_.size; }

bool TcpMgrMetaParam::validRange(const void* value) const {
    switch (row_.kind) {
    case Kind::U32:
    case Kind::OnOff: {
        if (row_.minimum < 0) return true;
        uint32_t v;
        std::memcpy(&v, value, 4);
        return v >= row_.minimum && v <= row_.maximum;
    }
    case Kind::I32: {
        int32_t v;
        std::memcpy(&v, value, 4);
        return v >= row_.minimum && v <= row_.maximum;
    }
    case Kind::Addr: {
        uint32_t a;
        std::memcpy(&a, value, 4);
        if (row_.key == cKeyTcpSubnetMask) return tcpMgrValidateSubnetMask(a) == 1;
        return a == 0 || tcpMgrValidateIP2(a, 0, 0) == 1;
    }
    case Kind::String:
        if (row_.key == pellKeyTcpconfigPasswdAdmin)
            return tcpMgrValidatePassword(static_cast<const char*>(value)) == 1;
        return true;
    default:
        return true;
    }
}

TcpMgrParams::TcpMgrParams(uint32_t ports) : ports_(ports ? ports : 1) {
    for (const ParamRow& row : paramTable()) {
        const uint32_t elements = row.elements == kPortsElements ? ports_ : row.elements;
        auto meta = std::make_shared<TcpMgrMetaParam>(row, elements);
        params_.push_back(cTcpParam::create(meta));
        metas_.push_back(std::move(meta));
    }
}

cTcpParam* TcpMgrParams::element(uint32_t key, uint32_t index) const {
    for (size_t i = 0; i < metas_.size(); ++i)
        if (metas_[i]->getKey() == key) return (*params_[i])[index];
    return nullptr;
}

const TcpMgrMetaParam* TcpMgrParams::meta(uint32_t key) const {
    for (const auto& m : metas_)
        if (m->getKey() == key) return m.get();
    return nullptr;
}

}  // namespace tcpmgr

using namespace tcpmgr;

namespace {

constexpr uint32_t kPasswordBytes = 17;

// The password is never kept in the parameter object: the value restored at start-up waits
// here until the cipher can take it, later values go to the cipher at once.
struct PasswordHold {
    bool restored = false;   // the first set after start-up has been seen
    bool pending = false;
    char plain[kPasswordBytes] = {};
} g_password;

void wipe(char* p, size_t n) {
    volatile char* v = p;
    for (size_t i = 0; i < n; ++i) v[i] = 0;
}

uint32_t passwordSet(void* value, uint32_t length) {
    char* text = static_cast<char*>(value);
    const size_t n = strnlen(text, length);
    uint32_t result = 0;
    if (n >= kPasswordBytes || !tcpMgrValidatePassword(text)) {
        result = TM_E_INVALID;
    } else if (!g_password.restored) {
        g_password.restored = true;
        std::memcpy(g_password.plain, text, n);
        g_password.plain[n] = 0;
        // An empty restored value must not wipe a password the cipher already holds.
        g_password.pending = n > 0;
    } else {
        if (g_password.pending) {
            wipe(g_password.plain, sizeof g_password.plain);
            g_password.pending = false;
        }
        if (eplPasswordSet(text, int(n)) < 0) result = kTcpInterfaceFailed;
    }
    return result;
}

uint32_t passwordGet(void* buffer, uint32_t length) {
    if (g_password.pending) {
        eplPasswordSet(g_password.plain, int(std::strlen(g_password.plain)));
        wipe(g_password.plain, sizeof g_password.plain);
        g_password.pending = false;
    }
    char out[kPasswordBytes + 16] = {};
    int n = 0;
    if (eplPasswordGet(out, &n) < 0) return kTcpInterfaceFailed;
    if (length == 0) return TM_E_LENGTH;
    const size_t copy = std::min<size_t>(size_t(n), length - 1);
    std::memcpy(buffer, out, copy);
    static_cast<char*>(buffer)[copy] = 0;
    wipe(out, sizeof out);
    return 0;
}

}  // namespace

uint32_t tcpMgrSetElement(uint32_t key, uint32_t index, const void* value, uint32_t length) {
    if (!pTcpMgrParams) return TM_E_NULL_SESSION_STATUS;
    std::lock_guard<std::recursive_mutex> lk(pTcpMgrParams->mutex());
    const TcpMgrMetaParam* meta = pTcpMgrParams->meta(key);
    if (!meta) return TM_E_NULL_SESSION_STATUS;
    cTcpParam* p = pTcpMgrParams->element(key, index);
    if (!p) return 0xa0000010u;
    if (key == pellKeyTcpconfigPasswdAdmin) return passwordSet(const_cast<void*>(value), length);
    uint32_t v = 0;
    if (length == 4) std::memcpy(&v, value, 4);
    if (key == cKeyTcpPrecedenceMasks && v == 0 && index < ATTR_PRECEDENCE_MASKS)
        v = kDefaultPrecedence[index];
    else if (key == cKeyTcpTtlSlp && length == 4 && v == 0)
        v = 4;
    const void* stored = length == 4 && meta->kind() != Kind::Struct ? &v : value;
    const uint32_t r = p->tcpSet(stored, length);
    if (r != TM_OK || key != cKeyTcpTtlSlp) return r;
    // "ttl-slp" of -1 turns IPv4 multicast off; any other value turns it on.
    const uint32_t multicast = int32_t(v) == -1 ? 0 : 1;
    uint32_t current = 1;
    if (cTcpParam* m = pTcpMgrParams->element(cKeyTcpIpv4Multicast, 0))
        std::memcpy(&current, m->getValue(), 4);
    if (current != multicast) dmSetUint32(cKeyTcpIpv4Multicast, multicast, 0);
    return r;
}

uint32_t tcpMgrGetElement(uint32_t key, uint32_t index, void* buffer, uint32_t length) {
    if (!pTcpMgrParams) return TM_E_NULL_SESSION_STATUS;
    std::lock_guard<std::recursive_mutex> lk(pTcpMgrParams->mutex());
    if (!pTcpMgrParams->meta(key)) return TM_E_NULL_SESSION_STATUS;
    const cTcpParam* p = pTcpMgrParams->element(key, index);
    if (!p) return 0xa0000010u;
    if (key == pellKeyTcpconfigPasswdAdmin) return passwordGet(buffer, length);
    const uint32_t n = std::min(length, p->length());
    std::memcpy(buffer, p->getValue(), n);
    return 0;
}

extern "C" {

int tcpMgrParamGet(void*, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    const uint32_t r = tcpMgrGetElement(key, index, buffer, length);
    if (r != 0) errno = int(r);
    return r == 0 ? 0 : -1;
}

int tcpMgrParamSet(void*, void* value, uint32_t key, uint32_t length, uint32_t index) {
    const uint32_t r = tcpMgrSetElement(key, index, value, length);
    if (r != 0) errno = int(r);
    return r == 0 ? 0 : -1;
}

uint32_t tcpMgrGetInitDataObjValue(uint32_t key, void* buffer, uint32_t length) {
    const ParamRow* row = findRow(key);
    if (!row) return 0x90000005u;
    const std::vector<uint8_t> v = initialValue(*row);
    if (length < v.size()) return 0x900c0000u;
    std::memcpy(buffer, v.data(), v.size());
    return 0;
}

int tcpMgrIsTftpInProgress(void) { return int(dmGetUint32D(cKeyTcpTftpInProgress, 0, 0)); }

}  // extern "C"
