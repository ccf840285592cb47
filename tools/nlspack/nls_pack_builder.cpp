// Building packs and partitions.
#include "tools/nlspack/nls_pack_builder.h"

#include <zlib.h>

#include <cstdio>

#include "config/nls/nls_format.h"
#include "platform/checksum/checksum.h"

namespace nlspack {

namespace {

void putString(Bytes* out, const std::string& s) {
    out->insert(out->end(), s.begin(), s.end());
    out->push_back(0);
}

constexpr const char* kLeadingString = "NLS pack";
constexpr size_t kPackOffset = nls::kHeaderBytes;

}  // namespace

bool buildPackText(const Strings& strings, bool allGroups, Bytes* out, std::string* error) {
    bool present[nls::kGroupCount] = {};
    for (const auto& [id, text] : strings) {
        int g = nls::groupOf(id);
        if (g < 0) {
            char buf[64];
            snprintf(buf, sizeof buf, "string id 0x%04X lies in no group", id);
            *error = buf;
            return false;
        }
        present[g] = true;
    }
    out->clear();
    putString(out, kLeadingString);
    for (int g = 0; g < nls::kGroupCount; ++g) {
        if (!present[g] && !allGroups) continue;
        const nls::GroupInfo& info = nls::kGroups[g];
        putString(out, info.startTag);
        for (int i = 0; i < info.count; ++i) {
            auto it = strings.find(uint16_t(info.firstId + i));
            putString(out, it == strings.end() ? std::string() : it->second);
        }
        putString(out, info.endTag);
    }
    if (out->size() > nls::kMaxPackBytes) {
        *error = "the pack exceeds " + std::to_string(nls::kMaxPackBytes) + " bytes";
        return false;
    }
    return true;
}

Bytes compress(const Bytes& data) {
    uLongf room = compressBound(data.size());
    Bytes out(room);
    if (compress2(out.data(), &room, data.data(), data.size(), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    out.resize(room);
    return out;
}

uint32_t partitionChecksum(const uint8_t* data, size_t length) {
    CrcState crc{};
    crcbuf(data, uint32_t(length), &crc);
    return crc.checksum;
}

bool buildPartition(const std::vector<PackSource>& packs, Bytes* out, std::string* error) {
    if (packs.size() > size_t(nls::kMaxFileEntries)) {
        *error = "at most " + std::to_string(nls::kMaxFileEntries) + " packs";
        return false;
    }
    // Eight digits for each number keep the first line's length fixed.
    constexpr const char* kFirstLine = "0x%08x,0x%08x,%s,0x%08x,0x%08x\r\n";
    char first[80];
    int firstLength = snprintf(first, sizeof first, kFirstLine, nls::kMagic1, nls::kMagic2,
                               nls::kVersion, 0u, 0u);
    std::string lines;
    size_t offset = kPackOffset;
    for (const PackSource& p : packs) {
        lines += p.code + "," + std::to_string(p.number) + "," + std::to_string(offset) + "," +
                 std::to_string(offset + p.compressed.size()) + "\r\n";
        offset += p.compressed.size();
    }
    lines += "0,0,0,0\r\n";
    if (size_t(firstLength) + lines.size() > kPackOffset) {
        *error = "the header does not fit in the first 1024 bytes";
        return false;
    }
    // The covered bytes run from the second line to the end: the lines, a gap up to the first
    // pack and the packs.
    Bytes covered(lines.begin(), lines.end());
    covered.resize(kPackOffset - size_t(firstLength), '\n');
    for (const PackSource& p : packs)
        covered.insert(covered.end(), p.compressed.begin(), p.compressed.end());
    uint32_t checksum = partitionChecksum(covered.data(), covered.size());
    snprintf(first, sizeof first, kFirstLine, nls::kMagic1, nls::kMagic2, nls::kVersion,
             uint32_t(covered.size()), checksum);
    out->assign(first, first + firstLength);
    out->insert(out->end(), covered.begin(), covered.end());
    return true;
}

}  // namespace nlspack
