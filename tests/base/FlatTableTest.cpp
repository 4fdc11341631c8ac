// CFlatTable against std::unordered_map: the same keys and values after
// every kind of step (inserts past each growth, erasures, inserts into erased
// entries), and an array sized by Reserve that is never made again.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/FlatTable.h"

namespace {

using rtl::CFlatTable;

TEST(FlatTable, KeepsWhatAMapKeeps) {
    const struct {
        const char* name;
        uint64_t keys;    // drawn from 4 .. 4 + keys - 1, spaced by `stride`
        uint64_t stride;  // 16: pointers to records of 16 bytes
        unsigned erasing; // of every 8 steps
    } cases[] = {
        {"few keys, many erasures (erased entries used again)", 64, 1, 4},
        {"pointers, growing, no erasure", 100'000, 16, 0},
        {"pointers, growing, some erasures", 100'000, 16, 2},
        {"hashes, growing, some erasures", 1'000'000, 0x9e3779b97f4a7c15ULL, 1},
    };
    for (const auto& c : cases) {
        std::mt19937_64 random(42);
        CFlatTable<uint32_t> table;
        std::unordered_map<uint64_t, uint32_t> map;
        for (uint32_t step = 0; step < 60'000; ++step) {
            const uint64_t key = 4 + (random() % c.keys) * c.stride;
            if (random() % 8 < c.erasing) {
                EXPECT_EQ(table.Erase(key), map.erase(key) == 1) << c.name;
            } else {
                const auto [value, fresh] = table.Emplace(key);
                EXPECT_EQ(fresh, !map.contains(key)) << c.name;
                EXPECT_EQ(*value, fresh ? 0u : map[key]) << c.name;
                *value = step;
                map[key] = step;
            }
            ASSERT_EQ(table.Size(), map.size()) << c.name;
        }
        for (uint64_t k = 0; k < std::min<uint64_t>(c.keys, 200'000); ++k) {
            const uint64_t key = 4 + k * c.stride;
            const uint32_t* value = table.Find(key);
            const auto found = map.find(key);
            ASSERT_EQ(value != nullptr, found != map.end()) << c.name << " " << key;
            if (value != nullptr) {
                EXPECT_EQ(*value, found->second) << c.name;
            }
        }
    }
}

TEST(FlatTable, RoomReservedIsNeverMadeAgainAndKeysZeroAndOneAreKeys) {
    for (size_t count : {1u, 12u, 13u, 1'000u, 200'000u}) {
        CFlatTable<rtl::SNoValue> set;
        set.Reserve(count);
        const rtl::SNoValue* first = set.Emplace(0).first;
        for (size_t i = 1; i < count; ++i) {
            EXPECT_TRUE(set.Emplace(0x10000 + 16 * i).second);
        }
        EXPECT_EQ(set.Find(0), first) << count; // the array is where it was
        EXPECT_EQ(set.Size(), count);
    }
    CFlatTable<int> table;
    *table.Emplace(1).first = 7;
    EXPECT_EQ(*table.Find(1), 7);
    EXPECT_EQ(table.Find(0), nullptr);
    EXPECT_TRUE(table.Erase(1));
    EXPECT_FALSE(table.Contains(1));
}

} // namespace
