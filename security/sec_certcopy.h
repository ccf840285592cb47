// A stored certificate with every field, name part and extension already formatted as text,
// for the pages and the console that show a certificate field by field.
// Included by the subsystems above the security floor and by security/ itself.
#pragma once

#include <cstdint>

typedef struct x509_st X509;

enum { kCertSlots = 78 };
enum CertSlotStatus { kSlotAbsent = 0, kSlotError = 1, kSlotPresent = 2 };

struct CertField {
    char* text;   // allocated, zero-terminated; null unless present
    int status;   // CertSlotStatus
    int field;    // the slot's number
};

struct CertCopy {
    uint32_t key;   // the key the certificate was read from
    X509* cert;
    CertField slots[kCertSlots];
};

extern "C" {

// A copy of the certificate stored under the key (DER, at most 16347 bytes); null when it
// cannot be read or parsed. A field that cannot be formatted has status 1.
CertCopy* createCertCopy(uint32_t key);
// The same of a DER certificate in memory (key 0).
CertCopy* createCertCopyFromDer(const uint8_t* der, int length);
void deleteCertCopy(CertCopy* copy);

// Every getter: 0 absent, -1 error or an index out of range, else the text's length; the text
// pointer is set for a present field only and stays owned by the copy.
int getVersion(CertCopy* c, char** out);
int getSerialNumber(CertCopy* c, char** out);
int getSignatureAlgorithm(CertCopy* c, char** out);
int getValidUTCStartDate(CertCopy* c, char** out);
int getValidUTCEndDate(CertCopy* c, char** out);
int getPublicKeyInfo(CertCopy* c, char** out);
int getIssuerID(CertCopy* c, char** out);
int getSubjectID(CertCopy* c, char** out);
int getSignature(CertCopy* c, char** out);
int getAuthKeyIdExt(CertCopy* c, char** out);
int getSubjKeyIdExt(CertCopy* c, char** out);
int getKeyUsageExt(CertCopy* c, char** out);
int getPrivateKeyUsagePeriodExt(CertCopy* c, char** out);
int getCertPoliciesExt(CertCopy* c, char** out);
int getSubjAltNameExt(CertCopy* c, char** out);
int getIssuerAltNameExt(CertCopy* c, char** out);
int getBasicConstraintsExt(CertCopy* c, char** out);
int getPolicyConstraintsExt(CertCopy* c, char** out);
int getExtendedKeyUsageExt(CertCopy* c, char** out);
int getCRLDistPointsExt(CertCopy* c, char** out);
int getUnknownExt(CertCopy* c, char** out, int number);   // 0-9

// Name parts: issuer 0 the subject, else the issuer.
int getCommonName(CertCopy* c, char** out, int issuer);
int getEmail(CertCopy* c, char** out, int issuer);
int getSurname(CertCopy* c, char** out, int issuer);
int getCountryOrRegion(CertCopy* c, char** out, int issuer);
int getStateOrProvince(CertCopy* c, char** out, int issuer);
int getCityOrLocality(CertCopy* c, char** out, int issuer);
int getOrganization(CertCopy* c, char** out, int issuer);
int getTitle(CertCopy* c, char** out, int issuer);
int getGivenName(CertCopy* c, char** out, int issuer);
int getInitials(CertCopy* c, char** out, int issuer);
int getDNQualifier(CertCopy* c, char** out, int issuer);
int getOrganizationUnit(CertCopy* c, char** out, int issuer, int number);   // 0-3
int getDomainComponent(CertCopy* c, char** out, int issuer, int number);    // 0-3
int getUnknownNameFields(CertCopy* c, char** out, int issuer, int number);  // 0-4

// One slot by number (0-77), as the getters answer.
int getCertSlot(CertCopy* c, char** out, int slot);

// "YYYY-MM-DD HH:MM UTC" of an ASN.1 time (a UTCTime year below 50 is 20xx): 1, or 0.
int secUtils_asn1TimeToStr(char* out, const void* asn1Time);

}  // extern "C"
