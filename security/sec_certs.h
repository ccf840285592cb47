// Key pairs, certificates, requests and PKCS#12 files in their stored DER and PEM forms.
// Private to security/: included by its own files and tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sec {

using Bytes = std::vector<uint8_t>;

// The subject record of the two subject keys (477 bytes, zero-terminated texts).
struct CertSubjectName {
    char commonName[65];
    char organization[65];
    char organizationalUnit[65];
    char mac[13];
    char partNumber[8];
    char locality[129];
    char state[129];
    char country[3];
};
static_assert(sizeof(CertSubjectName) == 477);

// Signing digests of cKeySslCertHashType.
enum HashType : uint32_t { kSha1 = 0, kSha224 = 1, kSha256 = 2, kSha384 = 3, kSha512 = 4 };

// A new RSA key pair (public exponent 65537) as a DER RSA private key; empty on failure.
Bytes makeRsaKey(int bits);
// A self-signed certificate (DER) of the key pair for the subject, valid between the two date
// texts ("YYYY-MM-DD HH:MM UTC"); empty on failure. A host name given is the certificate's
// alternative name, so that clients that check the name find the card under it.
Bytes makeSelfSigned(const Bytes& keyPair, const CertSubjectName& subject, const char* start, const char* end,
                     uint32_t hash, const char* hostName = nullptr);
// A certificate request (PEM text) of the key pair for the subject; empty on failure or when
// the text is longer than limit.
std::string makeRequest(const Bytes& keyPair, const CertSubjectName& subject, uint32_t hash, size_t limit);

// 0 none, 1 self-issued (subject equals issuer), 2 issued by another, -1 not a certificate.
int certificateType(const Bytes& der);
// The certificate's key matches the key pair.
bool certMatchesKey(const Bytes& cert, const Bytes& keyPair);
// The certificate's basic constraints mark a CA.
bool certIsCa(const Bytes& cert);
// The basic constraints: 1 a CA, 0 no CA, -1 no such extension, -2 not a certificate; the
// certificate's version (1-3) when asked.
int caConstraint(const Bytes& cert, int* version = nullptr);
// Lowercase hex of the SHA-1 (kind 1) or MD5 (kind 2) digest of the certificate; empty on failure.
std::string fingerprint(const Bytes& cert, int kind);
// Modulus length in bytes of a DER key pair, -1 when it is none.
int modulusBytes(const Bytes& keyPair);
// The certificate was made by this card (an OU of its MAC) with a digest or key now too weak.
bool weakOwnCertificate(const Bytes& cert, const char* macHex);

// PKCS#12: the key pair (DER) and the certificate (DER) of a file; results of the import:
// 0, -6 not PKCS#12, -3 wrong pass phrase, -5 no key, -4 no certificate, -9 key too long,
// -8 certificate too long.
int fromPkcs12(const Bytes& file, const char* pass, Bytes* keyPair, Bytes* cert, size_t limit);
// A PKCS#12 file of the certificate and key pair under the pass phrase; empty on failure.
Bytes toPkcs12(const Bytes& cert, const Bytes& keyPair, const char* pass);

// Date texts: "YYYY-MM-DD HH:MM UTC" to seconds since 1970 (UTC), false when not of that form.
bool dateToTime(const char* text, int64_t* out);
bool dateValid(const char* text);

}  // namespace sec
