// Network buffers: handles that never outlive their buffer, chains of segments read across
// their joins, free routines run once, clusters given back, and tasks sharing the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/zbuf/zbuf.h"

namespace {

// Exercises the buffer table and the cluster pool through their public calls. Freed stands in as
// the owner of caller-supplied blocks: its routine notes each block it is given, so the tests can
// tell when a block was freed and how often. Clusters are followed by the pool's count of those
// handed out, which has to be back at 0 when a test ends.
struct Freed {
    std::vector<uint8_t*> blocks;
    static void rtn(uint8_t* block, void* arg) { static_cast<Freed*>(arg)->blocks.push_back(block); }
};

std::string extract(ZBUF_ID z, int offset, int length) {
    std::string out(size_t(length), '\0');
    // A refused call gives an empty string, the same as a read past the end, so tests of refusal
    // call zbufExtractCopy directly.
    int n = zbufExtractCopy(z, offset, out.data(), length);
    out.resize(n < 0 ? 0 : size_t(n));
    return out;
}

TEST(Zbuf, StaleAndForeignHandlesAreRefused) {
    ZBUF_ID a = zbufCreate();
    ASSERT_NE(a, 0u);
    ASSERT_EQ(zbufDelete(a), 0);
    ZBUF_ID b = zbufCreate();   // takes the slot a had
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    // The four are the null handle, the deleted one, an index that has no slot, and b's own slot
    // with the lowest generation bit flipped: if b is 0x00020000, the last is 0x00030000.
    for (ZBUF_ID bad : {ZBUF_ID(0), a, ZBUF_ID(0xfffe), b ^ 0x10000u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(zbufLength(bad), -1);
        EXPECT_EQ(zbufDelete(bad), -1);
        EXPECT_EQ(zbufInsertCopy(bad, "x", 1), -1);
        EXPECT_EQ(zbufAppend(bad, b), -1);
    }
    EXPECT_EQ(zbufLength(b), 0);
    EXPECT_EQ(zbufDelete(b), 0);
}

TEST(Zbuf, ChainsReadAcrossSegmentsAndFreeEachBlockOnce) {
    Freed freed;
    uint8_t one[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0}, two[4] = {'d', 'e', 'f', 'g'};
    ZBUF_ID z = zbufCreate(), tail = zbufCreate();
    ASSERT_EQ(zbufInsertBuf(z, one, 8, 3, Freed::rtn, &freed), 3);
    ASSERT_EQ(zbufInsertBuf(tail, two, 4, 4, Freed::rtn, &freed), 4);
    ASSERT_EQ(zbufInsertCopy(tail, "hij", 3), 3);
    // A refused insert does not take the block over, so its free routine is not run for it.
    EXPECT_EQ(zbufInsertBuf(z, two, 2, 3, Freed::rtn, &freed), -1) << "longer than its block";
    ASSERT_EQ(zbufAppend(z, tail), 0);
    EXPECT_EQ(zbufLength(tail), -1) << "the appended buffer is gone";
    EXPECT_EQ(zbufLength(z), 10);
    EXPECT_EQ(zbufSegmentCount(z), 3);
    // The segments hold 3, 4 and 3 bytes. Offset 2 with length 3 takes "c" from the first and "de"
    // from the second; offset 6 with length 10 gets the 4 bytes that are left.
    struct Case { int offset, length; const char* want; } cases[] = {
        {0, 10, "abcdefghij"}, {2, 3, "cde"}, {3, 4, "defg"}, {6, 10, "ghij"}, {10, 5, ""}, {0, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(extract(z, c.offset, c.length), c.want) << c.offset;
    EXPECT_EQ(zbufExtractCopy(z, -1, one, 1), -1);

    // Room left in the last block is filled in place.
    uint8_t* at = nullptr;
    ZBUF_ID g = zbufCreate();
    EXPECT_EQ(zbufTailRoom(g, &at), 0);
    // The same array is now in z and in g. Filling g writes from byte 3 on, past the 3 bytes z
    // counts, so z still reads "abc"; each buffer later frees the array once.
    ASSERT_EQ(zbufInsertBuf(g, one, 8, 3, Freed::rtn, &freed), 3);
    ASSERT_EQ(zbufTailRoom(g, &at), 5);
    EXPECT_EQ(at, one + 3);
    memcpy(at, "XYZ", 3);
    EXPECT_EQ(zbufGrowLast(g, 9), 5) << "never past the block";
    EXPECT_EQ(extract(g, 0, 8).substr(0, 6), std::string("abcXYZ"));

    // Appending deleted the tail handle, yet its blocks moved to z and so were not freed.
    EXPECT_TRUE(freed.blocks.empty());
    // Cutting the front frees the segments it empties and keeps the rest in place.
    ASSERT_EQ(zbufCutFront(z, 5), 5);
    EXPECT_EQ(freed.blocks, std::vector<uint8_t*>{one});
    EXPECT_EQ(extract(z, 0, 10), "fghij");
    EXPECT_EQ(zbufCutFront(z, 50), 5);
    EXPECT_EQ(zbufLength(z), 0);
    // Cleared so that the next check sees just what the two deletions free.
    freed.blocks.clear();
    ASSERT_EQ(zbufDelete(z), 0);
    ASSERT_EQ(zbufDelete(g), 0);
    EXPECT_EQ(freed.blocks, std::vector<uint8_t*>{one}) << "the last block, of g";
    EXPECT_EQ(zbufClustersOut(), 0) << "the copy's cluster went back to the pool";
}

TEST(Zbuf, ClustersComeInClassesAndLargeCopiesSpanSeveral) {
    int capacity = 0;
    uint8_t* small = zbufClusterGet(100, &capacity);
    ASSERT_TRUE(small);
    EXPECT_EQ(capacity, 2048);
    uint8_t* odd = zbufClusterGet(32120, &capacity);
    EXPECT_EQ(capacity, 32768);
    zbufClusterFree(small, nullptr);
    zbufClusterFree(odd, nullptr);
    // Beyond the largest class a block of the asked size is made.
    uint8_t* big = zbufClusterGet(300000, &capacity);
    EXPECT_EQ(capacity, 300000);
    zbufClusterFree(big, nullptr);

    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    ZBUF_ID z = zbufCreate();
    // The copy splits into 131072 and 68928 bytes, since one cluster holds at most 128 KiB.
    ASSERT_EQ(zbufInsertCopy(z, data.data(), int(data.size())), int(data.size()));
    EXPECT_GT(zbufSegmentCount(z), 1);
    // A plain truth test keeps 200000 bytes out of the failure message.
    EXPECT_TRUE(extract(z, 0, int(data.size())) == data);
    zbufDelete(z);
    EXPECT_EQ(zbufClustersOut(), 0);
}

TEST(Zbuf, TasksShareTheTable) {
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t)
        tasks.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                ZBUF_ID a = zbufCreate(), b = zbufCreate();
                ASSERT_NE(a, 0u);
                char c = char('a' + t);
                zbufInsertCopy(a, &c, 1);
                zbufInsertCopy(b, &c, 1);
                // The append frees b's slot at once, so another task may get the same index while
                // this one goes on; the generation keeps the handles apart.
                ASSERT_EQ(zbufAppend(a, b), 0);
                ASSERT_EQ(zbufLength(a), 2);
                char out[2];
                ASSERT_EQ(zbufExtractCopy(a, 0, out, 2), 2);
                ASSERT_EQ(out[1], c);
                ASSERT_EQ(zbufDelete(a), 0);
            }
        });
    for (auto& t : tasks) t.join();
    EXPECT_EQ(zbufClustersOut(), 0);
}

}  // namespace
