// Key pairs, certificates, requests and PKCS#12 files as the card makes and reads them.
#include <gtest/gtest.h>

#include <cstring>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "security/sec_certs.h"

namespace {

using namespace sec;

CertSubjectName subject() {
    CertSubjectName s{};
    std::strcpy(s.commonName, "ZK Tessalink 11223344");
    std::strcpy(s.organization, "Valcrest Co.");
    std::strcpy(s.mac, "00AA11223344");
    std::strcpy(s.partNumber, "J4169A");
    return s;
}

class Certs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keys_ = makeRsaKey(2048); }
    static Bytes keys_;
};
Bytes Certs::keys_;

TEST_F(Certs, SelfSignedCertificateCarriesTheSubjectValidityAndKey) {
    ASSERT_FALSE(keys_.empty());
    EXPECT_EQ(modulusBytes(keys_), 256);
    const Bytes der = makeSelfSigned(keys_, subject(), "2026-01-31 00:00 UTC", "2031-01-31 00:00 UTC", kSha256);
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(certificateType(der), 1);
    EXPECT_TRUE(certMatchesKey(der, keys_));
    EXPECT_FALSE(certIsCa(der));
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, long(der.size()));
    ASSERT_NE(x, nullptr);
    char line[512];
    X509_NAME_oneline(X509_get_subject_name(x), line, sizeof line);
    EXPECT_STREQ(line, "/CN=ZK Tessalink 11223344/O=Valcrest Co./OU=00AA11223344/OU=J4169A");
    EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);
    // The dates are UTC whatever the zone of the host.
    ASN1_TIME* start = ASN1_TIME_new();
    ASN1_TIME_set_string(start, "20260131000000Z");
    EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(x), start), 0);
    ASN1_TIME_free(start);
    X509_free(x);
    // A card's own SHA-1 certificate is too weak and is made again; another's is kept.
    const Bytes sha1 = makeSelfSigned(keys_, subject(), "2026-01-31 00:00 UTC", "2031-01-31 00:00 UTC", kSha1);
    EXPECT_TRUE(weakOwnCertificate(sha1, "00AA11223344"));
    EXPECT_FALSE(weakOwnCertificate(sha1, "00AA11223345"));
    EXPECT_FALSE(weakOwnCertificate(der, "00AA11223344"));
    // Without a common name nothing is made.
    CertSubjectName nameless = subject();
    nameless.commonName[0] = 0;
    EXPECT_TRUE(makeSelfSigned(keys_, nameless, "2026-01-31 00:00 UTC", "2031-01-31 00:00 UTC", kSha256).empty());
}

TEST_F(Certs, RequestVerifiesAndFitsItsLimit) {
    const std::string pem = makeRequest(keys_, subject(), kSha256, 1300);
    ASSERT_FALSE(pem.empty());
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(X509_REQ_verify(req, X509_REQ_get0_pubkey(req)), 1);
    EXPECT_EQ(X509_REQ_get_version(req), 0);
    X509_REQ_free(req);
    EXPECT_TRUE(makeRequest(keys_, subject(), kSha256, 200).empty());
}

TEST_F(Certs, Pkcs12RoundTripAndItsRefusals) {
    const Bytes cert = makeSelfSigned(keys_, subject(), "2026-01-31 00:00 UTC", "2031-01-31 00:00 UTC", kSha256);
    const Bytes p12 = toPkcs12(cert, keys_, "right");
    ASSERT_FALSE(p12.empty());
    Bytes k, c;
    EXPECT_EQ(fromPkcs12(p12, "right", &k, &c, 16347), 0);
    EXPECT_EQ(c, cert);
    EXPECT_TRUE(certMatchesKey(c, k));
    EXPECT_EQ(fromPkcs12(p12, "wrong", &k, &c, 16347), -3);
    EXPECT_EQ(fromPkcs12(Bytes(64, 0x5a), "right", &k, &c, 16347), -6);
    EXPECT_EQ(fromPkcs12(p12, "right", &k, &c, 100), -9);
}

TEST(CertDates, TextsOfTheFormAndDaysThatExist) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"2000-02-29 12:00 UTC", true},  {"2100-02-29 12:00 UTC", false}, {"2024-02-29 00:00 UTC", true},
        {"2023-04-31 00:00 UTC", false}, {"2023-12-31 23:59 UTC", true},  {"2023-12-31 24:00 UTC", false},
        {"2023-12-31 10:00 GMT", false}, {"1959-12-31 10:00 UTC", false}, {"2023-1-31 10:00 UTC", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dateValid(c.text), c.valid) << c.text;
}

}  // namespace
