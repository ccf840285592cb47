// The code signature of a downloaded image: RSA PKCS #1 v1.5 with SHA-256 under the public key
// of the trusted code-signing certificate.
// Included by maintenance/dld only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace dld {

class CodeVerifier {
public:
    CodeVerifier() = default;
    ~CodeVerifier();
    CodeVerifier(const CodeVerifier&) = delete;
    CodeVerifier& operator=(const CodeVerifier&) = delete;

    // Takes the public key of a PEM certificate; it must be an RSA key of 2048 bits, since
    // only such a signature has the length the signature block carries. False with the reason.
    bool loadCertificate(const std::string& pem, std::string* error);
    bool loaded() const { return key_ != nullptr; }

    // One digest at a time: begin starts it afresh, update adds data, verify checks a
    // signature over what was added and ends the digest.
    bool begin();
    bool update(const uint8_t* data, size_t length);
    bool verify(const uint8_t* signature, size_t length);

private:
    EVP_PKEY* key_ = nullptr;
    EVP_MD_CTX* digest_ = nullptr;
};

}  // namespace dld
