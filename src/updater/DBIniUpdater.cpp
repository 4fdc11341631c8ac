// CDBIniUpdater: construction, the update run and the change broadcast. The
// section operations are the free functions of DatabaseSection.h,
// DatabaseMerge.h and ServerList.h; the members at the end of this file hand
// them the updater's tree and documents.
#include "updater/DBIniUpdater.h"

#include <exception>
#include <set>
#include <utility>

#include "base/Convert.h"
#include "base/Errors.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "sections/DatabaseMerge.h"
#include "sections/DatabaseSection.h"
#include "sections/SectionNames.h"
#include "sections/ServerLine.h"
#include "sections/ServerList.h"

using rtl::EIniFileException;
using rtl::EInOutError;
using rtl::TIniFile;

namespace {

// The folder created under the user's Documents folder when no SettingsPath is given;
// kUserFileName is the settings file inside it.
constexpr char16_t kUserFolderName[] = u"Quorvel";
constexpr char16_t kUserFileName[] = u"Quorvel.ini";
// Sent by NotifyDataViewModified, which Run calls only after a real, non-dry run in the Current
// layout has committed.
constexpr char16_t kChangeMessage[] = u"VekDataViewModified";
// Appended to UserIniPath, not to the resolved target, both for the backup CommitSettings writes
// and for the stale temporary files LockUserSettings clears.
constexpr char16_t kBackupSuffix[] = u".bak";
// The reason given when the lock stays busy; its 10 s agrees with kLockTimeoutMicros, 10'000'000
// microseconds.
constexpr char16_t kLockedTooLong[] = u"another update of this file did not finish within 10 s";

} // namespace

// 0 reads the layout from the settings file, 1 forces Old, and every other value forces Current;
// for example 2 and -1 both give Current, so no argument is rejected here.
LayoutChoice LayoutFromArgument(int32_t forcedLayoutVersion) {
    switch (forcedLayoutVersion) {
    case 0:
        return LayoutChoice::FromSettings;
    case 1:
        return LayoutChoice::Old;
    default:
        return LayoutChoice::Current;
    }
}

// Given to the section operations only for the installer's file; each line they pass over becomes
// one Report.PassedOver record of line number and reason, and the node is ignored.
class CDBIniUpdater::CPassedOverRecorder final : public CSectionObserver {
public:
    explicit CPassedOverRecorder(SRunReport& report) : report_(report) {}
    void LinePassedOver(size_t lineNumber, PassReason reason, const CNode*) override {
        report_.PassedOver.push_back({lineNumber, reason});
    }

private:
    // StartOver assigns Report = {} in place, so this reference stays valid across attempts and
    // always fills the current attempt's report.
    SRunReport& report_;
};

CDBIniUpdater::CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                             std::u16string installerIniName, platform::Services services,
                             SRunOptions options)
    : ProgramDir(std::move(programDir)), SourceDir(std::move(sourceDir)), Env(services.System),
      UI(services.UI), Notify(services.Notify), Options(std::move(options)),
      recorder_(std::make_unique<CPassedOverRecorder>(Report)) {
    // Checked first because back() below needs at least one character.
    if (SourceDir.empty()) {
        throw rtl::Exception(u"The source directory is empty");
    }
    // With separator '/', "src" becomes "src/" while "src/" is kept, so later joins to SourceDir
    // need no separator of their own.
    if (!Env.IsSeparator(SourceDir.back())) {
        SourceDir += Env.Separator();
    }
    // ProgramDir and the name are concatenated directly, so the path has a separator between them
    // only if ProgramDir ends in one; an InstallerPath option replaces the whole path.
    InstallerIniPath =
        Options.InstallerPath.empty() ? ProgramDir + installerIniName : Options.InstallerPath;
}

CDBIniUpdater::~CDBIniUpdater() = default;

// Keyed by the exact path string, so two spellings of one file give two separate TIniFile objects.
// operator[] inserts an empty slot on first use, which make_unique then fills.
TIniFile& CDBIniUpdater::Ini(const std::u16string& path) {
    std::unique_ptr<TIniFile>& file = openFiles_[path];
    if (!file) {
        file = std::make_unique<TIniFile>(path, Env);
    }
    return *file;
}

// Files are updated in path order, then all are dropped, so the next Ini call reads from disk
// again.
void CDBIniUpdater::Commit() {
    for (auto& [path, file] : openFiles_) {
        file->UpdateFile();
    }
    openFiles_.clear();
}

// ---- the run, step by step --------------------------------------------------

void CDBIniUpdater::Run(int32_t forcedLayoutVersion) {
    const LayoutChoice choice = LayoutFromArgument(forcedLayoutVersion);
    // False means a message was already shown; the run ends without raising.
    if (!LocateUserSettings()) {
        return;
    }
    if (!InstallerFound()) {
        UI.ShowMessage(u"Could not locate file: " + InstallerIniPath);
        return;
    }
    // Checks folder rights before anything is read; with false, a read-only file is not yet an
    // error because no changes are known until CommitSettings.
    if (Options.DryRun) {
        ForeseeCommit(false);
    }
    // Held across all attempts and released when Run returns or raises; a dry run takes no lock
    // and creates no lock file.
    const std::unique_ptr<platform::FileLock> lock = Options.DryRun ? nullptr : LockUserSettings();
    // CommitSettings returns false only while attempt < kMaxRestarts, so at most kMaxRestarts + 1
    // passes run: attempts 0 to 3.
    for (int attempt = 0;; ++attempt) {
        StartOver();
        const std::optional<Layout> layout = ChooseLayout(choice);
        if (!layout) {
            UI.ShowMessage(u"Unsupported database version number!");
            return;
        }
        Report.ChosenLayout = layout;
        UpdateDatabases(*layout);
        // What the database step did is kept even when the server step fails.
        std::exception_ptr serverError;
        try {
            UpdateServers();
        } catch (...) {
            serverError = std::current_exception();
        }
        // A restart drops this pass's serverError; the next pass runs the server step again on the
        // reread file.
        if (!CommitSettings(attempt)) {
            continue; // start again from what the other program wrote
        }
        if (*layout == Layout::Current && !Options.DryRun) {
            NotifyDataViewModified();
        }
        WarnOfLongPaths();
        if (serverError) {
            std::rethrow_exception(serverError);
        }
        return;
    }
}

// The document stays in openFiles_, which StartOver never clears for the installer, so every
// attempt reuses this one read.
void CDBIniUpdater::ReadInstaller() {
    if (Env.FileExists(InstallerIniPath)) {
        rtl::TIniFile& ini = Ini(InstallerIniPath);
        ini.MustExist(); // gone since a moment ago: an error, not an empty installer
        (void)ini.Document();
    }
}

bool CDBIniUpdater::InstallerFound() {
    // Read already when the run began with ReadInstaller: then it is there.
    const auto installer = openFiles_.find(InstallerIniPath);
    // Loaded() is tested first so this check never triggers a read; otherwise the file system is
    // asked.
    if (installer != openFiles_.end() && installer->second->Loaded() &&
        installer->second->Document().Existed()) {
        return true;
    }
    return Env.FileExists(InstallerIniPath);
}

// The lock sits beside the resolved target, named "." + file name + ".lock", so runs that reach
// one file through different links share one lock.
std::u16string CDBIniUpdater::LockPathOf(const std::u16string& target) {
    return platform::DirectoryOf(Env, target) + u"." + platform::NameOf(Env, target) + u".lock";
}

std::unique_ptr<platform::FileLock> CDBIniUpdater::LockUserSettings() {
    std::u16string target;
    // Links are resolved first so the lock guards the real file rather than the link.
    platform::Status s = Env.ResolveLinks(UserIniPath, &target);
    if (!s.ok()) {
        throw EIniFileException(rtl::UnableToWrite(UserIniPath), s.Reason());
    }
    const std::u16string lockPath = LockPathOf(target);
    std::unique_ptr<platform::FileLock> lock;
    s = platform::LockFileWithin(Env, lockPath, kLockTimeoutMicros, &lock);
    // Busy means another holder kept the lock longer than kLockTimeoutMicros.
    if (s.IsBusy()) {
        throw EInOutError(u"Unable to lock " + UserIniPath, kLockedTooLong);
    }
    // A failure that names a path other than the lock file is reported as that path being
    // unwritable.
    if (!s.ok() && !s.Subject().empty() && s.Subject() != lockPath) {
        // The folder, in which no file can be made.
        throw EIniFileException(rtl::UnableToWrite(s.Subject()), s.Reason());
    }
    if (!s.ok()) {
        throw EInOutError(u"Unable to lock " + lockPath, s.Reason());
    }
    // Only a run that holds the lock writes temporary files beside the file
    // and its backup: any there now belong to a run that was killed.
    platform::RemoveStaleTempFiles(Env, target);
    platform::RemoveStaleTempFiles(Env, UserIniPath + kBackupSuffix);
    return lock;
}

void CDBIniUpdater::StartOver() {
    // The installer stays loaded because the run never changes it; the settings file and any other
    // file are dropped so this attempt reads them as they are now.
    std::erase_if(openFiles_, [&](const auto& file) { return file.first != InstallerIniPath; });
    Tree.Clear();
    Report = {};
    // The installer was found a moment ago. Gone when it is read, it must end
    // the run rather than pass for an installer without entries: the user's
    // sections would be rewritten with nothing merged.
    Ini(InstallerIniPath).MustExist();
}

// A forced choice never reads the settings file. FromSettings reads the layout key, 0 when it is
// absent; any value besides 0 and 1 gives nullopt, which Run reports as unsupported.
std::optional<Layout> CDBIniUpdater::ChooseLayout(LayoutChoice choice) {
    switch (choice) {
    case LayoutChoice::Old:
        return Layout::Old;
    case LayoutChoice::Current:
        return Layout::Current;
    case LayoutChoice::FromSettings:
        break;
    }
    switch (ReadLayoutVersion()) {
    case 0:
        return Layout::Old;
    case 1:
        return Layout::Current;
    default:
        return std::nullopt;
    }
}

void CDBIniUpdater::UpdateDatabases(Layout layout) {
    // Old: the user's entries are loaded, the installer's are merged in, and DATABASES is erased
    // and rewritten. Current: only the installer's entries, joined to SourceDir, are written into
    // the additions section without erasing it.
    if (layout == Layout::Old) {
        LoadSection(section::kDatabases, UserIniPath, u"");
        MergeSection();
        WriteSection(section::kDatabases, true);
    } else {
        LoadSection(section::kDatabases, InstallerIniPath, SourceDir);
        WriteSection(section::kDatabaseAdditions, false);
    }
}

void CDBIniUpdater::UpdateServers() {
    // Set first so that an exception from any step below leaves Failed in Report.
    Report.Servers = ServerStep::Failed; // until it gets through
    const TCloudList installerList = LoadServerList(section::kServers, InstallerIniPath);
    // An installer with no servers leaves the user's server section untouched.
    if (installerList.empty()) {
        Report.Servers = ServerStep::NoServers;
        return;
    }
    TCloudList userList = LoadServerList(section::kServers, UserIniPath);
    const TCloudList merged = MergeServerLists(std::move(userList), installerList);
    SaveServerList(section::kServers, UserIniPath, merged);
    Report.Servers = ServerStep::Merged;
}

bool CDBIniUpdater::CommitSettings(int attempt) {
    TIniFile& user = Ini(UserIniPath);
    const auto takePreview = [&] {
        SPreview& p = Report.Preview;
        p.Taken = true;
        p.Existed = user.Document().Existed();
        p.Before = user.Document().Original();
        p.After = user.Document().Serialize();
    };
    // The second ForeseeCommit knows the changes, so a read-only file fails now; the dry run
    // always counts as committed, and Changed is HasChanges().
    if (Options.DryRun) {
        const bool changes = user.HasChanges();
        ForeseeCommit(changes);
        takePreview();
        Report.Committed = true;
        Report.Changed = changes;
        return true;
    }
    std::vector<std::u16string> warnings;
    // A backup is made only of a file that existed and is about to change; it holds the original
    // text, not the edited document.
    if (Options.Backup && user.Document().Existed() && user.HasChanges()) {
        // The backup is the tool's own file: a link in its place is replaced,
        // never written through, and it takes the settings file's access,
        // never that of an older backup.
        const std::u16string backup = UserIniPath + kBackupSuffix;
        platform::WriteOptions options;
        options.AccessFrom = UserIniPath;
        options.FollowLinks = false;
        options.Warnings = &warnings;
        const platform::Status s =
            platform::WriteFileAtomically(Env, backup, user.Document().Original(), options);
        if (!s.ok()) {
            throw EIniFileException(rtl::UnableToWrite(s.Subject().empty() ? backup : s.Subject()),
                                    s.Reason());
        }
    }
    const platform::Status s = user.Commit(&warnings);
    // Commit warnings are reported before the status is examined, so they appear even on a restart
    // or a failure.
    ReportWarnings(warnings);
    // On the last attempt, kMaxRestarts, a changed file no longer restarts and goes on to the
    // check below.
    if (s.IsChanged() && attempt < kMaxRestarts) {
        return false;
    }
    if (!s.ok()) {
        throw EIniFileException(rtl::UnableToWrite(s.Subject().empty() ? UserIniPath : s.Subject()),
                                s.Reason());
    }
    if (Options.KeepPreview) {
        takePreview();
    }
    Report.Committed = true;
    // Taken from Written() after the commit rather than from HasChanges().
    Report.Changed = user.Written();
    return true;
}

void CDBIniUpdater::ForeseeCommit(bool changes) {
    std::u16string target;
    platform::Status s = Env.ResolveLinks(UserIniPath, &target);
    if (!s.ok()) {
        throw EIniFileException(rtl::UnableToWrite(UserIniPath), s.Reason());
    }
    const std::u16string folder = platform::DirectoryOf(Env, target);
    // The Quorvel folder the run would create (LocateUserSettings saw that
    // it could) has room for anything.
    const bool created = Options.SettingsPath.empty() && !Env.DirectoryExists(folder);
    if (!created) {
        s = Env.CanCreateFileIn(folder);
        // When the folder is missing as well, the failure is reported the way LockUserSettings
        // would report failing to make the lock.
        if (!s.ok() && !Env.DirectoryExists(folder)) {
            throw EInOutError(u"Unable to lock " + LockPathOf(target), s.Reason());
        }
        if (!s.ok()) {
            // Named as the lock's failure names it: without a last separator.
            std::u16string name = folder;
            if (name.size() > 1 && Env.IsSeparator(name.back())) {
                name.pop_back();
            }
            throw EIniFileException(rtl::UnableToWrite(name), s.Reason());
        }
    }
    platform::FileInfo info;
    // Only with changes does a read-only file fail, since an unchanged file is not written.
    if (changes && Env.GetFileInfo(target, &info).ok() && info.ReadOnly) {
        throw EIniFileException(rtl::UnableToWrite(UserIniPath), platform::kReadOnly);
    }
}

void CDBIniUpdater::Warn(std::u16string text) {
    // The text without the prefix goes into Report.Warnings; only the standard error line carries
    // "DBIniUpdater: warning: ".
    UI.WriteError(u"DBIniUpdater: warning: " + text);
    Report.Warnings.push_back(std::move(text));
}

void CDBIniUpdater::ReportWarnings(const std::vector<std::u16string>& warnings) {
    for (const std::u16string& warning : warnings) {
        Warn(warning);
    }
}

bool CDBIniUpdater::LocateUserSettings() {
    // A SettingsPath is used as given; its folder is neither checked nor created.
    if (!Options.SettingsPath.empty()) {
        UserIniPath = Options.SettingsPath;
        return true;
    }
    std::u16string documents;
    const platform::Status s = Env.DocumentsFolder(&documents);
    // NotFound ends the run with a message and false; any other failure raises.
    if (s.IsNotFound()) {
        UI.ShowMessage(u"Could not locate your \"My Documents\" directory!");
        return false;
    }
    if (!s.ok()) {
        throw EInOutError(s.Reason());
    }
    // Holds the folder path for the checks below, then gets the file name appended: documents "D"
    // gives "D", separator, "Quorvel", separator, "Quorvel.ini".
    UserIniPath = documents + Env.Separator() + kUserFolderName;
    // A dry run creates nothing, but sees whether the run could.
    if (!Env.DirectoryExists(UserIniPath) &&
        (Options.DryRun ? !(Env.DirectoryExists(documents) && Env.CanCreateFileIn(documents).ok())
                        : !Env.CreateDirectory(UserIniPath).ok())) {
        UI.ShowMessage(
            u"Could not create directory \"Quorvel\" in your \"My Documents\" directory!");
        return false;
    }
    UserIniPath += Env.Separator();
    UserIniPath += kUserFileName;
    return true;
}

int32_t CDBIniUpdater::ReadLayoutVersion() {
    // A missing section or key reads as 0, which ChooseLayout takes as Old.
    return Ini(UserIniPath).ReadInteger(section::kInfo, section::kLayoutKey, 0);
}

void CDBIniUpdater::WarnOfLongPaths() {
    const size_t limit = Env.ProfilePathLimit();
    // A limit of 0 turns the check off.
    if (limit == 0) {
        return;
    }
    std::set<std::u16string> warned;
    const auto check = [&](const auto& path) {
        // Limit 100: a 100-character path is warned about as longer than 99 characters. The set
        // keeps one warning per distinct path.
        if (path.size() >= limit && warned.insert(std::u16string(path)).second) {
            Warn(std::u16string(path) + u" is longer than " +
                 rtl::IntToStr(static_cast<int64_t>(limit - 1)) +
                 u" characters: the desktop application cannot open it");
        }
    };
    check(UserIniPath);
    // The nodes WriteSection wrote: a Directory's subtree is passed over.
    for (const CNode* node = Tree.GetFirstEntry(); node != nullptr;) {
        if (node->Kind == Database || node->Kind == Directory) {
            check(node->Path);
        }
        // Folders are walked into, but only the Path of a Database or a Directory is checked.
        node = node->Kind == Directory ? node->GetNextSkippingChildren() : node->GetNext();
    }
}

bool CDBIniUpdater::NotifyDataViewModified() {
    const platform::BroadcastResult result = Notify.Broadcast(kChangeMessage);
    Report.Broadcast = result;
    // True only when the message was sent. A registration failure is also shown to the user; a
    // send failure is only recorded in Report.Broadcast.
    switch (result) {
    case platform::BroadcastResult::Sent:
        return true;
    case platform::BroadcastResult::RegisterFailed:
        UI.ShowMessage(u"Could not register message notification!");
        return false;
    case platform::BroadcastResult::SendFailed:
        break;
    }
    return false;
}

// ---- the section operations ---------------------------------------------------

CNode* CDBIniUpdater::ClimbToLevel(CNode* node, uint32_t level) {
    // A null node gives null instead of a call through it.
    return node != nullptr ? node->ClimbToLevel(level) : nullptr;
}

CNode* CDBIniUpdater::GetNextSkippingChildren(CNode* node) {
    return node != nullptr ? node->GetNextSkippingChildren() : nullptr;
}

SDBIniItem CDBIniUpdater::ParseEntry(const rtl::TStrings& keys, const rtl::TStrings& values,
                                     const std::u16string& baseDir) {
    return entryline::Parse(keys, values, baseDir, Env);
}

void CDBIniUpdater::LoadSection(const std::u16string& section, const std::u16string& file,
                                const std::u16string& baseDir) {
    // Only the installer's lines go to the recorder; the user's file loads without an observer.
    databasesection::Load(Ini(file).Document(), section, Tree, baseDir, Env,
                          file == InstallerIniPath ? recorder_.get() : nullptr);
}

void CDBIniUpdater::MergeSection() {
    Report.Merge.Databases =
        databasesection::Merge(Ini(InstallerIniPath).Document(), section::kDatabases, Tree,
                               SourceDir, Env, recorder_.get());
}

CNode* CDBIniUpdater::FindMatch(CNode* currentFolder, const SDBIniItem& entry) {
    // Each call builds a fresh CDatabaseMerge over Tree, Env and SourceDir that lasts only for
    // this call.
    return CDatabaseMerge(Tree, Env, SourceDir).FindMatch(currentFolder, entry);
}

void CDBIniUpdater::UpdateDuplicates(CNode* matched, const SDBIniItem& entry) {
    CDatabaseMerge(Tree, Env, SourceDir).UpdateDuplicates(matched, entry);
}

void CDBIniUpdater::WriteSection(const std::u16string& section, bool eraseFirst) {
    // Writes into the in-memory document only; nothing reaches disk until CommitSettings.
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
    // The merge records what it did directly into Report.Merge.Servers.
    return serverlist::Merge(std::move(userList), std::move(installerList), Report.Merge.Servers);
}

void CDBIniUpdater::SaveServerList(const std::u16string& section, const std::u16string& file,
                                   const TCloudList& list) {
    // Changes the cached document only; the commit at the end of the attempt writes it.
    serverlist::Save(Ini(file), section, list);
}
