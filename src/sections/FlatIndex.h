// CFlatIndex: values by a 64-bit key, the index the merges build over a whole
// list or tree. Most of it is one array, filled once and sorted by the
// spread key (16 to 24 bytes a value, no allocation per value), with a
// directory from the top bits of the spread key to where they begin in the
// array (4 bytes a value at most): a lookup reads one directory slot and the
// few entries after it, whatever the size. Values inserted after that go to a
// small ordered set; an erased value of the array leaves an empty slot.
//
// Cost, whatever the number of values under one key: an erasure finds its
// value in the array by binary search within the key's run, or in the set;
// the walks step over empty slots through links that skip every run of them
// at once (path halving, made on the first erasure, 4 bytes a value), so
// ForEach costs the live values of the key, and First the values below its
// bound, with the empty slots counted once over all calls. The values of a
// key come in ascending order from each of the two parts.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace flatindex {
// Every slot, set entry and skip link the indexes of this thread have looked
// at so far: the work they have done, for tests that keep it linear.
inline thread_local uint64_t tProbes = 0;
inline uint64_t Probes() {
    return tProbes;
}
} // namespace flatindex

template <class T> class CFlatIndex {
public:
    void Reserve(size_t count) { sorted_.reserve(count); }
    // While building, before Seal.
    void Add(uint64_t key, T value) { sorted_.emplace_back(Spread(key), std::move(value)); }
    void Seal() {
        std::sort(sorted_.begin(), sorted_.end());
        skip_.clear();
        if (sorted_.empty()) {
            return; // no directory: most lists the merges index are empty
        }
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
    void Insert(uint64_t key, T value) {
        if (!later_) {
            later_ = std::make_unique<SLaterSet>();
        }
        later_->emplace(Spread(key), std::move(value));
    }
    void Erase(uint64_t key, const T& value) {
        const uint64_t spread = Spread(key);
        if (!sorted_.empty()) {
            const size_t bucket = Bucket(spread);
            const auto from = sorted_.begin() + directory_[bucket];
            const auto to = sorted_.begin() + directory_[bucket + 1];
            const std::pair<uint64_t, T> probe(spread, value);
            size_t i = static_cast<size_t>(std::lower_bound(from, to, probe) - sorted_.begin());
            for (i = Live(i);
                 i < sorted_.size() && sorted_[i].first == spread && !(value < sorted_[i].second);
                 i = Live(i + 1)) {
                ++flatindex::tProbes;
                if (sorted_[i].second == value) {
                    MarkErased(i);
                    return;
                }
            }
        }
        if (!later_) {
            return;
        }
        auto [from, to] = later_->equal_range(std::pair<uint64_t, const T&>(spread, value));
        for (auto it = from; it != to; ++it) {
            ++flatindex::tProbes;
            if (it->second == value) {
                later_->erase(it);
                return;
            }
        }
    }

    // Calls fn(value) for every value of `key`.
    template <class Fn> void ForEach(uint64_t key, Fn fn) const {
        const uint64_t spread = Spread(key);
        for (size_t i = Live(Start(spread)); i < sorted_.size() && sorted_[i].first == spread;
             i = Live(i + 1)) {
            ++flatindex::tProbes;
            fn(sorted_[i].second);
        }
        if (!later_) {
            return;
        }
        for (auto it = later_->lower_bound(spread); it != later_->end() && it->first == spread;
             ++it) {
            ++flatindex::tProbes;
            fn(it->second);
        }
    }

    // The least value of `key` below `bound` that `accept` takes becomes
    // `bound`; false when there is none.
    template <class Accept> bool First(uint64_t key, T& bound, Accept accept) const {
        const uint64_t spread = Spread(key);
        bool found = false;
        for (size_t i = Live(Start(spread)); i < sorted_.size() && sorted_[i].first == spread;
             i = Live(i + 1)) {
            ++flatindex::tProbes;
            if (!(sorted_[i].second < bound)) {
                break; // ascending from here
            }
            if (accept(sorted_[i].second)) {
                bound = sorted_[i].second;
                found = true;
                break;
            }
        }
        if (!later_) {
            return found;
        }
        for (auto it = later_->lower_bound(spread);
             it != later_->end() && it->first == spread && it->second < bound; ++it) {
            ++flatindex::tProbes;
            if (accept(it->second)) {
                bound = it->second;
                found = true;
                break; // ascending here too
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

    // The first live slot at or after `i` (sorted_.size() past the end).
    // skip_[j] == j for a live slot; an empty one links to a later slot.
    size_t Live(size_t i) const {
        if (skip_.empty()) {
            return i;
        }
        while (skip_[i] != i) {
            ++flatindex::tProbes;
            skip_[i] = skip_[skip_[i]]; // path halving
            i = skip_[i];
        }
        return i;
    }
    void MarkErased(size_t i) {
        if (skip_.empty()) {
            skip_.resize(sorted_.size() + 1);
            for (size_t j = 0; j < skip_.size(); ++j) {
                skip_[j] = static_cast<uint32_t>(j);
            }
        }
        skip_[i] = static_cast<uint32_t>(i + 1);
    }

    // The later values by spread key, then value; looked up by spread key
    // alone too.
    struct SLater {
        using is_transparent = void;
        bool operator()(const std::pair<uint64_t, T>& a, const std::pair<uint64_t, T>& b) const {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        }
        bool operator()(const std::pair<uint64_t, T>& a,
                        const std::pair<uint64_t, const T&>& b) const {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        }
        bool operator()(const std::pair<uint64_t, const T&>& a,
                        const std::pair<uint64_t, T>& b) const {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        }
        bool operator()(const std::pair<uint64_t, T>& a, uint64_t b) const { return a.first < b; }
        bool operator()(uint64_t a, const std::pair<uint64_t, T>& b) const { return a < b.first; }
    };

    std::vector<std::pair<uint64_t, T>> sorted_;
    mutable std::vector<uint32_t> skip_; // empty until the first erasure
    unsigned bits_ = 0;
    std::vector<uint32_t> directory_;
    using SLaterSet = std::multiset<std::pair<uint64_t, T>, SLater>;
    std::unique_ptr<SLaterSet> later_; // made on the first Insert
};
