// The on-flash records: the checksum, block sizes and header codec.
#include <gtest/gtest.h>

#include <cstring>

#include "config/sfs/sfs_format.h"

namespace {

using namespace sfs;

TEST(SfsFormat, Crc16ArcCheckValues) {
    struct Row {
        const char* name;
        const char* data;
        uint16_t crc;
    };
    // The empty row pins the start value: with no bytes to process the result is the start value
    // itself, 0.
    const Row rows[] = {
        {"check string", "123456789", 0xBB3D},   // the catalogue's check value of CRC-16/ARC
        {"one byte", "A", 0x30C0},
        {"empty", "", 0x0000},
    };
    for (const Row& r : rows)
        EXPECT_EQ(crc16Arc(reinterpret_cast<const uint8_t*>(r.data), strlen(r.data)), r.crc) << r.name;
}

TEST(SfsFormat, BlockSizesAreWholePages) {
    struct Row {
        uint32_t n, page, block;
    };
    // Sizes round up to the page: 513 needs a second page and gives 1024, while 0 stays 0. With a
    // page of 1 the unit is 4 bytes, so 3 becomes 4.
    const Row rows[] = {{12, 512, 512}, {512, 512, 512}, {513, 512, 1024}, {0, 512, 0}, {3, 1, 4}, {4, 1, 4}};
    for (const Row& r : rows) EXPECT_EQ(getBlockSize(r.n, r.page), r.block) << r.n << "/" << r.page;
}

TEST(SfsFormat, RecordHeaderRoundTripAndLayout) {
    RecordHeader h;
    ASSERT_TRUE(setRecordName(&h, "dm"));
    h.inode = 3;
    h.size = 0x01020304;
    h.type = kTypeFile;
    h.readOnly = 1;
    uint8_t raw[kMaxRecordHeader];
    // The name starts at offset 20, so "dm" and its zero end the header at 23. The length byte at
    // offset 8 holds 13, which is 11 plus the two characters and counts the bytes from offset 10
    // on. Numbers are stored low byte first, as the size 0x01020304 shows.
    ASSERT_EQ(encodeRecordHeader(h, raw), 23u);
    const uint8_t expect[] = {'S', 'F', 'F', 'S', 'F', 'I', 'L', 'E', 13, 0, 3, 0, 4, 3, 2, 1, 0, 0, 1, 0, 'd', 'm', 0};
    EXPECT_EQ(memcmp(raw, expect, sizeof expect), 0);
    RecordHeader back;
    ASSERT_TRUE(decodeRecordHeader(raw, sizeof raw, &back));
    EXPECT_STREQ(back.name, "dm");
    EXPECT_EQ(back.size, h.size);
    EXPECT_EQ(back.totalBytes(), 23u + h.size + 2);
}

// Takes a valid header for "file" and spoils one byte per row, so each refusal has a single cause.
TEST(SfsFormat, BadHeadersAreRefused) {
    RecordHeader h;
    ASSERT_TRUE(setRecordName(&h, "file"));
    uint8_t good[kMaxRecordHeader];
    encodeRecordHeader(h, good);
    struct Row {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    // The length is 11 plus the name's characters, so 11 means an empty name and 11 + SFS_NAME_MAX
    // + 1 is one past the longest. Offset 24 is the zero after "file", which starts at 20.
    const Row rows[] = {
        {"magic", 0, 'X'},
        {"length too small", 8, 11},
        {"length past the longest name", 8, 11 + SFS_NAME_MAX + 1},
        {"name not terminated", 24, 'x'},
    };
    for (const Row& r : rows) {
        uint8_t raw[kMaxRecordHeader];
        memcpy(raw, good, sizeof raw);
        raw[r.offset] = r.value;
        RecordHeader out;
        EXPECT_FALSE(decodeRecordHeader(raw, sizeof raw, &out)) << r.name;
    }
    RecordHeader out;
    // 20 bytes end just where the name would begin.
    EXPECT_FALSE(decodeRecordHeader(good, 20, &out)) << "cut short";
    // The two calls stand on either side of the limit: one character too many is refused, the
    // longest name is accepted.
    EXPECT_FALSE(setRecordName(&h, std::string(SFS_NAME_MAX + 1, 'n').c_str()));
    EXPECT_TRUE(setRecordName(&h, std::string(SFS_NAME_MAX, 'n').c_str()));
}

}  // namespace
