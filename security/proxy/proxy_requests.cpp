// The SSL client proxy's requests: the description of the server, the connect, and the data
// sent in the clear.
#include <cstring>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "security/proxy/proxy_conn.h"
#include "security/proxy/proxy_net.h"
#include "security/security.h"

namespace sproxy {

namespace {

enum : uint8_t {
    kOk = 0, kBadName = 1, kBadAddress = 2, kBadPort = 3, kBadIdentity = 4, kBadCa = 5, kBadP12 = 6,
    kBadPass = 7, kFailed = 8, kUnknown = 9, kBadMessage = 11, kNotInClear = 15, kBadTime = 16, kCertReturn = 17,
};
constexpr uint64_t kMaxPort = 65535;
constexpr int kPkcs12Room = 16347;

std::string textOf(const Bytes& v) {
    std::string s(v.begin(), v.end());
    return s.substr(0, s.find('\0'));
}

// A certificate in PEM or DER as DER; empty when it is none.
Bytes certificateDer(const Bytes& value) {
    X509* x = nullptr;
    const unsigned char* p = value.data();
    if (!value.empty()) x = d2i_X509(nullptr, &p, long(value.size()));
    if (!x) {
        BIO* bio = BIO_new_mem_buf(value.data(), int(value.size()));
        if (bio) x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    Bytes der;
    if (x) {
        const int n = i2d_X509(x, nullptr);
        if (n > 0) {
            der.resize(size_t(n));
            unsigned char* q = der.data();
            i2d_X509(x, &q);
        }
        X509_free(x);
    }
    return der;
}

// The certificate and key of the PKCS#12 file under the pass phrase: false when either is
// missing or the phrase is wrong.
bool convertPkcs12(Conn& c) {
    c.p12Cert.clear();
    c.p12Key.clear();
    if (c.p12.size() > size_t(kPkcs12Room)) return false;
    Bytes key(kPkcs12Room), cert(kPkcs12Room);
    std::memcpy(key.data(), c.p12.data(), c.p12.size());
    std::memcpy(cert.data(), c.p12.data(), c.p12.size());
    const int nk = secUtils_convertKeyPairFromPKCS12(c.pass.c_str(), key.data(), int(c.p12.size()), kPkcs12Room);
    const int nc = secUtils_convertCertFromPKCS12(c.pass.c_str(), cert.data(), int(c.p12.size()), kPkcs12Room);
    if (nk <= 0 || nc <= 0) return false;
    key.resize(size_t(nk));
    cert.resize(size_t(nc));
    c.p12Key = std::move(key);
    c.p12Cert = std::move(cert);
    return true;
}

// Opens a socket to the next target and starts its connect: false when none is left.
bool connectNext(Conn& c) {
    closeServer(c);
    while (c.nextTarget < c.targets.size()) {
        vx::sockaddr_storage a = c.targets[c.nextTarget++];
        const bool v6 = a.ss_family == vx::AF_INET6;
        if (v6) reinterpret_cast<vx::sockaddr_in6&>(a).sin6_port = vx::htons(c.port);
        else reinterpret_cast<vx::sockaddr_in&>(a).sin_port = vx::htons(c.port);
        const int length = v6 ? int(sizeof(vx::sockaddr_in6)) : int(sizeof(vx::sockaddr_in));
        if (zkNetSocket(a.ss_family, vx::SOCK_STREAM, 0, &c.server) != ZK_ST_OK) {
            c.server = nullptr;
            continue;
        }
        c.serverFamily = a.ss_family;
        zkNetSetKeepAlive(c.server, 1);
        zkNetSetSendBuf(c.server, kSocketBuffer);
        zkNetSetRecvBuf(c.server, kSocketBuffer);
        zkNetSetNonBlocking(c.server, 1);
        const zkStatus_t s = zkNetConnect(c.server, reinterpret_cast<vx::sockaddr*>(&a), length);
        if (s == ZK_ST_OK || s == ZK_ST_IN_PROGRESS) {
            c.pending = kConnecting;
            c.deadline = nowMs() + kStepMs;
            return true;
        }
        closeServer(c);
    }
    return false;
}

uint8_t connectRequest(Conn& c) {
    if (c.port == 0) return kBadPort;
    if (!c.p12.empty() && c.p12Key.empty()) return kBadP12;
    c.targets.clear();
    c.nextTarget = 0;
    if (!c.name.empty()) {
        std::vector<vx::sockaddr_storage> all;
        if (!resolve(c.name, &all)) return kFailed;
        const OwnAddresses own = ownAddresses();
        for (const auto& a : all)
            if (validAddress(a, own)) c.targets.push_back(a);
    } else if (c.haveAddress) {
        c.targets.push_back(c.address);
    } else {
        return kBadName;
    }
    freeTls(c);
    c.mode = kNotConnected;
    if (!connectNext(c)) return kFailed;
    return 0xFF;   // the answer follows the connect
}

}  // namespace

void answer(Conn& c, const void* data, size_t length) {
    if (c.client) zkNetSend(c.client, data, int(length), 0);
}

void answerByte(Conn& c, uint8_t byte) { answer(c, &byte, 1); }

void connectStep(Conn& c, bool timedOut) {
    int error = 0;
    vx::socklen_t length = sizeof error;
    if (!timedOut && vx::getsockopt(c.server->fd, vx::SOL_SOCKET, vx::SO_ERROR, &error, &length) == 0 && error == 0) {
        c.pending = kIdle;
        c.mode = kConnected;
        answerByte(c, kOk);
        return;
    }
    if (connectNext(c)) return;
    c.pending = kIdle;
    answerByte(c, kFailed);
}

bool handleMessage(Conn& c, const Message& m) {
    const std::string text = textOf(m.value);
    uint8_t result = kOk;
    switch (m.type) {
    case 0:
    case 200: break;
    case 1:
        c.name = text;
        if (text.empty()) result = kBadName;
        break;
    case 2: {
        vx::sockaddr_storage a{};
        if (verifyAddress(text, &a) && validAddress(a, ownAddresses())) {
            c.address = a;
            c.haveAddress = true;
        } else {
            result = kBadAddress;
        }
        break;
    }
    case 3: {
        uint64_t port = 0;
        if (parseDecimal(m.value, kMaxPort, &port)) c.port = uint16_t(port);
        else result = kBadPort;
        break;
    }
    case 4:
        c.identity = text;
        if (text.empty()) result = kBadIdentity;
        break;
    case 5: {
        Bytes der = certificateDer(m.value);
        if (der.empty()) {
            result = kBadCa;
        } else {
            c.ca = std::move(der);
            c.useShared = false;
        }
        break;
    }
    case 6:
        c.p12 = m.value;
        c.p12Key.clear();
        c.p12Cert.clear();
        if (c.p12.empty() || (c.havePass && !convertPkcs12(c))) result = kBadP12;
        break;
    case 7:
        c.pass = text;
        c.havePass = true;
        if (!c.p12.empty() && !convertPkcs12(c)) result = kBadPass;
        break;
    case 11:
        if (c.mode != kConnected) {
            result = kNotInClear;
            break;
        }
        if (!m.value.empty() && zkNetSend(c.server, m.value.data(), int(m.value.size()), 0) < 0) return false;
        return true;   // no answer
    case 16: {
        uint64_t t = 0;
        if (parseDecimal(m.value, uint64_t(1) << 40, &t)) c.time = t;
        else result = kBadTime;
        break;
    }
    case 17: c.sendCert = true; break;
    case 19: {
        Bytes der = certificateDer(m.value);
        if (der.empty() || sharedStore().size() >= size_t(kMaxSharedCas)) {
            result = kBadCa;
        } else {
            sharedStore().push_back(std::move(der));
            c.useShared = true;
        }
        break;
    }
    case 20:
        sharedStore().clear();
        return true;   // no answer
    case 21: {
        char four[4] = {};
        std::memcpy(four, c.lastError.data(), std::min<size_t>(4, c.lastError.size()));
        answer(c, four, sizeof four);
        return true;
    }
    case 101:
        result = connectRequest(c);
        if (result == 0xFF) return true;
        break;
    case 100:
    case 102:
    case 103:
        if (c.mode != kConnected) {
            result = kFailed;
            break;
        }
        startTls(c, m.type);
        return true;
    default: result = kUnknown; break;
    }
    answerByte(c, result);
    return true;
}

}  // namespace sproxy
