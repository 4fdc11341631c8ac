// CDBIniUpdater: one update of the user's settings file from the installer INI.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "DataServerInfo.h"
#include "EntryLine.h"
#include "MergeReport.h"
#include "TreeContainer.h"
#include "rtl/IniFile.h"
#include "rtl/StringList.h"

namespace platform {
class Env;
class FileLock;
} // namespace platform

// How a run goes beyond the defaults.
struct SRunOptions {
    // The whole run in memory: nothing is committed, no folder is created,
    // nothing is broadcast; Preview holds the settings file before and after.
    bool DryRun = false;
    // The settings file to update instead of Documents/Quorvel/Quorvel.ini
    // (a full path; its folder is never created).
    std::u16string SettingsPath;
    // Before a commit that changes the file, keep its previous content as
    // "<settings file>.bak" beside it.
    bool Backup = false;
    // Preview holds the settings file before and after a real run too (for
    // a report; it costs two copies of the file).
    bool KeepPreview = false;
};

// The settings file as the run found it and left it: what it committed, or
// in a dry run what it would have committed.
struct SPreview {
    bool Taken = false; // the run got that far
    bool Existed = false;
    std::string Before;
    std::string After;
};

class CDBIniUpdater {
public:
    CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                  std::u16string installerIniName, platform::Env& system);
    ~CDBIniUpdater();

    CTreeContainer Tree;
    std::u16string ProgramDir;
    std::u16string SourceDir;
    std::u16string InstallerIniPath;
    std::u16string UserIniPath;
    platform::Env& System;
    SRunOptions Options;
    SPreview Preview;
    // The layout version the run chose (0 old, 1 current); -1 before it chose.
    int32_t LayoutVersion = -1;

    // ---- the run ---------------------------------------------------------
    // The whole update. The run reads each file once and works on one
    // in-memory copy of the settings file, which it commits once at its end
    // while it holds the settings file's lock (taken before the first read):
    // a crash leaves the old file or the new one. When another program
    // changed the file meanwhile, the run starts again from the new file (up
    // to kMaxRestarts times). When the server step fails, what the database
    // step did is committed, then the error passes on. The broadcast goes
    // out after the commit. LayoutVersion tells the layout it chose; Preview
    // holds the file as it was and as the run left it (in a dry run, as it
    // would have), once the run got that far.
    void Run(int32_t forcedLayoutVersion);
    bool LocateUserSettings();
    int32_t ReadLayoutVersion();
    bool NotifyDataViewModified();

    static constexpr int kMaxRestarts = 3;
    static constexpr uint64_t kLockTimeoutMicros = 10'000'000;

    // The run's INI file at `path`, read on first use and kept open (the
    // section operations below all work on these in memory).
    TIniFile& Ini(const std::u16string& path);
    // Commits every open file that has changes (TIniFile::UpdateFile), then
    // closes them all: the next operation reads its file anew.
    void Commit();

    // ---- database sections and cloud servers --------------------------------
    // The updater's views of the operations of DatabaseSection.h,
    // DatabaseMerge.h and ServerList.h, on its Tree and its files' documents
    // (Ini), defined in DBIniUpdater.cpp.

    // CNode's walks, null-safe.
    CNode* ClimbToLevel(CNode* node, uint32_t level);
    CNode* GetNextSkippingChildren(CNode* node);

    // The record of one split entry line; paths joined to `baseDir` (empty for
    // the user's file) and expanded (entryline::Parse, entryline::Resolve).
    SDBIniItem ParseEntry(const rtl::TStrings& keys, const rtl::TStrings& values,
                          const std::u16string& baseDir);
    // Appends the entries of `section` of `file` to Tree by their levels
    // (databasesection::Load).
    void LoadSection(const std::u16string& section, const std::u16string& file,
                     const std::u16string& baseDir);
    // Merges the installer's DATABASES section (paths joined to SourceDir)
    // into Tree (databasesection::Merge), and sets LastMerge.Databases.
    void MergeSection();
    // The node of the list MergeSection would search that `entry` matches,
    // with the fields the match writes written; null when none
    // (CDatabaseMerge::FindMatch).
    CNode* FindMatch(CNode* currentFolder, const SDBIniItem& entry);
    // For a Database `matched` that carries `entry`: its duplicates in Tree
    // updated by path, removed by number (CDatabaseMerge::UpdateDuplicates).
    void UpdateDuplicates(CNode* matched, const SDBIniItem& entry);
    // Writes Tree as entry lines into `section` of UserIniPath's document
    // (erased first when asked; databasesection::Write).
    void WriteSection(const std::u16string& section, bool eraseFirst);

    // The record of value fields 0..9 of a server line (serverline::ParseValue).
    Vek::CDataServerInfo ParseServerInfo(const rtl::TStrings& fields);
    // The records of `section` of `file`, in order (serverlist::Load).
    TCloudList LoadServerList(const std::u16string& section, const std::u16string& file);
    // The merged list (serverlist::Merge); sets LastMerge.Servers.
    TCloudList MergeServerLists(TCloudList userList, TCloudList installerList);
    // Replaces `section` of `file`'s document with `list` (serverlist::Save).
    void SaveServerList(const std::u16string& section, const std::u16string& file,
                        const TCloudList& list);

    // What the last MergeSection and MergeServerLists did.
    SMergeReport LastMerge;

private:
    std::unique_ptr<platform::FileLock> LockUserSettings();
    void UpdateServers();

    std::map<std::u16string, std::unique_ptr<TIniFile>> openFiles_;
};
