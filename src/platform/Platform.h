// The one interface between the tool and the operating system.
//
// Everything system-specific lives behind `platform::Env`: one implementation
// per system (PlatformPosix.cpp, PlatformWindows.cpp), chosen by the build.
// Nothing outside those two files tests which system it runs on.
//
// Paths and texts are UTF-16 throughout; each backend converts at its edge.
// Tests hand the core another Env (a fake, or a wrapper that fails on request).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A new file that is being written. The destructor closes it if Close() was
// not called; it never removes it (the caller does that with RemoveFile).
class WritableFile {
public:
    virtual ~WritableFile() = default;
    virtual bool Append(std::string_view bytes) = 0;
    // Pushes the written bytes to the disk (fsync, FlushFileBuffers).
    virtual bool Sync() = 0;
    virtual bool Close() = 0;
};

enum class BroadcastResult {
    Sent,           // handed to the system
    SendFailed,     // the channel exists but the send failed (no bus, refused)
    RegisterFailed, // the notification itself could not be set up
};

class Env {
public:
    virtual ~Env() = default;

    // The system's own implementation; lives for the whole process.
    static Env& Default();

    // ---- process -------------------------------------------------------
    // The command line as texts. Element 0 is the full path of the running
    // executable as the system reports it (never the typed argv[0]).
    virtual std::vector<std::u16string> Arguments(int argc, char** argv) = 0;
    virtual void WriteOutput(std::u16string_view text) = 0; // stdout, as is
    virtual void WriteError(std::u16string_view line) = 0;  // stderr, one line

    // ---- paths ---------------------------------------------------------
    virtual bool IsSeparator(char16_t c) const = 0;
    // The separator this system writes ('\\' on Windows, '/' on POSIX).
    virtual char16_t Separator() const = 0;
    // Absolute form of a path: resolved against the current directory, "."
    // and ".." resolved, a trailing separator kept, and on Windows a path on
    // a mapped network drive given as its universal (UNC) name. "" -> "".
    virtual std::u16string FullPath(const std::u16string& path) = 0;
    // The user's Documents folder, or nothing when it cannot be told.
    virtual std::optional<std::u16string> DocumentsFolder() = 0;

    // ---- files ---------------------------------------------------------
    virtual bool FileExists(const std::u16string& path) = 0; // not a directory
    virtual bool DirectoryExists(const std::u16string& path) = 0;
    virtual bool CreateDirectory(const std::u16string& path) = 0; // one level
    // The whole file; nothing when it is missing, a directory, or unreadable.
    virtual std::optional<std::string> ReadFile(const std::u16string& path) = 0;
    // Where a replacement of `path` has to go: a symbolic link resolves to
    // its final target (so the link stays a link); any other path is itself.
    virtual std::u16string ResolveLinks(const std::u16string& path) = 0;
    // A new, empty temporary file in the directory of `target`, carrying the
    // target's permissions when the target exists. Its path goes to *tempPath.
    virtual std::unique_ptr<WritableFile> NewTempFile(const std::u16string& target,
                                                      std::u16string* tempPath) = 0;
    // Atomically puts `temp` in the place of `target` (which may not exist).
    virtual bool ReplaceFile(const std::u16string& temp, const std::u16string& target) = 0;
    virtual bool RemoveFile(const std::u16string& path) = 0;

    // ---- text ----------------------------------------------------------
    // Bytes of a file without a byte-order mark, in the system's legacy
    // encoding (UTF-8 on POSIX, the ANSI code page on Windows), and back.
    // Decoding never fails; encoding gives nothing when a character cannot be
    // held, so the caller can pick a Unicode encoding instead.
    virtual std::u16string DecodeNative(std::string_view bytes) = 0;
    virtual std::optional<std::string> EncodeNative(std::u16string_view text) = 0;
    // Lower-cases code unit by code unit (CharLowerBuffW on Windows).
    virtual void LowerCase(std::u16string& text) = 0;
    // The line end of a new text file: "\n" on POSIX, "\r\n" on Windows. An
    // existing file keeps its own line ends.
    virtual std::u16string_view NewFileLineEnd() const { return u"\n"; }

    // ---- user interface ------------------------------------------------
    // A modal error box, caption "Error!", one OK button; also one line on
    // standard error. `text` is shown as is, never used as a format.
    virtual void ShowMessage(const std::u16string& text) = 0;
    // Announces the registered notification `name` to every listener,
    // without waiting for any of them.
    virtual BroadcastResult Broadcast(const std::u16string& name) = 0;
};

} // namespace platform
