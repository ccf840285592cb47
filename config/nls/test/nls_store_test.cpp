// The store over installed partitions: lookups, fallback, damaged partitions, many languages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "config/dm/dm.h"
#include "config/nls/test/nls_fixture.h"
#include "config/keys/lan_port_keys.h"

namespace {

using namespace nlstest;

// Runs the store against partitions written to the test host's state directory. Most tests start
// from a fixture with French and German packs, and some then install another partition over it,
// which replaces the first. Lookups are compared with the pack's text or with the English text
// that stands in when a pack, group or string is missing. The last test reads from several threads
// while partitions are swapped, and the key test sets up the data manager itself instead of using
// the fixture.
constexpr int kFrench = 1, kGerman = 2, kSwedish = 5;

class NlsStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Asserted, because with a refused partition the store would answer in English and later
        // failures would mislead.
        ASSERT_TRUE(install(partition({pack("fren", french()), pack("germ", german())})));
        testsupport::TestHost::get().console();
    }
};

TEST_F(NlsStore, LooksUpInstalledPacksAndFallsBackPerString) {
    // The two English fallbacks differ: 0x4D is missing from a group the French pack has, while
    // 0x2059 belongs to a group the German pack lacks. Ids in no group give an empty string, not a
    // null pointer.
    struct Case {
        const char* name;
        int id, lang;
        const char* text;
    } cases[] = {
        {"French string", 0x4C, kFrench, "Carte E/S prête"},
        {"German string", 0x4C, kGerman, "E/A-Karte bereit"},
        {"error message group", 0x07E4, kFrench, "Déconnecté"},
        {"untranslated in a present group", 0x4D, kFrench, "I/O Card Not Ready"},
        {"group absent from the pack", 0x2059, kGerman,
         "English only firmware. Please upgrade firmware again to support other languages."},
        {"Japanese has no pack", 0x4C, 14, "I/O Card Ready"},
        {"unknown language", 0x4C, 99, "I/O Card Ready"},
        {"0x81 folds to French", 0x2E, 0x81, "Prêt"},
        {"language name", 0x4F, kFrench, "Français"},
        {"Japanese's own name", 0x4F, 14, "日本語"},
        {"id in no group", 0x0500, kFrench, ""},
        {"id 0", 0, kGerman, ""},
    };
    for (auto& c : cases) EXPECT_STREQ(nlsGetStrPtr(c.id, c.lang), c.text) << c.name;
    EXPECT_STREQ(nlsGetNonblockingStrPtr(0x2E, kGerman), "Bereit");
    EXPECT_EQ(nlsFullLanguageSupport(), 1);
}

TEST_F(NlsStore, SwedishByFoldedIdUsesItsPackWhenInstalled) {
    // This replaces the fixture's partition, so Swedish is the one language with a pack. Id 0x85
    // folds to 5 and must reach the same text.
    ASSERT_TRUE(install(partition({pack("swed", {{0x2E, "Klar"}})})));
    EXPECT_STREQ(nlsGetStrPtr(0x2E, 0x85), "Klar");
    EXPECT_STREQ(nlsGetStrPtr(0x2E, kSwedish), "Klar");
}

TEST_F(NlsStore, DamagedPartitionsGiveEnglishOnly) {
    nlspack::Bytes good = partition({pack("fren", french())});
    auto edit = [&](auto change) {
        // Each case damages its own copy, so the changes don't add up.
        nlspack::Bytes b = good;
        change(b);
        return b;
    };
    auto replace = [](nlspack::Bytes& b, const std::string& from, const std::string& to) {
        std::string s(b.begin(), b.end());
        // The text to replace must occur in the partition, as replace throws when find returns
        // npos. Old and new text have equal length here, so nothing behind them moves.
        s.replace(s.find(from), from.size(), to);
        b.assign(s.begin(), s.end());
    };
    // Wrong magic or version is reported as a header error. The change from "fren,1" to "fren,2"
    // still reads as a valid line, so it is the checksum that catches it.
    struct Case {
        const char* name;
        nlspack::Bytes bytes;
        const char* message;
    } cases[] = {
        {"wrong first magic", edit([&](auto& b) { replace(b, "0x01234567", "0x01234568"); }),
         "\nPart Header Format Error\n"},
        {"wrong version", edit([&](auto& b) { replace(b, "NLS 1.0", "NLS 2.0"); }),
         "\nPart Header Format Error\n"},
        {"a pack byte changed", edit([](auto& b) { if (!b.empty()) b.back() ^= 0x40; }),
         "\nCRC Mismatch, CRC Check Failed\n"},
        {"a header byte changed", edit([&](auto& b) { replace(b, "fren,1", "fren,2"); }),
         "\nCRC Mismatch, CRC Check Failed\n"},
        {"cut short", edit([](auto& b) { b.resize(b.size() - 10); }),
         "\nCRC Mismatch, CRC Check Failed\n"},
        {"empty file", {}, "\nPart Header Format Error\n"},
    };
    for (auto& c : cases) {
        EXPECT_FALSE(install(c.bytes)) << c.name;
        std::string console = testsupport::TestHost::get().console();
        EXPECT_NE(console.find(c.message), std::string::npos) << c.name << ": " << console;
        EXPECT_EQ(nlsFullLanguageSupport(), 0) << c.name;
        // French had a pack from SetUp, so English here shows that a refused partition also ends
        // the use of the previous one.
        EXPECT_STREQ(nlsGetStrPtr(0x4C, kFrench), "I/O Card Ready") << c.name;
    }
}

TEST_F(NlsStore, AMalformedPackUnderAGoodChecksumIsRejected) {
    nlspack::PackSource bad{"fren", nlspack::compress({'x', 0, 'c', '1', '_', 'n'}), 1};
    nlspack::PackSource notZlib{"germ", nlspack::Bytes(40, 0x33), 1};
    // The partition is built around the bad packs, so its checksum matches and it is accepted. The
    // first pack inflates but has no valid group, the second does not inflate; both show up at
    // lookup as English.
    ASSERT_TRUE(install(partition({bad, notZlib})));
    EXPECT_STREQ(nlsGetStrPtr(0x4C, kFrench), "I/O Card Ready");
    EXPECT_STREQ(nlsGetStrPtr(0x4C, kGerman), "I/O Card Ready");
}

TEST_F(NlsStore, LimitedSupportIgnoresTheInstalledPartition) {
    // The fixture's partition is good and still in place, so the refusal comes from the first
    // argument alone.
    EXPECT_EQ(nlsSetLanguageSupport(1, 1), -1);
    EXPECT_EQ(nlsFullLanguageSupport(), 0);
    EXPECT_STREQ(nlsGetStrPtr(0x4C, kFrench), "I/O Card Ready");
}

TEST(NlsKeys, PackageKeysAndTheEnglishOnlyWarning) {
    testsupport::TestHost::get();
    dmInit(0, DM_IMAGE_MAIN);
    // The key is created over this variable, so the checks below read the warning directly from
    // it.
    static uint32_t warning;
    ASSERT_EQ(dmCreateUint32(cKeyLanWarningCode, dmGetDefault, dmSetDefault, nullptr, 0, &warning, 1), 0);
    writePartition(partition({pack("fren", french())}));
    ASSERT_EQ(nlsInit(), 0);
    auto keys = [] {
        std::string v;
        // The package keys have consecutive numbers; their values are joined into one string, one
        // digit per key.
        for (uint32_t k = cKeyPkgNlsStdEnglishOnly; k <= cKeyPkgNlsWebEFIGS; ++k) {
            uint32_t x = 0;
            dmGetUint32(k, &x, 0);
            v += std::to_string(x);
        }
        return v;
    };
    EXPECT_EQ(keys(), "21121");
    EXPECT_EQ(warning, 0u);
    nlspack::Bytes bad = partition({pack("fren", french())});
    // Flipping one bit of the last byte is enough to fail the checksum.
    bad.back() ^= 1;
    writePartition(bad);
    EXPECT_EQ(nlsSetLanguageSupport(0, 0), -1);
    // Compared with the good partition each of the five digits has changed, 1 to 2 or 2 to 1.
    EXPECT_EQ(keys(), "12212");
    EXPECT_EQ(warning, uint32_t(NLS_WARN_ENGLISH_ONLY));
    writePartition(partition({pack("fren", french())}));
    EXPECT_EQ(nlsSetLanguageSupport(0, 0), 0);
    EXPECT_EQ(keys(), "21121");
    dmShutdown();
}

// Texts handed out stay valid and unchanged while six languages are in use and the partition
// is replaced under the readers.
TEST_F(NlsStore, TextsStayValidWithSixLanguagesAndANewPartition) {
    const char* codes[] = {"fren", "germ", "span", "ital", "swed", "dani"};
    // Matches codes by position: ids[i] is the language of codes[i].
    const int ids[] = {1, 2, 3, 4, 5, 6};
    std::vector<nlspack::PackSource> packs;
    for (int i = 0; i < 6; ++i)
        packs.push_back(pack(codes[i], {{0x2E, std::string("ready-") + codes[i]}}));
    ASSERT_TRUE(install(partition(packs)));

    // Taken before any replacement and compared again at the end, so these pointers must outlive
    // three new partitions.
    const char* held[6];
    for (int i = 0; i < 6; ++i) held[i] = nlsGetStrPtr(0x2E, ids[i]);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&, t] {
            for (int n = 0; n < 300 && !stop; ++n) {
                // Each thread starts at a different language, so all six are in use from the
                // outset.
                int i = (t + n) % 6;
                const char* s = nlsGetStrPtr(0x2E, ids[i]);
                // During a swap a lookup may answer in English, so "Ready" is accepted. Another
                // language's text or a damaged one counts as wrong.
                if (strcmp(s, (std::string("ready-") + codes[i]).c_str()) != 0 &&
                    strcmp(s, "Ready") != 0)
                    ++wrong;
            }
        });
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(install(partition(packs)));
    stop = true;
    for (auto& r : readers) r.join();
    // Read after the joins, when no thread can still add to it.
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::string(held[i]), std::string("ready-") + codes[i]) << codes[i];
}

}  // namespace
