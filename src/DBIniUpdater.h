// CDBIniUpdater: one update of the user's settings file from the installer INI.
#pragma once

#include <cstdint>
#include <string>

#include "DataServerInfo.h"
#include "EntryLine.h"
#include "MergeReport.h"
#include "TreeContainer.h"
#include "rtl/StringList.h"

namespace platform {
class Env;
}

class CDBIniUpdater {
public:
    CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                  std::u16string installerIniName);
    CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                  std::u16string installerIniName, platform::Env& system);

    CTreeContainer Tree;
    std::u16string ProgramDir;
    std::u16string SourceDir;
    std::u16string InstallerIniPath;
    std::u16string UserIniPath;
    platform::Env& System;

    // ---- the run ---------------------------------------------------------
    void Run(int32_t forcedLayoutVersion);
    bool LocateUserSettings();
    int32_t ReadLayoutVersion();
    bool NotifyDataViewModified();

    // ---- database tree walks (CNode's, null-safe) ------------------------
    CNode* ClimbToLevel(CNode* node, uint32_t level) {
        return node != nullptr ? node->ClimbToLevel(level) : nullptr;
    }
    CNode* GetNextSkippingChildren(CNode* node) {
        return node != nullptr ? node->GetNextSkippingChildren() : nullptr;
    }

    // ---- database sections (DatabaseSection.cpp, DatabaseMerge.cpp) --------
    // The record of one split entry line; paths joined to `baseDir` (empty for
    // the user's file) and expanded (entryline::Parse).
    SDBIniItem ParseEntry(const TStrings& keys, const TStrings& values,
                          const std::u16string& baseDir);
    // Appends the entries of `section` of `file` to Tree by their levels;
    // with an empty `baseDir` (the user's file) a line of neither form or of
    // an unknown kind is kept as a Verbatim node. Linear in the section.
    void LoadSection(const std::u16string& section, const std::u16string& file,
                     const std::u16string& baseDir);
    // Merges the installer's DATABASES section (paths joined to SourceDir)
    // into Tree (DatabaseMerge.h), and sets LastMerge.Databases. Linear in
    // the sizes of the tree and the section.
    void MergeSection();
    // The node of the list MergeSection would search that `entry` matches,
    // with the fields the match writes written; null when none. One call
    // indexes that list.
    CNode* FindMatch(CNode* currentFolder, const SDBIniItem& entry);
    // For a Database `matched` that carries `entry`: every other Database of
    // the tree with its path takes its name, detail and number; every other
    // one with its number (not 0) but another path is removed with its
    // subtree. One call indexes the tree.
    void UpdateDuplicates(CNode* matched, const SDBIniItem& entry);
    // Writes Tree as entry lines into `section` of UserIniPath (erased first
    // when asked) and commits; raises EIniFileException, writing nothing,
    // when a text cannot stand in a line.
    void WriteSection(const std::u16string& section, bool eraseFirst);

    // ---- cloud servers (ServerList.cpp) ------------------------------------
    // The record of value fields 0..9 of a server line (serverline::ParseValue).
    Vek::CDataServerInfo ParseServerInfo(const TStrings& fields);
    // The records of `section` of `file`, in order; raises EStringListError
    // or EConvertError for a line that does not read.
    TCloudList LoadServerList(const std::u16string& section, const std::u16string& file);
    // The user's records in order, each overwritten by the installer records
    // that match it (by Name, or by Text1 and Text2), then the installer
    // records that matched none; sets LastMerge.Servers. Linear in the sizes
    // of the lists; a user list moved in is not copied.
    TCloudList MergeServerLists(TCloudList userList, TCloudList installerList);
    // Replaces `section` of `file` with `list` and commits; raises
    // EIniFileException, writing nothing, when a record has no form in a line.
    void SaveServerList(const std::u16string& section, const std::u16string& file,
                        const TCloudList& list);

    // What the last MergeSection and MergeServerLists did.
    SMergeReport LastMerge;
};
