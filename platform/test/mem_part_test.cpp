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

// The heap beside the module image: whole pages of what the image leaves of the limit, and
// nothing (never a wrapped size of nearly 4 GB) for an image at or over the limit.
TEST(ModuleHeap, SizeIsWhatTheImageLeavesInWholePages) {
    constexpr uint32_t kLimit = 0x017FFFE0;
    struct Case {
        uint32_t image;
        uint32_t limit;
        uint32_t heap;
    } cases[] = {
        {0x00500000, kLimit, 0x012FF000},   // a 5 MB image: 19 MB less the 0xFE0 tail
        {0x00501000, kLimit, 0x012FE000},   // rounded down to a page
        {kLimit - 0x1000, kLimit, 0x1000},  // one page left
        {kLimit - 0xFFF, kLimit, 0},        // less than a page left
        {kLimit, kLimit, 0},                // the image fills the limit
        {kLimit + 1, kLimit, 0},            // over the limit
        {0x03000000, kLimit, 0},            // a sanitizer-sized image
        {0xFFFFFFFF, kLimit, 0},
        {0, 0, 0},
        {0x03000000, 0x09000000, 0x06000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ezjHeapSizeFor(c.image, c.limit), c.heap)
            << std::hex << "image 0x" << c.image << " limit 0x" << c.limit;
}

}  // namespace
