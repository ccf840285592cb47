// A certificate copy: every field of a stored DER certificate formatted once, through the
// library's own printing where a published format exists.
#include "security/sec_certcopy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "security/security.h"

namespace {

// Turns one DER certificate into a fixed table of 78 text slots and hands the texts out by slot
// number. createCertCopy reads the stored bytes and passes them to createCertCopyFromDer, which
// parses them, allocates a zeroed CertCopy and lets fill go over the whole certificate in one
// pass. The formatters share one contract: a text makes its slot present, a failure marks it as an
// error, and a slot that nothing writes to stays absent. The getters do no formatting, they look a
// slot up through answer. The texts and the parsed certificate live until deleteCertCopy.
constexpr int kSlotKnownExt = 9, kSlotSubject = 20, kSlotIssuer = 44, kSlotUnknownExt = 68;
// The counts fix the layout: 0-8 single fields, 9-19 known extensions, 20-43 the subject, 44-67
// the issuer, 68-77 further extensions. A name takes 24 slots: 11 single attributes, then 4 + 4 +
// 5 for units, domain components and other attributes. A changed count moves what follows, so the
// start slots, the offsets 11, 15 and 19 and kCertSlots have to change with it.
constexpr int kUnknownExtensions = 10, kOrgUnits = 4, kDomainComponents = 4, kUnknownNames = 5;
constexpr int kIndent = 3;

// The position in this table is the offset from kSlotKnownExt that the getters use: entry 5, the
// subject alternative name, lands in slot 14, where getSubjAltNameExt looks. Append or reorder
// only together with the getters and the loop bound 11 in fill.
const int kKnownExtensions[] = {
    NID_authority_key_identifier, NID_subject_key_identifier, NID_key_usage,
    NID_private_key_usage_period, NID_certificate_policies,   NID_subject_alt_name,
    NID_issuer_alt_name,          NID_basic_constraints,      NID_policy_constraints,
    NID_ext_key_usage,            NID_crl_distribution_points,
};

// Name parts 0-10: the first entry of each attribute.
const int kSingleNames[] = {NID_commonName,  NID_pkcs9_emailAddress, NID_surname,  NID_countryName,
                            NID_stateOrProvinceName, NID_localityName, NID_organizationName, NID_title,
                            NID_givenName, NID_initials, NID_dnQualifier};

// The slot gets its own malloc copy, which deleteCertCopy releases with free. The old pointer is
// not freed, so a slot may be filled only once.
void put(CertField* slot, const std::string& text) {
    slot->text = static_cast<char*>(std::malloc(text.size() + 1));
    if (!slot->text) {
        slot->status = kSlotError;
        return;
    }
    std::memcpy(slot->text, text.c_str(), text.size() + 1);
    slot->status = kSlotPresent;
}

// The whole pending content of a memory BIO into the slot; a failed print marks an error.
void putBio(CertField* slot, BIO* bio, bool printed) {
    char* data = nullptr;
    // The data pointer refers to the BIO's own buffer, so the text has to be copied before
    // BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    if (!printed || n < 0) slot->status = kSlotError;
    else put(slot, std::string(data ? data : "", size_t(n)));
    // The BIO is consumed here on success and on failure; callers must not free it again.
    BIO_free(bio);
}

// The bytes as "%02x" joined by ":", the last one followed by the end text.
std::string hexBytes(const unsigned char* b, int n, const char* end) {
    std::string s;
    char two[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", b[i]);
        s += two;
        // The end text comes only after a last byte: 0a 1b with end " " gives "0a:1b ", while zero
        // bytes give an empty string without the end text.
        s += i + 1 == n ? end : ":";
    }
    return s;
}

// The encoded version is one less than the one people use, and both are shown: the value 2 becomes
// "3 (0x2)".
void version(CertField* slot, X509* x) {
    const long v = X509_get_version(x);
    char text[48];
    std::snprintf(text, sizeof text, "%lu (0x%lx)", static_cast<unsigned long>(v + 1), static_cast<unsigned long>(v));
    put(slot, text);
}

void serial(CertField* slot, X509* x) {
    const ASN1_INTEGER* s = X509_get0_serialNumber(x);
    if (!s) return;
    // Up to four bytes are shown as a number in decimal and hex: the bytes 12 34 give "4660
    // (0x1234)", and minus five gives "-5 (-0x5)". Longer serials go to the byte form below.
    if (s->length <= 4) {
        const long v = ASN1_INTEGER_get(s);
        const unsigned long u = static_cast<unsigned long>(v < 0 ? -v : v);
        const char* sign = v < 0 ? "-" : "";
        char text[64];
        std::snprintf(text, sizeof text, "%s%lu (%s0x%lx)", sign, u, sign, u);
        put(slot, text);
        return;
    }
    // An ASN1_INTEGER keeps the magnitude in data and the sign in type, so the hex digits alone
    // would not show a negative value. A positive five-byte serial reads "01:02:03:04:05 ", with
    // the closing blank.
    const std::string negative = s->type == V_ASN1_NEG_INTEGER ? " (Negative)" : "";
    put(slot, negative + hexBytes(s->data, s->length, " "));
}

// An algorithm the library has no name for still gives a present slot, with the text "UNKNOWN"
// instead of an error.
void signatureAlgorithm(CertField* slot, X509* x) {
    const int nid = X509_get_signature_nid(x);
    const char* name = nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
    put(slot, name ? name : "UNKNOWN");
}

// A missing time leaves the slot absent, one that cannot be converted marks an error. The buffer
// must hold the 21 bytes that secUtils_asn1TimeToStr writes.
void date(CertField* slot, const ASN1_TIME* t) {
    char text[32];
    if (!t) return;
    if (secUtils_asn1TimeToStr(text, t) == 1) put(slot, text);
    else slot->status = kSlotError;
}

void publicKey(CertField* slot, X509* x) {
    // Both the key and its algorithm object are borrowed from the certificate, so neither is freed
    // here.
    EVP_PKEY* key = X509_get0_pubkey(x);
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(x);
    ASN1_OBJECT* algorithm = nullptr;
    if (!pub || !X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, pub)) {
        slot->status = kSlotError;
        return;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) {
        slot->status = kSlotError;
        return;
    }
    const char* name = OBJ_nid2ln(OBJ_obj2nid(algorithm));
    bool ok = BIO_printf(bio, "Public Key Algorithm: %s\n", name ? name : "UNKNOWN") > 0;
    // The key is null when the library cannot decode it. The algorithm line has been printed by
    // then, and the slot ends with "Unknown Public Key:" rather than an error.
    const int id = key ? EVP_PKEY_get_base_id(key) : NID_undef;
    if (id == EVP_PKEY_RSA) {
        ok = ok && BIO_printf(bio, "RSA Public Key: (%d bit)\n", EVP_PKEY_get_bits(key)) > 0 &&
             EVP_PKEY_print_public(bio, key, kIndent, nullptr) == 1;
    } else if (id == EVP_PKEY_DSA) {
        ok = ok && BIO_printf(bio, "DSA Public Key:\n") > 0 && EVP_PKEY_print_public(bio, key, kIndent, nullptr) == 1;
    } else {
        ok = ok && BIO_printf(bio, "Unknown Public Key:") > 0;
    }
    putBio(slot, bio, ok);
}

// Unique identifiers are optional: a null one leaves the slot absent.
void uniqueId(CertField* slot, const ASN1_BIT_STRING* id) {
    if (id) put(slot, hexBytes(id->data, id->length, ""));
}

void signature(CertField* slot, X509* x) {
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(&sig, &algorithm, x);
    if (!sig || !algorithm) {
        slot->status = kSlotError;
        return;
    }
    const char* name = OBJ_nid2ln(OBJ_obj2nid(algorithm->algorithm));
    std::string text = std::string("Signature Algorithm: ") + (name ? name : "UNKNOWN");
    char two[4];
    for (int i = 0; i < sig->length; ++i) {
        // A new line starts before byte 0 and then every 18 bytes, so the bytes begin below the
        // algorithm name. A 256-byte signature takes 15 lines, the last with 4 bytes; each line
        // but the last ends in a colon.
        if (i % 18 == 0) text += "\n";
        std::snprintf(two, sizeof two, "%02x%s", sig->data[i], i + 1 == sig->length ? "" : ":");
        text += two;
    }
    put(slot, text);
}

// An extension: its name first when asked, ": critical" or ": " and a new line, then the
// library's printing of its value indented (three blanks when the library cannot print it).
void extension(CertField* slot, X509_EXTENSION* ext, bool withName) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) {
        slot->status = kSlotError;
        return;
    }
    bool ok = true;
    if (withName) ok = i2a_ASN1_OBJECT(bio, X509_EXTENSION_get_object(ext)) > 0;
    ok = ok && BIO_printf(bio, ": %s\n", X509_EXTENSION_get_critical(ext) ? "critical" : "") > 0;
    // With flag 0 the library reports an unsupported extension instead of dumping it. That is no
    // error for the slot: the blanks take the place of the value and ok depends on writing them.
    if (ok && X509V3_EXT_print(bio, ext, 0, kIndent) != 1) ok = BIO_printf(bio, "%*s", kIndent, "") > 0;
    putBio(slot, bio, ok);
}

// Decides which extensions fill leaves out of its second pass. An object identifier unknown to the
// library maps to NID_undef, which is not in the table, so it counts as not known.
bool isKnownExtension(int nid) {
    for (int k : kKnownExtensions)
        if (k == nid) return true;
    return false;
}

std::string entryText(X509_NAME_ENTRY* e) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    // A value that cannot be converted becomes an empty string here, so the caller still shows the
    // attribute's name, as "name=". nameEntry marks an error in the same case.
    if (n < 0) return {};
    std::string s(reinterpret_cast<char*>(utf8), size_t(n));
    OPENSSL_free(utf8);
    return s;
}

void nameEntry(CertField* slot, X509_NAME_ENTRY* e) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    if (n < 0) {
        slot->status = kSlotError;
        return;
    }
    // The length comes from the conversion, and the library's buffer is released only after put
    // has made its copy.
    put(slot, std::string(reinterpret_cast<char*>(utf8), size_t(n)));
    OPENSSL_free(utf8);
}

bool isKnownName(int nid) {
    // Units and domain components may repeat and have slot groups of their own, so they are
    // missing from kSingleNames and must be named here. Otherwise those beyond their four slots
    // would turn up among the unknown attributes.
    if (nid == NID_organizationalUnitName || nid == NID_domainComponent) return true;
    for (int k : kSingleNames)
        if (k == nid) return true;
    return false;
}

// Works on a block of 24 slots starting at the given one, so the same code serves subject and
// issuer. In the subject's block the second unit goes to 20 + 11 + 1 = slot 32, in the issuer's to
// slot 56.
void nameParts(CertField* slots, const X509_NAME* name) {
    if (!name) return;
    for (size_t i = 0; i < sizeof kSingleNames / sizeof kSingleNames[0]; ++i) {
        // Searching from -1 finds the first entry. A second common name is not shown: the loop
        // below skips it as a known name.
        const int at = X509_NAME_get_index_by_NID(name, kSingleNames[i], -1);
        if (at >= 0) nameEntry(&slots[i], X509_NAME_get_entry(name, at));
    }
    // Each counter moves only when a slot is taken, so a group fills without gaps in certificate
    // order, and entries beyond its limit are dropped.
    int units = 0, components = 0, unknown = 0;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
        if (nid == NID_organizationalUnitName) {
            if (units < kOrgUnits) nameEntry(&slots[11 + units++], e);
        } else if (nid == NID_domainComponent) {
            if (components < kDomainComponents) nameEntry(&slots[15 + components++], e);
        } else if (!isKnownName(nid) && unknown < kUnknownNames) {
            // An attribute the pages have no label for: shown with its object's name.
            char object[80];
            // With the last argument 0 the library writes the object's name if it has one, else
            // the dotted number, cut to the buffer.
            OBJ_obj2txt(object, sizeof object, X509_NAME_ENTRY_get_object(e), 0);
            put(&slots[19 + unknown++], std::string(object) + "=" + entryText(e));
        }
    }
}

// Expects zeroed slots and a parsed certificate in c->cert; the field numbers are set first, so
// absent slots carry theirs too.
void fill(CertCopy* c) {
    X509* x = c->cert;
    for (int i = 0; i < kCertSlots; ++i) c->slots[i].field = i;
    version(&c->slots[0], x);
    serial(&c->slots[1], x);
    signatureAlgorithm(&c->slots[2], x);
    date(&c->slots[3], X509_get0_notBefore(x));
    date(&c->slots[4], X509_get0_notAfter(x));
    publicKey(&c->slots[5], x);
    // These start as null and stay so when the certificate has no such identifier, which uniqueId
    // takes as absent.
    const ASN1_BIT_STRING *issuerId = nullptr, *subjectId = nullptr;
    X509_get0_uids(x, &issuerId, &subjectId);
    uniqueId(&c->slots[6], issuerId);
    uniqueId(&c->slots[7], subjectId);
    signature(&c->slots[8], x);
    for (int i = 0; i < 11; ++i) {
        // Only the first extension of a kind is formatted; the pass over the remaining ones skips
        // a repeated known kind by its NID.
        const int at = X509_get_ext_by_NID(x, kKnownExtensions[i], -1);
        if (at >= 0) extension(&c->slots[kSlotKnownExt + i], X509_get_ext(x, at), false);
    }
    nameParts(&c->slots[kSlotSubject], X509_get_subject_name(x));
    nameParts(&c->slots[kSlotIssuer], X509_get_issuer_name(x));
    // Counts the slots taken, not the extensions seen: if the third extension is the first unknown
    // one, it goes to slot 68. The loop ends after ten.
    int further = 0;
    for (int i = 0; i < X509_get_ext_count(x) && further < kUnknownExtensions; ++i) {
        X509_EXTENSION* ext = X509_get_ext(x, i);
        if (isKnownExtension(OBJ_obj2nid(X509_EXTENSION_get_object(ext)))) continue;
        extension(&c->slots[kSlotUnknownExt + further++], ext, true);
    }
}

int answer(CertCopy* c, char** out, int slot) {
    if (!c || !out || slot < 0 || slot >= kCertSlots) return -1;
    const CertField& f = c->slots[slot];
    // Zero has two sources: an absent slot, with out untouched, and a present but empty text, with
    // out set.
    if (f.status == kSlotAbsent) return 0;
    if (f.status != kSlotPresent || !f.text) return -1;
    *out = f.text;
    return int(std::strlen(f.text));
}

// Any non-zero issuer value selects the issuer: part 13 is slot 33 for the subject and slot 57 for
// the issuer.
int nameSlot(int issuer, int part) { return (issuer ? kSlotIssuer : kSlotSubject) + part; }

}  // namespace

extern "C" {

// Writes exactly 21 bytes including the zero, so out needs that much room; on failure out is left
// as it was. Seconds are dropped, not rounded: 09:07:59 gives "09:07".
int secUtils_asn1TimeToStr(char* out, const void* asn1Time) {
    struct tm t{};
    // The null test matters: ASN1_TIME_to_tm takes a null time as the current time and would
    // succeed.
    if (!asn1Time || ASN1_TIME_to_tm(static_cast<const ASN1_TIME*>(asn1Time), &t) != 1) return 0;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d UTC", t.tm_year + 1900, t.tm_mon + 1,
                                t.tm_mday, t.tm_hour, t.tm_min);
    if (n != 20) return 0;
    std::memcpy(out, text, 21);
    return 1;
}

CertCopy* createCertCopyFromDer(const uint8_t* der, int length) {
    if (!der || length <= 0) return nullptr;
    // d2i_X509 moves the pointer it is given, so it gets a copy.
    const unsigned char* p = der;
    X509* x = d2i_X509(nullptr, &p, length);
    if (!x) return nullptr;
    // Zeroed memory is the start state the formatters rely on: status 0 is absent, the text null
    // and the key 0.
    auto* c = static_cast<CertCopy*>(std::calloc(1, sizeof(CertCopy)));
    if (!c) {
        X509_free(x);
        return nullptr;
    }
    c->cert = x;
    fill(c);
    return c;
}

CertCopy* createCertCopy(uint32_t key) {
    std::vector<uint8_t> der(SEC_ITEM_BYTES, 0);
    const int n = secUtils_readItem(key, der.data(), SEC_ITEM_BYTES);
    // A DER certificate starts with the sequence tag 0x30, so a leading zero byte cannot be one
    // and is refused before parsing.
    if (n <= 1 || der[0] == 0) return nullptr;
    CertCopy* c = createCertCopyFromDer(der.data(), n);
    if (c) c->key = key;
    return c;
}

void deleteCertCopy(CertCopy* c) {
    if (!c) return;
    // Free of a null text does nothing, so absent and failed slots need no test.
    for (CertField& f : c->slots) std::free(f.text);
    X509_free(c->cert);
    std::free(c);
}

int getCertSlot(CertCopy* c, char** out, int slot) { return answer(c, out, slot); }

int getVersion(CertCopy* c, char** out) { return answer(c, out, 0); }
int getSerialNumber(CertCopy* c, char** out) { return answer(c, out, 1); }
int getSignatureAlgorithm(CertCopy* c, char** out) { return answer(c, out, 2); }
int getValidUTCStartDate(CertCopy* c, char** out) { return answer(c, out, 3); }
int getValidUTCEndDate(CertCopy* c, char** out) { return answer(c, out, 4); }
int getPublicKeyInfo(CertCopy* c, char** out) { return answer(c, out, 5); }
int getIssuerID(CertCopy* c, char** out) { return answer(c, out, 6); }
int getSubjectID(CertCopy* c, char** out) { return answer(c, out, 7); }
int getSignature(CertCopy* c, char** out) { return answer(c, out, 8); }
int getAuthKeyIdExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 0); }
int getSubjKeyIdExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 1); }
int getKeyUsageExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 2); }
int getPrivateKeyUsagePeriodExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 3); }
int getCertPoliciesExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 4); }
int getSubjAltNameExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 5); }
int getIssuerAltNameExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 6); }
int getBasicConstraintsExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 7); }
int getPolicyConstraintsExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 8); }
int getExtendedKeyUsageExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 9); }
int getCRLDistPointsExt(CertCopy* c, char** out) { return answer(c, out, kSlotKnownExt + 10); }
int getUnknownExt(CertCopy* c, char** out, int number) {
    // Without this test, number -1 would reach slot 67, the issuer's last name slot, which answer
    // accepts as valid.
    return number < 0 || number >= kUnknownExtensions ? -1 : answer(c, out, kSlotUnknownExt + number);
}

int getCommonName(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 0)); }
int getEmail(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 1)); }
int getSurname(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 2)); }
int getCountryOrRegion(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 3)); }
int getStateOrProvince(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 4)); }
int getCityOrLocality(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 5)); }
int getOrganization(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 6)); }
int getTitle(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 7)); }
int getGivenName(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 8)); }
int getInitials(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 9)); }
int getDNQualifier(CertCopy* c, char** out, int issuer) { return answer(c, out, nameSlot(issuer, 10)); }
int getOrganizationUnit(CertCopy* c, char** out, int issuer, int number) {
    // The range is tested here because answer only knows the whole table: number 4 would be part
    // 15, the first domain component.
    return number < 0 || number >= kOrgUnits ? -1 : answer(c, out, nameSlot(issuer, 11 + number));
}
int getDomainComponent(CertCopy* c, char** out, int issuer, int number) {
    return number < 0 || number >= kDomainComponents ? -1 : answer(c, out, nameSlot(issuer, 15 + number));
}
int getUnknownNameFields(CertCopy* c, char** out, int issuer, int number) {
    // Number 5 would be part 24, which for the subject is slot 44, the issuer's common name.
    return number < 0 || number >= kUnknownNames ? -1 : answer(c, out, nameSlot(issuer, 19 + number));
}

}  // extern "C"
