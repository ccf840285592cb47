// The priority map between the operating system and the host.
#include <gtest/gtest.h>

#include "platform/ezj/ezj.h"

namespace {

// Checks the conversion between the operating system's priorities, where a smaller number is more
// urgent, and the host's levels, where a larger one is. Many priorities share a level, so the two
// directions are tested with separate tables.
struct MapCase {
    int priority;
    int level;
};

class PriorityMap : public testing::TestWithParam<MapCase> {};

TEST_P(PriorityMap, MapsToLevel) {
    EXPECT_EQ(mapBrantlePriority(GetParam().priority), GetParam().level);
}

// The rows sit on the edges of the bands: 61 and 65 both give 20, while 66 already gives 19.
// Values outside 0 to 255 fall to level 1.
INSTANTIATE_TEST_SUITE_P(Bands, PriorityMap,
                         testing::Values(MapCase{0, 24},   // the most urgent of all
                                         MapCase{1, 24}, MapCase{49, 24}, MapCase{50, 23},
                                         MapCase{51, 22}, MapCase{59, 22}, MapCase{60, 21},
                                         MapCase{61, 20}, MapCase{65, 20}, MapCase{66, 19},
                                         MapCase{68, 19}, MapCase{69, 18}, MapCase{70, 17},
                                         MapCase{71, 16}, MapCase{72, 15}, MapCase{75, 15},
                                         MapCase{76, 14}, MapCase{100, 14}, MapCase{101, 13},
                                         MapCase{150, 13}, MapCase{151, 12}, MapCase{255, 12},
                                         MapCase{256, 1}, MapCase{-1, 1}));

TEST(PriorityMap, ReverseMap) {
    // A level maps back to the lowest number in its band, so level 20, which covers 61 to 65,
    // returns 61.
    const MapCase rows[] = {{0, 24}, {50, 23}, {51, 22}, {60, 21}, {61, 20}, {66, 19}, {69, 18},
                            {70, 17}, {71, 16}, {72, 15}, {76, 14}, {101, 13}, {151, 12}};
    for (const MapCase& r : rows) EXPECT_EQ(mapOrsPriority(r.level), r.priority) << r.level;
    // Level 1 is where invalid priorities land, so it has no priority to return.
    EXPECT_EQ(mapOrsPriority(1), -1);
    EXPECT_EQ(mapOrsPriority(25), -1);
}

}  // namespace
