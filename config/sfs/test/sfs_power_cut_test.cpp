// Power cuts at every program and erase of a change, with torn last operations: after the
// next start each file holds its old or its new contents, and the next write works.
#include <gtest/gtest.h>

#include <functional>

#include "config/sfs/test/memory_flash.h"
#include "config/sfs/test/sfs_helpers.h"
#include "tests/support/test_host.h"

namespace {

using namespace sfstest;

// One change to a prepared volume and what a start may find after the change was cut. The change
// runs many times, on a copy of the same baseline, so it must not depend on earlier runs. Its
// return codes are dropped because a cut shows as an exception.
struct Scenario {
    const char* name;
    size_t oldSize;       // of "/dm" before
    int oldWrites;        // versions of "/dm" written before (fills the sector)
    std::function<void(sfs::Volume&)> change;
    // Contents each path may have afterwards.
    std::vector<std::pair<const char*, std::vector<std::string>>> allowed;
};

const std::string kAbsent = "<errno 2>";

// Writes "/dm" with seeds 0 to oldWrites - 1, so the surviving contents have seed oldWrites - 1,
// which oldDm in scenarios() rebuilds. "/other" and "/etc/x" are bystanders that a change to
// another file must not damage.
void makeBaseline(FlashChip& chip, const Scenario& s) {
    auto v = mountOn(chip);
    ASSERT_TRUE(v);
    ASSERT_EQ(writeFile(*v, "/other", "keep me"), 0);
    sfs::Handle h;
    ASSERT_EQ(v->open("/etc", SFS_O_RDONLY | SFS_O_CREAT, SFS_MODE_DIR, &h), 0);
    v->close(&h);
    ASSERT_EQ(writeFile(*v, "/etc/x", "inner"), 0);
    for (int i = 0; i < s.oldWrites; ++i) ASSERT_EQ(writeFile(*v, "/dm", pattern(s.oldSize, i)), 0);
}

// With three versions of 30000 bytes a sector of 65536 cannot hold them side by side, which forces
// the next change to compact. A new file may also be found empty, since a cut can fall after its
// creation and before its data.
std::vector<Scenario> scenarios() {
    const size_t small = 3000, large = 30000;
    auto oldDm = [](size_t n, int writes) { return pattern(n, writes - 1); };
    return {
        {"new version appended", small, 1, [](sfs::Volume& v) { writeFile(v, "/dm", pattern(4000, 50)); },
         {{"/dm", {oldDm(small, 1), pattern(4000, 50)}}}},
        {"new version that compacts", large, 3,
         [](sfs::Volume& v) { writeFile(v, "/dm", pattern(large, 60)); },
         {{"/dm", {oldDm(large, 3), pattern(large, 60)}}}},
        {"new file", small, 1, [](sfs::Volume& v) { writeFile(v, "/new", "brand new"); },
         {{"/dm", {oldDm(small, 1)}}, {"/new", {kAbsent, "", "brand new"}}}},
        {"new file that compacts", large, 3, [](sfs::Volume& v) { writeFile(v, "/new", pattern(2000, 7)); },
         {{"/dm", {oldDm(large, 3)}}, {"/new", {kAbsent, "", pattern(2000, 7)}}}},
        {"removal", small, 1, [](sfs::Volume& v) { v.remove("/other"); },
         {{"/dm", {oldDm(small, 1)}}, {"/other", {"keep me", kAbsent}}}},
        {"directory removal", small, 1, [](sfs::Volume& v) { v.remove("/etc"); },
         {{"/dm", {oldDm(small, 1)}}, {"/etc/x", {"inner", kAbsent}}}},
        {"rename", small, 1,
         [](sfs::Volume& v) {
             sfs::Handle h;
             // If the open failed, the change would do no operation and the check that the count
             // is above 0 would report it.
             if (v.open("/other", SFS_O_RDONLY, 0, &h) != 0) return;
             v.ioctl(&h, SFS_FIORENAME, reinterpret_cast<intptr_t>("/renamed"));
             v.close(&h);
         },
         {{"/dm", {oldDm(small, 1)}}, {"/other", {"keep me", kAbsent}}, {"/renamed", {kAbsent, "keep me"}}}},
    };
}

// Keeps a failure message readable when a file of 30000 bytes differs.
std::string shortText(const std::string& s) { return s.size() > 40 ? s.substr(0, 40) + "..." : s; }

TEST(SfsPowerCut, EveryOperationOfEveryChange) {
    boot();
    // 0 lets nothing of the cut operation land, 1 and 13 stop inside a record header, 511 stops
    // one byte short of a page, and -1 lets the whole operation land before the power goes.
    const long tornSizes[] = {0, 1, 13, 511, -1};
    for (const Scenario& s : scenarios()) {
        FlashChip baseline;
        makeBaseline(baseline, s);
        // A run without the cut gives the count of operations.
        FlashChip dry = baseline;
        {
            auto v = mountOn(dry);
            ASSERT_TRUE(v);
            // Mounting may program or erase too, so its operations are taken off and only those of
            // the change are counted.
            long before = dry.operations;
            s.change(*v);
            dry.cutAt = dry.operations - before;   // reused below as the count
        }
        long count = dry.cutAt;
        ASSERT_GT(count, 0) << s.name;
        // Erase, header, the new record, the copies and the erase of the old copy.
        if (std::string(s.name).find("compacts") != std::string::npos) {
            EXPECT_GE(count, 8) << s.name;
        }
        for (long k = 1; k <= count; ++k) {
            for (long torn : tornSizes) {
                SCOPED_TRACE(std::string(s.name) + ": operation " + std::to_string(k) + " of " +
                             std::to_string(count) + ", torn " + std::to_string(torn));
                // A fresh copy for each cut and torn size, so damage from one run does not reach
                // the next.
                FlashChip chip = baseline;
                {
                    auto v = mountOn(chip);
                    ASSERT_TRUE(v);
                    // The counter is raised before it is compared, so with 5 operations done and k
                    // = 1 the cut falls on the sixth, the first one of the change. Setting it
                    // after the mount keeps the mount itself whole.
                    chip.cutAt = chip.operations + k;
                    chip.torn = torn;
                    EXPECT_THROW(s.change(*v), PowerCut);
                }
                // The counter is at least 1 when compared, so 0 switches the cut off for the
                // restart.
                chip.cutAt = 0;
                auto v = mountOn(chip);
                ASSERT_TRUE(v);
                for (const auto& [path, options] : s.allowed) {
                    std::string got = readFile(*v, path);
                    EXPECT_NE(std::find(options.begin(), options.end(), got), options.end())
                        << path << " holds " << shortText(got);
                }
                // These two scenarios change "/other" themselves, and their allowed list already
                // covers it.
                if (std::string(s.name) != "removal" && std::string(s.name) != "rename") {
                    EXPECT_EQ(readFile(*v, "/other"), "keep me");
                }
                if (std::string(s.name) != "directory removal") {
                    EXPECT_EQ(readFile(*v, "/etc/x"), "inner");
                }
                // The card goes on working: a later write lands and survives a start.
                ASSERT_EQ(writeFile(*v, "/dm", "later"), 0);
                // The old volume is released before the new mount, so "later" has to come from the
                // flash.
                v.reset();
                v = mountOn(chip);
                ASSERT_TRUE(v);
                EXPECT_EQ(readFile(*v, "/dm"), "later");
            }
        }
    }
}

// The mount of a new chip does nothing but format, which gives the number of cuts to try. A format
// that was cut must not be taken for a finished one at the next mount.
TEST(SfsPowerCut, InterruptedFormatIsFormattedAgain) {
    boot();
    FlashChip dry;
    mountOn(dry);
    long count = dry.operations;
    for (long k = 1; k <= count; ++k) {
        for (long torn : {0L, 13L, -1L}) {
            FlashChip chip;
            // Zeros in place of erased bytes: whatever the cut format did not reach is neither
            // blank nor a valid record, so the second mount meets a half-written flash.
            std::fill(chip.bytes.begin(), chip.bytes.end(), 0x00);
            // A new chip has done no operations, so k needs no offset here.
            chip.cutAt = k;
            chip.torn = torn;
            EXPECT_THROW(mountOn(chip), PowerCut);
            chip.cutAt = 0;
            auto v = mountOn(chip);
            ASSERT_TRUE(v) << k;
            EXPECT_EQ(writeFile(*v, "/dm", "after"), 0);
            v = mountOn(chip);
            EXPECT_EQ(readFile(*v, "/dm"), "after") << k << " " << torn;
        }
    }
}

}  // namespace
