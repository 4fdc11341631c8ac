// CFlatIndex: values by a 64-bit key, the index the merges build over a whole
// list or tree. Most of it is one array, filled once and sorted by the
// spread key (16 to 24 bytes a value, no allocation per value), with a
// directory from the top bits of the spread key to where they begin in the
// array (4 bytes a value at most): a lookup reads one directory slot and the
// few entries after it, whatever the size. Values inserted after that go to a
// small hash map; an erased value of the array leaves an empty slot.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

template <class T> class CFlatIndex {
public:
    void Reserve(size_t count) { sorted_.reserve(count); }
    // While building, before Seal.
    void Add(uint64_t key, T value) { sorted_.emplace_back(Spread(key), std::move(value)); }
    void Seal() {
        std::sort(sorted_.begin(), sorted_.end());
        erased_.assign(sorted_.size(), false);
        bits_ = static_cast<unsigned>(std::bit_width(sorted_.size()));
        directory_.assign((size_t{1} << bits_) + 1, 0);
        size_t at = 0;
        for (size_t bucket = 0; bucket + 1 < directory_.size(); ++bucket) {
            while (at < sorted_.size() && Bucket(sorted_[at].first) < bucket) {
                ++at;
            }
            directory_[bucket] = static_cast<uint32_t>(at);
        }
        directory_.back() = static_cast<uint32_t>(sorted_.size());
    }

    // After Seal.
    void Insert(uint64_t key, T value) { later_.emplace(Spread(key), std::move(value)); }
    void Erase(uint64_t key, const T& value) {
        const uint64_t spread = Spread(key);
        for (size_t i = Start(spread); i < sorted_.size() && sorted_[i].first == spread; ++i) {
            if (!erased_[i] && sorted_[i].second == value) {
                erased_[i] = true;
                return;
            }
        }
        auto [from, to] = later_.equal_range(spread);
        for (auto it = from; it != to; ++it) {
            if (it->second == value) {
                later_.erase(it);
                return;
            }
        }
    }

    // Calls fn(value) for every value of `key`.
    template <class Fn> void ForEach(uint64_t key, Fn fn) const {
        const uint64_t spread = Spread(key);
        for (size_t i = Start(spread); i < sorted_.size() && sorted_[i].first == spread; ++i) {
            if (!erased_[i]) {
                fn(sorted_[i].second);
            }
        }
        auto [from, to] = later_.equal_range(spread);
        for (auto it = from; it != to; ++it) {
            fn(it->second);
        }
    }

    // The least value of `key` below `bound` that `accept` takes becomes
    // `bound`; false when there is none.
    template <class Accept> bool First(uint64_t key, T& bound, Accept accept) const {
        const uint64_t spread = Spread(key);
        bool found = false;
        for (size_t i = Start(spread); i < sorted_.size() && sorted_[i].first == spread; ++i) {
            if (!(sorted_[i].second < bound)) {
                break; // ascending from here
            }
            if (!erased_[i] && accept(sorted_[i].second)) {
                bound = sorted_[i].second;
                found = true;
                break;
            }
        }
        auto [from, to] = later_.equal_range(spread);
        for (auto it = from; it != to; ++it) {
            if (it->second < bound && accept(it->second)) {
                bound = it->second;
                found = true;
            }
        }
        return found;
    }

private:
    // A bijection of the keys that spreads them over the directory (keys that
    // are small numbers too).
    static uint64_t Spread(uint64_t key) {
        key = (key ^ (key >> 30)) * 0xbf58476d1ce4e5b9ULL;
        key = (key ^ (key >> 27)) * 0x94d049bb133111ebULL;
        return key ^ (key >> 31);
    }
    size_t Bucket(uint64_t spread) const { return bits_ == 0 ? 0 : spread >> (64 - bits_); }
    // The first entry of the array whose spread key is not below `spread`.
    size_t Start(uint64_t spread) const {
        if (sorted_.empty()) {
            return 0;
        }
        const size_t bucket = Bucket(spread);
        size_t at = directory_[bucket];
        const size_t end = directory_[bucket + 1];
        while (at < end && sorted_[at].first < spread) {
            ++at;
        }
        return at;
    }

    std::vector<std::pair<uint64_t, T>> sorted_;
    std::vector<bool> erased_;
    unsigned bits_ = 0;
    std::vector<uint32_t> directory_;
    std::unordered_multimap<uint64_t, T> later_;
};
