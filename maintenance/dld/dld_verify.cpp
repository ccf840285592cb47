// The code-signature check over OpenSSL.
#include "maintenance/dld/dld_verify.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace dld {

namespace {

constexpr int kKeyBits = 2048;

std::string libraryError() {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

}  // namespace

CodeVerifier::~CodeVerifier() {
    EVP_MD_CTX_free(digest_);
    EVP_PKEY_free(key_);
}

bool CodeVerifier::loadCertificate(const std::string& pem, std::string* error) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    if (!bio) {
        *error = "could not create cert bio: " + libraryError();
        return false;
    }
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) {
        *error = "could not load cert: " + libraryError();
        return false;
    }
    EVP_PKEY* key = X509_get_pubkey(cert);
    X509_free(cert);
    if (!key) {
        *error = "pKey is NULL: " + libraryError();
        return false;
    }
    if (EVP_PKEY_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_bits(key) != kKeyBits) {
        EVP_PKEY_free(key);
        *error = "pKey is NULL: the certificate's key is no 2048-bit RSA key";
        return false;
    }
    EVP_PKEY_free(key_);
    key_ = key;
    return true;
}

bool CodeVerifier::begin() {
    if (!key_) return false;
    EVP_MD_CTX_free(digest_);
    digest_ = EVP_MD_CTX_new();
    if (digest_ && EVP_DigestVerifyInit(digest_, nullptr, EVP_sha256(), nullptr, key_) == 1) return true;
    EVP_MD_CTX_free(digest_);
    digest_ = nullptr;
    return false;
}

bool CodeVerifier::update(const uint8_t* data, size_t length) {
    return digest_ && EVP_DigestVerifyUpdate(digest_, data, length) == 1;
}

bool CodeVerifier::verify(const uint8_t* signature, size_t length) {
    if (!digest_) return false;
    bool good = EVP_DigestVerifyFinal(digest_, signature, length) == 1;
    ERR_clear_error();
    EVP_MD_CTX_free(digest_);
    digest_ = nullptr;
    return good;
}

}  // namespace dld
