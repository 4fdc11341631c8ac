// MemEnv: a platform::Env that keeps its file system in memory, for tests.
//
// - Files, directories and symbolic links live in maps keyed by full path.
//   Paths are normalised as the POSIX backend does it (NormalizePosixPath,
//   relative to CurrentDirectory). The root "/" always exists; AddDirectory
//   creates every missing parent. A "special" file stands for a FIFO or a
//   device: it exists but is no regular file.
// - Every call that can fail counts (Calls), and any of them can be made to
//   fail on request: FailNext(step) fails the next call of that step once,
//   SetFailing(step, true) every call of it until cleared, FailCall(k, s) the
//   k-th counted call of any step. A failed call changes nothing and gives
//   `Failure` (an I/O error unless set). OnCall, when set, runs before each
//   counted call, so a test can play another program at a chosen moment.
// - Files carry an inode number (new for each new file; a rename keeps it) and
//   a modification time from the virtual clock (NowMicros), which
//   SleepForMicroseconds advances.
// - Locks: LockFile creates the file (never through a link) and is Busy while
//   another lock object on the same path lives; the lock removes the file
//   when it goes.
// - It counts what was written (files created, bytes appended, successful
//   replacements) and records ShowMessage texts, Broadcast names and the
//   output and error texts.
// - Native text is UTF-8 with surrogateescape (like POSIX) by default;
//   NativeMode::Latin1 decodes bytes as Latin-1 and refuses to encode
//   anything above U+00FF (like a Windows ANSI code page that lacks a
//   character).
// - LowerCase maps A-Z and the Latin-1 capitals; nothing else.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace testutil {

// It is the run's user interface and notifier too.
class MemEnv : public platform::Env, public platform::UserInterface, public platform::Notifier {
public:
    enum class Step {
        DocumentsFolder,
        DecideAccount,
        CreateDirectory,
        GetFileInfo,
        ReadFile, // opening a file for reading
        Read,
        NewWritableFile,
        NewAppendableFile,
        Append,
        Sync,
        Close,
        ResolveLinks,
        ReplaceFile,
        RemoveFile,
        GetChildren,
        LockFile,
    };
    enum class NativeMode { Utf8, Latin1 };

    MemEnv();
    ~MemEnv() override;

    // ---- set-up and inspection -----------------------------------------
    std::vector<std::u16string> Args;                        // what Arguments() returns
    std::optional<std::u16string> Documents;                 // DocumentsFolder(); nothing: NotFound
    std::u16string CurrentDirectory = u"/";                  // base of FullPath
    NativeMode Native = NativeMode::Utf8;                    // DecodeNative / EncodeNative
    std::u16string LineEnd = u"\n";                          // NewFileLineEnd()
    std::u16string Account = u"tester (uid 1000, gid 1000)"; // DecideAccount()
    std::u16string Home = u"/home/u";                        // whose owner DecideAccount() names
    // DecideAccount(): an account to switch to, which RunAs() runs as in
    // this process (no rights to give up here); ChildEnd, when set, is how
    // RunAs() ends such a run instead: before the work, as a killed child.
    bool SwitchAccount = false;
    std::optional<platform::Status> ChildEnd;
    std::vector<std::u16string> AdministratorPaths; // CheckAdministratorPath() calls
    std::optional<platform::Status> AdministratorPathFailure;
    size_t PathLimit = 0; // ProfilePathLimit()
    platform::BroadcastResult BroadcastAnswer = platform::BroadcastResult::Sent;
    platform::Status Failure = platform::Status::IOError(u"Input/output error");
    std::function<void(Step)> OnCall;

    // Creates or overwrites a file (following links); parents are created.
    void SetFile(const std::u16string& path, std::string bytes, unsigned mode = 0644);
    // New bytes for the existing file at `path` (following links): the same
    // file, its modification time unchanged, as a write within the clock's
    // resolution leaves it.
    void RewriteInPlace(const std::u16string& path, std::string bytes);
    // A FIFO or device at `path`.
    void AddSpecialFile(const std::u16string& path);
    // The bytes of a file (following links), nothing when missing.
    std::optional<std::string> File(const std::u16string& path) const;
    unsigned Mode(const std::u16string& path) const; // 0 when missing
    void SetMode(const std::u16string& path, unsigned mode);
    void AddDirectory(const std::u16string& path);
    // A symbolic link at `link` pointing to `target` (relative to the link's
    // folder unless absolute).
    void AddSymlink(const std::u16string& link, const std::u16string& target);
    bool IsSymlink(const std::u16string& path) const;
    // Every regular file path, sorted.
    std::vector<std::u16string> FilePaths() const;

    void FailNext(Step step) { failNext_.insert(step); }
    void SetFailing(Step step, bool failing);
    void FailCall(int k, platform::Status status);
    void ClearFailures();

    int Calls = 0; // counted calls so far
    int TempFilesCreated = 0;
    int Appends = 0;
    int Replacements = 0;
    uint64_t Clock = 1'700'000'000'000'000; // microseconds
    std::vector<std::u16string> Messages;   // ShowMessage texts
    std::vector<std::u16string> Broadcasts; // Broadcast names
    std::u16string Output;                  // WriteOutput texts, concatenated
    std::string OutputBytes;                // WriteOutputBytes bytes, concatenated
    std::vector<std::u16string> Errors;     // WriteError lines

    // ---- platform::Env ---------------------------------------------------
    std::vector<std::u16string> Arguments(int argc, char** argv) override;
    void WriteOutput(std::u16string_view text) override;
    void WriteOutputBytes(std::string_view bytes) override;
    void WriteError(std::u16string_view line) override;
    uint64_t NowMicros() override { return Clock; }
    void SleepForMicroseconds(uint64_t micros) override { Clock += micros; }
    bool IsSeparator(char16_t c) const override { return c == u'/' || c == u'\\'; }
    char16_t Separator() const override { return u'/'; }
    std::u16string FullPath(const std::u16string& path) override;
    platform::Status DocumentsFolder(std::u16string* path) override;
    platform::Status DecideAccount(const std::u16string& settings,
                                   platform::Account* account) override;
    platform::Status RunAs(const platform::Account& account,
                           const std::function<void(platform::WritableFile&)>& work,
                           const std::function<void(std::string_view)>& receive) override;
    platform::Status CheckAdministratorPath(const std::u16string& path) override;
    bool FileExists(const std::u16string& path) override;
    bool DirectoryExists(const std::u16string& path) override;
    platform::Status CreateDirectory(const std::u16string& path) override;
    // OK for an existing folder (the in-memory system has no access rights).
    platform::Status CanCreateFileIn(const std::u16string& folder) override;
    platform::Status GetFileInfo(const std::u16string& path, platform::FileInfo* info) override;
    platform::Status NewSequentialFile(const std::u16string& path,
                                       std::unique_ptr<platform::SequentialFile>* file,
                                       platform::FileInfo* info) override;
    platform::Status NewWritableFile(const std::u16string& path, const std::u16string& like,
                                     std::unique_ptr<platform::WritableFile>* file) override;
    platform::Status NewAppendableFile(const std::u16string& path,
                                       std::unique_ptr<platform::WritableFile>* file) override;
    platform::Status ResolveLinks(const std::u16string& path, std::u16string* target) override;
    platform::Status ReplaceFile(const std::u16string& from, const std::u16string& to) override;
    platform::Status RemoveFile(const std::u16string& path) override;
    platform::Status GetChildren(const std::u16string& dir,
                                 std::vector<std::u16string>* names) override;
    platform::Status LockFile(const std::u16string& path,
                              std::unique_ptr<platform::FileLock>* lock) override;
    std::u16string DecodeNative(std::string_view bytes) override;
    std::optional<std::string> EncodeNative(std::u16string_view text) override;
    void LowerCase(std::u16string& text) override;
    std::u16string_view NewFileLineEnd() const override { return LineEnd; }
    void ShowMessage(const std::u16string& text) override { Messages.push_back(text); }
    platform::BroadcastResult Broadcast(const std::u16string& name) override;
    size_t ProfilePathLimit() const override { return PathLimit; }

private:
    struct Node {
        std::string bytes;
        unsigned mode = 0644;
        uint64_t inode = 0;
        uint64_t modified = 0;
        bool special = false;
    };
    class MemReader;
    class MemWriter;
    class MemLock;

    // Counts a call; true when it is to fail (the caller returns Failure).
    bool Fails(Step step);
    std::u16string Normal(const std::u16string& path) const; // absolute, no trailing '/'
    // Normal, links followed; nothing for a loop.
    std::optional<std::u16string> Resolve(const std::u16string& path) const;
    static std::u16string Parent(const std::u16string& path);
    Node& NewNode(const std::u16string& path);
    // The file at `path` (links followed), created empty when it is missing;
    // its resolved path goes to *resolved.
    platform::Status OpenOrCreate(const std::u16string& path, std::u16string* resolved);

    std::map<std::u16string, Node> files_;
    std::set<std::u16string> dirs_;
    std::map<std::u16string, std::u16string> links_;
    std::set<std::u16string> locked_;
    std::set<Step> failNext_;
    std::set<Step> failing_;
    std::map<int, platform::Status> failCalls_;
    uint64_t nextInode_ = 1;
};

} // namespace testutil
