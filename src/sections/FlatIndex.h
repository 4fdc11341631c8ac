// CFlatIndex: values by a 64-bit key, the index the merges build over a whole
// list or tree. Most of it is one array, filled once and sorted by the
// spread key (16 to 24 bytes a value, no allocation per value), with a
// directory from the top bits of the spread key to where they begin in the
// array (4 bytes a value at most): a lookup reads one directory slot and the
// few entries after it, whatever the size. Values inserted after that go to a
// small ordered set; an erased value of the array leaves an empty slot.
//
// Cost, whatever the number of values under one key: an erasure looks at
// the few slots of its key when the array holds at most 8 under it (a run
// that never grows: the array is filled once); any other value it finds
// through a table from (key, value) to where the value is (its slot in the
// array, or its entry in the set), made on the first erasure that needs it:
// a few probes of a table at most 3/4 full (half full when made), and the
// set's erase at an iterator (amortized constant), never a search among the
// values of the key. The table holds only the values of the longer runs and
// of the set, 5 to 8 bytes each (and 8 for the set's iterator). The walks step over empty slots
// through links that skip every run of them at once (path halving, made on
// the first erasure, 4 bytes a value), so ForEach costs the live values of
// the key, and First the values below its bound, with the empty slots counted
// once over all calls. The values of a key come in ascending order from each
// of the two parts.
//
// A (key, value) pair is expected once in an index; `Hash` hashes a value
// consistently with its operator==.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace flatindex {
// Every slot, set entry, skip link and table entry the indexes of this thread
// have looked at so far: the work they have done, for tests that keep it
// linear.
inline thread_local uint64_t tProbes = 0;
inline uint64_t Probes() {
    return tProbes;
}
// The indexes this thread has sealed (built) so far.
inline thread_local uint64_t tSealed = 0;
inline uint64_t Sealed() {
    return tSealed;
}
} // namespace flatindex

template <class T, class Hash = std::hash<T>> class CFlatIndex {
public:
    void Reserve(size_t count) { sorted_.reserve(count); }
    // While building, before Seal.
    void Add(uint64_t key, T value) { sorted_.emplace_back(Spread(key), std::move(value)); }
    void Seal() {
        ++flatindex::tSealed;
        std::sort(sorted_.begin(), sorted_.end());
        skip_.clear();
        slots_.clear();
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
            later_ = std::make_unique<SLater>();
        }
        const auto it = later_->set.emplace(Spread(key), std::move(value));
        if (slots_.empty()) {
            return; // the table is made on the first erasure that needs it
        }
        uint32_t handle;
        if (!later_->free.empty()) {
            handle = later_->free.back();
            later_->free.pop_back();
            later_->at[handle] = it;
        } else {
            handle = static_cast<uint32_t>(later_->at.size());
            later_->at.push_back(it);
        }
        if ((used_ + 1) * 4 > slots_.size() * 3) {
            Grow();
        }
        Remember(static_cast<uint32_t>(sorted_.size()) + handle, it->first, it->second);
    }
    void Erase(uint64_t key, const T& value) {
        const uint64_t spread = Spread(key);
        if (!sorted_.empty()) {
            const size_t start = Start(spread);
            if (!InLongRun(start, spread)) {
                for (size_t i = start; i < sorted_.size() && sorted_[i].first == spread; ++i) {
                    ++flatindex::tProbes;
                    if (IsLive(i) && sorted_[i].second == value) {
                        MarkErased(i);
                        return;
                    }
                }
                if (!later_ || later_->set.empty()) {
                    return; // not there
                }
            }
        } else if (!later_ || later_->set.empty()) {
            return;
        }
        if (slots_.empty()) {
            MakeTable();
        }
        for (size_t at = TableStart(spread, value);; at = Next(at)) {
            ++flatindex::tProbes;
            const uint32_t ref = slots_[at];
            if (ref == kEmpty) {
                return; // not there
            }
            if (ref == kErased || !Holds(ref, spread, value)) {
                continue;
            }
            slots_[at] = kErased;
            if (ref < sorted_.size()) {
                MarkErased(ref);
            } else {
                const uint32_t handle = ref - static_cast<uint32_t>(sorted_.size());
                later_->set.erase(later_->at[handle]);
                later_->free.push_back(handle);
            }
            return;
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
        for (auto it = later_->set.lower_bound(spread);
             it != later_->set.end() && it->first == spread; ++it) {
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
        for (auto it = later_->set.lower_bound(spread);
             it != later_->set.end() && it->first == spread && it->second < bound; ++it) {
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

    // ---- the table from (key, value) to where the value is ----------------
    // An entry is a slot of the array (below sorted_.size()) or, past it, a
    // handle of the set (later_->at).
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static constexpr uint32_t kErased = UINT32_MAX - 1;

    // More than this many entries of one key in the array make a long run.
    static constexpr size_t kShortRun = 8;
    // Whether the run of `spread` that begins at `start` (Start) is long.
    bool InLongRun(size_t start, uint64_t spread) const {
        return start + kShortRun < sorted_.size() && sorted_[start + kShortRun].first == spread;
    }

    // The table's size is no power of two: the hash is scaled to it.
    size_t TableStart(uint64_t spread, const T& value) const {
        const uint64_t hash = Spread(spread + uint64_t{Hash{}(value)} * 0x9e3779b97f4a7c15ULL);
        return static_cast<size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 64);
    }
    size_t Next(size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }
    const std::pair<uint64_t, T>& EntryOf(uint32_t ref) const {
        return ref < sorted_.size() ? sorted_[ref] : *later_->at[ref - sorted_.size()];
    }
    bool Holds(uint32_t ref, uint64_t spread, const T& value) const {
        const std::pair<uint64_t, T>& entry = EntryOf(ref);
        return entry.first == spread && entry.second == value;
    }
    // Puts `ref` into the first free entry of its probe sequence.
    void Remember(uint32_t ref, uint64_t spread, const T& value) {
        size_t at = TableStart(spread, value);
        for (; slots_[at] != kEmpty && slots_[at] != kErased; at = Next(at)) {
            ++flatindex::tProbes;
        }
        ++flatindex::tProbes;
        if (slots_[at] == kEmpty) {
            ++used_; // an erased entry stays counted as used
        }
        slots_[at] = ref;
    }
    // Calls fn(i) for every live slot of the array in a long run.
    template <class Fn> void ForEachInLongRuns(Fn fn) const {
        for (size_t run = 0, end = 0; run < sorted_.size(); run = end) {
            for (end = run + 1; end < sorted_.size() && sorted_[end].first == sorted_[run].first;
                 ++end) {
            }
            if (end - run > kShortRun) {
                for (size_t i = run; i < end; ++i) {
                    if (IsLive(i)) {
                        fn(i);
                    }
                }
            }
        }
    }
    // The table of the live values of the long runs and of the set, half
    // full at most, and the set's handles numbered anew.
    void MakeTable() {
        size_t live = later_ ? later_->set.size() : 0;
        ForEachInLongRuns([&](size_t) { ++live; });
        slots_.assign(2 * live + 16, kEmpty);
        used_ = 0;
        ForEachInLongRuns([&](size_t i) {
            Remember(static_cast<uint32_t>(i), sorted_[i].first, sorted_[i].second);
        });
        if (!later_) {
            return;
        }
        later_->at.clear();
        later_->free.clear();
        for (auto it = later_->set.begin(); it != later_->set.end(); ++it) {
            Remember(static_cast<uint32_t>(sorted_.size() + later_->at.size()), it->first,
                     it->second);
            later_->at.push_back(it);
        }
    }
    // The table of the values it holds, half full at most (no erased entry).
    void Grow() {
        size_t live = 0;
        for (const uint32_t ref : slots_) {
            live += ref != kEmpty && ref != kErased ? 1 : 0;
        }
        std::vector<uint32_t> old(2 * live + 16, kEmpty);
        old.swap(slots_);
        used_ = 0;
        for (const uint32_t ref : old) {
            if (ref != kEmpty && ref != kErased) {
                const std::pair<uint64_t, T>& entry = EntryOf(ref);
                Remember(ref, entry.first, entry.second);
            }
        }
    }
    bool IsLive(size_t i) const { return skip_.empty() || skip_[i] == i; }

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
    struct SLaterOrder {
        using is_transparent = void;
        bool operator()(const std::pair<uint64_t, T>& a, const std::pair<uint64_t, T>& b) const {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        }
        bool operator()(const std::pair<uint64_t, T>& a, uint64_t b) const { return a.first < b; }
        bool operator()(uint64_t a, const std::pair<uint64_t, T>& b) const { return a < b.first; }
    };
    using SLaterSet = std::multiset<std::pair<uint64_t, T>, SLaterOrder>;
    struct SLater {
        SLaterSet set;
        std::vector<typename SLaterSet::iterator> at; // by handle, once the table is made
        std::vector<uint32_t> free;                   // handles of erased values
    };

    std::vector<std::pair<uint64_t, T>> sorted_;
    mutable std::vector<uint32_t> skip_; // empty until the first erasure
    unsigned bits_ = 0;
    std::vector<uint32_t> directory_;
    std::unique_ptr<SLater> later_; // made on the first Insert
    std::vector<uint32_t> slots_;   // the table, empty until the first erasure
    size_t used_ = 0;               // its entries not empty
};
