// CDBIniUpdater: one update of the user's settings file from the installer INI.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <optional>
#include <vector>

#include "base/StringList.h"
#include "ini/IniFile.h"
#include "platform/Platform.h"
#include "sections/DataServerInfo.h"
#include "sections/EntryLine.h"
#include "sections/TreeContainer.h"
#include "updater/RunRecord.h"

namespace platform {
class FileLock;
} // namespace platform

// How a run goes beyond the defaults.
struct SRunOptions {
    // The installer INI to read instead of newdbs.ini in the program folder
    // (a full path).
    std::u16string InstallerPath;
    // The whole run in memory: nothing is committed, no folder is created,
    // nothing is broadcast; Preview holds the settings file before and after.
    // What would make the run fail and can be seen without writing (a
    // read-only file, a folder where no file can be made, no Documents
    // folder to create "Quorvel" in) fails the dry run as it would the run.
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

class CDBIniUpdater {
public:
    // The installer INI is `installerIniName` in `programDir`, unless the
    // options name another. Raises rtl::Exception for an empty `sourceDir`.
    CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                  std::u16string installerIniName, platform::Services services,
                  SRunOptions options = {});
    ~CDBIniUpdater();

    CTreeContainer Tree;
    std::u16string ProgramDir;
    std::u16string SourceDir;
    std::u16string InstallerIniPath;
    std::u16string UserIniPath;
    platform::Env& Env;
    platform::UserInterface& UI;
    platform::Notifier& Notify;
    const SRunOptions Options;
    // What the run did; see Run.
    SRunReport Report;

    // ---- the run ---------------------------------------------------------
    // The whole update, in its steps: locate the settings file, choose the
    // layout, update the databases, update the servers, commit (with the
    // backup, or start again), broadcast. The run reads each file once and
    // works on one in-memory copy of the settings file, which it commits
    // once at its end while it holds the settings file's lock (taken before
    // the first read): a crash leaves the old file or the new one. When
    // another program changed the file meanwhile, the run starts again from
    // the new file (up to kMaxRestarts times). When the server step fails,
    // what the database step did is committed, then the error passes on. The
    // broadcast goes out after the commit. Report tells what it did.
    void Run(int32_t forcedLayoutVersion);
    // Reads the installer INI, when there is one, with the rights the process
    // has now: a run that works as another account reads it before it gives
    // its own up (the entry point). Run reads it otherwise. Raises when it
    // cannot be read.
    void ReadInstaller();
    bool LocateUserSettings();
    int32_t ReadLayoutVersion();
    bool NotifyDataViewModified();
    // One line "DBIniUpdater: warning: <path> is longer than N characters:
    // the desktop application cannot open it" on standard error for the
    // settings file, and for each path of a Database or Directory that the
    // database step writes (once per path), when it has
    // Env.ProfilePathLimit() characters or more. Run calls it once it has
    // written the file (or, in a dry run, would have).
    void WarnOfLongPaths();

    static constexpr int kMaxRestarts = 3;
    static constexpr uint64_t kLockTimeoutMicros = 10'000'000;

    // The run's INI file at `path`, read on first use and kept open (the
    // section operations below all work on these in memory).
    rtl::TIniFile& Ini(const std::u16string& path);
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
    // into Tree (databasesection::Merge), and sets Report.Merge.Databases.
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
    // The merged list (serverlist::Merge); sets Report.Merge.Servers.
    TCloudList MergeServerLists(TCloudList userList, TCloudList installerList);
    // Replaces `section` of `file`'s document with `list` (serverlist::Save).
    void SaveServerList(const std::u16string& section, const std::u16string& file,
                        const TCloudList& list);

private:
    bool InstallerFound();
    std::unique_ptr<platform::FileLock> LockUserSettings();
    // Every file but the installer (which the run never writes) is read
    // anew, and the tree is emptied: the start of each attempt.
    void StartOver();
    std::optional<Layout> ChooseLayout(LayoutChoice choice);
    void UpdateDatabases(Layout layout);
    void UpdateServers();
    // Commits the settings file, after its backup when one is asked for; in
    // a dry run only takes the preview. False when another program changed
    // the file since it was read and the run is to start again from it
    // (attempt < kMaxRestarts); raises when the commit fails.
    bool CommitSettings(int attempt);
    // The dry run's view of LockUserSettings and of the commit: raises what
    // they would raise for rights it can see (a folder where no file can be
    // made; with `changes`, a read-only file).
    void ForeseeCommit(bool changes);
    // The lock file of the settings file whose links lead to `target`.
    std::u16string LockPathOf(const std::u16string& target);
    // A warning: one line "DBIniUpdater: warning: <text>" on standard error,
    // and in Report.Warnings.
    void Warn(std::u16string text);
    // Warnings of a commit.
    void ReportWarnings(const std::vector<std::u16string>& warnings);

    std::map<std::u16string, std::unique_ptr<rtl::TIniFile>> openFiles_;
    // Tells Report.PassedOver of the installer's lines.
    class CPassedOverRecorder;
    std::unique_ptr<CPassedOverRecorder> recorder_;
};
