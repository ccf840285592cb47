// The key index against std::map under a long random run of inserts, lookups and erases,
// with keys chosen to collide in their home slots.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "config/dm/dm_key_index.h"

namespace {

TEST(DmKeyIndex, AgreesWithAnOrderedMap) {
    dm::KeyIndex<int> index;
    std::map<uint32_t, int*> reference;
    static int values[4096];
    std::mt19937 rng(7);
    for (int step = 0; step < 200000; ++step) {
        // A small key space forces long probe runs, growth and wrapped runs.
        const uint32_t key = 1 + rng() % 3000;
        int* value = &values[key];
        switch (rng() % 3) {
        case 0:
            EXPECT_EQ(index.insert(key, value), reference.emplace(key, value).second);
            break;
        case 1: {
            auto it = reference.find(key);
            EXPECT_EQ(index.erase(key), it == reference.end() ? nullptr : it->second);
            if (it != reference.end()) reference.erase(it);
            break;
        }
        default: {
            auto it = reference.find(key);
            ASSERT_EQ(index.find(key), it == reference.end() ? nullptr : it->second) << step;
        }
        }
        ASSERT_EQ(index.size(), reference.size());
    }
    size_t seen = 0;
    index.forEach([&](uint32_t key, int* value) {
        EXPECT_EQ(reference.at(key), value);
        ++seen;
    });
    EXPECT_EQ(seen, reference.size());
    EXPECT_FALSE(index.insert(0, &values[0])) << "key 0 marks an empty slot";
}

}  // namespace
