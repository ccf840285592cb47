// The download file corpus through the state machine, at several write sizes and staging
// page sizes: each file's last published status, and what was staged.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <map>

#include "maintenance/dld/dld_engine.h"
#include "maintenance/dld/dld_status.h"
#include "tools/fwfile/fw_file.h"

namespace {

using dld::kBlock;

constexpr uint16_t kHardware = 0x1a;
constexpr const char kPart[] = "Q_BAD_";

struct Keys {
    EVP_PKEY* good = EVP_RSA_gen(2048);
    EVP_PKEY* other = EVP_RSA_gen(2048);
    std::string certificate;
    Keys() {
        X509* x = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, good);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("fwtest"), -1, -1, 0);
        X509_set_issuer_name(x, X509_get_subject_name(x));
        X509_sign(x, good, EVP_sha256());
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(b, x);
        char* p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        certificate.assign(p, size_t(n));
        BIO_free(b);
        X509_free(x);
    }
    ~Keys() {
        EVP_PKEY_free(good);
        EVP_PKEY_free(other);
    }
};
Keys& keys() {
    static Keys k;
    return k;
}

class FakeCard : public dld::Environment {
public:
    std::vector<dld::Published> reports;
    std::map<int, std::vector<uint8_t>> stage;
    bool reducedRuns = false, bios = false;
    std::string part = kPart;

    void report(int code, const char* text) override {
        // The code as reported (the status key shows codes from 26 on as 14) and the text shown.
        reports.push_back(dld::statusFor(code, text, "", "", false, ""));
        reports.back().code = uint32_t(code);
    }
    bool partNumber(std::string* out) override {
        *out = part;
        return true;
    }
    bool cardId(uint32_t* out) override {
        *out = kHardware;
        return true;
    }
    std::string buildDate() override { return "12/27/2026"; }
    bool reducedImageRuns() override { return reducedRuns; }
    bool runningBios() override { return bios; }
    std::string downloadName() override { return ""; }
    void imageArea(uint32_t, uint32_t, uint32_t) override {}
    uint32_t stageCapacity() override { return 1u << 20; }
    bool stageErase(dld::Area a) override {
        stage[a].clear();
        return true;
    }
    bool stageWrite(dld::Area a, uint32_t offset, const uint8_t* d, uint32_t n) override {
        EXPECT_EQ(offset, stage[a].size());
        stage[a].insert(stage[a].end(), d, d + n);
        return true;
    }
    const dld::Published& last() const { return reports.back(); }
};

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 9));
    return v;
}

const std::vector<uint8_t> kReduced = bytes(3000, 1), kMain = bytes(9000, 2), kNls = bytes(700, 3);

fwfile::Layout goodLayout() {
    fwfile::Layout s;
    s.parts = "Q4417T Q_BAD_ J7934G";
    s.date = "12/31/26";
    s.hardware = kHardware;
    s.images.push_back({dld::kShortStack, kReduced});
    s.images.push_back({dld::kCodeImage, kMain});
    return s;
}

std::vector<uint8_t> make(const fwfile::Layout& s) {
    std::vector<uint8_t> f;
    std::string error;
    EXPECT_TRUE(fwfile::build(s, keys().good, &f, &error)) << error;
    return f;
}

// Offsets in a good file: text header, reduced header, its data (6 blocks), its signature,
// main header, its data (18 blocks), its signature.
constexpr size_t kReducedHeader = kBlock, kReducedSig = kBlock * 8, kMainHeader = kBlock * 9,
                 kMainData = kBlock * 10, kMainSig = kBlock * 28;

struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> file;
    uint32_t code;
    const char* text;   // null: only the code is checked
};

std::vector<uint8_t> cut(size_t at) {
    std::vector<uint8_t> f = make(goodLayout());
    f.resize(at);
    return f;
}

std::vector<uint8_t> withSignatureText(const std::string& base64) {
    auto f = make(goodLayout());
    std::string text = "Signature: " + base64;
    std::memset(&f[kMainSig], 0, kBlock);
    std::memcpy(&f[kMainSig], text.data(), text.size());
    return f;
}

const char kCorrupt[] = "Download file is corrupted or has improper format.";
const char kMissing[] = "CODESIGN ERROR: aborting download missing certificate.\n";
const char kMainMismatch[] = " Code verification error for Code Image";

const std::vector<Case> kCases = {
    {"wrong part number", [] { auto s = goodLayout(); s.parts = "Q4417T"; return make(s); }, 31,
     "The download file was not meant for this hardware."},
    {"wrong hardware", [] { auto s = goodLayout(); s.hardware = 0x84; return make(s); }, 31,
     "The download file was not meant for this hardware."},
    {"bad magic", [] { auto f = make(goodLayout()); f[3] = 'X'; return f; }, 9, kCorrupt},
    {"bad date", [] { auto s = goodLayout(); s.date = "13/40/25"; return make(s); }, 9, kCorrupt},
    {"images in the wrong order", [] { auto s = goodLayout(); std::swap(s.images[0], s.images[1]); return make(s); }, 14,
     "Short Stack is missing from the download file. Download Aborting."},
    {"main image unsigned", [] { auto s = goodLayout(); s.images[1].sign = false; return make(s); }, 20, kMissing},
    {"reduced image unsigned", [] { auto s = goodLayout(); s.images[0].sign = false; return make(s); }, 20, kMissing},
    {"signature by another key", [] { auto s = goodLayout(); s.images[1].key = keys().other; return make(s); }, 20,
     kMainMismatch},
    {"one flipped data bit", [] { auto f = make(goodLayout()); f[kMainData + 777] ^= 0x10; return f; }, 32,
     "CRC failed for Code Image."},
    // The CRC covers the image's 9000 bytes; the signature covers its padding too.
    {"one flipped bit past the CRC length", [] { auto f = make(goodLayout()); f[kMainData + 9100] ^= 1; return f; }, 20,
     kMainMismatch},
    {"a date edited in a signed file", [] { auto f = make(goodLayout()); f[dld::kDateOffset + 1] = '0'; return f; }, 20,
     " Code verification error for Short Stack"},
    {"wrong CRC", [] { auto s = goodLayout(); s.images[1].crc = 0x12345678; return make(s); }, 32, "CRC failed for Code Image."},
    // A block holds at most 501 characters of Base64; neither a longer nor a shorter signature
    // than the key's is taken.
    {"Base64 decoding to 359 bytes", [] { return withSignatureText(std::string(478, 'A') + "=="); }, 20, kMainMismatch},
    {"Base64 decoding to 254 bytes", [] { return withSignatureText(std::string(338, 'A') + "=="); }, 20, kMainMismatch},
    {"Base64 outside the alphabet", [] { return withSignatureText(std::string(341, 'A') + "*==");  }, 20, kMainMismatch},
    {"signature markers in two blocks", [] {
         auto s = goodLayout();
         s.images[1].sign = false;
         auto f = make(s);
         auto g = make(goodLayout());
         // The signature text begins in the last 100 bytes of a padding block.
         std::vector<uint8_t> pad(kBlock, 0);
         std::memcpy(pad.data() + kBlock - 100, &g[kMainSig], 100);
         f.insert(f.end(), pad.begin(), pad.end());
         f.insert(f.end(), g.begin() + kMainSig + 100, g.begin() + kMainSig + kBlock);
         f.resize(f.size() + (kBlock - 100), 0);
         return f;
     }, 20, kMissing},
    {"cut inside the text header", [] { return cut(100); }, 9, kCorrupt},
    {"cut after the text header", [] { return cut(kReducedHeader); }, 9, kCorrupt},
    {"cut inside a partition header", [] { return cut(kReducedHeader + 100); }, 9, kCorrupt},
    {"cut after a partition header", [] { return cut(kReducedHeader + kBlock); }, 9, kCorrupt},
    {"cut after the reduced image's data", [] { return cut(kReducedSig); }, 20, kMissing},
    {"cut after the reduced image", [] { return cut(kMainHeader); }, 9, kCorrupt},
    {"cut in the main image", [] { return cut(kMainData + 5 * kBlock + 3); }, 9, kCorrupt},
    {"cut before the main signature", [] { return cut(kMainSig); }, 20, kMissing},
    {"cut inside the main signature", [] { return cut(kMainSig + 200); }, 20, kMissing},
};

const size_t kWriteSizes[] = {1, 511, 512, 513, 4096, 65536};
const uint32_t kPages[] = {512, 4096};

void run(dld::Engine& e, const std::vector<uint8_t>& f, size_t piece) {
    for (size_t off = 0; off < f.size(); off += piece) e.feed(f.data() + off, std::min(piece, f.size() - off));
}

class Corpus : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(verifier.loadCertificate(keys().certificate, &error)) << error;
    }
    dld::CodeVerifier verifier;
};

TEST_F(Corpus, EveryBadFileEndsInItsStatusAtEveryWriteSize) {
    for (const Case& c : kCases) {
        const std::vector<uint8_t> f = c.file();
        for (size_t piece : kWriteSizes)
            for (uint32_t page : kPages) {
                SCOPED_TRACE(std::string(c.name) + " write " + std::to_string(piece) + " page " + std::to_string(page));
                FakeCard card;
                dld::Engine e(card, verifier, page);
                e.reset(false);
                run(e, f, piece);
                EXPECT_FALSE(e.end());
                EXPECT_EQ(e.state(), dld::kError);
                ASSERT_FALSE(card.reports.empty());
                EXPECT_EQ(card.last().code, c.code);
                if (c.text) EXPECT_EQ(card.last().text, c.text);
            }
    }
}

TEST_F(Corpus, GoodFilesStageTheirImagesWhole) {
    // Each image's digest starts afresh: an Additional image after the language pack is
    // checked on its own.
    auto withNls = goodLayout();
    withNls.images.push_back({dld::kNls, kNls});
    withNls.images.push_back({dld::kAdditional, bytes(1500, 4)});
    for (const auto& layout : {goodLayout(), withNls}) {
        const std::vector<uint8_t> f = make(layout);
        for (size_t piece : kWriteSizes)
            for (uint32_t page : kPages) {
                SCOPED_TRACE("write " + std::to_string(piece) + " page " + std::to_string(page));
                FakeCard card;
                dld::Engine e(card, verifier, page);
                e.reset(false);
                run(e, f, piece);
                ASSERT_TRUE(e.end()) << card.last().code << " " << card.last().text;
                EXPECT_EQ(e.state(), dld::kFinished);
                EXPECT_EQ(std::string(e.fileHeader().date), "20261231");
                EXPECT_FALSE(e.fileHeader().downgrade);
                auto padded = [](std::vector<uint8_t> v) {
                    v.resize((v.size() + kBlock - 1) / kBlock * kBlock, 0xFF);
                    return v;
                };
                EXPECT_EQ(card.stage[dld::kMainArea], padded(kMain));
                EXPECT_EQ(card.stage[dld::kReducedArea], padded(kReduced));
                EXPECT_EQ(e.staged(dld::kMainArea).bytes, padded(kMain).size());
                int verified = 0;
                for (const auto& r : card.reports) verified += r.text == "Signature verification: 1:SUCCESS";
                EXPECT_EQ(verified, int(layout.images.size()));
            }
    }
}

TEST_F(Corpus, AnOlderDateMarksADowngradeAndTheRunningReducedImageIsCheckedNotStaged) {
    auto s = goodLayout();
    s.date = "01/02/25";
    FakeCard card;
    card.reducedRuns = true;
    dld::Engine e(card, verifier);
    e.reset(false);
    run(e, make(s), 4096);
    ASSERT_TRUE(e.end());
    EXPECT_TRUE(e.fileHeader().downgrade);
    EXPECT_FALSE(e.staged(dld::kReducedArea).present);
    EXPECT_TRUE(card.stage[dld::kReducedArea].empty());
    // Its signature is still checked: a bad one fails the file.
    FakeCard again;
    again.reducedRuns = true;
    s.images[0].key = keys().other;
    dld::Engine bad(again, verifier);
    bad.reset(false);
    run(bad, make(s), 4096);
    EXPECT_FALSE(bad.end());
    EXPECT_EQ(again.last().text, " Code verification error for Short Stack");
}

TEST_F(Corpus, ABiosFileEndsAtItsSignedReducedImage) {
    auto bios = goodLayout();
    bios.images[0].flags = 2;   // the BIOS marker of a reduced image
    for (bool reducedRuns : {false, true})
        for (size_t piece : {size_t(1), size_t(512), size_t(65536)}) {
            SCOPED_TRACE(std::string(reducedRuns ? "reduced image runs" : "main image runs") + " write " +
                         std::to_string(piece));
            FakeCard card;
            card.reducedRuns = reducedRuns;
            dld::Engine e(card, verifier);
            e.reset(false);
            run(e, make(bios), piece);
            // Finished at the reduced image's signature: the main image behind it is not taken.
            EXPECT_EQ(e.state(), dld::kFinishedBios);
            EXPECT_TRUE(e.biosMode());
            ASSERT_TRUE(e.end());
            EXPECT_TRUE(e.staged(dld::kReducedArea).present);
            EXPECT_FALSE(e.staged(dld::kMainArea).present);
            EXPECT_TRUE(card.stage[dld::kMainArea].empty());
        }
    // Its signature is checked like any other.
    bios.images[0].key = keys().other;
    FakeCard card;
    dld::Engine e(card, verifier);
    e.reset(false);
    run(e, make(bios), 4096);
    EXPECT_FALSE(e.end());
    EXPECT_EQ(card.last().text, " Code verification error for Short Stack");
    EXPECT_FALSE(e.staged(dld::kReducedArea).present);
}

TEST_F(Corpus, WhileABiosImageRunsOnlyTheReducedImageIsReplaced) {
    auto mainOnly = goodLayout();
    mainOnly.images.erase(mainOnly.images.begin());
    auto mainFirst = goodLayout();
    std::swap(mainFirst.images[0], mainFirst.images[1]);
    auto badReduced = goodLayout();
    badReduced.images[0].key = keys().other;
    struct Row {
        const char* name;
        fwfile::Layout layout;
        bool bios;               // the running reduced image carries the BIOS marker
        bool finished;           // the file passed
        uint32_t code;           // the last report
        const char* text;
        bool reducedStaged;
    } rows[] = {
        // Any file's reduced image replaces the BIOS image, and the file ends with it.
        {"reduced and main image", goodLayout(), true, true, 41, "Bios Short Stack download successful, rebooting card.", true},
        {"main image first", mainFirst, true, true, 41, "Bios Short Stack download successful, rebooting card.", true},
        {"main image only", mainOnly, true, false, 37, "BIOS download file is required to complete BIOS download.", false},
        {"reduced image by another key", badReduced, true, false, 20, " Code verification error for Short Stack", false},
        // A running reduced image without the marker keeps itself and takes the main image.
        {"main image only, no BIOS image", mainOnly, false, false, 14,
         "Short Stack is missing from the download file. Download Aborting.", false},
    };
    for (const Row& r : rows)
        for (size_t piece : {size_t(1), size_t(4096)}) {
            SCOPED_TRACE(std::string(r.name) + " write " + std::to_string(piece));
            FakeCard card;
            card.reducedRuns = true;
            card.bios = r.bios;
            dld::Engine e(card, verifier);
            e.reset(false);
            run(e, make(r.layout), piece);
            if (e.state() == dld::kFinishedBios) card.report(41, nullptr);   // as the device publishes it
            EXPECT_EQ(e.end(), r.finished);
            EXPECT_EQ(e.biosMode(), r.bios);
            EXPECT_EQ(card.last().code, r.code);
            EXPECT_EQ(card.last().text, r.text);
            EXPECT_EQ(e.staged(dld::kReducedArea).present, r.reducedStaged);
            EXPECT_FALSE(e.staged(dld::kMainArea).present);
        }
}

TEST_F(Corpus, AResetDiscardsTheStagingAndTakesTheFileFromItsFirstByte) {
    const std::vector<uint8_t> f = make(goodLayout());
    FakeCard card;
    dld::Engine e(card, verifier, 512);
    e.reset(false);
    run(e, std::vector<uint8_t>(f.begin(), f.begin() + kMainData + 3 * kBlock), 1000);
    e.reset(true);
    EXPECT_FALSE(e.staged(dld::kMainArea).present);
    run(e, f, 1000);
    ASSERT_TRUE(e.end());
    bool skipped = false;
    for (const auto& r : card.reports) skipped |= r.text.rfind("Skipping EEPROM Code Image code", 0) == 0;
    EXPECT_TRUE(skipped);
    EXPECT_EQ(card.stage[dld::kMainArea].size(), e.staged(dld::kMainArea).bytes);
    // The pass after a restart is checked whole: its reduced image's signature too.
    auto other = goodLayout();
    other.images[0].key = keys().other;
    e.reset(true);
    run(e, make(other), 1000);
    EXPECT_FALSE(e.end());
    EXPECT_EQ(card.last().text, " Code verification error for Short Stack");
}

TEST(DldStatus, CodesAndTexts) {
    struct Row {
        int code;
        const char* text;
        uint32_t published;
        const char* shown;
    } rows[] = {
        {9, nullptr, 9, "Download file fw.dl is corrupted or has improper format."},
        {13, nullptr, 13, "Firmware download successful, rebooting card."},
        {15, nullptr, 15, "Download in progress, initiated by TFTP"},
        {26, "Invalid download initialization parameter.", 14, "Invalid download initialization parameter."},
        {31, nullptr, 14, "The download file was not meant for this hardware."},
        {41, nullptr, 13, "Bios Short Stack download successful, rebooting card."},
        {99, nullptr, 14, "Error occured while processing Code Image."},
    };
    for (const Row& r : rows) {
        dld::Published p = dld::statusFor(r.code, r.text, "fw.dl", "TFTP", false, "Code Image");
        EXPECT_EQ(p.code, r.published) << r.code;
        EXPECT_EQ(p.text, r.shown) << r.code;
    }
    EXPECT_EQ(dld::statusFor(15, std::string(151, 'x').c_str(), "", "", false, "").text, "Download in progress.");
    EXPECT_EQ(dld::statusFor(14, std::string(151, 'x').c_str(), "", "", false, "").text, "");
    EXPECT_EQ(dld::statusFor(14, std::string(150, 'x').c_str(), "", "", false, "").text.size(), 150u);
}

}  // namespace
