/*
 * Merges the entry lines of an INI section into a tree by plain linear scans, and merges two
 * server lists the same way. Merge splits each line, parses it with entryline::Parse, looks for a
 * match among the current level's siblings with FindMatch, and places unmatched entries of known
 * kinds. For database entries it then runs UpdateDuplicates over the whole tree. The current
 * folder is the only state carried from line to line: it moves to each matched or added folder,
 * and to the parent an entry was placed under. NodeAt and IndexOf turn nodes into document-order
 * positions.
 */
#include "support/ReferenceMerge.h"

#include "base/StringList.h"

using rtl::TStringList;

namespace reference {
namespace {

// The key half and the value half of a line are split by the same rules: comma-separated fields,
// with double quotes around a field.
void SetUpSplitter(TStringList& list) {
    list.StrictDelimiter = true;
    list.Delimiter = u',';
    list.QuoteChar = u'"';
}

// Only these three kinds are ever added to the tree; Merge skips unmatched entries of any other
// kind.
bool IsKnownKind(int32_t kind) {
    return kind == Folder || kind == Database || kind == Directory;
}

// Null without a folder, for level 0 or below, or when the entry would be more than one level
// deeper than the folder. Otherwise it asks ClimbToLevel for level - 1: with a folder at level 2,
// level 3 asks for 2, level 1 asks for 0, and level 4 gives null. The bound is computed in 64 bits
// so Level + 1 cannot wrap.
CNode* PlacementParent(CNode* folder, int32_t level) {
    if (folder == nullptr || level < 1 ||
        static_cast<uint64_t>(level) > uint64_t{folder->Level} + 1) {
        return nullptr;
    }
    return folder->ClimbToLevel(static_cast<uint32_t>(level) - 1);
}

// By name, or by the first two texts when no installer record has the
// user record's name.
bool Matches(const Vek::CDataServerInfo& installer, const Vek::CDataServerInfo& user,
             const TCloudList& installerList) {
    // An exact name match always wins.
    if (installer.Name == user.Name) {
        return true;
    }
    // The scan covers the full installer list. If some installer record carries this user record's
    // name, only that record may match it, and the text comparison below is never reached for the
    // others.
    for (const Vek::CDataServerInfo& other : installerList) {
        if (other.Name == user.Name) {
            return false;
        }
    }
    // No installer record has the name, so both texts are compared instead.
    return installer.Text1 == user.Text1 && installer.Text2 == user.Text2;
}

} // namespace

void Merge(rtl::IniDocument& document, std::u16string_view section, CTreeContainer& tree,
           const std::u16string& baseDir, platform::Env& env) {
    TStringList keys;
    TStringList values;
    SetUpSplitter(keys);
    SetUpSplitter(values);
    TStringList lines;
    document.ReadSectionValues(section, lines);

    // The folder left current by earlier lines; null until a folder is matched or placed.
    CNode* folder = nullptr;
    for (int i = 0; i < lines.Count(); ++i) {
        keys.SetDelimitedText(lines.Names(i));
        values.SetDelimitedText(lines.ValueFromIndex(i));
        // Both halves need at least two fields; a line with fewer on either side is skipped.
        if (values.Count() < 2 || keys.Count() < 2) {
            continue;
        }
        if (values.Count() != 2 && values.Count() != 4) {
            continue; // neither form: nothing to merge
        }
        const SDBIniItem entry = entryline::Parse(keys, values, baseDir, env);
        const int32_t level = entry.Level;
        // Computed from the folder as it stands before this line; FindMatch uses the same rule to
        // choose where to search.
        CNode* parent = PlacementParent(folder, level);

        // FindMatch may rewrite the found node's texts and number, but it never adds, moves or
        // removes nodes.
        CNode* m = FindMatch(tree, env, folder, entry);
        if (m == nullptr) {
            if (!IsKnownKind(entry.Kind)) {
                continue; // never written: placing it would only shift later indexes
            }
            if (level == 0) {
                // A level 0 entry is placed at the top without changing the current folder, unless
                // it is a folder itself (below).
                m = tree.AddSibling(nullptr, entry);
            } else if (parent != nullptr) {
                // The current folder moves to the parent first, so later lines of the same level
                // search the same children.
                folder = parent;
                m = tree.AddChild(folder, entry);
            } else {
                continue; // cannot be placed
            }
        } else if (parent != nullptr) {
            folder = parent; // found where it would have been placed
        }
        // Kinds are tested on the node found, not on the entry. A database entry absorbed by a
        // Directory node gets no duplicate pass and leaves the current folder as it is.
        if (m->Kind == Database) {
            UpdateDuplicates(tree, env, m, entry);
        }
        if (m->Kind == Folder) {
            folder = m;
        }
    }
}

CNode* FindMatch(CTreeContainer& tree, platform::Env& env, CNode* currentFolder,
                 const SDBIniItem& entry) {
    // The sibling list to scan: the top level for level 0, else the placement parent's children,
    // else the current folder's children, else the top level.
    CNode* first;
    if (entry.Level == 0) {
        first = tree.GetFirstEntry();
    } else if (CNode* parent = PlacementParent(currentFolder, entry.Level)) {
        first = parent->GetFirstChild();
    } else if (currentFolder != nullptr) {
        first = currentFolder->GetFirstChild();
    } else {
        first = tree.GetFirstEntry();
    }

    // The entry's texts are lower-cased as copies, and each node's texts the same way, so matching
    // ignores case without changing the entry.
    std::u16string entryName = entry.Name;
    std::u16string entryPath = entry.Path;
    env.LowerCase(entryName);
    env.LowerCase(entryPath);
    for (CNode* node = first; node != nullptr; node = node->GetNextSibling()) {
        if (node->Kind == Verbatim) {
            continue;
        }
        // An entry of any kind other than Database matches only a node of its own kind with the
        // same lower-cased name.
        if (entry.Kind != Database) {
            if (node->Kind == entry.Kind) {
                std::u16string name = node->Name;
                env.LowerCase(name);
                if (name == entryName) {
                    return node;
                }
            }
            continue;
        }
        // For a database entry the tests below run in order on each node, and the first sibling
        // that passes any of them is returned. An earlier sibling matched by number therefore wins
        // over a later one matched by path.
        std::u16string path = node->Path;
        env.LowerCase(path);
        // Same non-empty path: the node takes the entry's name, detail and number.
        if (!entryPath.empty() && path == entryPath) {
            node->Name = entry.Name;
            node->Detail = entry.Detail;
            node->Number = entry.Number;
            return node;
        }
        // Same non-zero number: the node takes the entry's name, detail and path.
        if (entry.Number != 0 && node->Number == entry.Number) {
            node->Name = entry.Name;
            node->Detail = entry.Detail;
            node->Path = entry.Path;
            return node;
        }
        // A directory whose path occurs anywhere in the entry's path, such as "/srv/db" in
        // "/srv/db/a.fdb", absorbs the entry unchanged.
        if (node->Kind == Directory && !path.empty() &&
            entryPath.find(path) != std::u16string::npos) {
            return node;
        }
        // An entry with neither path nor number matches, by name, a database node that also has
        // neither; only the name and detail are copied.
        if (entryPath.empty() && entry.Number == 0 && node->Kind == Database &&
            node->Path.empty() && node->Number == 0) {
            std::u16string name = node->Name;
            env.LowerCase(name);
            if (name == entryName) {
                node->Name = entry.Name;
                node->Detail = entry.Detail;
                return node;
            }
        }
    }
    return nullptr;
}

void UpdateDuplicates(CTreeContainer& tree, platform::Env& env, CNode* matched,
                      const SDBIniItem& entry) {
    std::u16string entryPath = entry.Path;
    env.LowerCase(entryPath);
    // Walks every node of the tree in document order, not only the matched node's siblings.
    CNode* node = tree.GetFirstEntry();
    while (node != nullptr) {
        if (node->Kind == Database && node != matched) {
            std::u16string path = node->Path;
            env.LowerCase(path);
            // The path test comes first, so a node with both the same path and the same number is
            // kept and takes over the entry's detail, number and name.
            if (!entryPath.empty() && path == entryPath) {
                node->Detail = entry.Detail;
                node->Number = entry.Number;
                node->Name = entry.Name;
            } else if (entry.Number != 0 && node->Number == entry.Number) {
                // A node with the same non-zero number is removed together with its children. The
                // walk resumes after that subtree, at a node taken before the removal.
                CNode* next = node->GetNextSkippingChildren();
                node->Remove();
                node = next;
                continue;
            }
        }
        node = node->GetNext();
    }
}

TCloudList MergeServerLists(const TCloudList& userList, TCloudList installerList) {
    // The result starts as a copy of the user list, so user records keep their order.
    TCloudList working = userList;
    // A full copy for the name check in Matches, because installerList shrinks as its records are
    // matched.
    const TCloudList allInstaller = installerList;
    for (auto it = installerList.begin(); it != installerList.end();) {
        auto match = working.begin();
        while (match != working.end() && !Matches(*it, *match, allInstaller)) {
            ++match;
        }
        // The installer record replaces the first matching working record in place and is dropped
        // from installerList.
        if (match != working.end()) {
            *match = *it;
            it = installerList.erase(it);
        } else {
            ++it;
        }
    }
    // Installer records that matched nothing are appended in their own order.
    working.splice(working.end(), installerList);
    return working;
}

CNode* NodeAt(const CTreeContainer& tree, uint64_t k) {
    CNode* n = tree.GetFirstEntry();
    // Takes k steps of GetNext from the first entry; null when the tree has k nodes or fewer.
    for (; n != nullptr && k > 0; --k) {
        n = n->GetNext();
    }
    return n;
}

int64_t IndexOf(const CTreeContainer& tree, const CNode* node) {
    int64_t k = 0;
    for (const CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext(), ++k) {
        if (n == node) {
            return k;
        }
    }
    // Also -1 for a node that is not in this tree.
    return -1;
}

} // namespace reference
