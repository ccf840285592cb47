// The keys of component 0x43 with their checks: the certificate life cycle, the five items of
// the secure store (kept there, not in the data manager), and the TLS settings.
#include "security/sec_keys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/security_keys.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"
#include "security/sec_store.h"
#include "security/security.h"
#include "services/buildinfo/buildinfo.h"

namespace sec {

namespace {

constexpr uint32_t kSslV3 = 0x1;

struct Values {
    uint32_t certState = 0, waitForCert = 0, keyCreationDone = 0, reqInProgress = 0, result = 0;
    uint32_t modulusSize = 2048, keyBytes = 0, hashType = 0, certificateType = 0, caType = 0;
    SecurityRequest request{};
    CertSubjectName subject{}, newSubject{};
    char startDate[kDateBytes] = {}, endDate[kDateBytes] = {}, newStartDate[kDateBytes] = {},
         newEndDate[kDateBytes] = {};
    uint32_t strength = 0, protocols = 0xe, legacyReneg = 1, rtcEnforce = 0, canExport = 1, proxyLoopback = 1,
             hwAccel = 1;
    bool protocolsRead = false;   // until the stored value is read once, bit 0 may stay
    bool restoring = false;       // the store's items are being put back at start
    bool restoredIntermediate = false;
} g;

int refuse(int code) {
    errno = code;
    return -1;
}

uint32_t word(const void* v) {
    uint32_t x;
    std::memcpy(&x, v, 4);
    return x;
}

int range(uint32_t v, uint32_t low, uint32_t high) { return v >= low && v <= high ? 0 : refuse(S_dm_BAD_VALUE); }

int validateUint(uint32_t key, const void* value) {
    const uint32_t v = word(value);
    switch (key) {
    case cKeySslCertState: return range(v, 0, 3);
    case cKeySslWaitForCert:
    case cKeySslKeyCreationDone:
    case cKeySslReqInProgress:
    case cKeySslCaType:
    case cKeySslAllowLegacyReneg:
    case cKeySslCanExportPrivateKey:
    case cKeySslProxyLoopback:
    case cKeySslUseHwAccel: return range(v, 0, 1);
    case cKeySslRsaModulusSize: return v == 1024 || v == 2048 ? 0 : refuse(S_dm_BAD_VALUE);
    case cKeySslCertHashType: return range(v, 0, 4);
    case cKeySslEncryptStrength: return range(v, 0, 2);
    case cKeySslRtcEnforce: return range(v, 0, 2);
    case cKeySslProtocols: return range(v, g.protocolsRead ? 2 : 1, 15);
    default: return 0;
    }
}

// SSL 3.0 is never allowed again once the stored value has been read.
int setProtocols(void*, void* buffer, uint32_t, uint32_t, uint32_t) {
    uint32_t v = word(buffer);
    if (g.protocolsRead) v &= ~kSslV3;
    g.protocols = v;
    return 0;
}

int validateRequest(uint32_t, const void* value) {
    SecurityRequest r;
    std::memcpy(&r, value, sizeof r);
    if (g.reqInProgress == 1 || r.code > 7 || (r.code == 7 && r.argument == 0)) return refuse(S_dm_BAD_VALUE);
    // A key pair goes only into a binary key of this component that is not read back by
    // anyone without the right: never into a key that pages or SNMP show.
    if (r.code == 7 && r.argument != cKeySslSpareKeys) return refuse(S_dm_BAD_VALUE);
    return 0;
}

int setRequest(void*, void* buffer, uint32_t, uint32_t, uint32_t) {
    std::memcpy(&g.request, buffer, sizeof g.request);
    if (g.request.code != 0) {
        g.reqInProgress = 1;
        g.result = kInProgress;
        dmSetUint32(cKeySslReqInProgress, 1, 0);
        dmSetUint32(cKeySecurityResult, kInProgress, 0);
    }
    return 0;
}

int getResult(void*, void* buffer, uint32_t, uint32_t, uint32_t) {
    std::memcpy(buffer, &g.result, 4);
    return 0;
}

int setResult(void*, void* buffer, uint32_t, uint32_t, uint32_t) {
    g.result = word(buffer);
    return 0;
}

int fieldLength(const char* field, size_t size, size_t low, size_t high) {
    const size_t n = strnlen(field, size);
    if (n == size || n > high) return refuse(S_dm_TOO_LONG);
    return n < low ? refuse(S_dm_BAD_VALUE) : 0;
}

int validateSubject(uint32_t key, const void* value) {
    if (key == cKeySslNewCertSubject && g.result == kInProgress) return refuse(S_dm_BAD_VALUE);
    CertSubjectName s;
    std::memcpy(&s, value, sizeof s);
    if (fieldLength(s.commonName, sizeof s.commonName, 1, 64) || fieldLength(s.organization, sizeof s.organization, 0, 64) ||
        fieldLength(s.organizationalUnit, sizeof s.organizationalUnit, 0, 64) || fieldLength(s.mac, sizeof s.mac, 0, 12) ||
        fieldLength(s.partNumber, sizeof s.partNumber, 0, 7) || fieldLength(s.locality, sizeof s.locality, 0, 128) ||
        fieldLength(s.state, sizeof s.state, 0, 128) || fieldLength(s.country, sizeof s.country, 0, 2))
        return -1;
    const size_t country = strnlen(s.country, sizeof s.country);
    return country == 0 || country == 2 ? 0 : refuse(S_dm_BAD_VALUE);
}

int validateDate(uint32_t key, const void* value) {
    if ((key == cKeySslNewStartDate || key == cKeySslNewEndDate) && g.reqInProgress == 1) return refuse(S_dm_BAD_VALUE);
    const char* text = static_cast<const char*>(value);
    return dateValid(text) ? 0 : refuse(S_dm_BAD_VALUE);
}

// ---- the five items of the secure store ----

int getItem(void* context, void* buffer, uint32_t, uint32_t length, uint32_t) {
    const uint32_t tag = uint32_t(reinterpret_cast<uintptr_t>(context));
    std::memset(buffer, 0, length);
    if (!secStoreIsOpen()) return 0;   // read as empty until the store opens
    if (secStoreCopyItem(tag, static_cast<uint8_t*>(buffer), length) < 0) return refuse(S_dm_NO_MEMORY);
    return 0;
}

// The checks of a certificate item: a DER certificate that fits the item, matching the key
// pair named, and for the certificate to install no CA.
int checkCertificate(uint32_t key, const Bytes& value) {
    if (value.empty() || value[0] == 0) return 0;
    if (certificateType(value) < 0) return refuse(S_dm_BAD_VALUE);
    if (key == cKeySslNewCertificate) {
        const uint32_t code = g.reqInProgress ? g.request.code : 0;
        if (code > 1) return refuse(S_dm_BAD_VALUE);
        if (certIsCa(value)) return refuse(S_dm_BAD_VALUE);
        const Bytes keys = readBinary(cKeySslNewKeys);
        if (!keys.empty() && !certMatchesKey(value, keys)) return refuse(S_dm_BAD_VALUE);
    }
    if (key == cKeyTlsTrustedCaCert) {
        if (g.reqInProgress == 1 && g.request.code != 6) return refuse(S_dm_BAD_VALUE);
        int version = 0;
        const int ca = caConstraint(value, &version);
        const bool root = certificateType(value) == 1;
        if (ca == 0) return refuse(S_dm_BAD_VALUE);
        if (ca == 1) {
            // The CA type names what may be installed: a root, or an intermediate. An
            // intermediate stored before the type was kept comes back at start as one.
            if (g.caType == 1 && root) return refuse(S_dm_BAD_VALUE);
            if (g.caType == 0 && !root) {
                if (!g.restoring) return refuse(S_dm_BAD_VALUE);
                g.restoredIntermediate = true;
            }
        } else if (version == 1 && (g.caType != 0 || !root)) {
            return refuse(S_dm_BAD_VALUE);
        }
    }
    return 0;
}

int setItem(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t) {
    const uint32_t tag = uint32_t(reinterpret_cast<uintptr_t>(context));
    if (!secStoreIsOpen()) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const Bytes value(bytes, bytes + length);
    if (tag == kTagCert || tag == kTagNewCert || tag == kTagTrustedCa) {
        if (checkCertificate(key, value) != 0) return -1;
    }
    const int room = getSecStoreLenLeft(tag);
    if (room < 0 || (length > 1 && int(length) > room)) return refuse(S_dm_TOO_LONG);
    if (key == cKeyTlsTrustedCaCert) {
        // The fingerprint of the CA certificate that goes, for the pages that show what changed.
        const Bytes old = readBinary(cKeyTlsTrustedCaCert);
        if (!old.empty()) {
            const std::string print = fingerprint(old, 1);
            dmSetUniCode(cKeySslCaDeletedFingerprint, print.c_str(), uint32_t(print.size() + 1), 0);
        }
    }
    if (setSecStoreDataObject(tag, length, bytes) != 0) return refuse(S_dm_SET_FAILED);
    if (key == cKeyTlsTrustedCaCert && (length < 2 || bytes[0] == 0)) dmSetUint32(cKeySslCaType, 0, 0);
    return 0;
}

int validateFingerprint(uint32_t, const void* value) {
    return strnlen(static_cast<const char*>(value), 41) <= 40 ? 0 : refuse(S_dm_TOO_LONG);
}

int made(uint32_t key, int rc) {
    if (rc == 0 || errno == S_dm_KEY_EXISTS) return 0;
    kkprintf("secUtils: key 0x%08x cannot be made (errno 0x%x)\n", key, unsigned(errno));
    return -1;
}

int makeUint(uint32_t key, uint32_t* value, DmAccessFn set = dmSetDefault) {
    return made(key, dmCreateUint32(key, dmGetDefault, set, validateUint, *value, value, 1));
}

int makeBinary(uint32_t key, uint32_t size, DmAccessFn get = nullptr, DmAccessFn set = nullptr, void* context = nullptr,
               DmValidateFn validate = nullptr) {
    static const uint8_t kEmpty = 0;
    return made(key, get ? dmCreateUniCode(key, get, set, validate, &kEmpty, 1, size, context, 1)
                         : dmCreateUniCode(key, dmGetDefault, dmSetDefault, validate, &kEmpty, 1, size,
                                           new uint8_t[size](), 1));
}

// The configuration manager the component's keys are registered under.
constexpr eConfigMgr kSecurityConfigManager = 7;

const uint32_t kSessionKeys[] = {
    cKeySslCertState, cKeySslWaitForCert, cKeySslKeyCreationDone, cKeySslReqInProgress, cKeySecurityRequest,
    cKeySslCertSubject, cKeySslNewCertSubject, cKeySslStartDate, cKeySslEndDate, cKeySslNewStartDate,
    cKeySslNewEndDate, cKeySslCertRequest, cKeySslSpareKeys, cKeySslKeys, cKeySslNewKeys, cKeySslCertificate,
    cKeySslNewCertificate, cKeyTlsTrustedCaCert, cKeySslUseHwAccel, cKeySslProxyLoopback, cKeySslRngSeed,
};

// A store item's room: its current length plus the store's free space.
int checkRoom(uint32_t key, uint32_t length) {
    const int room = getSecStoreLenLeft(getSecStoreTagFromDMKey(key));
    return room >= 0 && (length <= 1 || int(length) <= room) ? 0 : refuse(S_dm_TOO_LONG);
}

// A value staged in a configuration session, checked as the key's own check would: 0, or -1.
uint32_t SecUtilsTMSetMethod(tmSession_t, tmSessionObject_t* object) {
    const uint32_t key = object->key;
    const void* value = object->value;
    int r = 0;
    switch (key) {
    case cKeySecurityRequest: r = object->length >= sizeof(SecurityRequest) ? validateRequest(key, value) : -1; break;
    case cKeySslCertSubject:
    case cKeySslNewCertSubject: r = object->length >= sizeof(CertSubjectName) ? validateSubject(key, value) : -1; break;
    case cKeySslStartDate:
    case cKeySslEndDate:
    case cKeySslNewStartDate:
    case cKeySslNewEndDate: r = validateDate(key, value); break;
    case cKeySslCertRequest:
    case cKeySslSpareKeys:
    case cKeySslRngSeed: r = 0; break;
    case cKeySslKeys:
    case cKeySslNewKeys: r = checkRoom(key, object->length); break;
    case cKeySslCertificate:
    case cKeySslNewCertificate:
    case cKeyTlsTrustedCaCert: {
        const auto* bytes = static_cast<const uint8_t*>(value);
        r = checkCertificate(key, Bytes(bytes, bytes + object->length));
        if (r == 0) r = checkRoom(key, object->length);
        break;
    }
    default: {
        bool known = false;
        for (uint32_t k : kSessionKeys) known = known || k == key;
        r = known && object->length >= 4 ? validateUint(key, value) : -1;
    }
    }
    return r == 0 ? 0 : uint32_t(-1);
}

}  // namespace

uint32_t u32(uint32_t key, uint32_t fallback) { return dmGetUint32D(key, fallback, 0); }

Bytes readBinary(uint32_t key, bool* ok) {
    Bytes b(SEC_ITEM_BYTES + 1, 0);
    const int n = dmGetUniCode(key, b.data(), SEC_ITEM_BYTES, 0);
    if (ok) *ok = n >= 0;
    if (n <= 0 || b[0] == 0) return {};
    b.resize(size_t(n));
    return b;
}

bool writeBinary(uint32_t key, const Bytes& value) {
    if (value.empty()) return clearItem(key);
    return dmSetUniCode(key, value.data(), uint32_t(value.size()), 0) >= 0;
}

bool clearItem(uint32_t key) {
    static const uint8_t kZero = 0;
    return dmSetUniCode(key, &kZero, 1, 0) >= 0;
}

bool macHex(char out[13]) {
    uint8_t mac[6] = {};
    if (mfginfoGetMacAddr(mac) < 0) return false;
    for (int i = 0; i < 6; ++i) std::snprintf(out + 2 * i, 3, "%02X", mac[i]);
    return true;
}

bool defaultSubject(CertSubjectName* out) {
    *out = CertSubjectName{};
    char mac[13] = {};
    char part[64] = {};
    if (!macHex(mac) || dmGetString(cKeyBrPartNum, part, sizeof part, 0) < 0) {
        std::strcpy(out->commonName, "to work at startup");
        return false;
    }
    std::snprintf(out->commonName, sizeof out->commonName, "ZK Tessalink %s", mac + 4);
    std::strcpy(out->organization, "Valcrest Co.");
    std::memcpy(out->mac, mac, 12);
    std::snprintf(out->partNumber, sizeof out->partNumber, "%s", part);
    return true;
}

bool defaultDates(char* start, char* end) {
    char month[3] = {}, day[3] = {}, year[5] = {};
    const char* built = get_build_date();
    char s[64], e[64];
    if (built && std::sscanf(built, "%2s/%2s/%4s", month, day, year) == 3) {
        std::snprintf(s, sizeof s, "%s-%s-%s 00:00 UTC", year, month, day);
        std::snprintf(e, sizeof e, "%d-%s-%s 00:00 UTC", std::atoi(year) + 5, month, day);
    } else {
        char made[16] = {};
        if (dmGetString(cKeyBrMfgDate, made, sizeof made, 0) < 0 || std::strcmp(made, "XX/XXXX") == 0 ||
            std::sscanf(made, "%2s/%4s", month, year) != 2)
            return false;
        std::snprintf(s, sizeof s, "%s-%s-01 00:00 UTC", year, month);
        std::snprintf(e, sizeof e, "%d-%s-01 00:00 UTC", std::atoi(year) + 5, month);
    }
    if (std::strlen(s) != 20 || std::strlen(e) != 20) return false;
    std::memcpy(start, s, kDateBytes);
    std::memcpy(end, e, kDateBytes);
    return true;
}

int createSecurityDMKeys() {
    if (initSecStorage() != 0) return -1;
    // The values the checks accept from the start: the default subject and dates.
    defaultSubject(&g.subject);
    g.newSubject = g.subject;
    if (!defaultDates(g.startDate, g.endDate)) {
        std::memcpy(g.startDate, "1970-01-01 00:00 UTC", kDateBytes);
        std::memcpy(g.endDate, "1970-01-01 00:00 UTC", kDateBytes);
    }
    std::memcpy(g.newStartDate, g.startDate, kDateBytes);
    std::memcpy(g.newEndDate, g.endDate, kDateBytes);
    int rc = 0;
    rc |= makeUint(cKeySslCertState, &g.certState);
    rc |= makeUint(cKeySslWaitForCert, &g.waitForCert);
    rc |= makeUint(cKeySslKeyCreationDone, &g.keyCreationDone);
    rc |= makeUint(cKeySslReqInProgress, &g.reqInProgress);
    rc |= makeUint(cKeySslRsaModulusSize, &g.modulusSize);
    rc |= makeUint(cKeySslRsaKeyBytes, &g.keyBytes);
    rc |= makeUint(cKeySslCertHashType, &g.hashType);
    rc |= makeUint(cKeySslCertificateType, &g.certificateType);
    rc |= makeUint(cKeySslCaType, &g.caType);
    rc |= makeUint(cKeySslEncryptStrength, &g.strength);
    rc |= makeUint(cKeySslProtocols, &g.protocols, setProtocols);
    rc |= makeUint(cKeySslAllowLegacyReneg, &g.legacyReneg);
    rc |= makeUint(cKeySslRtcEnforce, &g.rtcEnforce);
    rc |= makeUint(cKeySslCanExportPrivateKey, &g.canExport);
    rc |= makeUint(cKeySslProxyLoopback, &g.proxyLoopback);
    rc |= makeUint(cKeySslUseHwAccel, &g.hwAccel);
    rc |= made(cKeySecurityResult, dmCreateUint32(cKeySecurityResult, getResult, setResult, nullptr, 0, nullptr, 1));
    rc |= made(cKeySecurityRequest, dmCreateStruct(cKeySecurityRequest, dmGetDefault, setRequest, validateRequest,
                                                   &g.request, sizeof g.request, &g.request, 1));
    for (uint32_t key : {cKeySslCertSubject, cKeySslNewCertSubject}) {
        CertSubjectName* s = key == cKeySslCertSubject ? &g.subject : &g.newSubject;
        rc |= made(key, dmCreateStruct(key, dmGetDefault, dmSetDefault, validateSubject, s, sizeof *s, s, 1));
    }
    const struct {
        uint32_t key;
        char* value;
    } dates[] = {{cKeySslStartDate, g.startDate},
                 {cKeySslEndDate, g.endDate},
                 {cKeySslNewStartDate, g.newStartDate},
                 {cKeySslNewEndDate, g.newEndDate}};
    for (const auto& d : dates)
        rc |= made(d.key, dmCreateString(d.key, dmGetDefault, dmSetDefault, validateDate, d.value, kDateBytes, d.value, 1));
    rc |= makeBinary(cKeySslCertRequest, kRequestBytes);
    rc |= makeBinary(cKeySslSpareKeys, kSpareBytes);
    rc |= makeBinary(cKeySslCaDeletedFingerprint, 41, nullptr, nullptr, nullptr, validateFingerprint);
    rc |= makeBinary(cKeySslRngSeed, 1024);
    // The store items are made while the store is closed (their creation writes nothing), then
    // the store opens and every present item is set once through its key, so that the key
    // knows its length and its subscribers hear of it.
    const uint32_t items[] = {cKeySslNewKeys, cKeySslNewCertificate, cKeySslKeys, cKeySslCertificate,
                              cKeyTlsTrustedCaCert};
    for (uint32_t key : items)
        rc |= makeBinary(key, SEC_ITEM_BYTES, getItem, setItem,
                         reinterpret_cast<void*>(uintptr_t(getSecStoreTagFromDMKey(key))));
    createSecStorage1_1();
    // The device key now comes from the store's new seed: the persistent store, enciphered
    // until now under the fallback key, is written again under it.
    if (secStoreSeedChanged()) {
        kkprintf("secUtils: the device key is derived from the new secure store; the settings are enciphered again\n");
        dmPersistentRewrite();
    }
    g.restoring = true;
    for (uint32_t key : items) {
        Bytes b(SEC_ITEM_BYTES, 0);
        const int n = secStoreCopyItem(uint32_t(getSecStoreTagFromDMKey(key)), b.data(), SEC_ITEM_BYTES);
        if (n > 0 && b[0] != 0) {
            b.resize(size_t(n));
            writeBinary(key, b);
        }
    }
    g.restoring = false;
    if (g.restoredIntermediate) dmSetUint32(cKeySslCaType, 1, 0);
    // The stored protocols once: SSL 3.0 goes, and what is left of "SSL 3.0 and TLS 1.0" or
    // "SSL 3.0" alone becomes the default.
    if (g.protocols & kSslV3) {
        uint32_t v = g.protocols & ~kSslV3;
        if (v == 0 || v == 2) v = 0xe;
        g.protocolsRead = true;
        dmSetUint32(cKeySslProtocols, v, 0);
    }
    g.protocolsRead = true;
    return rc;
}

int registerSecurityWithTM() {
    int rc = 0;
    for (uint32_t key : kSessionKeys) {
        const uint32_t t = key & DM_KEY_TYPE_MASK;
        const zkDatatype_t type = t == DM_TYPE_UINT32   ? ZK_TYPE_UINT32
                                  : t == DM_TYPE_STRING ? ZK_TYPE_STRING
                                  : t == DM_TYPE_STRUCT ? ZK_TYPE_STRUCT
                                                        : ZK_TYPE_VARSTRUCT;
        const tmObjectRegistration_t reg{key, type, SecUtilsTMSetMethod, nullptr};
        uint32_t status = 0;
        tmRegisterObject(kSecurityConfigManager, &reg, &status);
        if (status != TM_OK) {
            kkprintf("secUtils: key 0x%08x not registered with the transaction manager\n", key);
            rc = -1;
        }
    }
    return rc;
}

}  // namespace sec

using namespace sec;

extern "C" {

int secUtils_verifyItemExists(uint32_t key, uint32_t size) {
    Bytes b(size ? size : SEC_ITEM_BYTES, 0);
    const int n = dmGetUniCode(key, b.data(), uint32_t(b.size()), 0);
    if (n < 0) return -1;
    return n > 0 && b[0] != 0 ? 1 : 0;
}

int secUtils_readItem(uint32_t key, uint8_t* buffer, uint32_t size) {
    std::memset(buffer, 0, size);
    return dmGetUniCode(key, buffer, size, 0);
}

void* secUtils_getMemory(uint32_t size) { return new (std::nothrow) uint8_t[size](); }

void secUtils_freeMemory(void* p, uint32_t size) {
    if (!p) return;
    // Work buffers hold private keys: nothing of them stays in freed memory.
    volatile uint8_t* v = static_cast<uint8_t*>(p);
    for (uint32_t i = 0; i < size; ++i) v[i] = 0;
    delete[] static_cast<uint8_t*>(p);
}

int getDefaultEmWebSSLState(void) { return 2; }

}  // extern "C"
