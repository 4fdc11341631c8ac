// CFlatIndex, the index of the merges: values of one key from the sorted
// array and from the later map, erased slots, and First's bound. The merges
// hash texts into keys, so a key's values may belong to different texts: the
// accept test is what tells them apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "sections/FlatIndex.h"

namespace {

std::vector<int> Values(const CFlatIndex<int>& index, uint64_t key) {
    std::vector<int> out;
    index.ForEach(key, [&](int v) { out.push_back(v); });
    std::sort(out.begin(), out.end());
    return out;
}

CFlatIndex<int> Sample() {
    CFlatIndex<int> index;
    index.Reserve(6);
    for (auto [key, value] : {std::pair{7u, 30}, {7u, 10}, {3u, 5}, {7u, 20}, {9u, 1}}) {
        index.Add(key, value);
    }
    index.Seal();
    return index;
}

TEST(FlatIndex, ValuesOfAKeyFromTheArrayAndTheMap) {
    CFlatIndex<int> index = Sample();
    EXPECT_EQ(Values(index, 7), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(Values(index, 4), std::vector<int>{});
    index.Insert(7, 15);
    index.Insert(4, 2);
    EXPECT_EQ(Values(index, 7), (std::vector<int>{10, 15, 20, 30}));
    EXPECT_EQ(Values(index, 4), std::vector<int>{2});
    index.Erase(7, 20); // from the array: an empty slot
    index.Erase(7, 15); // from the map
    index.Erase(7, 99); // not there: nothing happens
    EXPECT_EQ(Values(index, 7), (std::vector<int>{10, 30}));
    index.Insert(7, 20); // back, now in the map
    EXPECT_EQ(Values(index, 7), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(Values(index, 3), std::vector<int>{5});
    EXPECT_EQ(Values(index, 9), std::vector<int>{1});
}

TEST(FlatIndex, FirstIsTheLeastAcceptedValueBelowTheBound) {
    CFlatIndex<int> index = Sample();
    index.Insert(7, 12);
    const struct {
        int bound;
        int rejected; // a value accept turns down (a hash collision), 0 for none
        bool found;
        int result;
    } cases[] = {
        {100, 0, true, 10},  // the array's least
        {100, 10, true, 12}, // the first one rejected: the map's value comes next
        {11, 0, true, 10},   {10, 0, false, 10}, // a bound at or below every value
        {12, 10, false, 12}, {13, 10, true, 12},
    };
    for (const auto& c : cases) {
        int bound = c.bound;
        const bool found = index.First(7, bound, [&](int v) { return v != c.rejected; });
        EXPECT_EQ(found, c.found) << c.bound << " " << c.rejected;
        EXPECT_EQ(bound, c.result) << c.bound << " " << c.rejected;
    }
    index.Erase(7, 10);
    int bound = 100;
    EXPECT_TRUE(index.First(7, bound, [](int) { return true; }));
    EXPECT_EQ(bound, 12);
}

TEST(FlatIndex, EveryKeyIsFoundWhateverTheSize) {
    // Small numbers (database numbers) and spread-out hashes, with some keys
    // twice, for sizes around the directory's powers of two.
    for (uint64_t size : {0u, 1u, 2u, 3u, 31u, 32u, 33u, 1000u}) {
        CFlatIndex<int> index;
        for (uint64_t i = 0; i < size; ++i) {
            index.Add(i, static_cast<int>(i));
            index.Add(i * 0x9e3779b97f4a7c15ULL + 0x123456789abcdefULL, static_cast<int>(i));
            if (i % 7 == 0) {
                index.Add(i, -static_cast<int>(i) - 1);
            }
        }
        index.Seal();
        for (uint64_t i = 0; i < size; ++i) {
            std::vector<int> expected{static_cast<int>(i)};
            if (i % 7 == 0) {
                expected.insert(expected.begin(), -static_cast<int>(i) - 1);
            }
            EXPECT_EQ(Values(index, i), expected) << size << " " << i;
            EXPECT_EQ(Values(index, i * 0x9e3779b97f4a7c15ULL + 0x123456789abcdefULL),
                      std::vector<int>{static_cast<int>(i)});
        }
        EXPECT_EQ(Values(index, size), std::vector<int>{});
        EXPECT_EQ(Values(index, ~uint64_t{0}), std::vector<int>{});
    }
}

// The work of the patterns the merges put an index to, counted in probes (no
// clock): with n values under one key, 4n values cost about four times the
// probes of n. Scanning every value of the key for each erasure, or every
// empty slot for each lookup, would cost sixteen times.
uint64_t ProbesOf(const std::function<void(CFlatIndex<int>&, int)>& pattern, int n) {
    CFlatIndex<int> index;
    for (int v = 0; v < n; ++v) {
        index.Add(42, v);
        index.Add(static_cast<uint64_t>(v) + 1000, v); // other keys around it
    }
    index.Seal();
    const uint64_t before = flatindex::Probes();
    pattern(index, n);
    return flatindex::Probes() - before;
}

int Least(const CFlatIndex<int>& index, uint64_t key = 42) {
    int bound = INT_MAX;
    index.First(key, bound, [](int) { return true; });
    return bound;
}

TEST(FlatIndex, TheWorkOfEachPatternGrowsLinearlyWithTheValuesOfOneKey) {
    const struct {
        const char* name;
        std::function<void(CFlatIndex<int>&, int)> pattern;
    } cases[] = {
        {"erase every value in order, the least looked up after each",
         [](CFlatIndex<int>& index, int n) {
             for (int v = 0; v < n; ++v) {
                 index.Erase(42, v);
                 EXPECT_EQ(Least(index), v + 1 < n ? v + 1 : INT_MAX);
             }
         }},
        {"erase every value from the last, the least looked up after each",
         [](CFlatIndex<int>& index, int n) {
             for (int v = n - 1; v >= 0; --v) {
                 index.Erase(42, v);
                 EXPECT_EQ(Least(index), v > 0 ? 0 : INT_MAX);
             }
         }},
        {"rewrite every value (erase, insert again), the values read once",
         [](CFlatIndex<int>& index, int n) {
             for (int v = 0; v < n; ++v) {
                 index.Erase(42, v);
                 index.Insert(42, v);
             }
             int count = 0;
             index.ForEach(42, [&](int) { ++count; });
             EXPECT_EQ(count, n);
             for (int v = n - 1; v >= 0; --v) {
                 index.Erase(42, v); // now from the set
             }
             EXPECT_EQ(Least(index), INT_MAX);
         }},
        {"rewrite the least value again and again, looked up each time",
         [](CFlatIndex<int>& index, int n) {
             for (int i = 0; i < n; ++i) {
                 const int least = Least(index);
                 EXPECT_EQ(least, 0);
                 index.Erase(42, least);
                 index.Insert(42, least);
             }
         }},
    };
    for (const auto& c : cases) {
        const uint64_t small = ProbesOf(c.pattern, 2'000);
        const uint64_t large = ProbesOf(c.pattern, 8'000);
        EXPECT_LE(small, 8u * 2'000) << c.name;
        EXPECT_LE(large, 5 * small) << c.name << ": " << small << " -> " << large;
    }
}

// A value that counts its comparisons: a search among the values of a key
// (a binary search in the array, a walk down the set) shows in them.
uint64_t gComparisons = 0;
struct SCounted {
    int v = 0;
    bool operator<(const SCounted& other) const {
        ++gComparisons;
        return v < other.v;
    }
    bool operator==(const SCounted& other) const {
        ++gComparisons;
        return v == other.v;
    }
};
struct SCountedHash {
    size_t operator()(const SCounted& c) const { return static_cast<size_t>(c.v); }
};
using CCountedIndex = CFlatIndex<SCounted, SCountedHash>;

// The erasures of a pattern and their work: probes and comparisons.
struct SErasures {
    uint64_t count = 0;
    uint64_t work = 0;
    void Erase(CCountedIndex& index, uint64_t key, int v) {
        const uint64_t before = flatindex::Probes() + gComparisons;
        index.Erase(key, SCounted{v});
        work += flatindex::Probes() + gComparisons - before;
        ++count;
    }
};

TEST(FlatIndex, AnErasureCostsTheSameWhateverTheNumberOfValuesOfItsKey) {
    // n values of key 42 in the array (with a value of another key beside
    // each) and n more put into the set after Seal.
    const struct {
        const char* name;
        std::function<void(CCountedIndex&, int, SErasures&)> pattern;
    } cases[] = {
        {"the array's values from the first, then the set's from the last",
         [](CCountedIndex& index, int n, SErasures& erasures) {
             for (int v = 0; v < n; ++v) {
                 erasures.Erase(index, 42, v);
             }
             for (int v = 2 * n - 1; v >= n; --v) {
                 erasures.Erase(index, 42, v);
             }
         }},
        {"the array's and the set's by turns, from the middle out",
         [](CCountedIndex& index, int n, SErasures& erasures) {
             for (int i = 0; i < n / 2; ++i) {
                 for (int v : {n / 2 - 1 - i, n / 2 + i, n + n / 2 - 1 - i, n + n / 2 + i}) {
                     erasures.Erase(index, 42, v);
                 }
             }
         }},
        {"every value rewritten (erased, inserted again), then erased",
         [](CCountedIndex& index, int n, SErasures& erasures) {
             for (int v = 0; v < 2 * n; ++v) {
                 erasures.Erase(index, 42, v);
                 index.Insert(42, SCounted{v});
             }
             for (int v = 0; v < 2 * n; v += 2) {
                 erasures.Erase(index, 42, v);
             }
         }},
        {"values that are not there, then values of another key",
         [](CCountedIndex& index, int n, SErasures& erasures) {
             for (int v = 0; v < n; ++v) {
                 erasures.Erase(index, 42, 2 * n + v);
                 erasures.Erase(index, 43, v);
                 erasures.Erase(index, static_cast<uint64_t>(v) + 1000, v);
             }
         }},
    };
    for (const auto& c : cases) {
        double perErasure[2] = {};
        for (int size = 0; size < 2; ++size) {
            const int n = size == 0 ? 1'000 : 16'000;
            CCountedIndex index;
            for (int v = 0; v < n; ++v) {
                index.Add(42, SCounted{v});
                index.Add(static_cast<uint64_t>(v) + 1000, SCounted{v});
            }
            index.Seal();
            for (int v = n; v < 2 * n; ++v) {
                index.Insert(42, SCounted{v});
            }
            SErasures erasures;
            c.pattern(index, n, erasures);
            perErasure[size] =
                static_cast<double>(erasures.work) / static_cast<double>(erasures.count);
            // A binary search among 16,000 values alone takes 14 comparisons.
            EXPECT_LE(perErasure[size], 6.0) << c.name << ", n = " << n;
        }
        EXPECT_LE(perErasure[1], perErasure[0] + 1.0) << c.name;
    }
}

TEST(FlatIndex, ValuesErasedAndInsertedAgainComeBackInOrder) {
    CFlatIndex<int> index;
    for (int v : {10, 20, 30, 40, 50}) {
        index.Add(7, v);
    }
    index.Seal();
    const struct {
        std::vector<int> erase;
        std::vector<int> insert;
        std::vector<int> expected; // ForEach: the array's values, then the set's
        int least;
    } cases[] = {
        {{}, {}, {10, 20, 30, 40, 50}, 10}, {{10, 20}, {}, {30, 40, 50}, 30},
        {{50, 40, 30}, {}, {}, INT_MAX},    {{}, {40, 10, 25}, {10, 25, 40}, 10},
        {{25}, {5}, {5, 10, 40}, 5},        {{5, 10, 40}, {}, {}, INT_MAX},
    };
    for (const auto& c : cases) {
        for (int v : c.erase) {
            index.Erase(7, v);
        }
        for (int v : c.insert) {
            index.Insert(7, v);
        }
        std::vector<int> got;
        index.ForEach(7, [&](int v) { got.push_back(v); });
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(Least(index, 7), c.least);
    }
}

} // namespace
