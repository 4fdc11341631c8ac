// The merge of the installer's database entries, with its indexes (see
// DatabaseMerge.h).
#include "sections/DatabaseMerge.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ini/IniDocument.h"
#include "platform/Platform.h"
#include "sections/ContainedPaths.h"
#include "sections/SectionObserver.h"

namespace {

// The nodes of one list under one key, by their order in the list.
using CPlaces = std::map<uint64_t, CNode*>;
// The earliest node of a list that a search has found so far.
using SFound = std::pair<uint64_t, CNode*>;

// What a node is found by in its list, from its current fields.
struct SNodeKeys {
    bool indexed = false; // every kind but Verbatim
    int32_t kind = Folder;
    std::u16string name; // lower-cased
    std::u16string path; // lower-cased; empty: none
    uint32_t number = 0; // 0: none
    bool bare = false;   // a Database without path and number

    bool operator==(const SNodeKeys&) const = default;
};

// A user node's fields before the merge first wrote to it.
struct SOriginal {
    std::u16string Name;
    std::u16string Detail;
    std::u16string Path;
    uint32_t Number = 0;

    explicit SOriginal(const CNode& node)
        : Name(node.Name), Detail(node.Detail), Path(node.Path), Number(node.Number) {}
    bool operator==(const SOriginal&) const = default;
};

// Adds `node` at `order` under `key` of `index`, or takes it out.
template <class Index, class Key>
void Update(Index& index, const Key& key, uint64_t order, CNode* node, bool add) {
    if (add) {
        index[key].emplace(order, node);
        return;
    }
    const auto found = index.find(key);
    if (found != index.end()) {
        found->second.erase(order);
        if (found->second.empty()) {
            index.erase(found);
        }
    }
}

// The first node under `key` of `index`, when it comes before `best`.
template <class Index, class Key> void Earliest(const Index& index, const Key& key, SFound& best) {
    const auto found = index.find(key);
    if (found != index.end() && found->second.begin()->first < best.first) {
        best = *found->second.begin();
    }
}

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

// The tree's Databases by one key of theirs (the hash of the lower-cased
// path, or the number). Made in one sorted array when first needed; a key's
// nodes move to a list of their own when the key is first looked up or
// added to. Nothing is taken out when a node changes or goes: a look-up
// keeps only the nodes that `keep` still takes, and drops the rest for good,
// so each entry is dropped once.
class CDatabaseKeys {
public:
    void Build(std::vector<std::pair<uint64_t, CNode*>> entries) {
        std::sort(entries.begin(), entries.end());
        sorted_ = std::move(entries);
    }
    void Add(uint64_t key, CNode* node) { Of(key).push_back(node); }
    // The nodes under `key` that `keep` takes, each once, by their address.
    template <class Keep> std::vector<CNode*> Find(uint64_t key, Keep keep) {
        std::vector<CNode*>& nodes = Of(key);
        std::erase_if(nodes, [&](CNode* node) { return !keep(node); });
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        return nodes;
    }

private:
    std::vector<CNode*>& Of(uint64_t key) {
        const auto [list, made] = lists_.try_emplace(key);
        if (made) {
            const auto first = std::lower_bound(sorted_.begin(), sorted_.end(),
                                                std::make_pair(key, static_cast<CNode*>(nullptr)));
            for (auto e = first; e != sorted_.end() && e->first == key; ++e) {
                list->second.push_back(e->second);
            }
        }
        return list->second;
    }

    std::vector<std::pair<uint64_t, CNode*>> sorted_;
    std::unordered_map<uint64_t, std::vector<CNode*>> lists_;
};

} // namespace

struct CDatabaseMerge::Impl {
    CTreeContainer& tree;
    platform::Env& env;
    std::u16string baseDir;
    CSectionObserver* observer; // may be null
    size_t lineNumber = 0;      // of the line being merged, for the observer
    entryline::CSplitter splitter;
    CNode* folder = nullptr; // the current folder

    // The nodes but Verbatim ones of every list that a search has looked at,
    // each list by its parent (null: the top level). A list is indexed when
    // it is first searched; nodes are only ever appended to a list, so the
    // order in which they are indexed is their list order.
    std::unordered_set<const CNode*> indexedLists;
    uint64_t nextOrder = 0;
    std::unordered_map<const CNode*, uint64_t> order;
    std::map<std::tuple<const CNode*, int32_t, std::u16string>, CPlaces> byName; // kind, name
    std::map<std::pair<const CNode*, std::u16string>, CPlaces> byPath;           // paths not empty
    std::map<std::pair<const CNode*, uint32_t>, CPlaces> byNumber;               // numbers not 0
    std::map<std::pair<const CNode*, std::u16string>, CPlaces> bareByName;       // bare Databases
    std::unordered_map<const CNode*, CContainedPaths<CNode*>> directories;       // Directories
    // The tree's Databases, once a match first asks for duplicates: by the
    // hash of the lower-cased path (paths not empty) and by number (numbers
    // not 0). `removed` holds the nodes this merge removed (until one of its
    // addresses is taken by a node it places): never looked at again.
    bool databasesIndexed = false;
    CDatabaseKeys databasesByPath;
    CDatabaseKeys databasesByNumber;
    std::unordered_set<const CNode*> removed;

    // For the report.
    // The nodes this merge placed; a merge into an empty tree (the
    // installer's check) placed every node there is and keeps no set.
    const bool intoEmptyTree;
    std::unordered_set<const CNode*> placed;
    std::unordered_map<const CNode*, SOriginal> touched;
    int64_t removedUserNodes = 0;

    Impl(CTreeContainer& t, platform::Env& s, std::u16string dir, CSectionObserver* o)
        : tree(t), env(s), baseDir(std::move(dir)), observer(o),
          intoEmptyTree(t.GetFirstEntry() == nullptr) {}

    bool Placed(const CNode* node) const { return intoEmptyTree || placed.contains(node); }

    std::u16string Lower(std::u16string_view text) const {
        std::u16string lower(text);
        env.LowerCase(lower);
        return lower;
    }

    SNodeKeys KeysOf(const CNode& node) const {
        SNodeKeys keys;
        keys.kind = node.Kind;
        if (node.Kind == Verbatim) {
            return keys;
        }
        keys.indexed = true;
        keys.number = node.Number;
        keys.name = Lower(node.Name);
        keys.path = Lower(node.Path);
        keys.bare = node.Kind == Database && node.Path.empty() && node.Number == 0;
        return keys;
    }

    // ---- indexes -------------------------------------------------------------

    // Adds `node`, at `at` in its list, to every index of its list that its
    // keys call for, or takes it out of them.
    void IndexInList(CNode* node, const SNodeKeys& keys, uint64_t at, bool add) {
        const CNode* parent = node->Parent;
        Update(byName, std::make_tuple(parent, keys.kind, keys.name), at, node, add);
        if (!keys.path.empty()) {
            Update(byPath, std::make_pair(parent, keys.path), at, node, add);
            if (keys.kind == Directory) {
                if (add) {
                    directories[parent].Add(keys.path, at, node);
                } else if (const auto found = directories.find(parent);
                           found != directories.end()) {
                    found->second.Erase(keys.path, at);
                    if (found->second.Empty()) {
                        directories.erase(found);
                    }
                }
            }
        }
        if (keys.number != 0) {
            Update(byNumber, std::make_pair(parent, keys.number), at, node, add);
        }
        if (keys.bare) {
            Update(bareByName, std::make_pair(parent, keys.name), at, node, add);
        }
    }

    // The same for the tree's Databases, once they are indexed.
    // (What a node no longer has is dropped when its key is looked up.)
    void IndexDatabase(CNode* node, const SNodeKeys& keys, bool add) {
        if (!databasesIndexed || keys.kind != Database || !add) {
            return;
        }
        if (!keys.path.empty()) {
            databasesByPath.Add(std::hash<std::u16string>{}(keys.path), node);
        }
        if (keys.number != 0) {
            databasesByNumber.Add(keys.number, node);
        }
    }

    // A node at the end of its list.
    void Add(CNode* node) {
        const SNodeKeys keys = KeysOf(*node);
        if (keys.indexed && indexedLists.contains(node->Parent)) {
            order.emplace(node, nextOrder);
            IndexInList(node, keys, nextOrder++, true);
        }
        IndexDatabase(node, keys, true);
    }

    // A node about to go.
    void Forget(CNode* node) {
        const SNodeKeys keys = KeysOf(*node);
        if (const auto found = order.find(node); found != order.end()) {
            IndexInList(node, keys, found->second, false);
            order.erase(found);
        }
        IndexDatabase(node, keys, false);
    }

    // The list under `parent` in the indexes, from the first search of it on.
    // An empty list stays out until a search finds something in it: what is
    // placed in it meanwhile is indexed then (a deep section, whose lists
    // each get one node after one search of the empty list, needs no index).
    void IndexList(const CNode* parent) {
        CNode* const first = parent != nullptr ? parent->GetFirstChild() : tree.GetFirstEntry();
        if (first == nullptr || !indexedLists.insert(parent).second) {
            return;
        }
        for (CNode* n = first; n != nullptr; n = n->GetNextSibling()) {
            Add(n);
        }
    }

    // The tree's Databases in their indexes, from the first search for
    // duplicates on.
    void IndexDatabases() {
        if (databasesIndexed) {
            return;
        }
        databasesIndexed = true;
        std::vector<std::pair<uint64_t, CNode*>> byPath;
        std::vector<std::pair<uint64_t, CNode*>> byNumber;
        for (CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
            if (n->Kind == Database) {
                if (!n->Path.empty()) {
                    byPath.emplace_back(std::hash<std::u16string>{}(Lower(n->Path)), n);
                }
                if (n->Number != 0) {
                    byNumber.emplace_back(n->Number, n);
                }
            }
        }
        databasesByPath.Build(std::move(byPath));
        databasesByNumber.Build(std::move(byNumber));
    }

    // ---- changes -----------------------------------------------------------

    // Writes fields of `node` through `change`, keeping every index right.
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
        if (const auto found = order.find(node); found != order.end()) {
            IndexInList(node, before, found->second, false);
            IndexInList(node, after, found->second, true);
        }
        IndexDatabase(node, before, false);
        IndexDatabase(node, after, true);
    }

    void Place(CNode* node) {
        if (!intoEmptyTree) {
            placed.insert(node);
        }
        removed.erase(node); // an address a removed node had
        Add(node);
    }

    // Removes `node` with its subtree; every node of it goes into `gone`.
    void RemoveSubtree(CNode* node, std::unordered_set<const CNode*>& gone) {
        const CNode* end = node->GetNextSkippingChildren();
        for (CNode* n = node; n != end; n = n->GetNext()) {
            Forget(n);
            if (!intoEmptyTree && placed.erase(n) == 0) {
                touched.erase(n);
                ++removedUserNodes;
            }
            gone.insert(n);
            removed.insert(n);
        }
        node->Remove();
    }

    // ---- the search ----------------------------------------------------------

    // The earliest node of the list under `parent` that passes one of the
    // tests (DatabaseMerge.h) for `entry`, whose name and path are given
    // lower-cased.
    CNode* LookUp(const CNode* parent, const SDBIniItem& entry, const std::u16string& name,
                  const std::u16string& path) {
        IndexList(parent);
        SFound best{std::numeric_limits<uint64_t>::max(), nullptr};
        if (entry.Kind != Database) {
            Earliest(byName, std::make_tuple(parent, entry.Kind, name), best);
            return best.second;
        }
        if (!path.empty()) {
            Earliest(byPath, std::make_pair(parent, path), best);
        }
        if (entry.Number != 0) {
            Earliest(byNumber, std::make_pair(parent, entry.Number), best);
        }
        if (const auto found = directories.find(parent); found != directories.end()) {
            const auto* directory = found->second.Earliest(path);
            if (directory != nullptr && directory->first < best.first) {
                best = *directory;
            }
        }
        if (path.empty() && entry.Number == 0) {
            Earliest(bareByName, std::make_pair(parent, name), best);
        }
        return best.second;
    }

    // The match of `entry` in the list under `parent` (null: the top level),
    // with the matched node's fields written; *how tells which test found it.
    CNode* Find(CNode* parent, const SDBIniItem& entry, MatchKind* how) {
        const std::u16string name = Lower(entry.Name);
        const std::u16string path = entry.Kind == Database ? Lower(entry.Path) : std::u16string();
        CNode* const best = LookUp(parent, entry, name, path);
        if (entry.Kind != Database) {
            *how = MatchKind::Name;
            return best;
        }
        if (best == nullptr) {
            return nullptr;
        }
        // The node's own tests, in their order, tell what it takes.
        const std::u16string nodePath = Lower(best->Path);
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
        IndexDatabases();
        const std::u16string path = Lower(entry.Path);
        const auto alive = [&](const CNode* node) {
            return !removed.contains(node) && node->Kind == Database;
        };
        if (!path.empty()) {
            const size_t key = std::hash<std::u16string>{}(path);
            const std::vector<CNode*> samePath = databasesByPath.Find(key, [&](const CNode* node) {
                return alive(node) && !node->Path.empty() &&
                       std::hash<std::u16string>{}(Lower(node->Path)) == key;
            });
            for (CNode* node : samePath) {
                if (node != matched && Lower(node->Path) == path) {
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
        const std::vector<CNode*> sameNumber =
            databasesByNumber.Find(entry.Number, [&](const CNode* node) {
                return alive(node) && node->Number == entry.Number;
            });
        // A candidate inside the subtree of one removed before it is gone
        // already (as a walk in document order would never reach it).
        std::unordered_set<const CNode*> gone;
        for (CNode* node : sameNumber) {
            if (node != matched && !gone.contains(node) &&
                (path.empty() || Lower(node->Path) != path)) {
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

CDatabaseMerge::CDatabaseMerge(CTreeContainer& tree, platform::Env& env, std::u16string baseDir,
                               CSectionObserver* observer)
    : impl_(std::make_unique<Impl>(tree, env, std::move(baseDir), observer)) {}

CDatabaseMerge::~CDatabaseMerge() = default;

void CDatabaseMerge::Line(std::u16string_view key, std::u16string_view value, size_t lineNumber) {
    entryline::CSplitter& split = impl_->splitter;
    const entryline::Form form = split.Split(key, value);
    if (form == entryline::Form::Unusable || form == entryline::Form::Neither) {
        impl_->lineNumber = lineNumber; // nothing to merge
        impl_->PassOver(form == entryline::Form::Unusable ? PassReason::Unusable
                                                          : PassReason::NeitherForm,
                        nullptr);
        return;
    }
    SDBIniItem entry = entryline::Parse(split.Keys, split.Values);
    entryline::Resolve(entry, form, impl_->baseDir, impl_->env);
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
    report.Added = impl_->intoEmptyTree ? nodes : static_cast<int64_t>(impl_->placed.size());
    report.Removed = impl_->removedUserNodes;
    report.Kept = nodes - report.Added - report.Updated;
    return report;
}

namespace databasesection {

SMergeReport::SDatabases Merge(rtl::IniDocument& document, std::u16string_view section,
                               CTreeContainer& tree, const std::u16string& baseDir,
                               platform::Env& env, CSectionObserver* observer) {
    CDatabaseMerge merge(tree, env, baseDir, observer);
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
