// Certificate copies field by field, the printer clock's value and the date rule, the cipher
// table text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ctime>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "security/sec_certcopy.h"
#include "security/sec_verify.h"
#include "security/security.h"

namespace {

struct Built {
    X509* x = nullptr;
    std::string der;
    ~Built() { X509_free(x); }
};

EVP_PKEY* key() {
    static EVP_PKEY* k = EVP_RSA_gen(2048);
    return k;
}

// A certificate with the given serial bytes, subject entries and extensions ("name:value").
void build(Built* b, const std::string& serial, const std::vector<std::pair<std::string, std::string>>& subject,
           const std::vector<std::pair<int, std::string>>& extensions, long notBefore = 0, long notAfter = 86400) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), int(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(x), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(x), notAfter);
    X509_NAME* name = X509_get_subject_name(x);
    for (const auto& [field, value] : subject)
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key());
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    }
    X509_sign(x, key(), EVP_sha256());
    unsigned char* out = nullptr;
    const int n = i2d_X509(x, &out);
    b->der.assign(reinterpret_cast<char*>(out), size_t(n));
    OPENSSL_free(out);
    b->x = x;
}

CertCopy* copyOf(const Built& b) {
    return createCertCopyFromDer(reinterpret_cast<const uint8_t*>(b.der.data()), int(b.der.size()));
}

std::string text(int n, char* t) { return n > 0 ? std::string(t, size_t(n)) : std::to_string(n); }

TEST(CertCopy, FieldsNamePartsAndExtensionsAsThePagesShowThem) {
    Built b;
    build(&b, std::string("\x01\x02\x03\x04", 4),
          {{"CN", "ZK Tessalink 11223344"}, {"O", "Valcrest Co."}, {"OU", "00AA11223344"}, {"OU", "J4169A"},
           {"OU", "u3"}, {"OU", "u4"}, {"OU", "u5"}, {"DC", "example"}, {"serialNumber", "42"}},
          {{NID_basic_constraints, "critical,CA:FALSE"},
           {NID_ext_key_usage, "serverAuth, clientAuth"},
           {NID_netscape_comment, "made by a test"}});
    CertCopy* c = copyOf(b);
    ASSERT_NE(c, nullptr);
    char* t = nullptr;
    const struct {
        const char* what;
        std::function<int(char**)> get;
        std::string want;
    } cases[] = {
        {"version", [&](char** o) { return getVersion(c, o); }, "3 (0x2)"},
        {"serial", [&](char** o) { return getSerialNumber(c, o); }, "16909060 (0x1020304)"},
        {"signature algorithm", [&](char** o) { return getSignatureAlgorithm(c, o); }, "sha256WithRSAEncryption"},
        {"common name", [&](char** o) { return getCommonName(c, o, 0); }, "ZK Tessalink 11223344"},
        {"issuer organization", [&](char** o) { return getOrganization(c, o, 1); }, "Valcrest Co."},
        {"first unit", [&](char** o) { return getOrganizationUnit(c, o, 0, 0); }, "00AA11223344"},
        {"fourth unit", [&](char** o) { return getOrganizationUnit(c, o, 0, 3); }, "u4"},
        {"domain component", [&](char** o) { return getDomainComponent(c, o, 0, 0); }, "example"},
        {"name without a field of its own", [&](char** o) { return getUnknownNameFields(c, o, 0, 0); }, "serialNumber=42"},
        {"basic constraints", [&](char** o) { return getBasicConstraintsExt(c, o); }, ": critical\n   CA:FALSE"},
        {"extended key usage", [&](char** o) { return getExtendedKeyUsageExt(c, o); },
         ": \n   TLS Web Server Authentication, TLS Web Client Authentication"},
        {"further extension", [&](char** o) { return getUnknownExt(c, o, 0); }, "Netscape Comment: \n   made by a test"},
    };
    for (const auto& k : cases) {
        t = nullptr;
        const int n = k.get(&t);
        EXPECT_EQ(text(n, t), k.want) << k.what;
    }
    // Absent fields and numbers out of range.
    EXPECT_EQ(getEmail(c, &t, 0), 0);
    EXPECT_EQ(getKeyUsageExt(c, &t), 0);
    EXPECT_EQ(getUnknownExt(c, &t, 1), 0);
    EXPECT_EQ(getOrganizationUnit(c, &t, 1, 4), -1);   // only four units are kept
    EXPECT_EQ(getUnknownExt(c, &t, 10), -1);
    // The key and the signature in the library's published form.
    ASSERT_GT(getPublicKeyInfo(c, &t), 0);
    EXPECT_EQ(std::string(t).rfind("Public Key Algorithm: rsaEncryption\nRSA Public Key: (2048 bit)\n   ", 0), 0u) << t;
    ASSERT_GT(getSignature(c, &t), 0);
    const std::string sig = t;
    EXPECT_EQ(sig.rfind("Signature Algorithm: sha256WithRSAEncryption\n", 0), 0u);
    EXPECT_EQ(std::count(sig.begin(), sig.end(), '\n'), 15);   // 256 bytes in lines of 18
    ASSERT_EQ(getValidUTCStartDate(c, &t), 20);
    EXPECT_STREQ(t + 16, " UTC");
    deleteCertCopy(c);
}

TEST(CertCopy, LongSerialIsHexAndNoExtensionsLeaveTheirSlotsAbsent) {
    Built b;
    build(&b, std::string(16, '\xab'), {{"CN", "plain"}}, {});
    CertCopy* c = copyOf(b);
    ASSERT_NE(c, nullptr);
    char* t = nullptr;
    ASSERT_GT(getSerialNumber(c, &t), 0);
    EXPECT_EQ(std::string(t), "ab:ab:ab:ab:ab:ab:ab:ab:ab:ab:ab:ab:ab:ab:ab:ab ");
    for (int slot = 9; slot < 20; ++slot) EXPECT_EQ(getCertSlot(c, &t, slot), 0) << slot;
    for (int slot = 68; slot < 78; ++slot) EXPECT_EQ(getCertSlot(c, &t, slot), 0) << slot;
    deleteCertCopy(c);
    EXPECT_EQ(createCertCopyFromDer(reinterpret_cast<const uint8_t*>("garbage"), 7), nullptr);
}

TEST(CertDates, PrinterClockAndTheDateRule) {
    // 2026-12-27 13:05:09, a Sunday.
    const uint8_t clock[8] = {26, 12, 27, 1, 13, 5, 9, 0};
    int64_t now = 0;
    ASSERT_TRUE(sec::decodePrinterClock(clock, sizeof clock, &now));
    EXPECT_EQ(now, 1798376709);
    const uint8_t bad[][8] = {{26, 13, 1, 1, 0, 0, 0, 0}, {26, 0, 1, 1, 0, 0, 0, 0}, {26, 1, 1, 1, 24, 0, 0, 0}};
    for (const auto& v : bad) EXPECT_FALSE(sec::decodePrinterClock(v, 8, &now));
    Built b;
    build(&b, "\x01", {{"CN", "dated"}}, {}, 0, 3600);
    const int64_t t = int64_t(time(nullptr));
    const struct {
        int64_t at;
        int code;
    } cases[] = {{t + 60, 0}, {t - 86400, -16}, {t + 7200, -18}};
    for (const auto& k : cases) EXPECT_EQ(sec::dateCode(b.x, k.at), k.code) << k.at - t;
    // Not yet valid and expired at once: the end's code.
    Built inverted;
    build(&inverted, "\x02", {{"CN", "inverted"}}, {}, 7200, 3600);
    EXPECT_EQ(sec::dateCode(inverted.x, t - 5000), -16);
    EXPECT_EQ(sec::dateCode(inverted.x, t + 5000), -18);
}

TEST(CipherTable, EachCipherOnceWithTheStrengthsThatOfferIt) {
    getSSLCiphers();
    const std::string text = getSSLCipherStrengh();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("ECDHE-RSA-AES128-GCM-SHA256:LMH;"), std::string::npos) << text;
    // Without forward secrecy: medium and low only; with a SHA-1 record MAC: low only.
    EXPECT_NE(text.find(";AES128-GCM-SHA256:LM;"), std::string::npos) << text;
    EXPECT_NE(text.find(";AES128-SHA:L;"), std::string::npos) << text;
    // A name inside a longer one does not hide it: every entry is there once.
    size_t entries = 0;
    for (size_t at = 0; (at = text.find(';', at)) != std::string::npos; ++at) ++entries;
    EXPECT_EQ(text.find("ECDHE-RSA-AES128-SHA:"), text.rfind("ECDHE-RSA-AES128-SHA:"));
    EXPECT_GT(entries, 20u);
    EXPECT_LT(text.size(), 2046u);
}

}  // namespace
