// CFlatTable: a small value by a 64-bit key (a pointer, or a hash), in one
// array probed from the slot the key picks (linear probing, at most 3/4 full
// with erased entries, which stay until the array is made again, half full
// then): 8 bytes and the value's an entry, 11 to 16 bytes for a pointer,
// where a node of std::unordered_map<const T*> takes 32 bytes of the heap and
// 8 of its bucket array. For records kept for every line or node of a file.
// Pointers to values stay valid until the next Emplace.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rtl {

// A value that takes no room: CFlatTable<SNoValue> is a set.
struct SNoValue {};

template <class Value> class CFlatTable {
public:
    // Room for `count` entries without making the array again.
    void Reserve(size_t count) {
        if (count * 4 > entries_.size() * 3) {
            Rebuild(count + count / 3 + 1);
        }
    }

    // The value of `key`, and whether it is new (value-initialized).
    std::pair<Value*, bool> Emplace(uint64_t key) {
        key = Usable(key);
        if (entries_.empty()) {
            Rebuild(16);
        }
        SEntry* erased = nullptr;
        for (size_t at = Home(key);; at = Next(at)) {
            SEntry& e = entries_[at];
            if (e.Key == key) {
                return {&e.Data, false};
            }
            if (e.Key == kErased) {
                erased = erased != nullptr ? erased : &e;
            } else if (e.Key == kEmpty) {
                if (erased == nullptr && (used_ + 1) * 4 > entries_.size() * 3) {
                    // Half full after: the next one comes a quarter later.
                    Rebuild(std::max<size_t>(16, 2 * (size_ + 1)));
                    return Emplace(key);
                }
                SEntry& into = erased != nullptr ? *erased : e;
                used_ += &into == &e ? 1 : 0;
                ++size_;
                into.Key = key;
                into.Data = Value{};
                return {&into.Data, true};
            }
        }
    }
    const Value* Find(uint64_t key) const {
        const SEntry* e = EntryOf(key);
        return e != nullptr ? &e->Data : nullptr;
    }
    Value* Find(uint64_t key) {
        SEntry* e = const_cast<SEntry*>(EntryOf(key));
        return e != nullptr ? &e->Data : nullptr;
    }
    bool Contains(uint64_t key) const { return EntryOf(key) != nullptr; }
    // Whether there was an entry to erase.
    bool Erase(uint64_t key) {
        SEntry* e = const_cast<SEntry*>(EntryOf(key));
        if (e == nullptr) {
            return false;
        }
        e->Key = kErased; // still used: the probes of other keys go past it
        --size_;
        return true;
    }
    size_t Size() const { return size_; }

    static uint64_t KeyOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

private:
    static constexpr uint64_t kEmpty = 0;
    static constexpr uint64_t kErased = 1;
    struct SEntry {
        uint64_t Key = kEmpty;
        [[no_unique_address]] Value Data{};
    };

    // Keys 0 and 1 mark entries: they are read as 2 and 3 (a hash of 0 or 1
    // then shares its entry with one of 2 or 3, as any two hashes may).
    static uint64_t Usable(uint64_t key) { return key <= kErased ? key + 2 : key; }
    // The key spread over 64 bits, scaled to the array (no power of two: an
    // array sized for a count stays that size).
    size_t Home(uint64_t key) const {
        key = (key ^ (key >> 30)) * 0xbf58476d1ce4e5b9ULL;
        key = (key ^ (key >> 27)) * 0x94d049bb133111ebULL;
        key ^= key >> 31;
        return static_cast<size_t>((static_cast<unsigned __int128>(key) * entries_.size()) >> 64);
    }
    size_t Next(size_t at) const { return at + 1 == entries_.size() ? 0 : at + 1; }
    const SEntry* EntryOf(uint64_t key) const {
        if (entries_.empty()) {
            return nullptr;
        }
        key = Usable(key);
        for (size_t at = Home(key);; at = Next(at)) {
            const SEntry& e = entries_[at];
            if (e.Key == key) {
                return &e;
            }
            if (e.Key == kEmpty) {
                return nullptr;
            }
        }
    }
    // An array of `capacity` entries with the live ones.
    void Rebuild(size_t capacity) {
        std::vector<SEntry> old(capacity);
        old.swap(entries_);
        used_ = 0;
        size_ = 0;
        for (const SEntry& e : old) {
            if (e.Key != kEmpty && e.Key != kErased) {
                *Emplace(e.Key).first = e.Data;
            }
        }
    }

    std::vector<SEntry> entries_;
    size_t used_ = 0; // entries not empty, erased ones too
    size_t size_ = 0; // live entries
};

} // namespace rtl
