// The merge of the installer's database entries, with its indexes (see
// DatabaseMerge.h), and the updater's operations that use it.
#include "DatabaseMerge.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DBIniUpdater.h"
#include "platform/Platform.h"
#include "rtl/IniFile.h"
#include "rtl/StringList.h"

namespace {

// ---- hashing ------------------------------------------------------------------

// Polynomial hash modulo the Mersenne prime 2^61 - 1, so that the hash of
// every window of a text follows from the text's prefix hashes.
constexpr uint64_t kModulus = (uint64_t{1} << 61) - 1;
// The base is reduced below the modulus so that every multiplication in MulMod starts from two
// operands below 2^61 - 1.
constexpr uint64_t kBase = 0x1b873593a2c4f6dbULL % kModulus;

// Folds the bits above bit 61 back in, because 2^61 is 1 modulo 2^61 - 1. For any 64-bit input the
// low part is at most the modulus and the high part at most 7, so one subtraction is enough to
// bring the result into [0, modulus).
uint64_t Reduce(uint64_t value) {
    value = (value & kModulus) + (value >> 61);
    return value >= kModulus ? value - kModulus : value;
}

// With both operands below the modulus, the 128-bit product is below 2^122. Its low 61 bits plus
// its high part stay below 2^62, which Reduce then takes below the modulus.
uint64_t MulMod(uint64_t a, uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    const uint64_t low = static_cast<uint64_t>(product & kModulus);
    const uint64_t high = static_cast<uint64_t>(product >> 61);
    return Reduce(low + high);
}

// Adds c + 1 rather than c, so a NUL character still changes the hash and a leading NUL is not
// lost. For example, "a" hashes to 'a' + 1 and "ab" to ('a' + 1) * kBase + 'b' + 1.
uint64_t Step(uint64_t hash, char16_t c) {
    return Reduce(MulMod(hash, kBase) + uint64_t{c} + 1);
}

// An empty text hashes to 0. FindContainingDirectory builds the same running value as its prefix
// hashes, so a window hash can be compared with the TextHash of a whole path.
uint64_t TextHash(std::u16string_view text) {
    uint64_t hash = 0;
    for (char16_t c : text) {
        hash = Step(hash, c);
    }
    return hash;
}

// The +1 makes an extra of 0 still change the hash. The multiplication wraps modulo 2^64, and the
// result is used only as a map key and is never reduced again.
uint64_t Mix(uint64_t hash, uint64_t extra) {
    return hash ^ ((extra + 1) * 0x9e3779b97f4a7c15ULL);
}

// Puts the kind into the key, so a Folder and a Directory with the same lower-cased name fall
// under different keys.
uint64_t NameKey(int32_t kind, std::u16string_view lowerName) {
    return Mix(TextHash(lowerName), static_cast<uint32_t>(kind));
}
// Puts the length into the key, so FindContainingDirectory can build the key of a window from its
// hash and width without hashing the window again.
uint64_t PathKey(uint64_t textHash, size_t length) {
    return Mix(textHash, length);
}

// ---- ordered multimap -----------------------------------------------------------

// Nodes by a key, each key's nodes in list order (their order numbers).
class COrderedIndex {
public:
    // Each key's vector stays sorted by ascending order number. lower_bound finds the first entry
    // whose order is not below the new one, and the new entry goes in before it.
    void Insert(uint64_t key, uint64_t order, CNode* node) {
        std::vector<Entry>& list = map_[key];
        auto at = std::lower_bound(list.begin(), list.end(), order,
                                   [](const Entry& e, uint64_t o) { return e.order < o; });
        list.insert(at, Entry{order, node});
    }

    // An unknown key does nothing. Within one list order numbers are unique, so lower_bound lands
    // on the node's own entry, and the node is checked only as a guard. A key left with no nodes
    // is dropped.
    void Erase(uint64_t key, uint64_t order, const CNode* node) {
        auto found = map_.find(key);
        if (found == map_.end()) {
            return;
        }
        std::vector<Entry>& list = found->second;
        auto at = std::lower_bound(list.begin(), list.end(), order,
                                   [](const Entry& e, uint64_t o) { return e.order < o; });
        if (at != list.end() && at->node == node) {
            list.erase(at);
        }
        if (list.empty()) {
            map_.erase(found);
        }
    }

    // The earliest node of `key` before order `before` that `accept` takes.
    template <class Accept>
    void First(uint64_t key, uint64_t& before, CNode*& best, Accept accept) const {
        auto found = map_.find(key);
        if (found == map_.end()) {
            return;
        }
        for (const Entry& e : found->second) {
            if (e.order >= before) {
                return;
            }
            if (accept(*e.node)) {
                before = e.order;
                best = e.node;
                return;
            }
        }
    }

private:
    struct Entry {
        uint64_t order;
        CNode* node;
    };
    std::unordered_map<uint64_t, std::vector<Entry>> map_;
};

// What a node is found by, from its current fields.
struct SNodeKeys {
    // indexed is false only for Verbatim nodes, and then every other field stays at its default.
    bool indexed = false; // every kind but Verbatim
    uint64_t name = 0;
    bool hasPath = false;
    uint64_t path = 0; // PathKey of the lower-cased path
    // bare is set only when the path is empty, the kind is Database and the number is 0.
    bool bare = false; // a Database without path and number
    uint64_t bareName = 0;
    size_t pathLength = 0;
};

// The indexes of one sibling list.
struct SScopeIndex {
    // Numbers are handed out as nodes are indexed, first in sibling order when the list is built,
    // then for each node placed later. So a smaller number means earlier in the list.
    uint64_t nextOrder = 0;
    // Only indexed nodes have an entry here. Write treats a missing entry as a Verbatim node.
    std::unordered_map<const CNode*, uint64_t> order;
    COrderedIndex byName;      // NameKey(kind, lower-cased name)
    COrderedIndex byPath;      // PathKey(lower-cased path), paths not empty
    COrderedIndex byNumber;    // numbers not 0
    COrderedIndex bareByName;  // TextHash(lower-cased name) of bare Databases
    COrderedIndex directories; // PathKey(lower-cased path) of Directories with a path
    // Counts per length, so FindContainingDirectory only tries window widths that some Directory
    // has. The ascending std::map lets it stop at the first width longer than the path.
    std::map<size_t, size_t> directoryLengths; // path length -> how many
};

// A user node's fields before the merge first wrote to it.
struct SOriginal {
    std::u16string Name;
    std::u16string Detail;
    std::u16string Path;
    uint32_t Number = 0;
};

// The placement parent for an entry of `level` with `folder` as the current
// folder: the folder or its ancestor at depth level - 1; null when the level
// does not fit below the folder (or is 0) or there is no folder.
CNode* PlacementParent(CNode* folder, int32_t level) {
    // The comparison is done in 64 bits, so folder->Level + 1 cannot wrap. Example: with a folder
    // at Level 2, level 3 climbs to depth 2, level 1 to depth 0, and level 4 gives null.
    if (folder == nullptr || level < 1 ||
        static_cast<uint64_t>(level) > uint64_t{folder->Level} + 1) {
        return nullptr;
    }
    return folder->ClimbToLevel(static_cast<uint32_t>(level) - 1);
}

} // namespace

// Holds one merge run: the current folder, the sibling-list indexes built on demand, the tree-wide
// Database indexes, and what the report needs. Every field change to a node goes through Write so
// that these stay consistent with the tree.
struct CDatabaseMerge::Impl {
    CTreeContainer& tree;
    platform::Env& system;
    std::u16string baseDir;
    entryline::CSplitter splitter;
    CNode* folder = nullptr; // the current folder

    // Lists indexed so far, by parent (null: the top-level chain).
    std::unordered_map<const CNode*, std::unique_ptr<SScopeIndex>> scopes;
    // The tree's Databases, once UpdateDuplicates has needed them.
    bool treeIndexed = false;
    // These are multimaps because several Databases anywhere in the tree may share a path key or a
    // number.
    std::unordered_multimap<uint64_t, CNode*> databasesByPath;
    std::unordered_multimap<uint32_t, CNode*> databasesByNumber;

    // For the report.
    std::unordered_set<const CNode*> placed;
    std::unordered_map<const CNode*, SOriginal> touched;
    // Counts every removed node that this run did not place, including the nodes inside removed
    // subtrees.
    int64_t removedUserNodes = 0;

    // Grows on demand and is kept across calls, so each power is computed only once per run.
    std::vector<uint64_t> powers{1}; // kBase^i
    std::vector<uint64_t> prefix;    // prefix hashes of the entry path

    Impl(CTreeContainer& t, platform::Env& s, std::u16string dir)
        : tree(t), system(s), baseDir(std::move(dir)) {}

    std::u16string Lower(const std::u16string& text) const {
        std::u16string lower = text;
        system.LowerCase(lower);
        return lower;
    }

    // The keys come from the node's current fields, so they must be taken before a change to erase
    // the old entries and again after it to insert the new ones.
    SNodeKeys KeysOf(const CNode& node) const {
        SNodeKeys keys;
        if (node.Kind == Verbatim) {
            return keys;
        }
        keys.indexed = true;
        const std::u16string name = Lower(node.Name);
        keys.name = NameKey(node.Kind, name);
        if (!node.Path.empty()) {
            const std::u16string path = Lower(node.Path);
            keys.hasPath = true;
            keys.pathLength = path.size();
            keys.path = PathKey(TextHash(path), path.size());
        } else if (node.Kind == Database && node.Number == 0) {
            keys.bare = true;
            keys.bareName = TextHash(name);
        }
        return keys;
    }

    // ---- list indexes ----------------------------------------------------

    static void Insert(SScopeIndex& scope, CNode* node, const SNodeKeys& keys, uint64_t order) {
        scope.byName.Insert(keys.name, order, node);
        if (keys.hasPath) {
            scope.byPath.Insert(keys.path, order, node);
            if (node->Kind == Directory) {
                scope.directories.Insert(keys.path, order, node);
                ++scope.directoryLengths[keys.pathLength];
            }
        }
        if (node->Number != 0) {
            scope.byNumber.Insert(node->Number, order, node);
        }
        if (keys.bare) {
            scope.bareByName.Insert(keys.bareName, order, node);
        }
    }

    static void Erase(SScopeIndex& scope, const CNode* node, const SNodeKeys& keys,
                      uint64_t order) {
        scope.byName.Erase(keys.name, order, node);
        if (keys.hasPath) {
            scope.byPath.Erase(keys.path, order, node);
            if (node->Kind == Directory) {
                scope.directories.Erase(keys.path, order, node);
                auto length = scope.directoryLengths.find(keys.pathLength);
                if (length != scope.directoryLengths.end() && --length->second == 0) {
                    scope.directoryLengths.erase(length);
                }
            }
        }
        if (node->Number != 0) {
            scope.byNumber.Erase(node->Number, order, node);
        }
        if (keys.bare) {
            scope.bareByName.Erase(keys.bareName, order, node);
        }
    }

    // The index of the list under `parent`, built on first use.
    SScopeIndex& Scope(CNode* parent) {
        std::unique_ptr<SScopeIndex>& slot = scopes[parent];
        if (!slot) {
            slot = std::make_unique<SScopeIndex>();
            CNode* first = parent != nullptr ? parent->GetFirstChild() : tree.GetFirstEntry();
            for (CNode* node = first; node != nullptr; node = node->GetNextSibling()) {
                AddToScope(*slot, node);
            }
        }
        return *slot;
    }

    // Verbatim nodes get no order number, so they are never found by any index.
    void AddToScope(SScopeIndex& scope, CNode* node) {
        const SNodeKeys keys = KeysOf(*node);
        if (!keys.indexed) {
            return;
        }
        const uint64_t order = scope.nextOrder++;
        scope.order.emplace(node, order);
        Insert(scope, node, keys, order);
    }

    // Returns null when the node's list has not been indexed. A change then needs no list update,
    // because building the index later reads the current fields.
    SScopeIndex* ScopeOf(const CNode* node) {
        auto found = scopes.find(node->Parent);
        return found != scopes.end() ? found->second.get() : nullptr;
    }

    // ---- the tree's Databases ----------------------------------------------

    void AddToTree(CNode* node) {
        if (node->Kind != Database) {
            return;
        }
        if (!node->Path.empty()) {
            const std::u16string path = Lower(node->Path);
            databasesByPath.emplace(PathKey(TextHash(path), path.size()), node);
        }
        if (node->Number != 0) {
            databasesByNumber.emplace(node->Number, node);
        }
    }

    // Only the pair holding `node` is erased, since other nodes may share the key.
    template <class Map, class Key>
    static void EraseValue(Map& map, const Key& key, const CNode* node) {
        auto [from, to] = map.equal_range(key);
        for (auto it = from; it != to; ++it) {
            if (it->second == node) {
                map.erase(it);
                return;
            }
        }
    }

    // This must run before Path or Number change, because the keys are recomputed from them.
    void EraseFromTree(const CNode* node) {
        if (node->Kind != Database) {
            return;
        }
        if (!node->Path.empty()) {
            const std::u16string path = Lower(node->Path);
            EraseValue(databasesByPath, PathKey(TextHash(path), path.size()), node);
        }
        if (node->Number != 0) {
            EraseValue(databasesByNumber, node->Number, node);
        }
    }

    // Walks the whole tree once in document order. After that, Write, Place and RemoveSubtree keep
    // both maps current.
    void IndexTree() {
        if (treeIndexed) {
            return;
        }
        treeIndexed = true;
        for (CNode* node = tree.GetFirstEntry(); node != nullptr; node = node->GetNext()) {
            AddToTree(node);
        }
    }

    // ---- changes -----------------------------------------------------------

    // Writes fields of `node` through `change`, keeping every index right.
    template <class Change> void Write(CNode* node, Change change) {
        SScopeIndex* scope = ScopeOf(node);
        uint64_t order = 0;
        if (scope != nullptr) {
            auto found = scope->order.find(node);
            if (found == scope->order.end()) {
                scope = nullptr; // Verbatim: never indexed, never written to
            } else {
                order = found->second;
                Erase(*scope, node, KeysOf(*node), order);
            }
        }
        if (treeIndexed) {
            EraseFromTree(node);
        }
        if (!placed.contains(node)) {
            touched.try_emplace(node,
                                SOriginal{node->Name, node->Detail, node->Path, node->Number});
        }
        change(*node);
        if (scope != nullptr) {
            Insert(*scope, node, KeysOf(*node), order);
        }
        if (treeIndexed) {
            AddToTree(node);
        }
    }

    // Marking the node as placed keeps Write from ever snapshotting it.
    void Place(CNode* node) {
        placed.insert(node);
        if (SScopeIndex* scope = ScopeOf(node)) {
            AddToScope(*scope, node);
        }
        if (treeIndexed) {
            AddToTree(node);
        }
    }

    // Removes `node` with its subtree; every node of it goes into `gone`.
    void RemoveSubtree(CNode* node, std::unordered_set<const CNode*>& gone) {
        if (SScopeIndex* scope = ScopeOf(node)) {
            auto found = scope->order.find(node);
            if (found != scope->order.end()) {
                Erase(*scope, node, KeysOf(*node), found->second);
                scope->order.erase(found);
            }
        }
        const CNode* end = node->GetNextSkippingChildren();
        for (const CNode* n = node; n != end; n = n->GetNext()) {
            scopes.erase(n); // the list under it goes with it
            if (treeIndexed) {
                EraseFromTree(n);
            }
            // A zero from the erase means a user node. It counts as removed, and its snapshot is
            // dropped so Report does not count it as updated.
            if (placed.erase(n) == 0) {
                touched.erase(n);
                ++removedUserNodes;
            }
            gone.insert(n);
        }
        node->Remove();
    }

    // ---- lookups -----------------------------------------------------------

    // The earliest Directory of `scope` whose lower-cased path occurs in
    // `lowerPath`, if it comes before `before`.
    void FindContainingDirectory(const SScopeIndex& scope, const std::u16string& lowerPath,
                                 uint64_t& before, CNode*& best) {
        const size_t length = lowerPath.size();
        if (scope.directoryLengths.empty() || length == 0) {
            return;
        }
        prefix.assign(length + 1, 0);
        for (size_t i = 0; i < length; ++i) {
            prefix[i + 1] = Step(prefix[i], lowerPath[i]);
        }
        while (powers.size() <= length) {
            powers.push_back(MulMod(powers.back(), kBase));
        }
        for (const auto& [window, count] : scope.directoryLengths) {
            if (window > length) {
                break;
            }
            for (size_t at = 0; at + window <= length; ++at) {
                const uint64_t hash =
                    Reduce(prefix[at + window] + kModulus - MulMod(prefix[at], powers[window]));
                scope.directories.First(PathKey(hash, window), before, best, [&](const CNode& n) {
                    const std::u16string path = Lower(n.Path);
                    return path.size() == window && lowerPath.compare(at, window, path) == 0;
                });
            }
        }
    }

    // The match of `entry` in the list under `parent` (null: the top level),
    // with the matched node's fields written.
    CNode* Find(CNode* parent, const SDBIniItem& entry) {
        const SScopeIndex& scope = Scope(parent);
        const std::u16string name = Lower(entry.Name);
        uint64_t before = std::numeric_limits<uint64_t>::max();
        CNode* best = nullptr;
        if (entry.Kind != Database) {
            scope.byName.First(NameKey(entry.Kind, name), before, best, [&](const CNode& n) {
                return n.Kind == entry.Kind && Lower(n.Name) == name;
            });
            return best;
        }
        const std::u16string path = Lower(entry.Path);
        if (!path.empty()) {
            scope.byPath.First(PathKey(TextHash(path), path.size()), before, best,
                               [&](const CNode& n) { return Lower(n.Path) == path; });
        }
        if (entry.Number != 0) {
            scope.byNumber.First(entry.Number, before, best, [](const CNode&) { return true; });
        }
        FindContainingDirectory(scope, path, before, best);
        if (path.empty() && entry.Number == 0) {
            scope.bareByName.First(TextHash(name), before, best, [&](const CNode& n) {
                return n.Kind == Database && n.Path.empty() && n.Number == 0 &&
                       Lower(n.Name) == name;
            });
        }
        if (best == nullptr) {
            return nullptr;
        }
        // The node's own tests, in their order, tell what it takes.
        const std::u16string nodePath = Lower(best->Path);
        if (!path.empty() && nodePath == path) {
            Write(best, [&](CNode& n) {
                n.Name = entry.Name;
                n.Detail = entry.Detail;
                n.Number = entry.Number;
            });
        } else if (entry.Number != 0 && best->Number == entry.Number) {
            Write(best, [&](CNode& n) {
                n.Name = entry.Name;
                n.Detail = entry.Detail;
                n.Path = entry.Path;
            });
        } else if (best->Kind == Directory && !nodePath.empty() &&
                   path.find(nodePath) != std::u16string::npos) {
            // present in that Directory: nothing changes
        } else {
            // Only the bare-name test is left to have accepted the node here.
            Write(best, [&](CNode& n) {
                n.Name = entry.Name;
                n.Detail = entry.Detail;
            });
        }
        return best;
    }

    // The list the search uses: the placement parent when there is one, the
    // top level for level 0, else the current folder's children.
    CNode* SearchParent(CNode* currentFolder, CNode* placementParent, int32_t level) const {
        if (level == 0) {
            return nullptr;
        }
        return placementParent != nullptr ? placementParent : currentFolder;
    }

    // Searches the whole tree, not only one list. Candidates are collected before Write runs,
    // because Write erases and reinserts in databasesByPath and would otherwise disturb the
    // equal_range being read.
    void UpdateDuplicates(CNode* matched, const SDBIniItem& entry) {
        IndexTree();
        const std::u16string path = Lower(entry.Path);
        const uint64_t pathKey = PathKey(TextHash(path), path.size());
        auto samePath = [&](const CNode& n) { return !path.empty() && Lower(n.Path) == path; };
        if (!path.empty()) {
            std::vector<CNode*> updates;
            auto [from, to] = databasesByPath.equal_range(pathKey);
            for (auto it = from; it != to; ++it) {
                if (it->second != matched && samePath(*it->second)) {
                    updates.push_back(it->second);
                }
            }
            for (CNode* node : updates) {
                Write(node, [&](CNode& n) {
                    n.Detail = entry.Detail;
                    n.Number = entry.Number;
                    n.Name = entry.Name;
                });
            }
        }
        if (entry.Number == 0) {
            return;
        }
        std::vector<CNode*> removals;
        auto [from, to] = databasesByNumber.equal_range(entry.Number);
        for (auto it = from; it != to; ++it) {
            // Nodes with the entry's path were updated just above and now carry its number.
            // samePath keeps them from being removed.
            if (it->second != matched && !samePath(*it->second)) {
                removals.push_back(it->second);
            }
        }
        // A candidate inside the subtree of one removed before it is gone
        // already (as a walk in document order would never reach it).
        std::unordered_set<const CNode*> gone;
        for (CNode* node : removals) {
            if (!gone.contains(node)) {
                RemoveSubtree(node, gone);
            }
        }
    }

    // Follows the same steps as the linear merge. Place runs right after a node is added, so built
    // indexes see it and the report counts it as added.
    void Merge(const SDBIniItem& entry) {
        const int32_t level = entry.Level;
        CNode* parent = PlacementParent(folder, level);
        CNode* m = Find(SearchParent(folder, parent, level), entry);
        if (m == nullptr) {
            if (!entryline::IsKnownKind(entry.Kind)) {
                return; // never written: placing it would only shift later indexes
            }
            if (level == 0) {
                m = tree.AddSibling(nullptr, entry);
            } else if (parent != nullptr) {
                folder = parent;
                m = tree.AddChild(folder, entry);
            } else {
                return; // cannot be placed
            }
            Place(m);
        } else if (parent != nullptr) {
            folder = parent; // found where it would have been placed
        }
        if (m->Kind == Database) {
            UpdateDuplicates(m, entry);
        }
        if (m->Kind == Folder) {
            folder = m;
        }
    }
};

CDatabaseMerge::CDatabaseMerge(CTreeContainer& tree, platform::Env& system, std::u16string baseDir)
    : impl_(std::make_unique<Impl>(tree, system, std::move(baseDir))) {}

CDatabaseMerge::~CDatabaseMerge() = default;

// One splitter is reused for every line.
void CDatabaseMerge::Line(const std::u16string& key, const std::u16string& value) {
    entryline::CSplitter& split = impl_->splitter;
    const entryline::EForm form = split.Split(key, value);
    if (form == entryline::EForm::Unusable || form == entryline::EForm::Neither) {
        return; // nothing to merge
    }
    Merge(entryline::Parse(split.Keys, split.Values, impl_->baseDir, impl_->system));
}

void CDatabaseMerge::Merge(const SDBIniItem& entry) {
    impl_->Merge(entry);
}

CNode* CDatabaseMerge::FindMatch(CNode* currentFolder, const SDBIniItem& entry) {
    CNode* parent = PlacementParent(currentFolder, entry.Level);
    return impl_->Find(impl_->SearchParent(currentFolder, parent, entry.Level), entry);
}

void CDatabaseMerge::UpdateDuplicates(CNode* matched, const SDBIniItem& entry) {
    impl_->UpdateDuplicates(matched, entry);
}

// Added is the number of placed nodes. Updated counts only touched nodes whose fields differ from
// their snapshot, so a write of equal values is not counted. Kept is the rest of the nodes now in
// the tree; removed nodes are not in that total.
SMergeReport::SDatabases CDatabaseMerge::Report() const {
    SMergeReport::SDatabases report;
    int64_t nodes = 0;
    for (const CNode* n = impl_->tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
        ++nodes;
    }
    for (const auto& [node, was] : impl_->touched) {
        if (node->Name != was.Name || node->Detail != was.Detail || node->Path != was.Path ||
            node->Number != was.Number) {
            ++report.Updated;
        }
    }
    report.Added = static_cast<int64_t>(impl_->placed.size());
    report.Removed = impl_->removedUserNodes;
    report.Kept = nodes - report.Added - report.Updated;
    return report;
}

// ---- the updater's operations -------------------------------------------------

void CDBIniUpdater::MergeSection() {
    // Cleared first, so a failed read leaves no report from an earlier merge.
    LastMerge.Databases = {};
    TStringList lines;
    {
        // The TIniFile lives only for the read.
        TIniFile ini(InstallerIniPath, System);
        ini.ReadSectionValues(u"DATABASES", lines);
    }
    // A single merge object serves all lines, so the current folder and the indexes carry from one
    // line to the next.
    CDatabaseMerge merge(Tree, System, SourceDir);
    for (int i = 0; i < lines.Count(); ++i) {
        merge.Line(lines.Names(i), lines.ValueFromIndex(i));
    }
    LastMerge.Databases = merge.Report();
}

// Each call builds a fresh merge, so its indexes are built for that call alone and its report is
// discarded.
CNode* CDBIniUpdater::FindMatch(CNode* currentFolder, const SDBIniItem& entry) {
    return CDatabaseMerge(Tree, System, SourceDir).FindMatch(currentFolder, entry);
}

// The tree's Database indexes are rebuilt on every call.
void CDBIniUpdater::UpdateDuplicates(CNode* matched, const SDBIniItem& entry) {
    CDatabaseMerge(Tree, System, SourceDir).UpdateDuplicates(matched, entry);
}
