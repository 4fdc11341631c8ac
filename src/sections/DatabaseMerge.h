// Merging the installer's database entries into the tree that holds the
// user's entries (old layout).
//
// The rules, line by line (an installer line of neither value form, or with
// fewer than two key or value fields, is passed over):
// - The entry is searched for in the list where it would be placed: the
//   top-level chain for level 0; the children of ClimbToLevel(folder, L - 1)
//   for 1 <= L <= folder's Level + 1; otherwise the current folder's
//   children (the top-level chain without one).
// - In that list the earliest node that passes any of the tests below is
//   the match; the tests of one node are tried in this order:
//   - entry not a Database: same kind and the same lower-cased name;
//   - entry a Database: (1) the same lower-cased path, not empty: the node
//     takes the entry's name, detail and number; (2) the same number, not 0:
//     the node takes the entry's name, detail and path; (3) the node is a
//     Directory whose lower-cased path, not empty, occurs in the entry's
//     lower-cased path: nothing changes; (4) entry and node both without a
//     path and a number, the node a Database with the same lower-cased name:
//     the node takes the entry's name and detail.
//   Verbatim nodes are never matched.
// - An unmatched entry of a kind that is written (Folder, Database,
//   Directory) is placed: level 0 at the end of the top-level chain, a level
//   that fits below the current folder as the last child of the folder the
//   search used (which becomes the current folder); any other is passed over.
//   A matched entry moves the current folder as its placement would. A
//   matched or placed Folder becomes the current folder.
// - A matched or placed Database updates its duplicates anywhere in the tree
//   (UpdateDuplicates): every other Database with its lower-cased path takes
//   its name, detail and number; every other Database with its number but
//   another path is removed with its subtree.
// Number 0 and an empty path mean "none" throughout. So a second run with the
// same installer finds every entry where the first run put it and changes
// nothing.
//
// Cost. Nothing is searched by walking a list: when the merge begins, it
// indexes every list of the tree by (kind, lower-cased name), lower-cased
// path, number, and for Databases without path and number their lower-cased
// name, each key to its nodes in list order; the Directories of each list by
// their lower-cased paths (ContainedPaths.h: a search looks up the windows of
// the entry's path); and the tree's Databases by lower-cased path and by
// number. The earliest node that any index gives is the node a scan of the
// list would find first. Every change the merge makes (fields written, nodes
// placed, subtrees removed) updates the indexes at once. Nodes are only ever
// appended to a list, so the order of indexing is the list order. The
// duplicates' updates and removals touch different nodes and do not depend on
// one another, so their order does not matter; a removal candidate inside a
// subtree removed before it is passed over, as a walk would never reach it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sections/EntryLine.h"
#include "sections/MergeReport.h"
#include "sections/TreeContainer.h"

class CSectionObserver;

namespace platform {
class Env;
}

namespace rtl {
class IniDocument;
}

namespace databasesection {

// Merges the lines of `section` of the installer's `document` into `tree`
// (the rules above); installer paths are joined to `baseDir`, texts
// lower-cased and paths expanded with `env`. Returns what the merge did.
// The observer, when given, hears the verdict on every line
// (SectionObserver.h).
SMergeReport::SDatabases Merge(rtl::IniDocument& document, std::u16string_view section,
                               CTreeContainer& tree, const std::u16string& baseDir,
                               platform::Env& env, CSectionObserver* observer = nullptr);

} // namespace databasesection

class CDatabaseMerge {
public:
    // A merge into `tree`; installer paths are joined to `baseDir`, texts
    // lower-cased and paths expanded with `env`; `observer` (may be null)
    // hears the verdicts of Line. The tree must not be changed by anything
    // else while the object lives.
    CDatabaseMerge(CTreeContainer& tree, platform::Env& env, std::u16string baseDir,
                   CSectionObserver* observer = nullptr);
    ~CDatabaseMerge();
    CDatabaseMerge(const CDatabaseMerge&) = delete;
    CDatabaseMerge& operator=(const CDatabaseMerge&) = delete;

    // One line of the installer's section, as key text and value text, with
    // its number for the observer.
    void Line(std::u16string_view key, std::u16string_view value, size_t lineNumber = 0);
    // One installer entry: searched, placed when unmatched, its duplicates
    // updated when it is a Database. The observer hears it as line
    // `lineNumber`.
    void Merge(const SDBIniItem& entry, size_t lineNumber = 0);

    // The node `entry` matches in the list the search uses with `currentFolder`
    // as the current folder, after the match has written its fields; null
    // when none does.
    CNode* FindMatch(CNode* currentFolder, const SDBIniItem& entry);
    // The duplicates of Database `matched`, which carries `entry`: updated by
    // path, removed by number.
    void UpdateDuplicates(CNode* matched, const SDBIniItem& entry);

    // What the merge has done to the tree so far (one walk of the tree).
    SMergeReport::SDatabases Report() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
