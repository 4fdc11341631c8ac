// The one interface between the tool and the operating system.
//
// Everything system-specific lives behind `platform::Env`: one implementation
// per system (PlatformPosix.cpp, PlatformWindows.cpp), chosen by the build.
// Nothing outside those two files tests which system it runs on.
//
// Paths and texts are UTF-16 throughout; each backend converts at its edge.
// Calls that can fail say why with a Status: "not found" is told apart from
// every other error, which carries the system's own text (strerror,
// FormatMessageW). Tests hand the core another Env (an in-memory one, or a
// wrapper that fails on request). Files.h builds the tool's file operations
// (whole-file read, atomic replacement, the run's lock) from these calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/TextSystem.h"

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

private:
    enum class Code : uint8_t { OK, NotFound, AlreadyExists, IOError, Busy, Changed };
    Status(Code code, std::u16string reason) : code_(code), reason_(std::move(reason)) {}

    Code code_ = Code::OK;
    std::u16string reason_;
};

// Reasons that both backends give in their own words.
inline constexpr char16_t kNotRegularFile[] = u"not a regular file";
inline constexpr char16_t kDanglingLink[] = u"dangling symbolic link";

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
};

// An exclusive lock on a file; released when the object goes.
class FileLock {
public:
    virtual ~FileLock() = default;
};

enum class BroadcastResult {
    Sent,           // handed to the system
    SendFailed,     // the channel exists but the send failed (no bus, refused, no answer)
    RegisterFailed, // the notification itself could not be set up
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
    virtual void WriteOutput(std::u16string_view text) = 0; // stdout, as is
    // Standard output, these very bytes: no conversion and no line-end
    // translation (a diff that `patch` reads back byte for byte).
    virtual void WriteOutputBytes(std::string_view bytes) = 0;
    virtual void WriteError(std::u16string_view line) = 0; // stderr, one line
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
    // The user's Documents folder. NotFound when the system cannot tell it;
    // an error when what would tell it cannot be read.
    virtual Status DocumentsFolder(std::u16string* path) = 0;

    // ---- files ---------------------------------------------------------
    virtual bool FileExists(const std::u16string& path) = 0; // not a directory
    virtual bool DirectoryExists(const std::u16string& path) = 0;
    virtual Status CreateDirectory(const std::u16string& path) = 0; // one level
    virtual Status GetFileInfo(const std::u16string& path, FileInfo* info) = 0;
    // Opens an existing file for reading. Never blocks on a FIFO or a
    // device: anything but a regular file is refused (kNotRegularFile) after a
    // check on the opened handle. *info describes the file that was opened.
    virtual Status NewSequentialFile(const std::u16string& path,
                                     std::unique_ptr<SequentialFile>* file, FileInfo* info) = 0;
    // Creates a new file; AlreadyExists when one is there. When `like` names an
    // existing file, the new one gets its permissions (and, as root, its
    // owner) or its attributes; otherwise what a new file gets.
    virtual Status NewWritableFile(const std::u16string& path, const std::u16string& like,
                                   std::unique_ptr<WritableFile>* file) = 0;
    // Opens a file for appending, creating it when it is missing.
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
    // Takes an exclusive advisory lock on `path`, creating the file when it
    // is missing. Busy, at once, when another process holds it.
    virtual Status LockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock) = 0;

    // ---- user interface ------------------------------------------------
    // A modal error box, caption "Error!", one OK button; also one line on
    // standard error. `text` is shown as is, never used as a format.
    virtual void ShowMessage(const std::u16string& text) = 0;
    // Announces the registered notification `name` to every listener,
    // without waiting for any of them; gives up after kBroadcastDeadlineMs.
    virtual BroadcastResult Broadcast(const std::u16string& name) = 0;

    // ---- the desktop application ---------------------------------------
    // The length, in UTF-16 units, from which a path is too long for the
    // desktop application's profile functions to open (MAX_PATH on Windows);
    // 0 when they have no such limit.
    virtual size_t ProfilePathLimit() const = 0;
};

inline constexpr int kBroadcastDeadlineMs = 2000;

} // namespace platform
