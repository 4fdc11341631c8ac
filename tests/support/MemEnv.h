// MemEnv: a platform::Env that keeps its file system in memory, for tests.
//
// - Files, directories and symbolic links live in maps keyed by full path.
//   Paths use '/' (a '\\' is read as '/' too); FullPath joins a relative path
//   to CurrentDirectory and resolves "." and ".." as text. The root "/"
//   always exists; AddDirectory creates every missing parent.
// - Every file step can be made to fail on request: FailNext(step) fails the
//   next call of that step once, SetFailing(step, true) fails every call until
//   it is cleared. A failed step changes nothing.
// - It counts what was written (temporary files created, bytes appended,
//   successful replacements) and records ShowMessage texts, Broadcast names
//   and the output and error texts.
// - Native text is UTF-8 with surrogateescape (like POSIX) by default;
//   NativeLatin1 mode decodes bytes as Latin-1 and refuses to encode anything
//   above U+00FF (like a Windows ANSI code page that lacks a character).
// - LowerCase maps A-Z and the Latin-1 capitals; nothing else.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace testutil {

class MemEnv : public platform::Env {
public:
    enum class Step {
        ReadFile,
        NewTempFile,
        Append,
        Sync,
        Close,
        ReplaceFile,
        RemoveFile,
        CreateDirectory,
    };
    enum class NativeMode { Utf8, Latin1 };

    MemEnv();

    // ---- set-up and inspection -----------------------------------------
    std::vector<std::u16string> Args;        // what Arguments() returns
    std::optional<std::u16string> Documents; // what DocumentsFolder() returns
    std::u16string CurrentDirectory = u"/";  // base of FullPath
    NativeMode Native = NativeMode::Utf8;    // DecodeNative / EncodeNative
    std::u16string LineEnd = u"\n";          // NewFileLineEnd()
    platform::BroadcastResult BroadcastAnswer = platform::BroadcastResult::Sent;

    // Creates or overwrites a file (following links); parents are created.
    void SetFile(const std::u16string& path, std::string bytes, unsigned mode = 0644);
    // The bytes of a file (following links), nothing when missing.
    std::optional<std::string> File(const std::u16string& path) const;
    unsigned Mode(const std::u16string& path) const; // 0 when missing
    void SetMode(const std::u16string& path, unsigned mode);
    void AddDirectory(const std::u16string& path);
    // A symbolic link at `link` pointing to `target` (relative to the link's folder
    // unless absolute).
    void AddSymlink(const std::u16string& link, const std::u16string& target);
    bool IsSymlink(const std::u16string& path) const;
    // Every regular file path, sorted.
    std::vector<std::u16string> FilePaths() const;

    void FailNext(Step step) { failNext_.insert(step); }
    void SetFailing(Step step, bool failing);
    void ClearFailures();

    int TempFilesCreated = 0;
    int Appends = 0;
    int Replacements = 0;
    std::vector<std::u16string> Messages;   // ShowMessage texts
    std::vector<std::u16string> Broadcasts; // Broadcast names
    std::u16string Output;                  // WriteOutput texts, concatenated
    std::vector<std::u16string> Errors;     // WriteError lines

    // ---- platform::Env ---------------------------------------------------
    std::vector<std::u16string> Arguments(int argc, char** argv) override;
    void WriteOutput(std::u16string_view text) override;
    void WriteError(std::u16string_view line) override;
    bool IsSeparator(char16_t c) const override { return c == u'/' || c == u'\\'; }
    char16_t Separator() const override { return u'/'; }
    std::u16string FullPath(const std::u16string& path) override;
    std::optional<std::u16string> DocumentsFolder() override { return Documents; }
    bool FileExists(const std::u16string& path) override;
    bool DirectoryExists(const std::u16string& path) override;
    bool CreateDirectory(const std::u16string& path) override;
    std::optional<std::string> ReadFile(const std::u16string& path) override;
    std::u16string ResolveLinks(const std::u16string& path) override;
    std::unique_ptr<platform::WritableFile> NewTempFile(const std::u16string& target,
                                                        std::u16string* tempPath) override;
    bool ReplaceFile(const std::u16string& temp, const std::u16string& target) override;
    bool RemoveFile(const std::u16string& path) override;
    std::u16string DecodeNative(std::string_view bytes) override;
    std::optional<std::string> EncodeNative(std::u16string_view text) override;
    void LowerCase(std::u16string& text) override;
    std::u16string_view NewFileLineEnd() const override { return LineEnd; }
    void ShowMessage(const std::u16string& text) override { Messages.push_back(text); }
    platform::BroadcastResult Broadcast(const std::u16string& name) override;

private:
    struct Node {
        std::string bytes;
        unsigned mode = 0644;
    };
    class MemFile;

    bool Fails(Step step);
    std::u16string Normal(const std::u16string& path) const;  // absolute, '/' only
    std::u16string Resolve(const std::u16string& path) const; // normal, links followed
    static std::u16string Parent(const std::u16string& path);

    std::map<std::u16string, Node> files_;
    std::set<std::u16string> dirs_;
    std::map<std::u16string, std::u16string> links_;
    std::set<Step> failNext_;
    std::set<Step> failing_;
    int tempCounter_ = 0;
};

} // namespace testutil
