// Writes, reads and their change records: compare-before-write, set-always keys, increments,
// text forms, large elements and callbacks that re-enter the data manager.
#include <cstring>
#include <string>
#include <vector>

#include "config/dm/test/dm_fixture.h"

namespace dmtest {
namespace {

// A 32-bit key whose set callback counts its calls.
struct Counted {
    // This member has to stay first: dmGetDefault gets the address of the whole structure and
    // reads the key's value from its start.
    uint32_t value = 0;
    int sets = 0;
    // The first argument is the storage pointer given at creation, which is how one static
    // function serves several keys.
    static int set(void* c, void* b, uint32_t, uint32_t, uint32_t) {
        auto* self = static_cast<Counted*>(c);
        std::memcpy(&self->value, b, 4);
        ++self->sets;
        return 0;
    }
};

using DmWrite = DmTest;

TEST_F(DmWrite, UnchangedValueRaisesNothingUnlessSetAlways) {
    const uint32_t always = kU32 | DM_KEY_SET_ALWAYS | 0x40;
    Counted plain, forced;
    ASSERT_EQ(dmCreateUint32(kU32, dmGetDefault, Counted::set, nullptr, 5, &plain, 1), 0);
    ASSERT_EQ(dmCreateUint32(always, dmGetDefault, Counted::set, nullptr, 5, &forced, 1), 0);
    // Creation itself calls the set callback and raises a record for each key. Taking the records
    // here leaves the list empty for the cases.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{{kU32, 0, 5}, {always, 0, 5}}));

    struct Case {
        const char* name;
        uint32_t key;
        Counted* storage;
        uint32_t value;
        int result;
        // This counts from creation, so it starts at 1, and "same value" leaves it there because
        // the callback is not called.
        int sets;
        std::vector<Record> records;
    } cases[] = {
        {"same value", kU32, &plain, 5, 0, 1, {}},
        {"new value", kU32, &plain, 6, 1, 2, {{kU32, 0, 6}}},
        {"set-always, same value", always, &forced, 5, 1, 2, {{always, 0, 5}}},
        {"set-always again", always, &forced, 5, 1, 3, {{always, 0, 5}}},
    };
    // The order of the cases matters, since each one builds on the value and call count left by
    // the one before.
    for (const Case& c : cases) {
        EXPECT_EQ(dmSetUint32(c.key, c.value, 0), c.result) << c.name;
        EXPECT_EQ(c.storage->sets, c.sets) << c.name;
        EXPECT_EQ(takeRecords(), c.records) << c.name;
    }
}

TEST_F(DmWrite, StringLengthsAndComparisons) {
    char storage[8] = {};
    ASSERT_EQ(dmCreateString(kStr, dmGetDefault, dmSetDefault, nullptr, nullptr, 8, storage, 1),
              0);
    takeRecords();
    char out[8];
    // The length counts the terminator, so an empty string gives 1. Neither a null buffer nor a
    // size of 0 is an error; both just ask for the length.
    EXPECT_EQ(dmGetString(kStr, nullptr, 0, 0), 1) << "empty string, length only";
    EXPECT_EQ(dmSetString(kStr, "1234567", 0), 1);
    EXPECT_EQ(dmGetString(kStr, out, 0, 0), 8);
    EXPECT_EQ(dmGetString(kStr, out, sizeof out, 0), 8);
    EXPECT_STREQ(out, "1234567");
    EXPECT_EQ(dmSetString(kStr, "1234567", 0), 0) << "same text";
    EXPECT_EQ(dmSetString(kStr, "123", 0), 1) << "shorter text is a change";
    // Three sets but two records, as the repeated text raised none. A record for a string carries
    // 0 in place of a value.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{{kStr, 0, 0}, {kStr, 0, 0}}));
}

TEST_F(DmWrite, IncrementWrapsAtTheElementWidth) {
    uint8_t b = 0;
    uint16_t h = 0;
    uint32_t w = 0;
    const uint32_t k8 = kStruct, k16 = kStruct + 1, k32 = kU32;
    // The element size decides the width of the addition, so a structure of 1 or 2 bytes counts as
    // an 8-bit or 16-bit number.
    ASSERT_EQ(dmCreateStruct(k8, dmGetDefault, dmSetDefault, nullptr, &b, 1, &b, 1), 0);
    ASSERT_EQ(dmCreateStruct(k16, dmGetDefault, dmSetDefault, nullptr, &h, 2, &h, 1), 0);
    ASSERT_EQ(dmCreateUint32(k32, dmGetDefault, dmSetDefault, nullptr, 0, &w, 1), 0);
    // Writing to the storage directly bypasses the data manager and raises no record. The
    // increment must start from these values, not from those at creation.
    b = 255;
    h = 0xffff;
    w = 1;
    takeRecords();

    struct Case {
        const char* name;
        uint32_t key;
        int32_t amount;
        uint32_t expect;  // the element afterwards
        // An increment's record carries 0 even for the 32-bit key, unlike the record of
        // dmSetUint32, which carries the new value.
        std::vector<Record> records;
    } cases[] = {
        {"8-bit 255 + 1 wraps to 0", k8, 1, 0, {{k8, 0, 0}}},
        {"8-bit 0 - 1 wraps to 255", k8, -1, 255, {{k8, 0, 0}}},
        {"16-bit 0xffff + 2 wraps to 1", k16, 2, 1, {{k16, 0, 0}}},
        {"32-bit 1 - 2 wraps", k32, -2, 0xffffffffu, {{k32, 0, 0}}},
        {"amount 0 changes nothing", k32, 0, 0xffffffffu, {}},
    };
    for (const Case& c : cases) {
        // The result is 1 when the element changed and 0 when it did not, the same as the number
        // of records expected.
        EXPECT_EQ(dmIncrement(c.key, c.amount, 0), static_cast<int>(c.records.size())) << c.name;
        const uint32_t now = c.key == k8 ? b : c.key == k16 ? h : w;
        EXPECT_EQ(now, c.expect) << c.name;
        EXPECT_EQ(takeRecords(), c.records) << c.name;
    }
}

TEST_F(DmWrite, TextForms) {
    uint32_t n = 0, addr = 0;
    char s[16] = {};
    uint8_t st[4] = {};
    ASSERT_EQ(dmCreateUint32(kU32, dmGetDefault, dmSetDefault, nullptr, 0, &n, 1), 0);
    ASSERT_EQ(dmCreateIpAddr(kAddr, dmGetDefault, dmSetDefault, nullptr, 0, &addr, 1), 0);
    ASSERT_EQ(dmCreateString(kStr, dmGetDefault, dmSetDefault, nullptr, "", 16, s, 1), 0);
    ASSERT_EQ(dmCreateStruct(kStruct, dmGetDefault, dmSetDefault, nullptr, st, 4, st, 1), 0);

    struct Case {
        const char* name;
        uint32_t key;
        const char* text;
        int code;             // 0: accepted
        const char* readBack;
    } cases[] = {
        {"decimal", kU32, "4294967295", 0, "4294967295"},
        {"leading digits count", kU32, "12abc", 0, "12"},
        {"letter first", kU32, "a12", S_dm_NO_MEMORY, nullptr},
        {"past 32 bits", kU32, "4294967296", S_dm_NO_MEMORY, nullptr},
        {"dotted address", kAddr, "192.0.2.10", 0, "192.0.2.10"},
        {"short address", kAddr, "10.1", S_dm_NO_MEMORY, nullptr},
        {"address part over 255", kAddr, "1.2.3.256", S_dm_NO_MEMORY, nullptr},
        {"text", kStr, "hello", 0, "hello"},
        {"structure", kStruct, "x", S_dm_NO_TEXT_FORM, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared so that the code checked below comes from this call and not from an earlier
        // case.
        errno = 0;
        const int r = dmSetFromString(c.key, c.text, 0);
        if (c.code) {
            EXPECT_EQ(r, -1) << c.name;
            EXPECT_EQ(errno, c.code) << c.name;
            continue;
        }
        EXPECT_GE(r, 0) << c.name;
        char out[16];
        EXPECT_EQ(dmGetToString(c.key, out, sizeof out, 0),
                  static_cast<int>(std::strlen(c.readBack)) + 1) << c.name;
        EXPECT_STREQ(out, c.readBack) << c.name;
    }
    // Two malformed addresses were tried after the good one, so this also shows that refused text
    // leaves the old value in place.
    const uint8_t wire[4] = {192, 0, 2, 10};
    EXPECT_EQ(std::memcmp(&addr, wire, 4), 0) << "addresses are held in network order";
}

// Non-persistent elements may be far larger than 4096 bytes; compare-before-write must
// still see an unchanged value as unchanged.
TEST_F(DmWrite, LargeElementsCompareWholly) {
    std::vector<uint8_t> storage(16384, 0x11), value(16384, 0x11);
    ASSERT_EQ(dmCreateStruct(kStruct, dmGetDefault, dmSetDefault, nullptr, value.data(),
                             16384, storage.data(), 1), 0);
    takeRecords();
    EXPECT_EQ(dmSetStruct(kStruct, value.data(), 16384, 0), 0);
    // Just the last byte differs, so a comparison that stopped at 4096 bytes would take the two
    // values for equal.
    value[16383] = 0x22;
    EXPECT_EQ(dmSetStruct(kStruct, value.data(), 16384, 0), 1);
    EXPECT_EQ(storage[16383], 0x22);
}

TEST_F(DmWrite, GetCallbackNeverAskedForMoreThanTheMaximum) {
    // It is static so that the lambda can reach it without a capture, which it needs to convert to
    // a plain function pointer.
    static uint32_t asked;
    auto get = [](void*, void* b, uint32_t, uint32_t length, uint32_t) {
        asked = length;
        std::memset(b, 'x', length);
        return 0;
    };
    ASSERT_EQ(dmCreateUniCode(kUni, get, nullptr, nullptr, "ab", 2, 6, nullptr, 1), 0);
    std::vector<uint8_t> buffer(64, 0);
    // The callback fills six bytes, but the result is the length recorded at creation, whatever
    // the callback wrote. The caller's 64 bytes are cut to the maximum of 6 before the callback
    // sees them.
    EXPECT_EQ(dmGetUniCode(kUni, buffer.data(), 64, 0), 2) << "the recorded length";
    EXPECT_EQ(asked, 6u);
    EXPECT_EQ(buffer[6], 0);
}

TEST_F(DmWrite, ReadOnlyKeyKeepsItsInitialLength) {
    // With no set callback creation cannot fill the storage, so it already holds the initial text.
    char storage[8] = "fixed";
    ASSERT_EQ(dmCreateString(kStr, dmGetDefault, nullptr, nullptr, "fixed", 8, storage, 1), 0);
    EXPECT_EQ(dmGetString(kStr, nullptr, 0, 0), 6);
    EXPECT_DM_FAIL(dmSetString(kStr, "other", 0), S_dm_NO_SETTER);
}

TEST_F(DmWrite, ArraysOfElements) {
    uint32_t words[3] = {};
    // Each row is exactly the maximum of 5 bytes long, so the rows lie one element apart for the
    // array callbacks.
    char names[3][5] = {};
    ASSERT_EQ(dmCreateUint32(kU32, dmGetDefaultArray, dmSetDefaultArray, nullptr, 9, words, 3),
              0);
    ASSERT_EQ(dmCreateString(kStr, dmGetDefaultArray, dmSetDefaultArray, nullptr, "n", 5,
                             names, 3), 0);
    EXPECT_EQ(takeRecords().size(), 6u) << "one record per element at create";
    EXPECT_EQ(dmNumObjects(kU32), 3);
    EXPECT_EQ(dmSetUint32(kU32, 4, 2), 1);
    EXPECT_EQ(dmSetString(kStr, "abcd", 1), 1);
    EXPECT_EQ(words[0], 9u);
    EXPECT_EQ(words[2], 4u);
    EXPECT_STREQ(names[0], "n");
    EXPECT_STREQ(names[1], "abcd");
    EXPECT_STREQ(names[2], "n");
    // The index in each record names the element that changed: 2 for the number and 1 for the
    // string.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{{kU32, 2, 4}, {kStr, 1, 0}}));
    uint32_t length = 0;
    EXPECT_EQ(dmGetLength(kStr, &length, 1), 0);
    EXPECT_EQ(length, 5u);
}

// A callback runs under the data-manager lock and may call the data manager again.
TEST_F(DmWrite, CallbacksMayReenter) {
    static uint32_t mirror;
    static uint32_t source;
    auto setSource = [](void*, void* b, uint32_t, uint32_t, uint32_t) {
        std::memcpy(&source, b, 4);
        // A failed inner write is passed on as a failure of the outer one.
        return dmSetUint32(kU32 + 1, source * 2, 0) < 0 ? -1 : 0;
    };
    // The mirror key has to exist first: creating the other key calls setSource, which writes to
    // it at once.
    ASSERT_EQ(dmCreateUint32(kU32 + 1, dmGetDefault, dmSetDefault, nullptr, 0, &mirror, 1), 0);
    ASSERT_EQ(dmCreateUint32(kU32, dmGetDefault, setSource, nullptr, 1, &source, 1), 0);
    takeRecords();
    EXPECT_EQ(dmSetUint32(kU32, 21, 0), 1);
    EXPECT_EQ(mirror, 42u);
    // The inner write finishes before the outer one, so its record comes first.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{{kU32 + 1, 0, 42}, {kU32, 0, 21}}));
}

TEST_F(DmWrite, DestroyedKeyIsGoneSilently) {
    uint32_t v = 0;
    ASSERT_EQ(dmCreateUint32(kU32, dmGetDefault, dmSetDefault, nullptr, 1, &v, 1), 0);
    takeRecords();
    EXPECT_EQ(dmDestroy(kU32), 0);
    EXPECT_TRUE(takeRecords().empty());
    EXPECT_DM_FAIL(dmGetUint32(kU32, &v, 0), S_dm_NO_KEY);
    EXPECT_EQ(dmCheckPersKey(kU32), 0);
    // The key number is free again after dmDestroy(), so creating it a second time is not a
    // duplicate.
    EXPECT_EQ(dmCreateUint32(kU32, dmGetDefault, dmSetDefault, nullptr, 3, &v, 1), 0);
}

TEST_F(DmWrite, OverloadsPickTheType) {
    uint32_t n = 0, a = 0;
    char s[8] = {};
    uint8_t st[2] = {};
    ASSERT_EQ(dmCreate(kU32, dmGetDefault, dmSetDefault, nullptr, uint32_t{3}, &n, 1), 0);
    // The type of the initial value picks the overload: unsigned long means an address, while
    // uint32_t above means a plain number.
    ASSERT_EQ(dmCreate(kAddr, dmGetDefault, dmSetDefault, nullptr, 0x0100007fUL, &a, 1), 0);
    ASSERT_EQ(dmCreate(kStr, dmGetDefault, dmSetDefault, nullptr, "hi", 8, s, 1), 0);
    ASSERT_EQ(dmCreate(kStruct, dmGetDefault, dmSetDefault, nullptr, static_cast<void*>(st), 2,
                       st, 1), 0);
    EXPECT_EQ(dmSet(kU32, uint32_t{4}, 0), 1);
    EXPECT_EQ(dmSet(kStr, "yo", 0), 1);
    // An unsigned long may be wider than the 4 bytes reported, so it starts at 0 to keep any upper
    // part defined for the comparison.
    unsigned long addr = 0;
    EXPECT_EQ(dmGet(kAddr, &addr, 0), 4);
    EXPECT_EQ(addr, 0x0100007fUL);
    char out[8];
    EXPECT_EQ(dmGet(kStr, out, sizeof out, 0), 3);
    EXPECT_STREQ(out, "yo");
}

}  // namespace
}  // namespace dmtest
