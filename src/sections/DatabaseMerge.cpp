// The merge of the installer's database entries, with its indexes (see
// DatabaseMerge.h).
#include "sections/DatabaseMerge.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Digest.h"
#include "base/FlatTable.h"
#include "ini/IniDocument.h"
#include "platform/Platform.h"
#include "sections/FlatIndex.h"
#include "sections/SectionObserver.h"

namespace {

// ---- hashing ------------------------------------------------------------------

// Polynomial hash modulo the Mersenne prime 2^61 - 1, so that the hash of
// every window of a text follows from the text's prefix hashes.
constexpr uint64_t kModulus = (uint64_t{1} << 61) - 1;
constexpr uint64_t kBase = 0x1b873593a2c4f6dbULL % kModulus;

uint64_t Reduce(uint64_t value) {
    value = (value & kModulus) + (value >> 61);
    return value >= kModulus ? value - kModulus : value;
}

uint64_t MulMod(uint64_t a, uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    const uint64_t low = static_cast<uint64_t>(product & kModulus);
    const uint64_t high = static_cast<uint64_t>(product >> 61);
    return Reduce(low + high);
}

uint64_t Step(uint64_t hash, char16_t c) {
    return Reduce(MulMod(hash, kBase) + uint64_t{c} + 1);
}

uint64_t TextHash(std::u16string_view text) {
    uint64_t hash = 0;
    for (char16_t c : text) {
        hash = Step(hash, c);
    }
    return hash;
}

uint64_t Mix(uint64_t hash, uint64_t extra) {
    return hash ^ ((extra + 1) * 0x9e3779b97f4a7c15ULL);
}

// Names and paths are found by a hash of their units' bytes; only the paths
// of Directories need the rolling one.
uint64_t FastHash(std::u16string_view text) {
    return rtl::Hash64(std::string_view(reinterpret_cast<const char*>(text.data()),
                                        text.size() * sizeof(char16_t)));
}
uint64_t NameKey(int32_t kind, std::u16string_view lowerName) {
    return Mix(FastHash(lowerName), static_cast<uint32_t>(kind));
}
uint64_t DirectoryKey(uint64_t textHash, size_t length) {
    return Mix(textHash, length);
}

// A node of a list and its place in it: nodes are only ever appended, so
// the order in which a list's nodes are indexed is their list order. Places
// sort by that order and are the same place when they name the same node.
struct SPlace {
    uint64_t order = std::numeric_limits<uint64_t>::max();
    CNode* node = nullptr;

    bool operator<(const SPlace& other) const { return order < other.order; }
    bool operator==(const SPlace& other) const { return node == other.node; }
};
// The same place, the same hash.
struct SPlaceHash {
    size_t operator()(const SPlace& place) const { return std::hash<const CNode*>{}(place.node); }
};
using CPlaceIndex = CFlatIndex<SPlace, SPlaceHash>;

// Nodes by CNodeSet::KeyOf.
using CNodeSet = rtl::CFlatTable<rtl::SNoValue>;

uint64_t AddressKey(const CNode* node) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
}

// What a node is found by, from its current fields.
struct SNodeKeys {
    bool indexed = false; // every kind but Verbatim
    uint64_t name = 0;    // NameKey
    bool hasPath = false;
    uint64_t path = 0;      // FastHash of the lower-cased path
    uint64_t directory = 0; // a Directory's DirectoryKey
    size_t pathLength = 0;
    bool bare = false; // a Database without path and number
    uint64_t bareName = 0;
    uint32_t number = 0;

    // The same entries in every index.
    bool operator==(const SNodeKeys&) const = default;
};

// The indexes of one sibling list.
struct SScopeIndex {
    uint64_t nextOrder = 0;
    CFlatIndex<uint64_t> order;                // AddressKey -> the node's order
    CPlaceIndex byName;                        // NameKey(kind, lower-cased name)
    CPlaceIndex byPath;                        // FastHash(lower-cased path), paths not empty
    CPlaceIndex byNumber;                      // numbers not 0
    CPlaceIndex bareByName;                    // FastHash(lower-cased name) of bare Databases
    CPlaceIndex directories;                   // DirectoryKey of Directories with a path
    std::map<size_t, size_t> directoryLengths; // path length -> how many

    // The node's order, when the list's index holds it.
    std::optional<uint64_t> OrderOf(const CNode* node) const {
        std::optional<uint64_t> found;
        order.ForEach(AddressKey(node), [&](uint64_t o) { found = o; });
        return found;
    }
};

// A user node's fields (name, detail, path, number) before the merge first
// wrote to it, as two independent 64-bit hashes: 16 bytes a node where a copy
// of the texts took about 200, and two hashes that agree by chance on other
// texts are beyond any count the report could make.
struct SOriginal {
    uint64_t polynomial = 0;
    uint64_t library = 0;

    explicit SOriginal(const CNode& node) {
        thread_local std::u16string scratch;
        for (const rtl::CompactText* field : {&node.Name, &node.Detail, &node.Path}) {
            const std::u16string_view text = field->View(scratch);
            for (char16_t c : text) {
                polynomial = Step(polynomial, c);
            }
            // a unit no text has, with the length: where one text ends
            polynomial = Reduce(MulMod(polynomial, kBase) + 0x10001 + text.size());
            library = Mix(library ^ FastHash(text), text.size());
        }
        polynomial = Reduce(MulMod(polynomial, kBase) + node.Number);
        library = Mix(library, node.Number);
    }
    bool operator==(const SOriginal&) const = default;
};

// The placement parent for an entry of `level` with `folder` as the current
// folder: the folder or its ancestor at depth level - 1; null when the level
// does not fit below the folder (or is 0) or there is no folder.
CNode* PlacementParent(CNode* folder, int32_t level) {
    if (folder == nullptr || level < 1 ||
        static_cast<uint64_t>(level) > uint64_t{folder->Level} + 1) {
        return nullptr;
    }
    return folder->ClimbToLevel(static_cast<uint32_t>(level) - 1);
}

} // namespace

struct CDatabaseMerge::Impl {
    CTreeContainer& tree;
    platform::Env& system;
    std::u16string baseDir;
    CSectionObserver* observer; // may be null
    size_t lineNumber = 0;      // of the line being merged, for the observer
    entryline::CSplitter splitter;
    CNode* folder = nullptr; // the current folder

    // Lists indexed so far, by parent (null: the top-level chain).
    std::unordered_map<const CNode*, std::unique_ptr<SScopeIndex>> scopes;
    // The tree's Databases, once UpdateDuplicates has needed them.
    bool treeIndexed = false;
    CFlatIndex<CNode*> databasesByPath;   // FastHash of the lower-cased path, paths not empty
    CFlatIndex<CNode*> databasesByNumber; // numbers not 0

    // For the report: the nodes this merge placed. A merge into an empty
    // tree (the installer's check) places every node, and keeps no set.
    bool placesEverything = false;
    CNodeSet placed;
    int64_t placedNodes = 0;
    std::unordered_map<const CNode*, SOriginal> touched;
    int64_t removedUserNodes = 0;

    // Lower-cased texts: the entry's for one line, a node's for one test.
    std::u16string entryName;
    std::u16string entryPath;
    std::u16string nodeText;
    std::u16string keyName;
    std::u16string keyPath;
    std::vector<uint64_t> powers{1}; // kBase^i
    std::vector<uint64_t> prefix;    // prefix hashes of the entry path

    Impl(CTreeContainer& t, platform::Env& s, std::u16string dir, CSectionObserver* o)
        : tree(t), system(s), baseDir(std::move(dir)), observer(o),
          placesEverything(t.GetFirstEntry() == nullptr) {}

    bool Placed(const CNode* node) const {
        return placesEverything || placed.Contains(CNodeSet::KeyOf(node));
    }

    // `text` lower-cased into `buffer`.
    const std::u16string& Lower(std::u16string_view text, std::u16string& buffer) const {
        buffer.assign(text);
        system.LowerCase(buffer);
        return buffer;
    }
    const std::u16string& Lower(const rtl::CompactText& text, std::u16string& buffer) const {
        buffer.clear();
        text.AppendTo(buffer);
        system.LowerCase(buffer);
        return buffer;
    }
    bool LowerEquals(const rtl::CompactText& text, const std::u16string& lower) {
        return text.size() == lower.size() && Lower(text, nodeText) == lower;
    }

    SNodeKeys KeysOf(const CNode& node) {
        SNodeKeys keys;
        if (node.Kind == Verbatim) {
            return keys;
        }
        keys.indexed = true;
        keys.number = node.Number;
        const std::u16string& name = Lower(node.Name, keyName);
        keys.name = NameKey(node.Kind, name);
        if (!node.Path.empty()) {
            const std::u16string& path = Lower(node.Path, keyPath);
            keys.hasPath = true;
            keys.path = FastHash(path);
            keys.pathLength = path.size();
            if (node.Kind == Directory) {
                keys.directory = DirectoryKey(TextHash(path), path.size());
            }
        } else if (node.Kind == Database && node.Number == 0) {
            keys.bare = true;
            keys.bareName = FastHash(name);
        }
        return keys;
    }

    // ---- list indexes ----------------------------------------------------

    // Puts `node` into every index of `scope` its keys call for, through
    // `put` (CFlatIndex::Add while the index is built, Insert after).
    template <class Put>
    static void Index(SScopeIndex& scope, CNode* node, const SNodeKeys& keys, uint64_t order,
                      Put put) {
        const SPlace place{order, node};
        put(scope.byName, keys.name, place);
        if (keys.hasPath) {
            put(scope.byPath, keys.path, place);
            if (node->Kind == Directory) {
                put(scope.directories, keys.directory, place);
                ++scope.directoryLengths[keys.pathLength];
            }
        }
        if (keys.number != 0) {
            put(scope.byNumber, keys.number, place);
        }
        if (keys.bare) {
            put(scope.bareByName, keys.bareName, place);
        }
    }

    static void Insert(SScopeIndex& scope, CNode* node, const SNodeKeys& keys, uint64_t order) {
        Index(scope, node, keys, order, [](CPlaceIndex& index, uint64_t key, const SPlace& place) {
            index.Insert(key, place);
        });
    }

    static void Erase(SScopeIndex& scope, CNode* node, const SNodeKeys& keys, uint64_t order) {
        const SPlace place{order, node};
        scope.byName.Erase(keys.name, place);
        if (keys.hasPath) {
            scope.byPath.Erase(keys.path, place);
            if (node->Kind == Directory) {
                scope.directories.Erase(keys.directory, place);
                auto length = scope.directoryLengths.find(keys.pathLength);
                if (length != scope.directoryLengths.end() && --length->second == 0) {
                    scope.directoryLengths.erase(length);
                }
            }
        }
        if (keys.number != 0) {
            scope.byNumber.Erase(keys.number, place);
        }
        if (keys.bare) {
            scope.bareByName.Erase(keys.bareName, place);
        }
    }

    // The index of the list under `parent`, built on first use.
    SScopeIndex& Scope(CNode* parent) {
        std::unique_ptr<SScopeIndex>& slot = scopes[parent];
        if (!slot) {
            slot = std::make_unique<SScopeIndex>();
            SScopeIndex& scope = *slot;
            CNode* first = parent != nullptr ? parent->GetFirstChild() : tree.GetFirstEntry();
            for (CNode* node = first; node != nullptr; node = node->GetNextSibling()) {
                const SNodeKeys keys = KeysOf(*node);
                if (!keys.indexed) {
                    continue;
                }
                const uint64_t order = scope.nextOrder++;
                scope.order.Add(AddressKey(node), order);
                Index(scope, node, keys, order,
                      [](CPlaceIndex& index, uint64_t key, const SPlace& place) {
                          index.Add(key, place);
                      });
            }
            for (CPlaceIndex* index : {&scope.byName, &scope.byPath, &scope.byNumber,
                                       &scope.bareByName, &scope.directories}) {
                index->Seal();
            }
            scope.order.Seal();
        }
        return *slot;
    }

    // A node placed at the end of an indexed list.
    void AddToScope(SScopeIndex& scope, CNode* node) {
        const SNodeKeys keys = KeysOf(*node);
        if (!keys.indexed) {
            return;
        }
        const uint64_t order = scope.nextOrder++;
        scope.order.Insert(AddressKey(node), order);
        Insert(scope, node, keys, order);
    }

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
            databasesByPath.Insert(FastHash(Lower(node->Path, keyPath)), node);
        }
        if (node->Number != 0) {
            databasesByNumber.Insert(node->Number, node);
        }
    }

    void EraseFromTree(CNode* node) {
        if (node->Kind != Database) {
            return;
        }
        if (!node->Path.empty()) {
            databasesByPath.Erase(FastHash(Lower(node->Path, keyPath)), node);
        }
        if (node->Number != 0) {
            databasesByNumber.Erase(node->Number, node);
        }
    }

    void IndexTree() {
        if (treeIndexed) {
            return;
        }
        treeIndexed = true;
        for (CNode* node = tree.GetFirstEntry(); node != nullptr; node = node->GetNext()) {
            if (node->Kind != Database) {
                continue;
            }
            if (!node->Path.empty()) {
                databasesByPath.Add(FastHash(Lower(node->Path, keyPath)), node);
            }
            if (node->Number != 0) {
                databasesByNumber.Add(node->Number, node);
            }
        }
        databasesByPath.Seal();
        databasesByNumber.Seal();
    }

    // ---- changes -----------------------------------------------------------

    // Writes fields of `node` through `change`, keeping every index right.
    // Most writes (a new detail, a name in other letters) leave every key of
    // the node as it was: the indexes are then left alone.
    template <class Change> void Write(CNode* node, Change change) {
        if (!Placed(node)) {
            touched.try_emplace(node, *node);
        }
        const SNodeKeys before = KeysOf(*node);
        change(*node);
        const SNodeKeys after = KeysOf(*node);
        if (before == after) {
            return;
        }
        if (SScopeIndex* scope = ScopeOf(node)) {
            // Verbatim nodes have no order: never indexed, never written to.
            if (std::optional<uint64_t> order = scope->OrderOf(node)) {
                Erase(*scope, node, before, *order);
                Insert(*scope, node, after, *order);
            }
        }
        if (treeIndexed && node->Kind == Database) {
            if (before.hasPath) {
                databasesByPath.Erase(before.path, node);
            }
            if (before.number != 0) {
                databasesByNumber.Erase(before.number, node);
            }
            if (after.hasPath) {
                databasesByPath.Insert(after.path, node);
            }
            if (after.number != 0) {
                databasesByNumber.Insert(after.number, node);
            }
        }
    }

    void Place(CNode* node) {
        if (!placesEverything) {
            placed.Emplace(CNodeSet::KeyOf(node));
        }
        ++placedNodes;
        if (SScopeIndex* scope = ScopeOf(node)) {
            AddToScope(*scope, node);
        }
        if (treeIndexed) {
            AddToTree(node);
        }
    }

    // Removes `node` with its subtree; every node of it goes into `gone`.
    void RemoveSubtree(CNode* node, CNodeSet& gone) {
        if (SScopeIndex* scope = ScopeOf(node)) {
            if (std::optional<uint64_t> order = scope->OrderOf(node)) {
                Erase(*scope, node, KeysOf(*node), *order);
                scope->order.Erase(AddressKey(node), *order);
            }
        }
        const CNode* end = node->GetNextSkippingChildren();
        for (CNode* n = node; n != end; n = n->GetNext()) {
            scopes.erase(n); // the list under it goes with it
            if (treeIndexed) {
                EraseFromTree(n);
            }
            if (placesEverything || placed.Erase(CNodeSet::KeyOf(n))) {
                --placedNodes;
            } else {
                touched.erase(n);
                ++removedUserNodes;
            }
            gone.Emplace(CNodeSet::KeyOf(n));
        }
        node->Remove();
    }

    // ---- lookups -----------------------------------------------------------

    // The earliest Directory of `scope` whose lower-cased path occurs in
    // `lowerPath`, if it comes before `best`.
    void FindContainingDirectory(const SScopeIndex& scope, const std::u16string& lowerPath,
                                 SPlace& best) {
        const size_t length = lowerPath.size();
        if (scope.directoryLengths.empty() || length == 0) {
            return;
        }
        PrefixHashes(lowerPath);
        for (const auto& lengthAndCount : scope.directoryLengths) {
            const size_t window = lengthAndCount.first; // a lambda below takes it
            if (window > length) {
                break;
            }
            for (size_t at = 0; at + window <= length; ++at) {
                const uint64_t hash = WindowHash(at, window);
                scope.directories.First(DirectoryKey(hash, window), best, [&](const SPlace& p) {
                    return p.node->Path.size() == window &&
                           lowerPath.compare(at, window, Lower(p.node->Path, nodeText)) == 0;
                });
            }
        }
    }

    // Lists of up to this many nodes are scanned, not indexed: an index costs
    // far more memory than a scan of a few nodes costs time, and a deep tree
    // has a list under every folder.
    static constexpr size_t kScannedNodes = 8;

    CNode* FirstOf(CNode* parent) const {
        return parent != nullptr ? parent->GetFirstChild() : tree.GetFirstEntry();
    }

    // The index of the list under `parent` when it has one or needs one now;
    // null for a list short enough to scan.
    const SScopeIndex* IndexedScope(CNode* parent) {
        if (const auto found = scopes.find(parent); found != scopes.end()) {
            return found->second.get();
        }
        size_t count = 0;
        for (CNode* node = FirstOf(parent); node != nullptr; node = node->GetNextSibling()) {
            if (++count > kScannedNodes) {
                return &Scope(parent); // kept from now on, however short the list gets
            }
        }
        return nullptr;
    }

    // The prefix hashes of `lowerPath` (and the powers of the base up to its
    // length), for the hashes of its windows.
    void PrefixHashes(const std::u16string& lowerPath) {
        const size_t length = lowerPath.size();
        prefix.assign(length + 1, 0);
        for (size_t i = 0; i < length; ++i) {
            prefix[i + 1] = Step(prefix[i], lowerPath[i]);
        }
        while (powers.size() <= length) {
            powers.push_back(MulMod(powers.back(), kBase));
        }
    }
    uint64_t WindowHash(size_t at, size_t window) const {
        return Reduce(prefix[at + window] + kModulus - MulMod(prefix[at], powers[window]));
    }

    // The node found through the indexes of its list.
    CNode* LookUp(const SScopeIndex& scope, const SDBIniItem& entry, const std::u16string& name,
                  const std::u16string& path) {
        SPlace found;
        if (entry.Kind != Database) {
            scope.byName.First(NameKey(entry.Kind, name), found, [&](const SPlace& p) {
                return p.node->Kind == entry.Kind && LowerEquals(p.node->Name, name);
            });
            return found.node;
        }
        if (!path.empty()) {
            scope.byPath.First(FastHash(path), found,
                               [&](const SPlace& p) { return LowerEquals(p.node->Path, path); });
        }
        if (entry.Number != 0) {
            scope.byNumber.First(entry.Number, found, [](const SPlace&) { return true; });
        }
        FindContainingDirectory(scope, path, found);
        if (path.empty() && entry.Number == 0) {
            scope.bareByName.First(FastHash(name), found, [&](const SPlace& p) {
                const CNode& n = *p.node;
                return n.Kind == Database && n.Path.empty() && n.Number == 0 &&
                       LowerEquals(n.Name, name);
            });
        }
        return found.node;
    }

    // Whether Directory path `nodePath`, lower-cased, occurs in `lowerPath`,
    // whose prefix hashes are ready: found by the hashes of its windows, the
    // hit confirmed on the text, as the index finds it.
    bool Contains(const std::u16string& lowerPath, const rtl::CompactText& nodePath) {
        const std::u16string& lower = Lower(nodePath, nodeText);
        const size_t window = lower.size();
        if (window != nodePath.size() || window > lowerPath.size()) {
            return false;
        }
        const uint64_t hash = TextHash(lower);
        for (size_t at = 0; at + window <= lowerPath.size(); ++at) {
            if (WindowHash(at, window) == hash && lowerPath.compare(at, window, lower) == 0) {
                return true;
            }
        }
        return false;
    }

    // The node found by trying the tests on the nodes of a short list in
    // their order: the earliest one that passes one, as through the indexes.
    // Each test reads at most the entry's own texts' length of a node's text.
    CNode* Scan(CNode* parent, const SDBIniItem& entry, const std::u16string& name,
                const std::u16string& path) {
        bool prefixReady = false;
        for (CNode* node = FirstOf(parent); node != nullptr; node = node->GetNextSibling()) {
            const CNode& n = *node;
            if (n.Kind == Verbatim) {
                continue; // never matched
            }
            if (entry.Kind != Database) {
                if (n.Kind == entry.Kind && LowerEquals(n.Name, name)) {
                    return node;
                }
                continue;
            }
            if ((!path.empty() && LowerEquals(n.Path, path)) ||
                (entry.Number != 0 && n.Number == entry.Number)) {
                return node;
            }
            if (n.Kind == Directory && !n.Path.empty() && n.Path.size() <= path.size()) {
                if (!prefixReady) {
                    PrefixHashes(path);
                    prefixReady = true;
                }
                if (Contains(path, n.Path)) {
                    return node;
                }
            }
            if (path.empty() && entry.Number == 0 && n.Kind == Database && n.Path.empty() &&
                n.Number == 0 && LowerEquals(n.Name, name)) {
                return node;
            }
        }
        return nullptr;
    }

    // The match of `entry` in the list under `parent` (null: the top level),
    // with the matched node's fields written; *how tells which test found it.
    CNode* Find(CNode* parent, const SDBIniItem& entry, MatchKind* how) {
        const std::u16string& name = Lower(entry.Name, entryName);
        if (entry.Kind == Database) {
            Lower(entry.Path, entryPath);
        } else {
            entryPath.clear();
        }
        const std::u16string& path = entryPath;
        const SScopeIndex* scope = IndexedScope(parent);
        CNode* const best =
            scope != nullptr ? LookUp(*scope, entry, name, path) : Scan(parent, entry, name, path);
        if (entry.Kind != Database) {
            *how = MatchKind::Name;
            return best;
        }
        if (best == nullptr) {
            return nullptr;
        }
        // The node's own tests, in their order, tell what it takes.
        const std::u16string& nodePath = Lower(best->Path, nodeText);
        if (!path.empty() && nodePath == path) {
            *how = MatchKind::Path;
            Write(best, [&](CNode& n) {
                n.Name = entry.Name;
                n.Detail = entry.Detail;
                n.Number = entry.Number;
            });
        } else if (entry.Number != 0 && best->Number == entry.Number) {
            *how = MatchKind::Number;
            Write(best, [&](CNode& n) {
                n.Name = entry.Name;
                n.Detail = entry.Detail;
                n.Path = entry.Path;
            });
        } else if (best->Kind == Directory && !nodePath.empty() &&
                   path.find(nodePath) != std::u16string::npos) {
            *how = MatchKind::InDirectory; // present in that Directory: nothing changes
        } else {
            *how = MatchKind::BareName;
            Write(best, [&](CNode& n) {
                n.Name = entry.Name;
                n.Detail = entry.Detail;
            });
        }
        return best;
    }

    // The list the search uses: the placement parent when there is one, the
    // top level for level 0, else the current folder's children.
    static CNode* SearchParent(CNode* currentFolder, CNode* placementParent, int32_t level) {
        if (level == 0) {
            return nullptr;
        }
        return placementParent != nullptr ? placementParent : currentFolder;
    }

    void UpdateDuplicates(CNode* matched, const SDBIniItem& entry) {
        IndexTree();
        const std::u16string& path = Lower(entry.Path, entryPath);
        auto samePath = [&](const CNode& n) { return !path.empty() && LowerEquals(n.Path, path); };
        std::vector<CNode*> found;
        if (!path.empty()) {
            databasesByPath.ForEach(FastHash(path), [&](CNode* n) { found.push_back(n); });
            for (CNode* node : found) {
                if (node != matched && samePath(*node)) {
                    Write(node, [&](CNode& n) {
                        n.Detail = entry.Detail;
                        n.Number = entry.Number;
                        n.Name = entry.Name;
                    });
                    if (observer != nullptr) {
                        observer->DuplicateUpdated(lineNumber, *node);
                    }
                }
            }
        }
        if (entry.Number == 0) {
            return;
        }
        found.clear();
        databasesByNumber.ForEach(entry.Number, [&](CNode* n) { found.push_back(n); });
        // A candidate inside the subtree of one removed before it is gone
        // already (as a walk in document order would never reach it).
        CNodeSet gone;
        for (CNode* node : found) {
            if (node != matched && !gone.Contains(CNodeSet::KeyOf(node)) && !samePath(*node)) {
                if (observer != nullptr) {
                    observer->DuplicateRemoved(lineNumber, *node);
                }
                RemoveSubtree(node, gone);
            }
        }
    }

    void PassOver(PassReason reason, const CNode* currentFolder) const {
        if (observer != nullptr) {
            observer->LinePassedOver(lineNumber, reason, currentFolder);
        }
    }

    void Merge(const SDBIniItem& entry) {
        const int32_t level = entry.Level;
        CNode* parent = PlacementParent(folder, level);
        MatchKind how = MatchKind::Name;
        CNode* m = Find(SearchParent(folder, parent, level), entry, &how);
        if (m == nullptr) {
            if (!entryline::IsKnownKind(entry.Kind)) {
                // never written: placing it would only shift later indexes
                PassOver(PassReason::UnknownKind, nullptr);
                return;
            }
            if (level == 0) {
                m = tree.AddSibling(nullptr, entry);
            } else if (parent != nullptr) {
                folder = parent;
                m = tree.AddChild(folder, entry);
            } else {
                PassOver(PassReason::NoPlace, folder); // cannot be placed
                return;
            }
            Place(m);
            if (observer != nullptr) {
                observer->Placed(lineNumber, *m, level);
            }
        } else {
            CNode* const current = folder;
            if (parent != nullptr) {
                folder = parent; // found where it would have been placed
            }
            if (observer != nullptr) {
                observer->Matched(lineNumber, *m, how);
                if (parent == nullptr && level != 0) {
                    observer->FoundOutOfPlace(lineNumber, *m, current);
                }
            }
        }
        if (m->Kind == Database) {
            UpdateDuplicates(m, entry);
        }
        if (m->Kind == Folder) {
            folder = m;
        }
    }
};

CDatabaseMerge::CDatabaseMerge(CTreeContainer& tree, platform::Env& system, std::u16string baseDir,
                               CSectionObserver* observer)
    : impl_(std::make_unique<Impl>(tree, system, std::move(baseDir), observer)) {}

CDatabaseMerge::~CDatabaseMerge() = default;

void CDatabaseMerge::Line(std::u16string_view key, std::u16string_view value, size_t lineNumber) {
    entryline::CSplitter& split = impl_->splitter;
    // Through views of the fields, or copies for a field with a doubled quote.
    const std::optional<entryline::Form> viewed = split.SplitViews(key, value);
    const entryline::Form form = viewed ? *viewed : split.Split(key, value);
    if (form == entryline::Form::Unusable || form == entryline::Form::Neither) {
        impl_->lineNumber = lineNumber; // nothing to merge
        impl_->PassOver(form == entryline::Form::Unusable ? PassReason::Unusable
                                                          : PassReason::NeitherForm,
                        nullptr);
        return;
    }
    SDBIniItem entry;
    if (viewed) {
        entryline::ParseInto(split.KeyViews, split.ValueViews, entry);
    } else {
        entryline::ParseInto(split.Keys, split.Values, entry);
    }
    entryline::Resolve(entry, form, impl_->baseDir, impl_->system);
    Merge(entry, lineNumber);
}

void CDatabaseMerge::Merge(const SDBIniItem& entry, size_t lineNumber) {
    impl_->lineNumber = lineNumber;
    impl_->Merge(entry);
}

CNode* CDatabaseMerge::FindMatch(CNode* currentFolder, const SDBIniItem& entry) {
    CNode* parent = PlacementParent(currentFolder, entry.Level);
    MatchKind how = MatchKind::Name;
    return impl_->Find(impl_->SearchParent(currentFolder, parent, entry.Level), entry, &how);
}

void CDatabaseMerge::UpdateDuplicates(CNode* matched, const SDBIniItem& entry) {
    impl_->UpdateDuplicates(matched, entry);
}

SMergeReport::SDatabases CDatabaseMerge::Report() const {
    SMergeReport::SDatabases report;
    int64_t nodes = 0;
    for (const CNode* n = impl_->tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
        ++nodes;
    }
    for (const auto& [node, was] : impl_->touched) {
        if (!(SOriginal(*node) == was)) {
            ++report.Updated;
        }
    }
    report.Added = impl_->placedNodes;
    report.Removed = impl_->removedUserNodes;
    report.Kept = nodes - report.Added - report.Updated;
    return report;
}

namespace databasesection {

SMergeReport::SDatabases Merge(rtl::IniDocument& document, std::u16string_view section,
                               CTreeContainer& tree, const std::u16string& baseDir,
                               platform::Env& system, CSectionObserver* observer) {
    CDatabaseMerge merge(tree, system, baseDir, observer);
    document.ForEachLine(
        section,
        [&](std::u16string_view key, std::u16string_view value, size_t lineNumber) {
            merge.Line(key, value, lineNumber);
        },
        [&](std::u16string_view, size_t lineNumber) {
            if (observer != nullptr) {
                observer->LinePassedOver(lineNumber, PassReason::NoKey, nullptr);
            }
        });
    return merge.Report();
}

} // namespace databasesection
