// The memory partition allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ezj/ezj.h"

namespace {

TEST(MemPart, AllocatesReportsSizeAndCoalesces) {
    std::vector<char> pool(64 * 1024);
    PART_ID part = memPartCreate(pool.data(), uint32_t(pool.size()));
    ASSERT_NE(part, nullptr);
    MemPartStats before{};
    memPartInfoGet(part, &before);
    void* a = memPartAlloc(part, 100);
    void* b = memPartAlloc(part, 5000);
    void* c = memPartAlloc(part, 1);
    ASSERT_TRUE(a && b && c);
    EXPECT_GE(memSizeOfBlock(a), 100u);
    EXPECT_GE(memSizeOfBlock(b), 5000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    memset(b, 0x5A, 5000);
    EXPECT_EQ(memPartFree(part, b), 0);
    EXPECT_EQ(memPartFree(part, b), -1);   // freed twice
    EXPECT_EQ(memPartFree(part, a), 0);
    EXPECT_EQ(memPartFree(part, c), 0);
    MemPartStats after{};
    memPartInfoGet(part, &after);
    EXPECT_EQ(after.blocksFree, 1u);      // everything merged back
    EXPECT_EQ(after.bytesFree, before.bytesFree);
    EXPECT_EQ(memPartAlloc(part, pool.size()), nullptr);
}

TEST(MemPart, ForeignPointerIsRefused) {
    std::vector<char> pool(8192);
    PART_ID part = memPartCreate(pool.data(), uint32_t(pool.size()));
    int local = 0;
    EXPECT_EQ(memPartFree(part, &local), -1);
    EXPECT_EQ(memPartFree(part, nullptr), -1);
}

}  // namespace
