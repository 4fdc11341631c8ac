// The tool's file operations, built from platform::Env's calls so that they
// behave the same on every system (and under the in-memory Env of the tests).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace platform {

// No settings file or installer comes near this; a larger file (or a file
// that keeps growing while it is read) is refused rather than read until
// memory runs out.
inline constexpr uint64_t kMaxFileSize = uint64_t{256} << 20;
inline constexpr char16_t kTooLarge[] = u"larger than 256 MiB";
inline constexpr char16_t kReadOnly[] = u"read-only";
inline constexpr char16_t kChangedMeanwhile[] = u"changed by another program during the update";

// Reads a whole file into *data. NotFound when it is missing; an error for
// anything that is not a regular file, or is larger than kMaxFileSize. *info,
// when given, describes the file that was read.
Status ReadFileToString(Env& env, const std::u16string& path, std::string* data,
                        FileInfo* info = nullptr);

// A file as it was read: what a replacement expects to find in its place.
struct FileVersion {
    bool Existed = false;
    FileInfo Info;
    std::string_view Bytes;
};

// OK when the file at `path` is still `expected` (the same file, size,
// modification time and bytes, or still missing); Changed when it is not.
Status CheckUnchanged(Env& env, const std::u16string& path, const FileVersion& expected);

// How WriteFileAtomically replaces a file.
struct WriteOptions {
    // The file must still be this (CheckUnchanged) just before the rename,
    // else Changed and nothing is replaced.
    const FileVersion* Expected = nullptr;
    // The file whose access (owner, group, permissions, ACL and extended
    // attributes; on Windows attributes and security descriptor) the new file
    // takes. Empty: the file it replaces, or what a new file gets.
    std::u16string AccessFrom;
    // A symbolic link at `path` stays a link and its final target is
    // replaced. False, for the tool's own files (the backup): the link itself
    // is replaced, never followed, and the read-only check is left out.
    bool FollowLinks = true;
    // Where the replacement's warnings go (see below), when given.
    std::vector<std::u16string>* Warnings = nullptr;
};

// Replaces the file at `path` with `data`, atomically: the bytes go to a new
// temporary file beside it (created without following a link, with the
// access the options name), are flushed to the disk and renamed over it, so
// a crash at any moment leaves the old file or the new one. A file the user
// may not write is refused (kReadOnly). On any failure the temporary file is
// removed and the old file stays whole; a folder in which no file can be
// created is the failure's Subject. After the rename, one warning each (a
// text that names the file) when the new file could not keep its owner and
// when the old file had other names (hard links), which keep the old content.
Status WriteFileAtomically(Env& env, const std::u16string& path, std::string_view data,
                           const WriteOptions& options = {});

// The one scheme of temporary names, in the target's folder:
// ".<name>.dbini-<16 hex>.tmp" for a new content on its way in, and
// ".<name>.dbini-<16 hex>.old" for an old content on its way out (where the
// system's replacement keeps it for a moment, as ReplaceFileW does).
enum class TempKind { New, Old };
std::u16string TempFileName(Env& env, const std::u16string& target, uint64_t unique,
                            TempKind kind = TempKind::New);
// TempFileName with a number that no other run picks at the same time.
std::u16string NewTempFileName(Env& env, const std::u16string& target,
                               TempKind kind = TempKind::New);
// Whether a name in the target's folder is one of its temporary files, and
// which kind.
std::optional<TempKind> TempFileKind(std::u16string_view targetName, std::u16string_view candidate);
bool IsTempFileName(std::u16string_view targetName, std::u16string_view candidate);
// Removes the temporary files of `target` that a killed run left behind; an
// old content whose target is missing (the run was killed inside a
// replacement) is put back in its place instead. Only for a caller that
// holds the target's lock; failures are ignored.
void RemoveStaleTempFiles(Env& env, const std::u16string& target);

// LockFile, waiting up to `timeoutMicros` while another process holds it.
Status LockFileWithin(Env& env, const std::u16string& path, uint64_t timeoutMicros,
                      std::unique_ptr<FileLock>* lock);

// The folder part of a path and the name after it: the folder part is
// everything up to and including the last separator; without one, the drive
// of "X:name" (a colon counts only as a drive delimiter there, elsewhere it
// is an ordinary file-name character), else nothing. The one definition of
// it that the tool uses.
std::u16string DirectoryOf(const Env& env, const std::u16string& path);
std::u16string NameOf(const Env& env, const std::u16string& path);

} // namespace platform
