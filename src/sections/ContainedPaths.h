// CContainedPaths: paths (the lower-cased paths of one list's Directories),
// each with an order and a value, and the search the database merge makes
// with them: the earliest path that occurs in a text (an entry's lower-cased
// path). The search looks up every window of the text whose length some path
// has, so it costs the text's length times the number of different lengths,
// whatever the number of paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

template <class Value> class CContainedPaths {
public:
    using SEntry = std::pair<const uint64_t, Value>; // the order and the value

    // `path` is not empty; an order is added once.
    void Add(const std::u16string& path, uint64_t order, Value value) {
        byPath_[path].emplace(order, std::move(value));
        ++lengths_[path.size()];
    }
    void Erase(const std::u16string& path, uint64_t order) {
        const auto found = byPath_.find(path);
        if (found == byPath_.end() || found->second.erase(order) == 0) {
            return;
        }
        if (found->second.empty()) {
            byPath_.erase(found);
        }
        const auto length = lengths_.find(path.size());
        if (--length->second == 0) {
            lengths_.erase(length);
        }
    }
    bool Empty() const { return byPath_.empty(); }

    // The entry of the least order whose path occurs in `text`; null when no
    // path does.
    const SEntry* Earliest(std::u16string_view text) const {
        const SEntry* best = nullptr;
        for (const auto& [length, count] : lengths_) {
            if (length > text.size()) {
                break;
            }
            for (size_t at = 0; at + length <= text.size(); ++at) {
                const auto found = byPath_.find(text.substr(at, length));
                if (found != byPath_.end()) {
                    const SEntry& first = *found->second.begin();
                    if (best == nullptr || first.first < best->first) {
                        best = &first;
                    }
                }
            }
        }
        return best;
    }

private:
    // Looks a path up by a view of the text, without a copy.
    struct SHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view text) const {
            return std::hash<std::u16string_view>{}(text);
        }
    };

    // By path, the entries in order.
    std::unordered_map<std::u16string, std::map<uint64_t, Value>, SHash, std::equal_to<>> byPath_;
    std::map<size_t, size_t> lengths_; // path length -> how many paths have it
};
