// The store file's format: records, their bounds, and the enciphered form.
#include <gtest/gtest.h>

#include <cstring>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm_store_format.h"

namespace {

using dm::parseStore;
using dm::StoreWriter;
using Elements = std::vector<std::vector<uint8_t>>;

// The terminator is part of the stored element, so "ab" becomes three bytes.
std::vector<uint8_t> bytes(const char* text) {
    return std::vector<uint8_t>(text, text + std::strlen(text) + 1);
}

TEST(StoreFormat, RecordsRoundTripInTheirLayout) {
    StoreWriter w(64);
    ASSERT_TRUE(w.append(0x88010001, Elements{{1, 2, 3, 4}}));
    ASSERT_TRUE(w.append(0x98010002, Elements{bytes("ab"), {}}));
    // The total of 26 counts from the start of the file: 3 bytes of version and length, 11 for the
    // first record (4 key, 1 count, 2 length, 4 data) and 12 for the second, whose empty element
    // still takes 2 bytes for its length.
    const std::vector<uint8_t>& plain = w.finish();
    ASSERT_EQ(plain.size(), 64u);
    // Version, total length, then key, count and length-prefixed elements, all little-endian.
    const uint8_t expected[] = {0x10, 26, 0,  0x01, 0x00, 0x01, 0x88, 1, 4, 0, 1, 2, 3, 4,
                                0x02, 0x00, 0x01, 0x98, 2, 3, 0, 'a', 'b', 0, 0, 0};
    ASSERT_EQ(std::memcmp(plain.data(), expected, sizeof expected), 0);
    EXPECT_EQ(plain[26], 0) << "zero fill after the records";

    // It starts as false, so parseStore has to set it.
    bool complete = false;
    auto records = parseStore(plain.data(), plain.size(), 4096, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].key, 0x98010002u);
    EXPECT_EQ(records[1].elements, (Elements{bytes("ab"), {}}));
    // The record would need 4 + 1 + 2 + 40 = 47 bytes on top of the 26 used, which is 73 in a
    // store of 64.
    EXPECT_FALSE(w.append(0x88010003, Elements{std::vector<uint8_t>(40)})) << "past the capacity";
}

TEST(StoreFormat, DamagedRecordsEndTheRestoreAndKeepTheOnesBefore) {
    StoreWriter w(9000);
    w.append(0x88010001, Elements{{1, 0, 0, 0}});
    w.append(0x88010002, Elements{{2, 0, 0, 0}});
    // At 4097 bytes this element is refused or accepted depending on the maximum given to
    // parseStore, while the two records before it stay readable.
    w.append(0x90010003, Elements{std::vector<uint8_t>(4097, 7)});
    std::vector<uint8_t> full = w.finish();
    // 14 is the offset at which the second record begins. A total of 14 + 3 cuts its 5-byte
    // header, and 14 + 8 leaves one of its four data bytes.
    const size_t oneRecord = 3 + 11;
    struct Case {
        const char* name;
        size_t total;      // the total length written into the file
        // With 14 + 11 + 6 = 31 bytes present, the third record has its header and just one of the
        // two length bytes, so two records remain.
        size_t present;    // bytes actually there
        size_t maxElement;
        size_t records;
    } cases[] = {
        {"header cut by the total length", oneRecord + 3, full.size(), 8192, 1},
        {"element cut by the total length", oneRecord + 8, full.size(), 8192, 1},
        {"element over the maximum", full.size(), full.size(), 4096, 2},
        {"total length past the bytes present", 0xffff, oneRecord + 11 + 6, 8192, 2},
        {"no total length", 3, 2, 8192, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file(full.begin(), full.begin() + long(c.present));
        // The total length is overwritten in place, low byte first. The two-byte file has no room
        // for it and stays as cut.
        if (file.size() >= 3) {
            file[1] = uint8_t(c.total);
            file[2] = uint8_t(c.total >> 8);
        }
        // It starts as true here, so that parseStore has to clear it for damaged input.
        bool complete = true;
        auto records = parseStore(file.data(), file.size(), c.maxElement, &complete);
        EXPECT_EQ(records.size(), c.records) << c.name;
        if (c.present >= 3) EXPECT_FALSE(complete) << c.name;
    }
}

TEST(StoreFormat, TheEncipheredFileHasExactlyItsSizeAndReadsBack) {
    // The key material is set up before the first call that enciphers.
    secUtilsKeyMaterialInit();
    StoreWriter w(dm::kStoreCapacity);
    w.append(0x98010002, Elements{bytes("secret text")});
    const std::vector<uint8_t> plain = w.finish();
    std::vector<uint8_t> file = dm::encipherStore(plain);
    ASSERT_EQ(file.size(), 47985u);
    EXPECT_EQ(file[0], dm::kStoreEnciphered);
    // The 17 bytes searched for begin after the version and total length, and cover the key,
    // count, length and "secret tex". Finding them would mean the record was copied as it is.
    EXPECT_EQ(std::search(file.begin(), file.end(), plain.begin() + 3, plain.begin() + 20),
              file.end());
    // Decoding returns the whole buffer, zero fill included, not just the 22 bytes in use.
    EXPECT_EQ(dm::decodeStoreFile(file, dm::kStoreCapacity), plain);

    // A plain file of an older build is still read as it is.
    std::vector<uint8_t> old(plain.begin(), plain.begin() + 30);
    EXPECT_EQ(dm::decodeStoreFile(old, dm::kStoreCapacity), old);

    struct Bad {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<uint8_t> shortFile(file.begin(), file.end() - 16);
    std::vector<uint8_t> badPadding = file;
    // Changing the last byte of the file is enough to have the whole file refused, not just its
    // end.
    badPadding.back() ^= 0x5a;
    std::vector<uint8_t> wrongVersion = file;
    wrongVersion[0] = 0x12;
    for (const Bad& b : {Bad{"short", shortFile}, Bad{"bad padding", badPadding},
                         Bad{"wrong version", wrongVersion}, Bad{"empty", {}}})
        EXPECT_TRUE(dm::decodeStoreFile(b.file, dm::kStoreCapacity).empty()) << b.name;
}

}  // namespace
