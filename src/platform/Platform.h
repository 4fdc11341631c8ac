// The interfaces between the tool and the operating system.
//
// Everything system-specific lives behind three small interfaces, with one
// implementation per system (PlatformPosix.cpp, PlatformWindows.cpp), chosen
// by the build: `platform::Env` (files, paths, the account, time, the
// process and its text encoding), `platform::UserInterface` (standard output
// and error, the message box) and `platform::Notifier` (the broadcast).
// Nothing outside those two files tests which system it runs on.
//
// Paths and texts are UTF-16 throughout; each backend converts at its edge.
// Calls that can fail say why with a Status: "not found" is told apart from
// every other error, which carries the system's own text (strerror,
// FormatMessageW). Tests hand the core another Env (an in-memory one, or a
// wrapper that fails on request). Files.h builds the tool's file operations
// (whole-file read, atomic replacement, the run's lock) from these calls.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/TextSystem.h"

namespace platform {

class Status {
public:
    // Success.
    Status() = default;
    static Status OK() { return Status(); }
    // The file or folder does not exist.
    static Status NotFound(std::u16string reason) { return {Code::NotFound, std::move(reason)}; }
    // A file that is to be new exists already.
    static Status AlreadyExists(std::u16string reason) {
        return {Code::AlreadyExists, std::move(reason)};
    }
    // Any other failure, with the system's text for it.
    static Status IOError(std::u16string reason) { return {Code::IOError, std::move(reason)}; }
    // A lock that another process holds.
    static Status Busy(std::u16string reason) { return {Code::Busy, std::move(reason)}; }
    // A file that another program changed since it was read.
    static Status Changed(std::u16string reason) { return {Code::Changed, std::move(reason)}; }

    bool ok() const { return code_ == Code::OK; }
    bool IsNotFound() const { return code_ == Code::NotFound; }
    bool IsAlreadyExists() const { return code_ == Code::AlreadyExists; }
    bool IsBusy() const { return code_ == Code::Busy; }
    bool IsChanged() const { return code_ == Code::Changed; }
    // Why it failed, e.g. "No space left on device"; empty on success.
    const std::u16string& Reason() const { return reason_; }
    // The file or folder the failure is about, when it is not the one the
    // caller named (the folder in which no file could be created, a lock
    // file); empty otherwise.
    const std::u16string& Subject() const { return subject_; }
    Status WithSubject(std::u16string subject) && {
        subject_ = std::move(subject);
        return std::move(*this);
    }

private:
    enum class Code : uint8_t { OK, NotFound, AlreadyExists, IOError, Busy, Changed };
    Status(Code code, std::u16string reason) : code_(code), reason_(std::move(reason)) {}

    Code code_ = Code::OK;
    std::u16string reason_;
    std::u16string subject_;
};

// Reasons that both backends give in their own words.
inline constexpr char16_t kNotRegularFile[] = u"not a regular file";
inline constexpr char16_t kDanglingLink[] = u"dangling symbolic link";
// A lock, temporary or backup file whose name is a symbolic link (or a
// junction): it is never written through.
inline constexpr char16_t kIsLink[] = u"a symbolic link";

// What the system tells of a file, following symbolic links.
struct FileInfo {
    bool IsRegular = false;
    // The user may not write it: no write permission for the owner (POSIX),
    // the read-only attribute (Windows).
    bool ReadOnly = false;
    // Which file it is: device and inode, or volume serial and file index.
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Size = 0;
    int64_t ModifiedNs = 0; // last modification, in the system's own epoch
    uint64_t Links = 1;     // how many names (hard links) the file has

    // The same file in the same version, as far as its metadata tells.
    bool SameVersionAs(const FileInfo& other) const {
        return Device == other.Device && Inode == other.Inode && Size == other.Size &&
               ModifiedNs == other.ModifiedNs;
    }
};

// A file opened for reading from its start. The destructor closes it.
class SequentialFile {
public:
    virtual ~SequentialFile() = default;
    // Reads up to `n` bytes into `buffer`; *got is 0 at the end of the file.
    virtual Status Read(char* buffer, size_t n, size_t* got) = 0;
};

// A file being written. The destructor closes it if Close() was not called;
// it never removes it (the caller does that with RemoveFile).
class WritableFile {
public:
    virtual ~WritableFile() = default;
    virtual Status Append(std::string_view bytes) = 0;
    // Pushes the written bytes to the disk (fsync, FlushFileBuffers).
    virtual Status Sync() = 0;
    virtual Status Close() = 0;
    // What of its model's access a new file could not take (see
    // Env::NewWritableFile), as a clause for a warning: "it belonged to alice
    // (uid 1001) and now belongs to bob (uid 1002); its group is kept".
    // Empty when everything was kept.
    virtual std::u16string AccessNotKept() const { return {}; }
};

// An exclusive lock on a file; released when the object goes, and the lock
// file removed just before (see Env::LockFile).
class FileLock {
public:
    virtual ~FileLock() = default;
};

enum class BroadcastResult {
    Sent,           // handed to the system
    SendFailed,     // the channel exists but the send failed (no bus, refused, no answer)
    RegisterFailed, // the notification itself could not be set up
};

// The account a run works as, and how it was decided (Env::DecideAccount).
struct Account {
    // "alice (uid 1001, gid 1001)", "DOMAIN\\alice (elevated)".
    std::u16string Description;
    // Why it is this account, for --verbose: "the owner of /home/alice";
    // empty for a run that works as the account that started it.
    std::u16string DecidedBy;
    // The run has to give up its own rights to work as this account.
    bool Switch = false;
    // The system's numbers for it where it has them (POSIX user and group
    // ids); -1 otherwise.
    int64_t Uid = -1;
    int64_t Gid = -1;
};

class Env : public rtl::TextSystem {
public:
    ~Env() override = default;

    // The system's own implementation; lives for the whole process.
    static Env& Default();

    // ---- process -------------------------------------------------------
    // The command line as texts. Element 0 is the full path of the running
    // executable as the system reports it (never the typed argv[0]).
    virtual std::vector<std::u16string> Arguments(int argc, char** argv) = 0;
    // Wall-clock time in microseconds since 1970, and a pause.
    virtual uint64_t NowMicros() = 0;
    virtual void SleepForMicroseconds(uint64_t micros) = 0;

    // ---- paths ---------------------------------------------------------
    virtual bool IsSeparator(char16_t c) const = 0;
    // The separator this system writes ('\\' on Windows, '/' on POSIX).
    virtual char16_t Separator() const = 0;
    // Absolute form of a path: resolved against the current directory, "."
    // and ".." resolved, a trailing separator kept, and on Windows a path on
    // a mapped network drive given as its universal (UNC) name. "" -> "".
    virtual std::u16string FullPath(const std::u16string& path) = 0;
    // FullPath in place: a backend that can tell a path is full already
    // leaves it as it is, without making a new one.
    virtual void MakeFullPath(std::u16string& path) { path = FullPath(path); }
    // The user's Documents folder. NotFound when the system cannot tell it;
    // an error when what would tell it cannot be read.
    virtual Status DocumentsFolder(std::u16string* path) = 0;

    // ---- the account ---------------------------------------------------
    // Whose files `settings` are, decided once from the path as it stands
    // (empty: the settings file under the home folder). A run that works as
    // itself (any run but root's on POSIX) is its own account. A root run
    // walks the path part by part from the root without following links:
    // the account is the owner of the first part that root does not own
    // (for the home folder: of the home, or the account whose home it is in
    // the account database, or the owner of what lies below it on the way
    // to the settings file). Before it knows the account, a root run follows
    // no link and enters no folder that another account may write: such a
    // path is an error about `settings` whose reason names the part. A path
    // whose existing parts are all root's and writable by nobody else stays
    // root's work (Switch false).
    virtual Status DecideAccount(const std::u16string& settings, Account* account) = 0;
    // Runs `work` as `account`, and hands what it writes to its channel to
    // `receive`, piece by piece as it comes. When the account asks for no
    // switch, `work` runs here, in this process. Otherwise in a child
    // process that has given up this one's rights for good and whose
    // environment is made for the account; an error when that child cannot
    // be started or does not end normally (killed, or an exit status other
    // than 0).
    virtual Status RunAs(const Account& account, const std::function<void(WritableFile&)>& work,
                         const std::function<void(std::string_view)>& receive);
    // A file of the administrator's own (the log, the report) that a run
    // with more rights than a user's (root, an elevated Windows run) is about
    // to open: an error whose reason names the part when a link, or a folder
    // of another account or that another account may write, lies on its
    // way. OK for every other run.
    virtual Status CheckAdministratorPath(const std::u16string& path) = 0;

    // ---- files ---------------------------------------------------------
    virtual bool FileExists(const std::u16string& path) = 0; // not a directory
    virtual bool DirectoryExists(const std::u16string& path) = 0;
    virtual Status CreateDirectory(const std::u16string& path) = 0; // one level
    // OK when this account may create a file in the existing folder `folder`
    // (what a replacement and a lock file need there); checks the rights
    // only, creates nothing (the dry run foresees a run's failure with it).
    virtual Status CanCreateFileIn(const std::u16string& folder) = 0;
    virtual Status GetFileInfo(const std::u16string& path, FileInfo* info) = 0;
    // Opens an existing file for reading. Never blocks on a FIFO or a
    // device: anything but a regular file is refused (kNotRegularFile) after a
    // check on the opened handle. *info describes the file that was opened.
    virtual Status NewSequentialFile(const std::u16string& path,
                                     std::unique_ptr<SequentialFile>* file, FileInfo* info) = 0;
    // Creates a new file; AlreadyExists when anything (a symbolic link
    // included, which is never followed) is there. When `like` names an
    // existing regular file, the new one takes its access: owner, group,
    // permission bits, POSIX ACL and extended attributes (Windows: its
    // attributes and security descriptor); otherwise what a new file gets.
    // An owner that this account may not give a file to is reported by
    // WritableFile::AccessNotKept (the group is kept where it can be); any
    // other part that cannot be copied is an error about `like` (Subject),
    // and the new file is removed.
    virtual Status NewWritableFile(const std::u16string& path, const std::u16string& like,
                                   std::unique_ptr<WritableFile>* file) = 0;
    // Opens a regular file for appending, creating it when it is missing.
    // Anything else (a FIFO, a device, a folder) is refused (kNotRegularFile)
    // without blocking. A run with more rights than the user (root) does not
    // follow a symbolic link at `path` that belongs to another account.
    virtual Status NewAppendableFile(const std::u16string& path,
                                     std::unique_ptr<WritableFile>* file) = 0;
    // Where a replacement of `path` has to go: a symbolic link resolves to
    // its final target (so the link stays a link); any other path, existing
    // or not, is itself. A loop or a link whose target is missing is an error.
    virtual Status ResolveLinks(const std::u16string& path, std::u16string* target) = 0;
    // Atomically puts `from` in the place of `to` (which may not exist) and
    // makes the change durable.
    virtual Status ReplaceFile(const std::u16string& from, const std::u16string& to) = 0;
    virtual Status RemoveFile(const std::u16string& path) = 0;
    // The names of a folder's entries (no "." or "..").
    virtual Status GetChildren(const std::u16string& dir, std::vector<std::u16string>* names) = 0;
    // Takes an exclusive lock on `path`, creating the file (private to this
    // account) when it is missing. Busy, at once, when another process holds
    // it. A symbolic link at `path` is never followed (kIsLink), and only a
    // regular file will do. The lock file exists only while it is held: the
    // lock removes it just before it is released, and a lock file that a
    // killed run left behind is taken over (POSIX: once locked, the path
    // must still name the locked file, else it starts again; one it may not
    // open is removed and made anew). Errors name the lock file (Subject), or
    // its folder when no file can be made there.
    virtual Status LockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock) = 0;

    // ---- the desktop application ---------------------------------------
    // The length, in UTF-16 units, from which a path is too long for the
    // desktop application's profile functions to open (MAX_PATH on Windows);
    // 0 when they have no such limit.
    virtual size_t ProfilePathLimit() const = 0;
};

// The console and the message box.
class UserInterface {
public:
    virtual ~UserInterface() = default;
    // The system's own; lives for the whole process.
    static UserInterface& Default();

    virtual void WriteOutput(std::u16string_view text) = 0; // stdout, as is
    // Standard output, these very bytes: no conversion and no line-end
    // translation (a diff that `patch` reads back byte for byte).
    virtual void WriteOutputBytes(std::string_view bytes) = 0;
    virtual void WriteError(std::u16string_view line) = 0; // stderr, one line
    // A modal error box, caption "Error!", one OK button; also one line on
    // standard error. `text` is shown as is, never used as a format.
    virtual void ShowMessage(const std::u16string& text) = 0;
    // The first failure to write standard output (a full disk, a closed
    // pipe); OK while every write went through.
    virtual Status OutputError() const { return Status::OK(); }
};

inline constexpr int kBroadcastDeadlineMs = 2000;

// The change broadcast to running programs.
class Notifier {
public:
    virtual ~Notifier() = default;
    // The system's own; lives for the whole process.
    static Notifier& Default();

    // Announces the registered notification `name` to every listener,
    // without waiting for any of them; gives up after kBroadcastDeadlineMs.
    virtual BroadcastResult Broadcast(const std::u16string& name) = 0;
};

// What a run is handed of the system: the three interfaces, which may be one
// object (the system's, or the tests' in-memory one).
struct Services {
    Env& System;
    UserInterface& UI;
    Notifier& Notify;

    Services(Env& system, UserInterface& ui, Notifier& notify)
        : System(system), UI(ui), Notify(notify) {}
    template <class All>
    requires std::derived_from<All, Env> && std::derived_from<All, UserInterface> &&
        std::derived_from<All, Notifier>
        Services(All& all) : Services(all, all, all) {}
    // The system's own.
    static Services Default() {
        return {Env::Default(), UserInterface::Default(), Notifier::Default()};
    }
};

} // namespace platform
