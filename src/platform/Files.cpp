/*
 * Carries out the file steps behind an INI commit. It reads a whole file within kMaxFileSize,
 * writes new content to a uniquely named temporary beside the target, and replaces the target with
 * it. Just before the replacement it checks that the target is still the version that was read.
 * Temporary names have a fixed shape (dot, target name, infix, sixteen hex digits, suffix), so
 * TempFileKind can recognise them and RemoveStaleTempFiles can delete them or restore an old copy.
 * LockFileWithin retries a busy lock until a deadline.
 */
#include "platform/Files.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <string>

#include "base/Encoding.h"

namespace platform {

namespace {

// Read size for both the whole-file read and the byte comparison; each buffer of this size is on
// the stack.
constexpr size_t kChunk = 1 << 16;
constexpr char16_t kTempInfix[] = u".dbini-";
constexpr char16_t kTempSuffix[] = u".tmp";
constexpr char16_t kOldSuffix[] = u".old";
constexpr size_t kTempDigits = 16;
// The longest sleep between lock attempts: 50 ms.
constexpr uint64_t kLockPollMicros = 50'000;

// A number that no other run picks at the same time: the system's random
// source, mixed with the clock and a counter in case it has none.
uint64_t UniqueNumber(Env& env) {
    static std::atomic<uint64_t> counter{0};
    // The counter makes two calls within the same clock tick differ even when no random device is
    // available.
    uint64_t value = env.NowMicros() * 0x9E3779B97F4A7C15ull + ++counter;
    try {
        std::random_device device;
        // Two draws from the device are combined; constructing or calling random_device may throw
        // when the system has no source.
        value ^= (uint64_t{device()} << 32) ^ device();
    } catch (...) {
        // The clock and the counter alone.
    }
    return value;
}

bool IsHexDigit(char16_t c) {
    // Only lower-case digits, as TempFileName writes them.
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

} // namespace

std::u16string DirectoryOf(const Env& env, const std::u16string& path) {
    // Scans from the end for the last separator and keeps it, so C:\dir\a.ini gives C:\dir\.
    for (size_t i = path.size(); i > 0; --i) {
        if (env.IsSeparator(path[i - 1])) {
            return path.substr(0, i);
        }
    }
    // With no separator, a drive-relative name such as C:a.ini still keeps C: as its directory;
    // any other name has none.
    const bool driveLetter =
        path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    return driveLetter ? path.substr(0, 2) : std::u16string();
}

std::u16string NameOf(const Env& env, const std::u16string& path) {
    // Because DirectoryOf keeps the separator, the name is exactly what follows it.
    return path.substr(DirectoryOf(env, path).size());
}

Status ReadFileToString(Env& env, const std::u16string& path, std::string* data, FileInfo* info) {
    data->clear();
    std::unique_ptr<SequentialFile> file;
    FileInfo opened;
    Status s = env.NewSequentialFile(path, &file, &opened);
    if (!s.ok()) {
        return s;
    }
    // The size seen at opening is checked first, and the running total again in the loop, since
    // the file can grow while it is read.
    if (opened.Size > kMaxFileSize) {
        return Status::IOError(kTooLarge);
    }
    data->reserve(static_cast<size_t>(opened.Size));
    char buffer[kChunk];
    for (;;) {
        size_t got = 0;
        s = file->Read(buffer, sizeof buffer, &got);
        if (!s.ok()) {
            // On a failed read *data is emptied and *info is left untouched, so a caller never
            // sees partial content.
            data->clear();
            return s;
        }
        if (got == 0) {
            break;
        }
        if (data->size() + got > kMaxFileSize) {
            data->clear();
            return Status::IOError(kTooLarge);
        }
        data->append(buffer, got);
    }
    if (info != nullptr) {
        *info = opened;
    }
    return Status::OK();
}

Status CheckUnchanged(Env& env, const std::u16string& path, const FileVersion& expected) {
    FileInfo now;
    const Status s = env.GetFileInfo(path, &now);
    if (!expected.Existed) {
        // For a file that did not exist at the read: still missing is fine, present now means
        // another writer created it, and any other stat failure is returned.
        return s.IsNotFound() ? Status::OK() : s.ok() ? Status::Changed(kChangedMeanwhile) : s;
    }
    if (s.IsNotFound()) {
        return Status::Changed(kChangedMeanwhile);
    }
    if (!s.ok()) {
        return s;
    }
    // A metadata difference ends the check without reading the bytes.
    if (!now.SameVersionAs(expected.Info)) {
        return Status::Changed(kChangedMeanwhile);
    }
    // The metadata can stay while the bytes change (a write within the
    // clock's resolution), so the bytes are compared too, a chunk at a time.
    std::unique_ptr<SequentialFile> file;
    // The file may vanish between the stat and the open, which counts as a change.
    Status r = env.NewSequentialFile(path, &file, &now);
    if (r.IsNotFound()) {
        return Status::Changed(kChangedMeanwhile);
    }
    if (!r.ok()) {
        return r;
    }
    std::string_view rest = expected.Bytes;
    char buffer[kChunk];
    for (;;) {
        size_t got = 0;
        r = file->Read(buffer, sizeof buffer, &got);
        if (!r.ok()) {
            return r;
        }
        const std::string_view piece(buffer, got);
        if (got == 0) {
            // End of file with expected bytes left means the file got shorter.
            return rest.empty() ? Status::OK() : Status::Changed(kChangedMeanwhile);
        }
        // A chunk that runs past the expected bytes, or differs from them, is a change.
        if (got > rest.size() || rest.compare(0, got, piece) != 0) {
            return Status::Changed(kChangedMeanwhile);
        }
        rest.remove_prefix(got);
    }
}

Status WriteFileAtomically(Env& env, const std::u16string& path, std::string_view data,
                           const WriteOptions& options) {
    std::u16string target = path;
    FileInfo info;
    bool existed = false;
    Status s;
    // With FollowLinks the write goes to the link's final target. That target's metadata then
    // decides the read-only refusal, the access model and the hard-link warning. Without
    // FollowLinks, existed stays false.
    if (options.FollowLinks) {
        s = env.ResolveLinks(path, &target);
        if (!s.ok()) {
            return s;
        }
        s = env.GetFileInfo(target, &info);
        if (!s.ok() && !s.IsNotFound()) {
            return s;
        }
        if (s.ok() && info.ReadOnly) {
            return Status::IOError(kReadOnly);
        }
        existed = s.ok();
    }

    // The temporary copies its access settings from AccessFrom when given, else from an existing
    // regular target; otherwise model is the empty AccessFrom.
    const std::u16string& model = !options.AccessFrom.empty() ? options.AccessFrom
                                  : existed && info.IsRegular ? target
                                                              : options.AccessFrom;
    std::unique_ptr<WritableFile> file;
    std::u16string temp;
    for (int attempt = 0;; ++attempt) {
        temp = NewTempFileName(env, target);
        s = env.NewWritableFile(temp, model, &file);
        if (s.ok()) {
            break;
        }
        // Only a name collision is retried, each time with a fresh number, for ten attempts in
        // all.
        if (!s.IsAlreadyExists() || attempt == 9) {
            if (s.Subject().empty()) {
                // No file can be made there: the folder is what to look at.
                std::u16string dir = DirectoryOf(env, target);
                const bool root = dir.size() == 1 || (dir.size() == 3 && dir[1] == u':');
                if (!dir.empty() && !root) {
                    dir.pop_back();
                }
                return std::move(s).WithSubject(dir.empty() ? u"." : dir);
            }
            return s;
        }
    }
    // Read before the file is closed and reset, for the warning added after a successful
    // replacement.
    const std::u16string notKept = file->AccessNotKept();
    try {
        // Empty content writes nothing and leaves an empty temporary.
        if (!data.empty()) {
            s = file->Append(data);
        }
    } catch (...) {
        // Nothing of a content that could not be written stays behind.
        (void)file->Close();
        file.reset();
        env.RemoveFile(temp);
        // The exception goes on to the caller only after the temporary is gone.
        throw;
    }
    if (s.ok()) {
        s = file->Sync();
    }
    // Close always runs, even after a failed Append or Sync. Its error counts only when nothing
    // failed earlier.
    const Status closed = file->Close();
    if (s.ok()) {
        s = closed;
    }
    file.reset();
    if (s.ok() && options.Expected != nullptr) {
        // The version check comes after the temporary is complete and synced, right before
        // ReplaceFile.
        s = CheckUnchanged(env, target, *options.Expected);
    }
    if (s.ok()) {
        s = env.ReplaceFile(temp, target);
    }
    if (!s.ok()) {
        // Any failure, Changed included, removes the temporary.
        env.RemoveFile(temp);
        return s;
    }
    if (options.Warnings == nullptr) {
        return s;
    }
    if (!notKept.empty()) {
        options.Warnings->push_back(target + u": " + notKept);
    }
    // Links counts the old file's names, and only this name gets the new content. Example: Links 3
    // gives "had 2 other names (hard links)".
    if (existed && info.IsRegular && info.Links > 1) {
        const uint64_t others = info.Links - 1;
        options.Warnings->push_back(target + u" had " + rtl::Utf8ToUtf16(std::to_string(others)) +
                                    (others == 1 ? u" other name (a hard link), which keeps"
                                                 : u" other names (hard links), which keep") +
                                    u" the old content");
    }
    return s;
}

std::u16string TempFileName(Env& env, const std::u16string& target, uint64_t unique,
                            TempKind kind) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    // Fills the 16 digits from the right, four bits at a time, so every name has the same length.
    // For example, 255 gives fourteen zeros and then ff.
    std::u16string hex(kTempDigits, u'0');
    for (size_t i = kTempDigits; i > 0; --i, unique >>= 4) {
        hex[i - 1] = kDigits[unique & 15];
    }
    // Example: C:\d\a.ini gives C:\d\.a.ini.dbini- followed by 16 hex digits and .tmp, in the
    // target's own folder.
    return DirectoryOf(env, target) + u"." + NameOf(env, target) + kTempInfix + hex +
           (kind == TempKind::New ? kTempSuffix : kOldSuffix);
}

std::u16string NewTempFileName(Env& env, const std::u16string& target, TempKind kind) {
    return TempFileName(env, target, UniqueNumber(env), kind);
}

std::optional<TempKind> TempFileKind(std::u16string_view targetName,
                                     std::u16string_view candidate) {
    const std::u16string_view infix(kTempInfix);
    constexpr size_t kSuffixSize = std::char_traits<char16_t>::length(kTempSuffix);
    // The length test uses the .tmp suffix only, which works because .old has the same length.
    if (candidate.size() != 1 + targetName.size() + infix.size() + kTempDigits + kSuffixSize ||
        candidate.front() != u'.' || candidate.substr(1, targetName.size()) != targetName) {
        return std::nullopt;
    }
    candidate.remove_prefix(1 + targetName.size());
    if (!candidate.starts_with(infix)) {
        return std::nullopt;
    }
    const std::u16string_view digits = candidate.substr(infix.size(), kTempDigits);
    if (!std::all_of(digits.begin(), digits.end(), IsHexDigit)) {
        return std::nullopt;
    }
    if (candidate.ends_with(kTempSuffix)) {
        return TempKind::New;
    }
    if (candidate.ends_with(kOldSuffix)) {
        return TempKind::Old;
    }
    return std::nullopt;
}

bool IsTempFileName(std::u16string_view targetName, std::u16string_view candidate) {
    return TempFileKind(targetName, candidate).has_value();
}

void RemoveStaleTempFiles(Env& env, const std::u16string& target) {
    std::u16string dir = DirectoryOf(env, target);
    const std::u16string name = NameOf(env, target);
    std::vector<std::u16string> children;
    if (!env.GetChildren(dir.empty() ? u"." : dir, &children).ok()) {
        return;
    }
    for (const std::u16string& child : children) {
        const std::optional<TempKind> kind = TempFileKind(name, child);
        if (!kind) {
            continue;
        }
        FileInfo info;
        // An .old copy is put back only when the target is missing; otherwise it is deleted like
        // every .tmp. Failures of either step are ignored.
        if (*kind == TempKind::Old && env.GetFileInfo(target, &info).IsNotFound()) {
            env.ReplaceFile(dir + child, target); // the old content, back in its place
        } else {
            env.RemoveFile(dir + child);
        }
    }
}

Status LockFileWithin(Env& env, const std::u16string& path, uint64_t timeoutMicros,
                      std::unique_ptr<FileLock>* lock) {
    // Example: a 2 s timeout polls every 50 ms, with the last sleep shortened so it ends at the
    // deadline.
    const uint64_t deadline = env.NowMicros() + timeoutMicros;
    for (;;) {
        Status s = env.LockFile(path, lock);
        // Only Busy is retried; success or any other error returns at once.
        if (!s.IsBusy()) {
            return s;
        }
        const uint64_t now = env.NowMicros();
        if (now >= deadline) {
            return s;
        }
        env.SleepForMicroseconds(std::min(kLockPollMicros, deadline - now));
    }
}

} // namespace platform
