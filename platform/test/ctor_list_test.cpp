// The constructor walk of ezjLaunch.
#include <gtest/gtest.h>

#include <string>

#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "tests/support/test_host.h"

namespace {

// Swaps hand-made lists into __CTOR_LIST__, runs call_ctors and reads the order of the calls from
// a shared string. Each function appends its own digit, so the string must be cleared before a
// walk. The last test lets ezjLaunch build the list itself.
std::string order;
void first() { order += "1"; }
void second() { order += "2"; }
void third() { order += "3"; }

// List entries are distances from text_start, not plain function pointers.
intptr_t offset(void (*fn)()) {
    return intptr_t(reinterpret_cast<uintptr_t>(fn) - reinterpret_cast<uintptr_t>(&text_start));
}

// Puts the real list back even when an assertion leaves the test early; otherwise the global would
// point at a dead local array.
struct ListRestore {
    intptr_t* saved = __CTOR_LIST__;
    ~ListRestore() { __CTOR_LIST__ = saved; }
};

TEST(CtorList, CountedListRunsLastListedFirst) {
    auto& host = testsupport::TestHost::get();
    ListRestore restore;
    // The first word is the count, and the walk goes from entry 3 down to entry 1, hence "321".
    intptr_t list[] = {3, offset(first), offset(second), offset(third)};
    __CTOR_LIST__ = list;
    order.clear();
    host.console();
    call_ctors();
    EXPECT_EQ(order, "321");
    EXPECT_EQ(host.console().find("nptrs == -1"), std::string::npos);
}

TEST(CtorList, NullTerminatedListIsCountedFirst) {
    auto& host = testsupport::TestHost::get();
    ListRestore restore;
    // A first word of -1 means the length is unknown: entries are counted up to the 0, which gives
    // 2 here.
    intptr_t list[] = {-1, offset(first), offset(second), 0};
    __CTOR_LIST__ = list;
    order.clear();
    host.console();
    call_ctors();
    EXPECT_EQ(order, "21");
    std::string out = host.console();
    EXPECT_NE(out.find("CTORS: nptrs == -1\n"), std::string::npos);
    EXPECT_NE(out.find("nptrs(0x2)"), std::string::npos) << out;
}

TEST(CtorList, RegisteredConstructorsRunAtLaunchNotAtLoad) {
    // The storage component registers its console commands with ZJ_CTOR: before ezjLaunch the
    // list does not exist, afterwards it holds them.
    testsupport::TestHost::get();
    ListRestore restore;
    __CTOR_LIST__ = nullptr;
    ezjLaunch();
    ASSERT_NE(__CTOR_LIST__, nullptr);
    EXPECT_GE(__CTOR_LIST__[0], 1);
}

}  // namespace
