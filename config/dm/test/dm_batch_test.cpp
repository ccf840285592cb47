// Batches: checked whole before any write, announced once written.
#include <cstring>
#include <vector>

#include "config/dm/test/dm_fixture.h"

namespace dmtest {
namespace {

int refuseOver100(uint32_t, const void* v) {
    uint32_t x;
    std::memcpy(&x, v, 4);
    return x > 100 ? -1 : 0;
}

class DmBatch : public DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        for (uint32_t i = 0; i < 4; ++i)
            ASSERT_EQ(dmCreateUint32(kU32 + i, dmGetDefault, dmSetDefault, refuseOver100, 1,
                                     &store_[i], 1), 0);
        ASSERT_EQ(dmCreateString(kStr, dmGetDefault, dmSetDefault, nullptr, "a", 8, text_, 1),
                  0);
        ASSERT_EQ(dmListCreate(&list_), 0);
        takeRecords();
    }
    void TearDown() override {
        dmListDestroy(list_);
        DmTest::TearDown();
    }
public:
    void addWords(int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(dmListAddUint32(list_, kU32 + i, &in_[i], 0), 0);
    }

    uint32_t store_[4] = {};
    uint32_t in_[4] = {10, 20, 30, 40};
    char text_[8] = {};
    DmList* list_ = nullptr;
};

TEST_F(DmBatch, AllWrittenThenAnnouncedForChangedEntriesOnly) {
    in_[1] = 1;  // unchanged
    addWords(3);
    char name[8] = "bee";
    ASSERT_EQ(dmListAddString(list_, kStr, name, sizeof name, 0), 0);
    uint32_t count = 99;
    EXPECT_EQ(dmListSet(list_, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(store_[0], 10u);
    EXPECT_EQ(store_[2], 30u);
    EXPECT_STREQ(text_, "bee");
    EXPECT_EQ(takeRecords(),
              (std::vector<Record>{{kU32, 0, 10}, {kU32 + 2, 0, 30}, {kStr, 0, 0}}));
}

TEST_F(DmBatch, RefusedBatchWritesNothing) {
    struct Case {
        const char* name;
        void (*spoil)(DmBatch*);
        int code;
    } cases[] = {
        {"third key destroyed", [](DmBatch*) { dmDestroy(kU32 + 2); }, S_dm_NO_KEY},
        {"third value refused", [](DmBatch* t) { t->in_[2] = 500; }, S_dm_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        addWords(4);
        c.spoil(this);
        uint32_t count = 99;
        errno = 0;
        EXPECT_EQ(dmListSet(list_, &count), -1);
        EXPECT_EQ(errno, c.code);
        EXPECT_EQ(count, 2u) << "entries before the refused one";
        EXPECT_EQ(store_[0], 1u);
        EXPECT_EQ(store_[1], 1u);
        EXPECT_TRUE(takeRecords().empty());
    }
}

// A set callback that fails after the checks passed: what was written is announced.
TEST_F(DmBatch, WriteFailingPartWayAnnouncesTheWrittenEntries) {
    static bool failNow = false;
    static uint32_t flaky = 0;
    auto set = [](void*, void* b, uint32_t, uint32_t, uint32_t) {
        if (failNow) return -1;
        std::memcpy(&flaky, b, 4);
        return 0;
    };
    const uint32_t kFlaky = kU32 + 9;
    ASSERT_EQ(dmCreateUint32(kFlaky, dmGetDefault, set, nullptr, 0, &flaky, 1), 0);
    takeRecords();
    addWords(2);
    uint32_t five = 5;
    ASSERT_EQ(dmListAddUint32(list_, kFlaky, &five, 0), 0);
    failNow = true;
    uint32_t count = 0;
    errno = 0;
    EXPECT_EQ(dmListSet(list_, &count), -1);
    failNow = false;
    EXPECT_EQ(errno, S_dm_SET_FAILED);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(takeRecords(), (std::vector<Record>{{kU32, 0, 10}, {kU32 + 1, 0, 20}}));
}

TEST_F(DmBatch, GetReadsIntoTheBoundBuffers) {
    store_[0] = 7;
    store_[3] = 9;
    uint32_t a = 0, b = 0;
    ASSERT_EQ(dmListAddUint32(list_, kU32, &a, 0), 0);
    ASSERT_EQ(dmListAddUint32(list_, kU32 + 3, &b, 0), 0);
    uint32_t count = 0;
    EXPECT_EQ(dmListGet(list_, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, 9u);
    dmDestroy(kU32 + 3);
    EXPECT_EQ(dmListGet(list_, &count), -1);
    EXPECT_EQ(count, 1u);
}

TEST_F(DmBatch, EmptyBatchSucceeds) {
    uint32_t count = 5;
    EXPECT_EQ(dmListSet(list_, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dmListSet(list_, nullptr), 0);
}

}  // namespace
}  // namespace dmtest
