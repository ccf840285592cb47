// The stored format of the language partition and its packs, shared by the store and the tool
// that builds partitions.
//
// Partition: a first line "0x01234567,0x89abcdef,NLS 1.0,<covered length>,<checksum>" and then
// one line "<code>,<number>,<start>,<end>" per pack, all ended by CR LF, the list closed by
// "0,0,0,0"; the header lies in the first 1024 bytes. A pack is a zlib stream at offsets
// start to end - 1. The checksum (crcbuf from 0, 0) covers the covered length of bytes from the
// first character of the second line.
//
// Inflated pack (at most 150000 bytes): NUL-terminated strings: one leading string, then per
// group present, in table order: the start tag, exactly count strings, the end tag.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nls {

inline constexpr int kGroupCount = 10;
inline constexpr size_t kMaxPackBytes = 150000;
inline constexpr size_t kHeaderBytes = 1024;
inline constexpr int kMaxFileEntries = 19;
inline constexpr uint32_t kMagic1 = 0x01234567;
inline constexpr uint32_t kMagic2 = 0x89ABCDEF;
inline constexpr const char* kVersion = "NLS 1.0";
inline constexpr size_t kVersionMax = 7;

struct GroupInfo {
    const char* startTag;
    const char* endTag;
    uint16_t firstId;
    uint16_t endId;     // one past the last valid id
    uint16_t count;     // strings a pack carries for the group
};

inline constexpr GroupInfo kGroups[kGroupCount] = {
    {"c1_nls_start_standard", "c1_nls_end_standard", 0, 0x191, 0x192},
    {"c1_nls_start_menus", "c1_nls_end_menus", 0x708, 0x7A8, 0xA1},
    {"c1_nls_start_errmsg", "c1_nls_end_errmsg", 0x7D0, 0x877, 0xA8},
    {"c1_nls_start_webgen", "c1_nls_end_webgen", 0xBB8, 0xF8F, 0x3D8},
    {"c1_nls_start_webnotes", "c1_nls_end_webnotes", 0xFA0, 0x11A4, 0x205},
    {"c1_nls_start_webimag", "c1_nls_end_webimag", 0x1388, 0x13BF, 0x38},
    {"c1_nls_start_universal", "c1_nls_end_universal", 0x2000, 0x205A, 0x5C},
    {"c1_nls_start_ddp", "c1_nls_end_ddp", 0x3000, 0x3001, 1},
    {"c1_nls_start_wirelessddp", "c1_nls_end_wirelessddp", 0x3300, 0x3301, 1},
    {"c1_nls_start_webhelp", "c1_nls_end_webhelp", 0x3100, 0x3101, 1},
};

// The group that holds id, or -1.
constexpr int groupOf(int id) {
    for (int g = 0; g < kGroupCount; ++g)
        if (id >= kGroups[g].firstId && id < kGroups[g].endId) return g;
    return -1;
}

struct LanguageCode {
    const char* code;   // only the first four characters count
    int16_t id;
};
// Japanese has no code: no pack can be registered for it.
inline constexpr LanguageCode kLanguageCodes[] = {
    {"czec", 18}, {"dani", 6}, {"dutc", 8}, {"engl", 0}, {"finn", 9}, {"fren", 1}, {"germ", 2},
    {"hung", 19}, {"ital", 4}, {"kore", 20}, {"norw", 7}, {"poli", 13}, {"port", 11},
    {"russ", 17}, {"schi", 16}, {"span", 3}, {"swed", 5}, {"tchi", 15}, {"turk", 12},
};

}  // namespace nls
