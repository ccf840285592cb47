// The assessment request of the announcement agent.
#include "discovery/agent/agent_request.h"

#include <cstdio>

#include <openssl/evp.h>
#include <zlib.h>

namespace zkdap {

namespace {

// Packs the assessment request and prepares texts that go into it. buildRequest lays down a zeroed
// header, appends elements of type, format, two-byte length and value, then fills in length and
// checksum; numbers are written low byte first. A false result leaves a partly filled buffer that
// must not be sent.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool addElement(std::vector<uint8_t>* out, uint8_t type, uint8_t format, const std::string& value) {
    // The limit counts the four bytes before the value: a 20-character product name after the
    // 12-byte header ends at 36.
    if (out->size() + 4 + value.size() > kRequestBytes) return false;
    out->push_back(type);
    out->push_back(format);
    out->push_back(uint8_t(value.size()));
    out->push_back(uint8_t(value.size() >> 8));
    out->insert(out->end(), value.begin(), value.end());
    return true;
}

}  // namespace

uint32_t crc32Of(const uint8_t* bytes, size_t length) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), bytes, uInt(length)));
}

bool buildRequest(const Identity& id, std::vector<uint8_t>* out) {
    out->assign(kHeaderBytes, 0);
    (*out)[0] = 1;
    if (id.product.empty()) return false;
    if (!addElement(out, 0xF9, 3, id.product) || !addElement(out, 0x01, 4, id.mac) ||
        !addElement(out, 0x02, 4, id.local) || !addElement(out, 0x04, 4, id.serial))
        return false;
    if (id.haveHost && !addElement(out, 0x06, 4, id.host)) return false;
    if (id.haveDigest && !addElement(out, 0x56, 4, id.digest)) return false;
    put32(out->data() + 8, uint32_t(out->size()));
    // The checksum comes last: it covers the length field, while its own four bytes are still 0.
    put32(out->data() + 4, crc32Of(out->data(), out->size()));
    return true;
}

std::string passwordDigest(const std::string& password) {
    std::string input(1, '\0');
    input += password;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // On failure the empty result makes the caller leave the digest element out.
    if (EVP_Digest(input.data(), input.size(), md, &n, EVP_sha256(), nullptr) != 1) return "";
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", md[i]);
        hex += two;
    }
    return hex;
}

std::string macText(const uint8_t* m) {
    // Twelve digits and the NUL.
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

bool printerText(const uint8_t* value, int length, std::string* out) {
    if (length < 2) return false;
    out->assign(reinterpret_cast<const char*>(value) + 2, size_t(length - 2));
    return true;
}

}  // namespace zkdap
