// CDBIniUpdater: construction, the update run and the change broadcast. The
// section operations are the free functions of DatabaseSection.h,
// DatabaseMerge.h and ServerList.h; the members at the end of this file hand
// them the updater's tree and documents.
#include "DBIniUpdater.h"

#include <exception>

#include "DatabaseMerge.h"
#include "DatabaseSection.h"
#include "ServerLine.h"
#include "ServerList.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "rtl/Errors.h"

namespace {

constexpr char16_t kUserFolderName[] = u"Quorvel";
constexpr char16_t kUserFileName[] = u"Quorvel.ini";
constexpr char16_t kChangeMessage[] = u"VekDataViewModified";
constexpr char16_t kBackupSuffix[] = u".bak";
constexpr char16_t kLockedTooLong[] = u"another update of this file did not finish within 10 s";

} // namespace

// SourceDir must not be empty and always ends with a separator afterwards. programDir is used as
// given, so it must already end with one: "/opt/q/" + "newdbs.ini" gives "/opt/q/newdbs.ini".
CDBIniUpdater::CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                             std::u16string installerIniName, platform::Env& system)
    : ProgramDir(std::move(programDir)), SourceDir(std::move(sourceDir)), System(system) {
    if (SourceDir.empty()) {
        throw rtl::Exception(u"The source directory is empty");
    }
    if (!System.IsSeparator(SourceDir.back())) {
        SourceDir += System.Separator();
    }
    InstallerIniPath = ProgramDir + installerIniName;
}

CDBIniUpdater::~CDBIniUpdater() = default;

// Keeps one document per exact path string, read on first use. A returned reference stays valid
// until its entry is erased by Commit or by Run's per-attempt erase.
TIniFile& CDBIniUpdater::Ini(const std::u16string& path) {
    std::unique_ptr<TIniFile>& file = openFiles_[path];
    if (!file) {
        file = std::make_unique<TIniFile>(path, System);
    }
    return *file;
}

// Run does not call this; it commits only the user's file itself.
void CDBIniUpdater::Commit() {
    for (auto& [path, file] : openFiles_) {
        file->UpdateFile();
    }
    openFiles_.clear();
}

// Links are resolved so the lock sits beside the real file. A target of "/h/Quorvel.ini" gives the
// lock "/h/.Quorvel.ini.lock". Waiting longer than kLockTimeoutMicros (10 s) ends in EInOutError
// with kLockedTooLong.
std::unique_ptr<platform::FileLock> CDBIniUpdater::LockUserSettings() {
    std::u16string target;
    platform::Status s = System.ResolveLinks(UserIniPath, &target);
    if (!s.ok()) {
        throw EIniFileException(u"Unable to write to " + UserIniPath, s.Reason());
    }
    const std::u16string lockPath =
        platform::DirectoryOf(System, target) + u"." + platform::NameOf(System, target) + u".lock";
    std::unique_ptr<platform::FileLock> lock;
    s = platform::LockFileWithin(System, lockPath, kLockTimeoutMicros, &lock);
    if (s.IsBusy()) {
        throw EInOutError(u"Unable to lock " + UserIniPath, kLockedTooLong);
    }
    if (!s.ok()) {
        throw EInOutError(u"Unable to lock " + (s.Subject().empty() ? lockPath : s.Subject()),
                          s.Reason());
    }
    // Only a run that holds the lock writes temporary files beside the file
    // and its backup: any there now belong to a run that was killed.
    platform::RemoveStaleTempFiles(System, target);
    // This is the unresolved backup path, the same one Run writes the backup to without following
    // links.
    platform::RemoveStaleTempFiles(System, UserIniPath + kBackupSuffix);
    return lock;
}

void CDBIniUpdater::Run(int32_t forcedLayoutVersion) {
    if (!LocateUserSettings()) {
        return;
    }
    // The installer may have been read already, before the run gave up its
    // rights (the entry point); it is never written, so it is kept.
    const auto installer = openFiles_.find(InstallerIniPath);
    // An installer that is already loaded and existed skips the FileExists check.
    const bool installerRead = installer != openFiles_.end() && installer->second->Loaded() &&
                               installer->second->Document().Existed();
    if (!installerRead && !System.FileExists(InstallerIniPath)) {
        System.ShowMessage(u"Could not locate file: " + InstallerIniPath);
        return;
    }
    // In a dry run nothing is locked. Otherwise the lock is held until Run returns, across every
    // restart and the final commit.
    const std::unique_ptr<platform::FileLock> lock = Options.DryRun ? nullptr : LockUserSettings();

    for (int attempt = 0;; ++attempt) {
        // Each attempt drops every open file except the installer, so the user's file is read anew
        // from disk, as a restart after IsChanged requires. Tree is cleared because LoadSection
        // appends to it.
        std::erase_if(openFiles_, [&](const auto& file) { return file.first != InstallerIniPath; });
        Tree.Clear();
        // The installer was found a moment ago. Gone when it is read, it must
        // end the run rather than pass for an installer without entries: the
        // user's sections would be rewritten with nothing merged.
        Ini(InstallerIniPath).MustExist();

        // A forced value of 0 reads the layout from the file. A forced 1 selects layout 0 (old).
        // Any other forced value, such as 2, selects layout 1.
        int32_t layoutVersion = 1;
        if (forcedLayoutVersion == 0) {
            layoutVersion = ReadLayoutVersion();
        } else if (forcedLayoutVersion == 1) {
            layoutVersion = 0;
        }
        // Layout 0 loads the user's DATABASES, merges the installer into it and rewrites the
        // section after erasing it. Layout 1 writes only the installer's entries, joined to
        // SourceDir, into DATABASES_ADDITIONS without erasing.
        if (layoutVersion == 0) {
            LoadSection(u"DATABASES", UserIniPath, u"");
            MergeSection();
            WriteSection(u"DATABASES", true);
        } else if (layoutVersion == 1) {
            LoadSection(u"DATABASES", InstallerIniPath, SourceDir);
            WriteSection(u"DATABASES_ADDITIONS", false);
        } else {
            // An unsupported layout, such as 5 read from the file, returns before any commit.
            System.ShowMessage(u"Unsupported database version number!");
            return;
        }
        LayoutVersion = layoutVersion;

        // What the database step did is kept even when the server step fails.
        std::exception_ptr serverError;
        // The server error is held and rethrown only after the commit, or after the preview in a
        // dry run.
        try {
            UpdateServers();
        } catch (...) {
            serverError = std::current_exception();
        }

        TIniFile& user = Ini(UserIniPath);
        const auto takePreview = [&] {
            Preview.Taken = true;
            Preview.Existed = user.Document().Existed();
            Preview.Before = user.Document().Original();
            Preview.After = user.Document().Serialize();
        };
        if (Options.DryRun) {
            takePreview();
        } else {
            // The backup is taken from Original, the content as read, and is written before the
            // commit. It is written only when the file existed and this run changed it.
            if (Options.Backup && user.Document().Existed() && user.HasChanges()) {
                // The backup is the tool's own file: a link in its place is
                // replaced, never written through, and it takes the settings
                // file's access, never that of an older backup.
                const std::u16string backup = UserIniPath + kBackupSuffix;
                platform::WriteOptions options;
                options.AccessFrom = UserIniPath;
                options.FollowLinks = false;
                const platform::Status s = platform::WriteFileAtomically(
                    System, backup, user.Document().Original(), options);
                if (!s.ok()) {
                    throw EIniFileException(u"Unable to write to " +
                                                (s.Subject().empty() ? backup : s.Subject()),
                                            s.Reason());
                }
            }
            const platform::Status s = user.Commit();
            // Attempts 0 to 2 restart on IsChanged. At attempt 3 (kMaxRestarts) the status goes on
            // to the ok check below.
            if (s.IsChanged() && attempt < kMaxRestarts) {
                continue; // start again from what the other program wrote
            }
            if (!s.ok()) {
                throw EIniFileException(u"Unable to write to " +
                                            (s.Subject().empty() ? UserIniPath : s.Subject()),
                                        s.Reason());
            }
            if (Options.KeepPreview) {
                takePreview();
            }
            // The broadcast follows a successful commit and is sent only for layout 1.
            if (layoutVersion == 1) {
                NotifyDataViewModified();
            }
        }
        if (serverError) {
            std::rethrow_exception(serverError);
        }
        return;
    }
}

// When the installer has no server entries, the user's CloudServerItems section is left untouched.
void CDBIniUpdater::UpdateServers() {
    const TCloudList installerList = LoadServerList(u"CloudServerItems", InstallerIniPath);
    if (installerList.empty()) {
        return;
    }
    TCloudList userList = LoadServerList(u"CloudServerItems", UserIniPath);
    const TCloudList merged = MergeServerLists(std::move(userList), installerList);
    SaveServerList(u"CloudServerItems", UserIniPath, merged);
}

// Returns false after showing a message when the Documents folder is not found or the Quorvel
// folder cannot be created. Other failures to find Documents throw. In a dry run the folder is not
// created but the path is still set.
bool CDBIniUpdater::LocateUserSettings() {
    if (!Options.SettingsPath.empty()) {
        UserIniPath = Options.SettingsPath;
        return true;
    }
    std::u16string documents;
    const platform::Status s = System.DocumentsFolder(&documents);
    if (s.IsNotFound()) {
        System.ShowMessage(u"Could not locate your \"My Documents\" directory!");
        return false;
    }
    if (!s.ok()) {
        throw EInOutError(s.Reason());
    }
    UserIniPath = documents + System.Separator() + kUserFolderName;
    if (!System.DirectoryExists(UserIniPath) && !Options.DryRun &&
        !System.CreateDirectory(UserIniPath).ok()) {
        System.ShowMessage(
            u"Could not create directory \"Quorvel\" in your \"My Documents\" directory!");
        return false;
    }
    UserIniPath += System.Separator();
    UserIniPath += kUserFileName;
    return true;
}

int32_t CDBIniUpdater::ReadLayoutVersion() {
    // A missing key or file gives 0, the old layout.
    return Ini(UserIniPath).ReadInteger(u"INFO", u"DatabaseManager", 0);
}

bool CDBIniUpdater::NotifyDataViewModified() {
    // SendFailed returns false without a message. Only RegisterFailed tells the user.
    switch (System.Broadcast(kChangeMessage)) {
    case platform::BroadcastResult::Sent:
        return true;
    case platform::BroadcastResult::RegisterFailed:
        System.ShowMessage(u"Could not register message notification!");
        return false;
    case platform::BroadcastResult::SendFailed:
        break;
    }
    return false;
}

// ---- the section operations ---------------------------------------------------

CNode* CDBIniUpdater::ClimbToLevel(CNode* node, uint32_t level) {
    return node != nullptr ? node->ClimbToLevel(level) : nullptr;
}

CNode* CDBIniUpdater::GetNextSkippingChildren(CNode* node) {
    return node != nullptr ? node->GetNextSkippingChildren() : nullptr;
}

SDBIniItem CDBIniUpdater::ParseEntry(const rtl::TStrings& keys, const rtl::TStrings& values,
                                     const std::u16string& baseDir) {
    return entryline::Parse(keys, values, baseDir, System);
}

void CDBIniUpdater::LoadSection(const std::u16string& section, const std::u16string& file,
                                const std::u16string& baseDir) {
    databasesection::Load(Ini(file).Document(), section, Tree, baseDir, System);
}

void CDBIniUpdater::MergeSection() {
    // Replaces LastMerge.Databases on each call.
    LastMerge.Databases = databasesection::Merge(Ini(InstallerIniPath).Document(), u"DATABASES",
                                                 Tree, SourceDir, System);
}

CNode* CDBIniUpdater::FindMatch(CNode* currentFolder, const SDBIniItem& entry) {
    // Each call builds a new CDatabaseMerge over the same Tree, System and SourceDir.
    return CDatabaseMerge(Tree, System, SourceDir).FindMatch(currentFolder, entry);
}

void CDBIniUpdater::UpdateDuplicates(CNode* matched, const SDBIniItem& entry) {
    CDatabaseMerge(Tree, System, SourceDir).UpdateDuplicates(matched, entry);
}

void CDBIniUpdater::WriteSection(const std::u16string& section, bool eraseFirst) {
    databasesection::Write(Tree, Ini(UserIniPath), section, eraseFirst);
}

Vek::CDataServerInfo CDBIniUpdater::ParseServerInfo(const rtl::TStrings& fields) {
    return serverline::ParseValue(fields);
}

TCloudList CDBIniUpdater::LoadServerList(const std::u16string& section,
                                         const std::u16string& file) {
    return serverlist::Load(Ini(file).Document(), section);
}

TCloudList CDBIniUpdater::MergeServerLists(TCloudList userList, TCloudList installerList) {
    return serverlist::Merge(std::move(userList), std::move(installerList), LastMerge.Servers);
}

void CDBIniUpdater::SaveServerList(const std::u16string& section, const std::u16string& file,
                                   const TCloudList& list) {
    serverlist::Save(Ini(file), section, list);
}
