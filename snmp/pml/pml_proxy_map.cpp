// The translation between the SNMP names of the printer's subtrees and PML identifiers, the
// PML outcomes as SNMP errors, and the PML types a set tries in turn.
#include <cstring>

#include "snmp/pml/pml_proxy.h"

namespace {

constexpr int kMaxArcs = 64;

}  // namespace

const ProxyKind kProxyKinds[4] = {
    {1, {1, 3, 6, 1, 4, 1, vendorEnterpriseArc[6], 2, 3, 9, 4, 2}, 12},
    {2, {1, 3, 6, 1, 2, 1, 43}, 7},
    {3, {1, 3, 6, 1, 2, 1, 25}, 7},
    {4, {1, 3, 6, 1, 4, 1, vendorEnterpriseArc[6], 2, 3, 9, 5}, 11},
};

const ProxyKind* proxyKindOf(const OIDC_T* name, int count) {
    for (const ProxyKind& k : kProxyKinds)
        if (count >= k.prefixLength && std::memcmp(name, k.prefix, sizeof(OIDC_T) * k.prefixLength) == 0) return &k;
    return nullptr;
}

int pmlStripObjectIdAndAddToRequest(const ProxyKind& kind, const OIDC_T* name, int count, uint8_t command,
                                    uint32_t* pml, uint32_t* pmlLength) {
    if (count > kMaxArcs) return kFillRefused;
    const OIDC_T* rest = name + kind.prefixLength;
    int n = count - kind.prefixLength;
    if (n < 0) return kFillNotHere;
    *pmlLength = 0;
    auto put = [&](uint32_t a) { pml[(*pmlLength)++] = a; };
    if (n == 0) {
        put(kind.kind);
        return kFillOk;
    }
    bool next = command == printerlink::kPmlGetNext;
    bool finalZero = rest[n - 1] == 0;
    switch (kind.kind) {
        case 1:
            if (rest[0] != 1) return kFillNotHere;
            for (int i = 0; i < n - (finalZero ? 1 : 0); ++i) put(rest[i]);
            if (!finalZero) return next ? kFillTryExact : kFillNotHere;
            return kFillOk;
        case 2:
            put(2);
            for (int i = 0; i < n; ++i) put(rest[i]);
            // Printer MIB instances start at 1.
            if (finalZero && !next) return kFillNotHere;
            return kFillOk;
        case 3: {
            put(3);
            bool memorySize = n >= 2 && rest[0] == 2 && rest[1] == 2;
            if (memorySize && n == 2) {
                put(2);
                put(2);
                return next ? kFillTryExact : kFillOk;
            }
            if (memorySize && n == 3 && rest[2] == 0) {
                put(2);
                put(2);
                return kFillOk;
            }
            for (int i = 0; i < n; ++i) put(rest[i]);
            return kFillOk;
        }
        default:
            put(4);
            for (int i = 0; i < n; ++i) put(rest[i]);
            return kFillOk;
    }
}

int nextOidDecode(const uint32_t* pml, uint32_t pmlLength, int kind, OIDC_T* instance) {
    if (pmlLength < 1) return -1;
    int n = 0;
    if (kind == 1) {
        if (pmlLength > 51) return -1;
        for (uint32_t i = 0; i < pmlLength; ++i) instance[n++] = pml[i];
        instance[n++] = 0;
        return n;
    }
    if (pmlLength > 59) return -1;
    if (kind == 3 && pmlLength == 3 && pml[1] == 2 && pml[2] == 2) {
        instance[n++] = 2;
        instance[n++] = 2;
        instance[n++] = 0;
        return n;
    }
    for (uint32_t i = 1; i < pmlLength; ++i) instance[n++] = pml[i];
    return n;
}

int pmlAddSnmpPrefix(OIDC_T* oid, int count, int room) {
    if (count < 2) return -1;
    const ProxyKind* kind = nullptr;
    for (const ProxyKind& k : kProxyKinds)
        if (oid[0] == static_cast<OIDC_T>(k.kind)) kind = &k;
    if (!kind) return -1;
    OIDC_T out[MAX_OID_COUNT];
    int n = kind->prefixLength;
    std::memcpy(out, kind->prefix, sizeof(OIDC_T) * n);
    int instance = nextOidDecode(oid, static_cast<uint32_t>(count), kind->kind, out + n);
    if (instance < 0 || n + instance > room) return -1;
    n += instance;
    std::memcpy(oid, out, sizeof(OIDC_T) * n);
    return n;
}

int proxyToPeripheralTrapId(uint32_t* pml, uint32_t* pmlLength, const OIDC_T* snmp, int snmpLength) {
    const ProxyKind* kind = proxyKindOf(snmp, snmpLength);
    if (!kind) return -1;
    int least = kind->kind == 1 ? 13 : kind->kind == 4 ? 12 : 8;
    if (snmpLength < least || snmpLength - kind->prefixLength > kTrapOidArcsMax) return -1;
    int rc = pmlStripObjectIdAndAddToRequest(*kind, snmp, snmpLength, printerlink::kPmlGet, pml, pmlLength);
    return rc == kFillOk ? 0 : -1;
}

int pmlToSnmpErrorCodeMap(uint8_t outcome, uint8_t command) {
    if (outcome == 0 || outcome == 2 || outcome >= 0x89) return NO_ERROR;
    switch (outcome) {
        case 1: return NO_SUCH_NAME;
        case 0x81: return TOO_BIG;
        case 0x83: return NO_SUCH_NAME;
        case 0x84: return command == 0x84 ? NO_SUCH_NAME : GEN_ERR;
        case 0x85: return BAD_VALUE;
        case 0x86: return NO_SUCH_NAME;
        default: return GEN_ERR;
    }
}

uint8_t guessPmlDataType(uint8_t previous, uint8_t snmpType, const uint8_t* value, uint32_t length) {
    static const uint8_t kNumbers[] = {0x08, 0x04, 0xff};
    static const uint8_t kTexts[] = {0x10, 0x20, 0x14, 0x0c, 0xff};
    static const uint8_t kBytes[] = {0x20, 0x14, 0x10, 0x0c, 0xff};
    static const uint8_t kNull[] = {0x1c, 0xff};
    static const uint8_t kOid[] = {0x00, 0xff};
    const uint8_t* seq = nullptr;
    switch (snmpType) {
        case VT_NUMBER: case VT_COUNTER: case VT_GAUGE: case VT_TIMETICKS: seq = kNumbers; break;
        case VT_STRING: case VT_IPADDRESS: case VT_OPAQUE: {
            static const uint8_t kSymbolSets[][2] = {{0x01, 0x15}, {0x01, 0x0b}, {0x01, 0x4e}, {0x00, 0x4e},
                                                     {0x00, 0xae}, {0x02, 0x4e}, {0xfd, 0xe8}};
            seq = kBytes;
            for (const auto& s : kSymbolSets)
                if (length >= 2 && value[0] == s[0] && value[1] == s[1]) seq = kTexts;
            break;
        }
        case VT_EMPTY: seq = kNull; break;
        case VT_OBJECT: seq = kOid; break;
        default: return 0xff;
    }
    // The first guess, or the one after previous; a real number only for 4-byte values.
    int at = 0;
    if (previous != kNoGuessYet) {
        while (seq[at] != 0xff && seq[at] != previous) ++at;
        if (seq[at] == 0xff) return 0xff;
        ++at;
    }
    if (seq[at] == 0x0c && length != 4) return 0xff;
    return seq[at];
}
