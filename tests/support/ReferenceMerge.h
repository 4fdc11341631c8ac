// The merges as they were written before they had indexes: every search a
// scan of its list, every duplicate search a walk of the whole tree, every
// server match a scan of the working list. Kept as the reference the indexed
// merges must agree with, byte for byte (sections/MergeDifferentialTest.cpp).
// Like the sections' own functions they work on a document and a tree; only
// the line reader (entryline::Parse) and the tree's walks are shared with the
// code they check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ini/IniDocument.h"
#include "platform/Platform.h"
#include "sections/DataServerInfo.h"
#include "sections/EntryLine.h"
#include "sections/TreeContainer.h"

namespace reference {

// Merges the entries of `section` of the installer's `document` into `tree`,
// as databasesection::Merge does (without the report and the observer);
// installer paths are joined to `baseDir`, texts lower-cased and paths
// expanded with `env`.
void Merge(rtl::IniDocument& document, std::u16string_view section, CTreeContainer& tree,
           const std::u16string& baseDir, platform::Env& env);
// As CDatabaseMerge::FindMatch on `tree`, texts lower-cased with `env`.
CNode* FindMatch(CTreeContainer& tree, platform::Env& env, CNode* currentFolder,
                 const SDBIniItem& entry);
// As CDatabaseMerge::UpdateDuplicates on `tree`, texts lower-cased with `env`.
void UpdateDuplicates(CTreeContainer& tree, platform::Env& env, CNode* matched,
                      const SDBIniItem& entry);

// As serverlist::Merge (without the report).
TCloudList MergeServerLists(const TCloudList& userList, TCloudList installerList);

// Places in document order, to compare two trees' answers: the k-th node (k
// counts from 0), or null; the place of `node`, -1 for null.
CNode* NodeAt(const CTreeContainer& tree, uint64_t k);
int64_t IndexOf(const CTreeContainer& tree, const CNode* node);

} // namespace reference
