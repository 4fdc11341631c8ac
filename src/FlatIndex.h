// CFlatIndex: values by a 64-bit key, the index the merges build over a whole
// list or tree. Most of it is one sorted array, filled once and sorted (16 to
// 24 bytes a value, no allocation per value); values inserted after that go
// to a small hash map, and an erased value of the array leaves an empty slot.
// Lookups cost a binary search plus the values of the key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

template <class T> class CFlatIndex {
public:
    void Reserve(size_t count) { sorted_.reserve(count); }
    // While building, before Seal.
    void Add(uint64_t key, T value) { sorted_.emplace_back(key, std::move(value)); }
    void Seal() {
        std::sort(sorted_.begin(), sorted_.end());
        erased_.assign(sorted_.size(), false);
    }

    // After Seal.
    void Insert(uint64_t key, T value) { later_.emplace(key, std::move(value)); }
    void Erase(uint64_t key, const T& value) {
        for (size_t i = LowerBound(key); i < sorted_.size() && sorted_[i].first == key; ++i) {
            if (!erased_[i] && sorted_[i].second == value) {
                erased_[i] = true;
                return;
            }
        }
        auto [from, to] = later_.equal_range(key);
        for (auto it = from; it != to; ++it) {
            if (it->second == value) {
                later_.erase(it);
                return;
            }
        }
    }

    // Calls fn(value) for every value of `key`.
    template <class Fn> void ForEach(uint64_t key, Fn fn) const {
        for (size_t i = LowerBound(key); i < sorted_.size() && sorted_[i].first == key; ++i) {
            if (!erased_[i]) {
                fn(sorted_[i].second);
            }
        }
        auto [from, to] = later_.equal_range(key);
        for (auto it = from; it != to; ++it) {
            fn(it->second);
        }
    }

    // The least value of `key` below `bound` that `accept` takes becomes
    // `bound`; false when there is none.
    template <class Accept> bool First(uint64_t key, T& bound, Accept accept) const {
        bool found = false;
        for (size_t i = LowerBound(key); i < sorted_.size() && sorted_[i].first == key; ++i) {
            if (!(sorted_[i].second < bound)) {
                break; // ascending from here
            }
            if (!erased_[i] && accept(sorted_[i].second)) {
                bound = sorted_[i].second;
                found = true;
                break;
            }
        }
        auto [from, to] = later_.equal_range(key);
        for (auto it = from; it != to; ++it) {
            if (it->second < bound && accept(it->second)) {
                bound = it->second;
                found = true;
            }
        }
        return found;
    }

private:
    size_t LowerBound(uint64_t key) const {
        auto at = std::lower_bound(
            sorted_.begin(), sorted_.end(), key,
            [](const std::pair<uint64_t, T>& e, uint64_t k) { return e.first < k; });
        return static_cast<size_t>(at - sorted_.begin());
    }

    std::vector<std::pair<uint64_t, T>> sorted_;
    std::vector<bool> erased_;
    std::unordered_multimap<uint64_t, T> later_;
};
