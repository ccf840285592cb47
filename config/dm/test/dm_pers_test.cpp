// Persistent keys across restarts: restore at create, the store file, overflow, and the
// values a restart must keep.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/ciphers/ciphers.h"
#include "config/dm/test/dm_pers_fixture.h"
#include "platform/io/io.h"

namespace dmtest {
namespace {

// The owners' storage of the test keys.
struct Owner {
    // create() resets this storage by assignment, so the addresses registered with the data
    // manager stay the same from one run to the next within a test.
    uint32_t u32 = 0, addr = 0, always = 0;
    char str[64] = {};
    uint8_t big[4096] = {};
    uint8_t uni[32] = {};
    // Eight elements is the room for Shape::arrayCount, and the "more elements" row uses exactly
    // that many.
    uint32_t array[8] = {};
};

// A non-zero result refuses the value. The stored 500 gives -1, while the initial 7 gives 0. The
// copy through memcpy makes no assumption about the alignment of the bytes passed in.
int refuseOver100(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, 4);
    return v > 100 ? -1 : 0;
}

// The keys as one image version creates them.
struct Shape {
    // The maximum counts the terminating zero, so 32 leaves room for 31 characters.
    uint32_t strMax = 32;
    uint32_t arrayCount = 4;
    DmValidateFn u32Validator = nullptr;
};

// Each test plays several runs of one image: start(), create(), some writes, then restart() and
// create() again. The second create() is what brings stored values back into the owners' storage,
// so values are compared after it.
class Restart : public PersTest {
protected:
    // A failed assertion in here leaves create() but not the calling test, which goes on with the
    // keys made so far.
    void create(const Shape& s = {}) {
        // Clearing the storage first means that a value found after create() came from the store
        // or from the initial value, not from the previous run.
        o = Owner{};
        ASSERT_EQ(dmCreateUint32(kPU32, dmGetDefault, dmSetDefault, s.u32Validator, 7, &o.u32, 1), 0);
        ASSERT_EQ(dmCreateString(kPStr, dmGetDefault, dmSetDefault, nullptr, "init", s.strMax, o.str, 1), 0);
        // The initial structure is a full 4096 zero bytes, so that a restored length of 0 can be
        // told apart from it.
        std::vector<uint8_t> zero(sizeof o.big);
        ASSERT_EQ(dmCreateStruct(kPStruct, dmGetDefault, dmSetDefault, nullptr, zero.data(),
                                 sizeof o.big, o.big, 1), 0);
        ASSERT_EQ(dmCreateIpAddr(kPAddr, dmGetDefault, dmSetDefault, nullptr, 0, &o.addr, 1), 0);
        // Two bytes for the same reason: a stored empty value must not look like the initial one.
        const uint8_t u0[2] = {0, 0};
        ASSERT_EQ(dmCreateUniCode(kPUni, dmGetDefault, dmSetDefault, nullptr, u0, 2, sizeof o.uni, o.uni, 1), 0);
        // Elements for which the store holds nothing start at 9, which the tests with more
        // elements rely on.
        ASSERT_EQ(dmCreateUint32(kPArray, dmGetDefaultArray, dmSetDefaultArray, nullptr, 9, o.array,
                                 s.arrayCount), 0);
        ASSERT_EQ(dmCreateUint32(kPAlways, dmGetDefault, dmSetDefault, nullptr, 0, &o.always, 1), 0);
    }
    Owner o;
};

TEST_F(Restart, EveryTypeAndMaximumLengthSurvives) {
    start();
    create();
    std::vector<uint8_t> big(4096);
    // The pattern runs through all 256 byte values before it repeats (5, 36, 67 and so on), so a
    // shifted or shortened copy does not compare equal.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31 + 5);
    // The zero bytes inside the value matter: code that treated it as a C string would stop after
    // the first byte.
    const uint8_t uni[6] = {'a', 0, 0xe9, 0, 0, 0};
    EXPECT_GE(dmSetUint32(kPU32, 0xdeadbeef, 0), 0);
    // 31 characters and the terminator fill the maximum of 32 exactly.
    EXPECT_GE(dmSetString(kPStr, std::string(31, 'x').c_str(), 0), 0);
    EXPECT_GE(dmSetStruct(kPStruct, big.data(), 4096, 0), 0);
    EXPECT_GE(dmSetIpAddr(kPAddr, 0x0a00000b, 0), 0);
    EXPECT_GE(dmSetUniCode(kPUni, uni, sizeof uni, 0), 0);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_GE(dmSetUint32(kPArray, 100 + i, i), 0);
    // Adds 5 to element 3, which holds 103, so 108 is expected after the restart. An increment has
    // to reach the store just as a set does.
    EXPECT_GE(dmIncrement(kPArray, 5, 3), 0);
    // A persistent element is at most 4096 bytes.
    std::vector<uint8_t> tooBig(4097);
    // One byte over the limit is refused at creation, and errno is read before any other call can
    // change it.
    EXPECT_EQ(dmCreateStruct(P | DM_TYPE_STRUCT | 0x007d0020, dmGetDefault, dmSetDefault, nullptr,
                             tooBig.data(), 4097, tooBig.data(), 1), -1);
    EXPECT_EQ(errno, S_dm_TOO_LONG);

    restart();
    create();
    EXPECT_EQ(o.u32, 0xdeadbeefu);
    EXPECT_EQ(std::string(o.str), std::string(31, 'x'));
    EXPECT_EQ(std::memcmp(o.big, big.data(), 4096), 0);
    EXPECT_EQ(o.addr, 0x0a00000bu);
    EXPECT_EQ(std::memcmp(o.uni, uni, sizeof uni), 0);
    uint32_t len = 0;
    EXPECT_EQ(dmGetLength(kPUni, &len, 0), 0);
    // The stored length comes back, not the maximum of 32 bytes.
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(o.array[0], 100u);
    EXPECT_EQ(o.array[3], 108u) << "the increment reached the copy";

    const std::string file = storeFile();
    // The size does not depend on how much is stored: the format test gets the same 47985 bytes
    // from a single short record.
    ASSERT_EQ(file.size(), 47985u);
    // 0x11 marks the enciphered form, while a plain store begins with 0x10.
    EXPECT_EQ(uint8_t(file[0]), 0x11) << "the store is never written in the clear";
}

TEST_F(Restart, EmptyValuesAreRestoredEmpty) {
    start();
    create();
    const uint8_t none[1] = {0};
    // A length of 0 is a value in its own right and has to be stored as one, not taken as "nothing
    // stored".
    ASSERT_GE(dmSetUniCode(kPUni, none, 0, 0), 0);
    ASSERT_GE(dmSetStruct(kPStruct, none, 0, 0), 0);
    restart();
    create();
    // Not the initial values (two bytes, 4096 bytes): what was stored.
    for (uint32_t key : {kPUni, kPStruct}) {
        // 99 matches neither the expected 0 nor an initial length, so a call that left the
        // variable alone would be noticed.
        uint32_t len = 99;
        EXPECT_EQ(dmGetLength(key, &len, 0), 0);
        EXPECT_EQ(len, 0u) << std::hex << key;
    }
}

TEST_F(Restart, ChangedShapesTakeWhatFitsAndInitialValuesForTheRest) {
    start();
    // The first image is the generous one: room for 63 characters, six elements and no validator,
    // so the 500 written below is accepted.
    create(Shape{64, 6, nullptr});
    for (uint32_t i = 0; i < 6; ++i) dmSetUint32(kPArray, 50 + i, i);
    dmSetString(kPStr, std::string(40, 's').c_str(), 0);
    dmSetUint32(kPU32, 500, 0);

    struct Row {
        const char* name;
        uint32_t count;
        std::vector<uint32_t> expected;
    } rows[] = {
        {"fewer elements", 4, {50, 51, 52, 53}},
        // After the first row the store holds four elements.
        {"more elements", 8, {50, 51, 52, 53, 9, 9, 9, 9}},
    };
    // The rows depend on their order. The first run with four elements drops 54 and 55 from the
    // store, which is why the second row expects 9 from element 4 onwards and not the old values.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        restart();
        // The string's maximum shrank and the 32-bit key's range was narrowed.
        create(Shape{16, r.count, refuseOver100});
        EXPECT_EQ(dmNumObjects(kPArray), int(r.count));
        EXPECT_EQ(std::vector<uint32_t>(o.array, o.array + r.count), r.expected);
        // Of the 40 stored characters, 15 fit beside the terminator in a maximum of 16.
        EXPECT_EQ(std::string(o.str), std::string(15, 's')) << "cut and still terminated";
        char buf[16];
        // The result counts the terminator as well, so the cut string reports 16.
        EXPECT_EQ(dmGetString(kPStr, buf, sizeof buf, 0), 16);
        EXPECT_EQ(buf[15], '\0');
        // The store holds 500, refuseOver100 rejects it, and creation still succeeds with 7.
        EXPECT_EQ(o.u32, 7u) << "a refused stored value gives way to the initial one";
        EXPECT_EQ(dmNumObjects(kPU32), 1) << "and the key exists";
    }
}

TEST_F(Restart, KeysThisImageNeverCreatesAreSavedAgainUnchanged) {
    start();
    create();
    uint32_t foreign = 0x12345678;
    // create() does not make this key, so the test can play an image that knows it and one that
    // does not.
    const uint32_t kForeign = P | DM_TYPE_UINT32 | 0x00990001;
    ASSERT_EQ(dmCreateUint32(kForeign, dmGetDefault, dmSetDefault, nullptr, 0, &foreign, 1), 0);
    dmSetUint32(kForeign, 0xfeedf00d, 0);
    restart();
    create();  // this "image" knows nothing of kForeign
    // A change to another key gives this run something of its own to save, and that save has to
    // carry the record of kForeign along.
    dmSetUint32(kPU32, 3, 0);
    restart();
    const auto records = storedRecords();
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const dm::StoredRecord& r) { return r.key == kForeign; });
    // This must stop the test on a missing record, because the next line dereferences the
    // iterator.
    ASSERT_NE(it, records.end());
    // The element is stored in little-endian order: 0xfeedf00d becomes 0d f0 ed fe.
    EXPECT_EQ(it->elements, (std::vector<std::vector<uint8_t>>{{0x0d, 0xf0, 0xed, 0xfe}}));
    // Creating a key writes its value into the owner's storage. Had the stored value been lost,
    // the initial 0 would now replace what the first run left in foreign.
    ASSERT_EQ(dmCreateUint32(kForeign, dmGetDefault, dmSetDefault, nullptr, 0, &foreign, 1), 0);
    EXPECT_EQ(foreign, 0xfeedf00du);
}

TEST_F(Restart, AnUnreadableStoreRestoresNothing) {
    struct Row {
        const char* name;
        // The bytes are built with an explicit length because some contain zeros: the three bytes
        // 12 05 00 would otherwise end after the second.
        std::string bytes;
    } rows[] = {
        {"wrong version", std::string("\x12\x05\x00", 3)},
        {"short enciphered file", std::string(1, '\x11') + std::string(100, 'z')},
        {"version byte only", std::string(1, '\x10')},
        {"half a total length", std::string("\x10\x05", 2)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The file is put in place before start(), so the run begins with it. Truncation matters
        // because the rows differ in length: without it the one-byte row would keep the tail of
        // the 101-byte row.
        int fd = vx::open(dm::cDM_PERSISTENCE_FILE, O_RDWR_FW | O_CREAT_FW | O_TRUNC_FW, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(vx::write(fd, r.bytes.data(), r.bytes.size()), int(r.bytes.size()));
        vx::close(fd);
        start();
        create();
        // 7 is the initial value, so nothing was taken from the file and the key was still
        // created.
        EXPECT_EQ(o.u32, 7u);
        // Each row needs a complete run of its own, so this one ends before the next file is
        // written.
        stop();
    }
}

TEST_F(Restart, APlainStoreOfAnOlderBuildIsRead) {
    dm::StoreWriter w(200);
    // 2a 00 00 00 is 42 in little-endian order.
    w.append(kPU32, {{0x2a, 0, 0, 0}});
    const std::vector<uint8_t>& plain = w.finish();
    int fd = vx::open(dm::cDM_PERSISTENCE_FILE, O_RDWR_FW | O_CREAT_FW, 0);
    ASSERT_GE(fd, 0);
    // length() is used and not plain.size(), because finish() fills the buffer with zeros up to
    // the capacity of 200.
    vx::write(fd, plain.data(), w.length());
    vx::close(fd);
    start();
    create();
    EXPECT_EQ(o.u32, 42u);
    // No key is written after create(), yet the file must have changed to the enciphered form by
    // the end of this restart.
    restart();
    EXPECT_EQ(uint8_t(storeFile()[0]), 0x11) << "saved again enciphered";
}

TEST_F(Restart, AWriteThatWouldNotFitFailsAndTheStoreKeepsWorking) {
    start();
    create();
    // Sixteen blobs make 64000 bytes, more than the whole 47985-byte file, so a creation has to
    // fail before the loop ends. They are static because the keys keep pointing at them.
    static uint8_t blobs[16][4000];
    int created = 0, failedAt = -1;
    for (int i = 0; i < 16; ++i) {
        std::memset(blobs[i], i + 1, sizeof blobs[i]);
        // A persistent key is counted against the capacity when it is created, so the refusal
        // comes here and not at a later save.
        if (dmCreateStruct(P | DM_TYPE_STRUCT | uint32_t(0x007d0100 + i), dmGetDefault, dmSetDefault,
                           nullptr, blobs[i], 4000, blobs[i], 1) == 0) {
            ++created;
        } else {
            EXPECT_EQ(errno, S_dm_TOO_LONG);
            failedAt = i;
            break;
        }
    }
    // -1 would mean that no creation failed, and 0 that not even the first blob fitted. Either
    // would make the rest of the test meaningless.
    ASSERT_GT(failedAt, 0) << "the store's capacity is never reached";
    // A write that grows a key past the capacity is refused where the caller sees it.
    const uint32_t kGrow = P | DM_TYPE_UNICODE | 0x007d0200;
    static uint8_t grow[4096];
    // This succeeds although a 4000-byte blob was just refused: the two bytes held now count, not
    // the maximum of 4096. That is why a later write has to be checked too.
    ASSERT_EQ(dmCreateUniCode(kGrow, dmGetDefault, dmSetDefault, nullptr, grow, 2, 4096, grow, 1), 0);
    std::vector<uint8_t> large(4096, 0x41);
    // The space left is too small for a 4000-byte record, so growing to 4096 bytes cannot fit.
    EXPECT_EQ(dmSetUniCode(kGrow, large.data(), 4096, 0), -1);
    EXPECT_EQ(errno, S_dm_TOO_LONG);
    // The new value is as long as the old one, so it needs no more room even in a nearly full
    // store. The refused write must not block it.
    EXPECT_GE(dmSetUint32(kPU32, 77, 0), 0);
    restart();
    create();
    EXPECT_EQ(o.u32, 77u) << "the saves went on";
    EXPECT_EQ(created, failedAt);
}

TEST_F(Restart, ManySmallElementsCountTheirLengthHeaders) {
    start();
    create();
    // Records of 255 four-byte elements: their length headers are a third of the store.
    static uint32_t arrays[64][255];
    int created = 0;
    for (int i = 0; i < 64; ++i) {
        // 64 such records would need 98240 bytes, so the loop is bound to meet the limit and leave
        // through the break.
        if (dmCreateUint32(P | DM_TYPE_UINT32 | uint32_t(0x007d0300 + i), dmGetDefaultArray,
                           dmSetDefaultArray, nullptr, uint32_t(i), arrays[i], 255) != 0) {
            EXPECT_EQ(errno, S_dm_TOO_LONG);
            break;
        }
        ++created;
    }
    // By the layout in the format test a record header takes 5 bytes and an element header 2,
    // which gives 5 + 255 * 6 = 1535 bytes. Counting the values alone would give 1020 and let in
    // too many records.
    const size_t record = dm::kRecordHeader + 255 * (dm::kElementHeader + 4);
    EXPECT_LE(size_t(created) * record, size_t(dm::kStoreCapacity)) << created << " records";
    // The other test keys take about 4.2 KiB.
    EXPECT_GE(size_t(created + 1) * record, size_t(dm::kStoreCapacity) - 8192)
        << "the capacity is used";
    // What was accepted is saved.
    EXPECT_GE(dmSetUint32(kPU32, 78, 0), 0);
    restart();
    create();
    EXPECT_EQ(o.u32, 78u);
    const std::vector<dm::StoredRecord> records = storedRecords();
    // The last accepted record is the one closest to the limit, so it would be the first to go
    // missing if the count were too low.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const dm::StoredRecord& r) {
        return r.key == (P | DM_TYPE_UINT32 | uint32_t(0x007d0300 + created - 1));
    }));
}

// A key whose get callback reads "SET" for any value it holds, as the SNMP communities do.
char g_masked[32];
// The reading tells set from empty and nothing more. A store filled through this callback would
// restore the word "SET", so the written value has to be kept separately.
int maskedGet(void*, void* buffer, uint32_t, uint32_t length, uint32_t) {
    std::snprintf(static_cast<char*>(buffer), length, "%s", g_masked[0] ? "SET" : "");
    return 0;
}
// Restoring also goes through this callback, which is how g_masked gets its text back after
// create() has cleared it.
int maskedSet(void*, void* buffer, uint32_t, uint32_t, uint32_t) {
    std::snprintf(g_masked, sizeof g_masked, "%s", static_cast<const char*>(buffer));
    return 0;
}

TEST_F(Restart, AKeyKeptAsWrittenSurvivesRestartsBehindItsMaskedReading) {
    constexpr uint32_t kMasked = P | DM_TYPE_STRING | 0x007d0030;
    // This lambda hides Restart::create(), so the masked key is the one key this test creates.
    auto create = [&] {
        g_masked[0] = 0;
        // Keeping the written value is requested before the key is created, in every run and not
        // just the first.
        ASSERT_EQ(dmKeepWritten(kMasked), 0);
        // There is no storage pointer because both callbacks work on g_masked directly.
        ASSERT_EQ(dmCreateString(kMasked, maskedGet, maskedSet, nullptr, "", sizeof g_masked, nullptr, 1), 0);
    };
    start();
    create();
    ASSERT_GE(dmSetString(kMasked, "c0mmunity", 0), 0);
    char shown[32] = {};
    ASSERT_GE(dmGetString(kMasked, shown, sizeof shown, 0), 0);
    EXPECT_STREQ(shown, "SET");
    // Twice: the first restore must keep the stored value for the second.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        restart();
        create();
        EXPECT_STREQ(g_masked, "c0mmunity");
    }
    // Clearing the value has to be stored as well, or the old text would return at the next start.
    ASSERT_GE(dmSetString(kMasked, "", 0), 0);
    restart();
    create();
    EXPECT_STREQ(g_masked, "");
    // Without the bits of P the key is not persistent, and the request is refused.
    EXPECT_EQ(dmKeepWritten(kMasked & ~P), -1);
}

TEST_F(Restart, TheAdministratorPasswordIsNeverInTheStoreInTheClear) {
    start();
    static uint8_t internal[64], work[32], enc[32], mac[6] = {2, 0, 0x5e, 1, 2, 3};
    static char part[16];
    // The test creates its own keys and does not call create(). Their buffers are static because
    // they are registered by address.
    ASSERT_EQ(dmCreateStruct(0x90014011, dmGetDefault, dmSetDefault, nullptr, internal, 64, internal, 1), 0);
    ASSERT_EQ(dmCreateStruct(0x10014013, dmGetDefault, dmSetDefault, nullptr, work, 32, work, 1), 0);
    ASSERT_EQ(dmCreateStruct(0x90014012, dmGetDefault, dmSetDefault, nullptr, enc, 32, enc, 1), 0);
    ASSERT_EQ(dmCreateStruct(0x900c0000, dmGetDefault, dmSetDefault, nullptr, mac, 6, mac, 1), 0);
    ASSERT_EQ(dmCreateString(0x18090016, dmGetDefault, dmSetDefault, nullptr, "Q4417T", 16, part, 1), 0);
    const char* password = "Adm1n-S3cret";
    ASSERT_GE(eplPasswordSet(password, int(std::strlen(password))), 0);
    restart();
    const std::string file = storeFile();
    // An empty file would let both searches below pass without proving anything.
    ASSERT_FALSE(file.empty());
    // The enciphered bytes would hide a password stored as it is, so the search has to cover the
    // deciphered records too.
    std::vector<uint8_t> plain =
        dm::decodeStoreFile(std::vector<uint8_t>(file.begin(), file.end()), dm::kStoreCapacity);
    // Decoding gives an empty result when it refuses a file, which must not count as "password not
    // found".
    ASSERT_FALSE(plain.empty());
    // Built from a range, the string keeps zero bytes, so find() looks past them to the end of the
    // store.
    const std::string text(plain.begin(), plain.end());
    EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_EQ(file.find(password), std::string::npos);
}

}  // namespace
}  // namespace dmtest
