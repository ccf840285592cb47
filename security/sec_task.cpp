// The task "tSecUtils": serves the requests written to cKeySecurityRequest (new key pairs,
// self-signed certificates, requests, installs, imports), keeps a spare key pair made in
// advance, makes the card's first certificate, and repairs half-finished work at start.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <openssl/rand.h>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/security_keys.h"
#include "config/keys/web_keys.h"
#include "config/nm/nm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "security/sec_certcopy.h"
#include "security/sec_keys.h"
#include "security/sec_store.h"
#include "security/security.h"
#include "services/zk/zk.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"

namespace sec {

namespace {

constexpr int kTaskPriority = 70, kTaskStack = 0x3000;
constexpr int kKeyThreadPriority = 80, kKeyThreadStack = 0x2c00;
constexpr long kStirSeconds = 300;
constexpr uint32_t kSaveEvery = 28800, kFirstSaveAt = 28200;

int g_nm = -1;
bool g_spareRunning = false;
SecurityRequest g_held{};
bool g_holding = false;
// The first start without a certificate: the key pair of an outstanding request is kept.
bool g_firstStart = false;
Bytes g_keptKeys;

struct KeyJob {
    uint32_t target;
    uint32_t maximum;
    int bits;
};

uint32_t bitsWanted() { return u32(cKeySslRsaModulusSize, 1024) == 2048 ? 2048 : 1024; }

void setResult(uint32_t r) { dmSetUint32(cKeySecurityResult, r, 0); }

// The thread "tSecurityCreateKeys": one key pair into its target key, then the done flag.
void keyThread(void* argument) {
    KeyJob job = *static_cast<KeyJob*>(argument);
    delete static_cast<KeyJob*>(argument);
    Bytes der = makeRsaKey(job.bits);
    if (der.empty() || der.size() > job.maximum || !writeBinary(job.target, der)) clearItem(job.target);
    OPENSSL_cleanse(der.data(), der.size());
    dmSetUint32(cKeySslKeyCreationDone, 1, 0);
}

bool startKeyThread(uint32_t target, uint32_t maximum, int bits) {
    auto* job = new KeyJob{target, maximum, bits};
    int id = 0;
    if (zkNgOSThreadCreate(&id, "tSecurityCreateKeys", kKeyThreadPriority, kKeyThreadStack, keyThread, job) != 0) {
        delete job;
        return false;
    }
    return true;
}

// A key pair of the bits into target: 1 when there at once (the spare was used), 0 when a
// thread makes it, -1 when none can be made.
int createKeys(uint32_t target, uint32_t maximum, int bits) {
    Bytes spare = readBinary(cKeySslSpareKeys);
    const bool inProgress = u32(cKeySslReqInProgress, 0) == 1;
    if (!spare.empty()) {
        const int spareBits = spare.size() < 1024 ? 1024 : 2048;
        if (spareBits == bits && spare.size() <= maximum) {
            const bool ok = writeBinary(target, spare);
            if (inProgress) clearItem(cKeySslSpareKeys);
            OPENSSL_cleanse(spare.data(), spare.size());
            return ok ? 1 : -1;
        }
        if (inProgress) clearItem(cKeySslSpareKeys);
        OPENSSL_cleanse(spare.data(), spare.size());
    }
    return startKeyThread(target, maximum, bits) ? 0 : -1;
}

void cancelCertReq() {
    dmSetUint32(cKeySslWaitForCert, 0, 0);
    dmSetUint32(cKeySslCertState, 0, 0);
    clearItem(cKeySslNewKeys);
    clearItem(cKeySslCertRequest);
}

bool readSubject(uint32_t key, CertSubjectName* s) { return dmGetStruct(key, s, sizeof *s, 0) >= 0; }

bool readDate(uint32_t key, char* out) { return dmGetString(key, out, kDateBytes, 0) >= 0; }

// What the keys of the installed certificate take from the certificate itself.
enum class Fields { kRecord, kDates, kDatesAndSubject };

// The certificate's validity, and (for an imported identity) its subject, over the record's.
void fieldsOfCertificate(const Bytes& cert, Fields which, CertSubjectName* subject, char* start, char* end) {
    if (which == Fields::kRecord) return;
    CertCopy* c = createCertCopyFromDer(cert.data(), int(cert.size()));
    if (!c) return;
    char* t = nullptr;
    if (getValidUTCStartDate(c, &t) == 20) std::memcpy(start, t, kDateBytes);
    if (getValidUTCEndDate(c, &t) == 20) std::memcpy(end, t, kDateBytes);
    if (which == Fields::kDatesAndSubject) {
        CertSubjectName s{};
        const auto take = [&t](char* to, size_t size, int n) {
            if (n > 0) std::snprintf(to, size, "%s", t);
        };
        take(s.commonName, sizeof s.commonName, getCommonName(c, &t, 0));
        take(s.organization, sizeof s.organization, getOrganization(c, &t, 0));
        take(s.organizationalUnit, sizeof s.organizationalUnit, getOrganizationUnit(c, &t, 0, 0));
        take(s.locality, sizeof s.locality, getCityOrLocality(c, &t, 0));
        take(s.state, sizeof s.state, getStateOrProvince(c, &t, 0));
        take(s.country, sizeof s.country, getCountryOrRegion(c, &t, 0));
        if (s.commonName[0]) *subject = s;
    }
    deleteCertCopy(c);
}

// The pending key pair and certificate become the installed ones. The old pair is put back
// when the certificate cannot be written, so that the two always match.
bool swapKeyCert(Fields which = Fields::kRecord) {
    const Bytes keys = readBinary(cKeySslNewKeys), cert = readBinary(cKeySslNewCertificate);
    CertSubjectName subject;
    char start[kDateBytes], end[kDateBytes];
    if (keys.empty() || cert.empty() || !certMatchesKey(cert, keys) || !readSubject(cKeySslNewCertSubject, &subject) ||
        !readDate(cKeySslNewStartDate, start) || !readDate(cKeySslNewEndDate, end))
        return false;
    fieldsOfCertificate(cert, which, &subject, start, end);
    const Bytes oldKeys = readBinary(cKeySslKeys);
    if (!writeBinary(cKeySslKeys, keys)) return false;
    if (!writeBinary(cKeySslCertificate, cert)) {
        writeBinary(cKeySslKeys, oldKeys);
        return false;
    }
    dmSetStruct(cKeySslCertSubject, &subject, sizeof subject, 0);
    dmSetString(cKeySslStartDate, start, 0);
    dmSetString(cKeySslEndDate, end, 0);
    return true;
}

void setKeyBytes() { dmSetUint32(cKeySslRsaKeyBytes, uint32_t(std::max(0, modulusBytes(readBinary(cKeySslKeys)))), 0); }

bool createSelfSigned() {
    dmSetUint32(cKeySslCertState, 2, 0);
    CertSubjectName subject;
    char start[kDateBytes], end[kDateBytes];
    if (!readSubject(cKeySslNewCertSubject, &subject) || !readDate(cKeySslNewStartDate, start) ||
        !readDate(cKeySslNewEndDate, end))
        return false;
    // The card's host name as set: the key, which the stack's name follows a moment later.
    char host[65] = {};
    if (dmGetString(pellKeyTcpConfigSysName, host, sizeof host, 0) < 0 || !host[0])
        vx::gethostname(host, sizeof host - 1);
    const Bytes cert =
        makeSelfSigned(readBinary(cKeySslNewKeys), subject, start, end, u32(cKeySslCertHashType, 2), host);
    if (cert.empty() || !writeBinary(cKeySslNewCertificate, cert) || !swapKeyCert()) return false;
    dmSetUint32(cKeySslCertificateType, 1, 0);
    setKeyBytes();
    dmSetUint32(cKeySslCertState, 3, 0);
    return true;
}

bool createRequest() {
    dmSetUint32(cKeySslCertState, 2, 0);
    CertSubjectName subject;
    if (!readSubject(cKeySslNewCertSubject, &subject)) return false;
    const std::string pem = makeRequest(readBinary(cKeySslNewKeys), subject, u32(cKeySslCertHashType, 2), kRequestBytes);
    if (pem.empty()) return false;
    if (dmSetUniCode(cKeySslCertRequest, pem.c_str(), uint32_t(pem.size() + 1), 0) < 0) return false;
    dmSetUint32(cKeySslCertState, 2, 0);
    dmSetUint32(cKeySslWaitForCert, 1, 0);
    return true;
}

// A certificate signed elsewhere: the keys show its own validity (and an imported one's subject).
bool install(bool imported) {
    if (!swapKeyCert(imported ? Fields::kDatesAndSubject : Fields::kDates)) return false;
    dmSetUint32(cKeySslWaitForCert, 0, 0);
    clearItem(cKeySslCertRequest);
    const int type = certificateType(readBinary(cKeySslCertificate));
    dmSetUint32(cKeySslCertificateType, imported ? uint32_t(std::max(0, type)) : 2, 0);
    setKeyBytes();
    dmSetUint32(cKeySslCertState, 3, 0);
    return true;
}

// One step of a request: false on failure, with the state it found put back.
bool requestHandler(uint32_t code, uint32_t argument, bool keysReady) {
    uint32_t state = 0, wait = 0;
    if (dmGetUint32(cKeySslCertState, &state, 0) < 0 || dmGetUint32(cKeySslWaitForCert, &wait, 0) < 0) return false;
    bool ok = true, finished = true;
    switch (code) {
    case 0:
        return true;
    case 1:
    case 2:
        if (state == 1) {
            ok = false;
            break;
        }
        if (!keysReady) {
            cancelCertReq();
            const int made = createKeys(cKeySslNewKeys, SEC_ITEM_BYTES, int(bitsWanted()));
            if (made < 0) {
                ok = false;
                break;
            }
            if (made == 0) return true;   // step 3 continues
        }
        ok = code == 1 ? createSelfSigned() : createRequest();
        break;
    case 3:
        ok = state == 2 && install(false);
        break;
    case 4:
        ok = install(true);
        break;
    case 5:
        break;
    case 6:
        ok = clearItem(cKeyTlsTrustedCaCert);
        break;
    case 7:
        if (!keysReady) {
            const int made = createKeys(argument, kSpareBytes, int(bitsWanted()));
            if (made < 0) ok = false;
            else if (made == 0) return true;
        } else {
            finished = true;
        }
        break;
    default:
        ok = false;
    }
    if (!ok) {
        dmSetUint32(cKeySslCertState, state, 0);
        dmSetUint32(cKeySslWaitForCert, wait, 0);
        if (code == 7) clearItem(argument);
        if (code == 5 || code == 6) clearItem(cKeyTlsTrustedCaCert);
        if (code == 2 || code == 4) {
            if (wait == 0) clearItem(cKeySslNewKeys);
            clearItem(cKeySslCertRequest);
        }
        return false;
    }
    if (finished) setResult(kDone);
    return true;
}

// A finished or failed request closes: the inputs go back to their defaults.
void closeRequest() {
    if (u32(cKeySecurityResult, 0) == kInProgress || u32(cKeySslReqInProgress, 0) != 1) return;
    const uint32_t code = g_held.code;
    clearItem(cKeySslNewCertificate);
    // After an install the pending pair is the installed one: no copy of it is kept.
    if ((code == 1 || code == 3 || code == 4) && u32(cKeySslWaitForCert, 0) == 0) clearItem(cKeySslNewKeys);
    CertSubjectName subject;
    defaultSubject(&subject);
    dmSetStruct(cKeySslNewCertSubject, &subject, sizeof subject, 0);
    char start[kDateBytes], end[kDateBytes];
    if (defaultDates(start, end)) {
        dmSetUint32(cKeySslReqInProgress, 0, 0);   // the date checks refuse while it is 1
        dmSetString(cKeySslNewStartDate, start, 0);
        dmSetString(cKeySslNewEndDate, end, 0);
    }
    g_held = SecurityRequest{};
    g_holding = false;
    dmSetUint32(cKeySslReqInProgress, 0, 0);
    dmSetStruct(cKeySecurityRequest, &g_held, sizeof g_held, 0);
}

void onKeysMade() {
    const bool spare = g_spareRunning;
    g_spareRunning = false;
    uint32_t key = spare ? cKeySslSpareKeys : g_held.code == 7 ? g_held.argument : cKeySslNewKeys;
    bool ok = true;
    const Bytes made = readBinary(key, &ok);
    bool failed = !ok || (made.empty() && !spare);
    if (!failed && g_holding) failed = !requestHandler(g_held.code, g_held.argument, !spare);
    if (failed) {
        if (g_holding) setResult(kFailed);
        return;
    }
    if (g_firstStart && !spare) {
        g_firstStart = false;
        if (!g_keptKeys.empty()) {
            writeBinary(cKeySslNewKeys, g_keptKeys);
            OPENSSL_cleanse(g_keptKeys.data(), g_keptKeys.size());
            g_keptKeys.clear();
            dmSetUint32(cKeySslCertState, 2, 0);
            dmSetUint32(cKeySslWaitForCert, 1, 0);
        }
        setResult(kIdle);
        dmSetUint32(cKeyWebSslState, uint32_t(getDefaultEmWebSSLState()), 0);
        kkprintf("tSecUtils: the card's self-signed certificate is installed\n");
    }
}

void onRequest() {
    SecurityRequest r{};
    if (dmGetStruct(cKeySecurityRequest, &r, sizeof r, 0) < 0) {
        setResult(kFailed);
        return;
    }
    if (r.code == 0) return;
    g_held = r;
    g_holding = true;
    if (g_spareRunning) return;   // served once the spare is made
    if (!requestHandler(r.code, r.argument, false)) setResult(kFailed);
}

// The first start (or a repair that removed the certificate): request 1 by itself.
void createPreInstalledCert() {
    dmSetUint32(cKeySslCertHashType, kSha256, 0);
    dmSetUint32(cKeySslRsaModulusSize, 2048, 0);
    if (u32(cKeySslWaitForCert, 0) == 1) g_keptKeys = readBinary(cKeySslKeys);
    g_firstStart = true;
    dmSetUint32(cKeySslReqInProgress, 0, 0);
    setResult(kInProgress);
    g_held = SecurityRequest{1, 0};
    g_holding = true;
    // In progress from here, so that a spare made later is not taken from this request.
    dmSetUint32(cKeySslReqInProgress, 1, 0);
    if (!requestHandler(1, 0, false)) setResult(kFailed);
}

void stir() {
    const uint32_t ticks = uint32_t(tickGet());
    RAND_add(&ticks, sizeof ticks, 0);
}

// The random state saved as the card's seed: drawn from the generator, never credited.
void saveRandomState() {
    uint8_t seed[1024];
    if (RAND_bytes(seed, sizeof seed) == 1) dmSetUniCode(cKeySslRngSeed, seed, sizeof seed, 0);
    OPENSSL_cleanse(seed, sizeof seed);
}

void tSecUtils(void*) {
    registerSecurityWithTM();
    g_nm = vx::open("/dev/nm", 0, 0);
    if (g_nm >= 0) {
        nmAddFilter(g_nm, cKeySecurityRequest);
        nmAddFilter(g_nm, cKeySslKeyCreationDone);
    }
    if (secUtils_verifyItemExists(cKeySslCertificate, SEC_ITEM_BYTES) != 1) createPreInstalledCert();
    uint32_t counter = kFirstSaveAt;
    time_t nextStir = time(nullptr) + kStirSeconds;
    for (;;) {
        if (!g_spareRunning && !g_holding && secUtils_verifyItemExists(cKeySslSpareKeys, kSpareBytes) == 0)
            g_spareRunning = startKeyThread(cKeySslSpareKeys, kSpareBytes, int(bitsWanted()));
        vx::fd_set readSet;
        vx::fdZero(&readSet);
        if (g_nm >= 0) vx::fdSet(g_nm, &readSet);
        const time_t now = time(nullptr);
        vx::timeval tv{nextStir > now ? long(nextStir - now) : 0, 0};
        const int ready = zkSelect(g_nm + 1, &readSet, nullptr, nullptr, &tv);
        if (ready > 0 && vx::fdIsSet(g_nm, &readSet)) {
            tNotification r{};
            if (vx::read(g_nm, &r, sizeof r) == int(sizeof r)) {
                if (r.key == cKeySslKeyCreationDone && r.value == 1) {
                    dmSetUint32(cKeySslKeyCreationDone, 0, 0);
                    onKeysMade();
                } else if (r.key == cKeySecurityRequest) {
                    onRequest();
                }
            }
            closeRequest();
        }
        if (time(nullptr) >= nextStir) {
            counter += kStirSeconds;
            if (counter >= kSaveEvery) {
                counter = 0;
                saveRandomState();
            }
            stir();
            nextStir = time(nullptr) + kStirSeconds;
        }
    }
}

// Half-finished work of the last run: an item without its partner goes, an outstanding
// request keeps its key pair, and the certificate type follows the installed certificate.
void startupRecovery() {
    bool ok = true;
    uint32_t wait = 0;
    if (dmGetUint32(cKeySslWaitForCert, &wait, 0) < 0) ok = false;
    const int cert = secUtils_verifyItemExists(cKeySslCertificate, SEC_ITEM_BYTES),
              newCert = secUtils_verifyItemExists(cKeySslNewCertificate, SEC_ITEM_BYTES),
              keys = secUtils_verifyItemExists(cKeySslKeys, SEC_ITEM_BYTES),
              newKeys = secUtils_verifyItemExists(cKeySslNewKeys, SEC_ITEM_BYTES);
    if (cert < 0 || newCert < 0 || keys < 0 || newKeys < 0) ok = false;
    if (ok && cert == 1) {
        char mac[13] = {};
        const Bytes installed = readBinary(cKeySslCertificate);
        if (certificateType(installed) == 1 && macHex(mac) && weakOwnCertificate(installed, mac)) {
            kkprintf("secUtils: the card's own certificate is too weak; a new one is made\n");
            dmSetUint32(cKeySslCertHashType, kSha256, 0);
            dmSetUint32(cKeySslRsaModulusSize, 2048, 0);
            clearItem(cKeySslKeys);
            clearItem(cKeySslCertificate);
            if (wait == 1 && newKeys == 1) writeBinary(cKeySslKeys, readBinary(cKeySslNewKeys));
        }
    }
    if (ok) {
        dmSetUint32(cKeySslCertState, 0, 0);
        const int c = secUtils_verifyItemExists(cKeySslCertificate, SEC_ITEM_BYTES),
                  k = secUtils_verifyItemExists(cKeySslKeys, SEC_ITEM_BYTES);
        if (wait == 1) {
            if ((k == 1 && c != 1) || (newKeys == 1 && newCert != 1)) dmSetUint32(cKeySslCertState, 2, 0);
            else dmSetUint32(cKeySslWaitForCert, 0, 0);
        } else {
            if (k == 1 && c != 1) clearItem(cKeySslKeys);
            if (newKeys == 1 && newCert != 1) clearItem(cKeySslNewKeys);
        }
        const Bytes installed = readBinary(cKeySslCertificate);
        const int type = certificateType(installed);
        if (type <= 0) {
            dmSetUint32(cKeySslCertificateType, 0, 0);
            if (u32(cKeyWebSslState, 0) != 0) dmSetUint32(cKeyWebSslState, 0, 0);
        } else {
            dmSetUint32(cKeySslCertificateType, uint32_t(type), 0);
            setKeyBytes();
            if (u32(cKeyWebSslState, 0) == 0) dmSetUint32(cKeyWebSslState, uint32_t(getDefaultEmWebSSLState()), 0);
        }
    }
    if (!ok) securityResetKeys();
}

}  // namespace

}  // namespace sec

using namespace sec;

extern "C" {

int securityResetKeys(void) {
    dmSetUint32(cKeySslWaitForCert, 0, 0);
    for (uint32_t key : {cKeySslNewKeys, cKeySslNewCertificate, cKeySslKeys, cKeySslCertificate, cKeyTlsTrustedCaCert})
        clearItem(key);
    dmSetUint32(cKeySslCertificateType, 0, 0);
    return 0;
}

int brantleSecUtilsInit(void) {
    if (createSecurityDMKeys() != 0) kkprintf("secUtils: not every key could be made\n");
    startupRecovery();
    // The stored seed is mixed in without credit: the generator seeds itself from the system.
    uint8_t seed[1024];
    const int n = dmGetUniCode(cKeySslRngSeed, seed, sizeof seed, 0);
    if (n > 1) RAND_add(seed, n, 0);
    OPENSSL_cleanse(seed, sizeof seed);
    zjSslInit();
    return 0;
}

int brantleSecUtilsActv(void) {
    // The subjects before the task: its first certificate is made from the new subject.
    CertSubjectName subject;
    defaultSubject(&subject);
    if (dmSetStruct(cKeySslCertSubject, &subject, sizeof subject, 0) >= 0)
        dmSetStruct(cKeySslNewCertSubject, &subject, sizeof subject, 0);
    int id = 0;
    zkNgOSThreadCreate(&id, "tSecUtils", kTaskPriority, kTaskStack, tSecUtils, nullptr);
    getSSLCiphers();
    return 0;
}

}  // extern "C"
