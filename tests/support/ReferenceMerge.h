// The merges as they were written before they had indexes: every search a
// scan of its list, every duplicate search a walk of the whole tree, every
// server match a scan of the working list. Kept as the reference the indexed
// merges must agree with, byte for byte (MergeDifferentialTest.cpp).
#pragma once

#include "updater/DBIniUpdater.h"

namespace reference {

// Merges the installer's DATABASES section into updater.Tree, as
// CDBIniUpdater::MergeSection does (without the report).
void MergeSection(CDBIniUpdater& updater);
CNode* FindMatch(CDBIniUpdater& updater, CNode* currentFolder, const SDBIniItem& entry);
void UpdateDuplicates(CDBIniUpdater& updater, CNode* matched, const SDBIniItem& entry);

TCloudList MergeServerLists(const TCloudList& userList, TCloudList installerList);

} // namespace reference
