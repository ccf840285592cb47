/*
 * Builds requests the printer sends to the card and checks the card's answer to Identify. The
 * builders only lay out payload bytes and a few request fields in a PgpRequest; pgpPacket then
 * turns such a request into an Outgoing with its header and buffer size. Nothing here queues a
 * packet or keeps state between calls, so each result depends on the arguments alone.
 */
#include "host/printer/printer_requests.h"

#include <algorithm>
#include <cstdio>

namespace printer {

namespace {

constexpr uint32_t kMappingHeaderBytes = 16;
constexpr uint32_t kServiceHeaderBytes = 12;
constexpr uint32_t kServiceTrailerBytes = 11;   // the card reads the names up to length - 11

PgpRequest request(uint8_t code, std::vector<uint8_t> data = {}) {
    PgpRequest r;
    r.code = code;
    r.data = std::move(data);
    return r;
}

}  // namespace

PgpRequest identifyRequest(const Profile& p) {
    std::vector<uint8_t> d(kIdentifyBytes, 0);
    d[1] = p.identify_byte1;
    putLe16(&d[2], p.identify_version);
    d[6] = p.identify_byte6;
    d[7] = p.identify_byte7;
    d[10] = p.display_columns;
    d[11] = p.display_lines;
    putLe32(&d[20], p.printer_class);
    return request(kPgpIdentify, std::move(d));
}

PgpRequest nlsRequest(uint8_t language) {
    PgpRequest r = request(kPgpSetNls);
    // The language travels in the header, not as data: pgpPacket puts the low byte of word24 in
    // byte24.
    r.word24 = language;
    return r;
}

// Both strings end in a zero, even an empty value: "A" and "1" become the bytes 41 00 31 00.
PgpRequest cardConfigRequest(const std::string& keyword, const std::string& value) {
    std::vector<uint8_t> d(keyword.begin(), keyword.end());
    d.push_back(0);
    d.insert(d.end(), value.begin(), value.end());
    d.push_back(0);
    return request(kPgpSetCardConfig, std::move(d));
}

PgpRequest asciiStatusRequest(int modifier, const std::string& text) {
    PgpRequest r = request(kPgpAsciiStatus, std::vector<uint8_t>(text.begin(), text.end()));
    r.modifier = uint8_t(modifier);
    return r;
}

PgpRequest asyncStatusRequest(const std::array<uint8_t, kStatusBytes>& status) {
    return request(kPgpAsyncStatus, std::vector<uint8_t>(status.begin(), status.end()));
}

PgpRequest mappingRequest(uint8_t channel_class, uint16_t number, uint16_t min_size,
                          uint16_t max_size, const std::vector<std::string>& services) {
    std::vector<uint8_t> d(kMappingHeaderBytes, 0);
    d[0] = channel_class;
    putLe16(&d[4], number);
    putLe16(&d[8], min_size);
    putLe16(&d[10], max_size);
    if (!services.empty()) {
        // Cuts the header from 16 to 12 bytes so that the names start at offset 12; the fields set
        // above all lie below that. One service "ab" gives 12 + 3 + 11 = 26 bytes, and 26 - 11 =
        // 15 is the offset just past its zero.
        d.resize(kServiceHeaderBytes);
        for (const auto& s : services) {
            d.insert(d.end(), s.begin(), s.end());
            d.push_back(0);
        }
        d.resize(d.size() + kServiceTrailerBytes, 0);
    }
    PgpRequest r = request(kPgpChannelMapping, std::move(d));
    r.capacity = kPgpBufferBytes;
    return r;
}

// An empty result means the reply matches; otherwise the text names the first field that differs.
// The size is tested first because the table is read at fixed offsets, the last four bytes at 28.
std::string checkCardIdentify(const std::vector<uint8_t>& d) {
    if (d.size() != kIdentifyBytes) return "identify reply of " + std::to_string(d.size()) + " bytes";
    struct Field {
        uint32_t offset, width, value;
    };
    static const Field fields[] = {
        {0, 4, 0}, {4, 2, 0}, {6, 1, 0x50}, {7, 1, 0x44}, {8, 2, 0x100}, {10, 1, 0x10},
        {11, 1, 1}, {12, 2, 0x10}, {14, 2, 2}, {16, 2, 0x100}, {18, 2, 0}, {20, 2, 0},
        {22, 2, 7}, {24, 4, 0}, {28, 4, 0},
    };
    for (const Field& f : fields) {
        uint32_t v = f.width == 1 ? d[f.offset] : f.width == 2 ? le16(&d[f.offset]) : le32(&d[f.offset]);
        if (v != f.value) {
            char text[96];
            snprintf(text, sizeof text, "identify reply: offset %u holds 0x%x, not 0x%x", f.offset,
                     v, f.value);
            return text;
        }
    }
    return "";
}

Outgoing pgpPacket(const PgpRequest& r, const std::string& what, uint32_t tag) {
    Outgoing out;
    out.header.tag = tag;
    out.header.cls = r.cls;
    out.header.code = r.code;
    out.header.modifier = r.modifier;
    out.header.channel = r.channel;
    out.header.word16 = r.word16;
    out.header.word20 = r.word20;
    // word24 is split as it lies in little-endian order: 0x12345678 gives byte24 0x78, eoj 0x56
    // and word26 0x1234.
    out.header.byte24 = uint8_t(r.word24);
    out.header.eoj = uint8_t(r.word24 >> 8);
    out.header.word26 = uint16_t(r.word24 >> 16);
    out.header.word28 = r.word28;
    out.data = r.data;
    // The default buffer is never smaller than the data; a capacity set in the request is taken as
    // it is.
    out.capacity = r.capacity ? r.capacity
                              : std::max<uint32_t>(kPgpBufferBytes, uint32_t(r.data.size()));
    if (r.length) {
        out.header.length = *r.length;
        out.keep_length = true;
    }
    if (r.address) {
        out.header.data = *r.address;
        out.keep_address = true;
    }
    out.what = what;
    return out;
}

}  // namespace printer
