// The map between operating-system priorities (0-255, lower is more urgent) and host levels
// (higher is more urgent).
#include "platform/ezj/ezj.h"

namespace {

struct Band {
    int last;    // highest priority of the band
    int level;
};

// Priority 0 is the most urgent of all and belongs with 1-49.
constexpr Band kBands[] = {
    {49, 24}, {50, 23}, {59, 22}, {60, 21}, {65, 20}, {68, 19}, {69, 18},
    {70, 17}, {71, 16}, {75, 15}, {100, 14}, {150, 13}, {255, 12},
};
constexpr int kInvalidLevel = 1;

struct Reverse {
    int level;
    int priority;
};
constexpr Reverse kReverse[] = {
    {24, 0}, {23, 50}, {22, 51}, {21, 60}, {20, 61}, {19, 66}, {18, 69},
    {17, 70}, {16, 71}, {15, 72}, {14, 76}, {13, 101}, {12, 151},
};

}  // namespace

extern "C" {

int mapBrantlePriority(int priority) {
    if (priority < 0 || priority > 255) return kInvalidLevel;
    for (const Band& b : kBands)
        if (priority <= b.last) return b.level;
    return kInvalidLevel;
}

int mapOrsPriority(int level) {
    for (const Reverse& r : kReverse)
        if (r.level == level) return r.priority;
    kkprintf("mapOrsPriority: orsPriority(0x%x) not found in table\n", static_cast<unsigned>(level));
    return -1;
}

}  // extern "C"
