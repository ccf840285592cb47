// zkTools::vector and zkTools::list.
#include <gtest/gtest.h>

#include <vector>

#include "platform/zktools/zktools.h"

namespace {

// Pins down the growing array and the linked list by their public calls alone: capacity growth,
// search, erasing, copying, sorted insertion and stepping in both directions. Elements are small
// values or pointers to locals, so a test can tell exactly which one sits where. The tests share
// no containers and can run in any order.
TEST(ZkVector, GrowsByExactlyItsStep) {
    zkTools::vector<unsigned> v(2, 3);
    std::vector<int> capacities;
    for (unsigned i = 0; i < 9; ++i) {
        v.push_back(i);
        capacities.push_back(v.capacity());
    }
    // The start is 2 and the step 3: the third push makes the capacity 5, the sixth 8 and the
    // ninth 11.
    EXPECT_EQ(capacities, (std::vector<int>{2, 2, 5, 5, 5, 8, 8, 8, 11}));
    ASSERT_EQ(v.size(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v[i], unsigned(i));
}

TEST(ZkVector, ZeroCapacityAndStepStillGrow) {
    // Adding a step of 0 would never make room, so the container has to grow by other means here.
    zkTools::vector<int*> v(0, 0);
    int a = 1, b = 2;
    v.push_back(&a);
    v.push_back(&b);
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(v[1], &b);
}

TEST(ZkVector, FindEraseAndCopy) {
    int a = 1, b = 2, c = 3, d = 4;
    zkTools::vector<int*> v(4, 4);
    v.push_back(&a);
    v.push_back(&b);
    v.push_back(&c);
    v.push_back(&b);
    EXPECT_EQ(v.find(&b) - v.begin(), 1);   // the first of the two
    EXPECT_EQ(v.find(&d), v.end());
    zkTools::vector<int*> copy(v);
    // Leaves b, c, b: the later elements move down one place.
    v.erase(v.find(&a));
    ASSERT_EQ(v.size(), 3);
    EXPECT_EQ(v[0], &b);
    EXPECT_EQ(v[1], &c);
    ASSERT_EQ(copy.size(), 4);   // the copy is its own
    EXPECT_EQ(copy[0], &a);
    EXPECT_EQ(v.erase(v.end()), v.end());
}

struct Ranked {
    int rank;
    char tag;
    // Compares rank only, so the tag can show how elements of equal rank were ordered.
    bool operator<(const Ranked& other) const { return rank < other.rank; }
};

std::string tags(zkTools::list<Ranked>& l) {
    std::string out;
    for (auto it = l.begin(); it != l.end(); ++it) out += it->tag;
    return out;
}

TEST(ZkList, PushSortedPutsEqualsAfterOneAnother) {
    struct Case {
        const char* name;
        std::vector<Ranked> input;
        const char* expect;
    };
    // In the third case rank 1 arrives second and moves to the front, while the three of rank 2
    // stay as x, y, z.
    const Case cases[] = {
        {"ascending", {{1, 'a'}, {2, 'b'}, {3, 'c'}}, "abc"},
        {"descending", {{3, 'c'}, {2, 'b'}, {1, 'a'}}, "abc"},
        {"equal ranks keep their arrival order", {{2, 'x'}, {1, 'a'}, {2, 'y'}, {2, 'z'}}, "axyz"},
        {"largest goes to the end", {{1, 'a'}, {1, 'b'}, {9, 'z'}}, "abz"},
    };
    for (const Case& c : cases) {
        zkTools::list<Ranked> l;
        for (const Ranked& r : c.input) l.push_sorted(r);
        EXPECT_EQ(tags(l), c.expect) << c.name;
        EXPECT_EQ(l.size(), int(c.input.size())) << c.name;
    }
}

TEST(ZkList, InsertEraseAndStepBothWays) {
    zkTools::list<zkTools::string> l;
    l.push_back("b");
    l.insert(l.begin(), "a");
    l.push_back("d");
    auto it = l.begin();
    // The list is a, b, d at this point, so two steps reach d.
    ++it;
    ++it;
    l.insert(it, "c");   // before d
    std::string forward, backward;
    for (auto i = l.begin(); i != l.end(); ++i) forward += i->c_str();
    auto back = l.end();
    // Steps back before reading, because end() holds no element; counting by size stops it at the
    // first one.
    for (int n = 0; n < l.size(); ++n) backward += (--back)->c_str();
    EXPECT_EQ(forward, "abcd");
    EXPECT_EQ(backward, "dcba");

    auto next = l.erase(l.begin());
    EXPECT_STREQ(next->c_str(), "b");
    EXPECT_EQ(l.erase(l.end()), l.end());   // the sentinel is never unlinked
    EXPECT_EQ(l.size(), 3);
    // Made before the clear, to show that the copy keeps nodes of its own.
    zkTools::list<zkTools::string> copy(l);
    l.clear();
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(l.begin(), l.end());
    EXPECT_EQ(copy.size(), 3);
    EXPECT_STREQ(copy.front().c_str(), "b");
    EXPECT_STREQ(copy.back().c_str(), "d");
}

}  // namespace
