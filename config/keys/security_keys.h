// The keys of the security subsystem (component 0x43): the certificate life cycle, the secure
// store's items, the TLS settings and the random seed.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define SECURITY_KEYS(KEY) \
    KEY(cKeySslCertState, 0x88430001u) \
    KEY(cKeySslWaitForCert, 0x89430004u) \
    KEY(cKeySslKeyCreationDone, 0x08430020u) \
    KEY(cKeySslReqInProgress, 0x08430011u) \
    KEY(cKeySecurityRequest, 0x10430017u) \
    KEY(cKeySecurityResult, 0x08430018u) \
    KEY(cKeySslRsaModulusSize, 0x88430031u) \
    KEY(cKeySslRsaKeyBytes, 0x08430022u) \
    KEY(cKeySslCertHashType, 0x88430050u) \
    KEY(cKeySslCertificateType, 0x08430016u) \
    KEY(cKeySslCaType, 0x88430032u) \
    KEY(cKeySslCertSubject, 0x1043000du) \
    KEY(cKeySslNewCertSubject, 0x10430010u) \
    KEY(cKeySslStartDate, 0x18430009u) \
    KEY(cKeySslEndDate, 0x1843000au) \
    KEY(cKeySslNewStartDate, 0x1843000eu) \
    KEY(cKeySslNewEndDate, 0x1843000fu) \
    KEY(cKeySslCertRequest, 0x2843000bu) \
    KEY(cKeySslSpareKeys, 0x28430019u) \
    KEY(cKeySslKeys, 0x68430005u)              /* installed key pair: store item 3 */ \
    KEY(cKeySslNewKeys, 0x68430007u)           /* pending key pair: store item 1 */ \
    KEY(cKeySslCertificate, 0x68430023u)       /* the card's identity certificate: item 4 */ \
    KEY(cKeySslNewCertificate, 0x68430024u)    /* certificate to install: item 2 */ \
    KEY(cKeyTlsTrustedCaCert, 0x68430025u)     /* trusted CA certificate: item 5 */ \
    KEY(cKeySslCaDeletedFingerprint, 0x2843001bu) \
    KEY(cKeySecStoreAddress, 0x08430026u) \
    KEY(cKeySecStoreLength, 0x08430027u) \
    KEY(cKeySslEncryptStrength, 0x88430008u) \
    KEY(cKeySslProtocols, 0x88430051u) \
    KEY(cKeySslAllowLegacyReneg, 0x8843004fu) \
    KEY(cKeySslRtcEnforce, 0x88430030u) \
    KEY(cKeySslCanExportPrivateKey, 0x89430029u) \
    KEY(cKeySslProxyLoopback, 0x88430028u) \
    KEY(cKeySslUseHwAccel, 0x8843001au) \
    KEY(cKeySslRngSeed, 0xa9430021u)

enum : uint32_t { SECURITY_KEYS(KEY_DECLARE) };

// The names the floors below read these keys by.
enum : uint32_t {
    cKeySecTlsStrength = cKeySslEncryptStrength,
    cKeySecInstalledCert = cKeySslCertificate,
    cKeySecTlsVersions = cKeySslProtocols,
};
