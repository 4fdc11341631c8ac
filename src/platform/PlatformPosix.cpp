// POSIX backend of platform::Env (Linux and other POSIX systems).
//
// Paths are handed to the system as UTF-8; a lone surrogate U+DC80..U+DCFF
// stands for the raw byte that could not be decoded, so any file name the
// system reports comes back as the same bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/Platform.h"
#include "rtl/Encoding.h"

namespace platform {
namespace {

// The system's form of a path; nothing when it cannot be one (an embedded NUL
// would silently cut it short).
std::optional<std::string> Native(const std::u16string& path) {
    std::string bytes = rtl::Utf16ToUtf8(path);
    if (bytes.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return bytes;
}

// The directory part of a native path, up to and including the last '/';
// empty for a bare file name.
std::string DirectoryPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class PosixWritableFile final : public WritableFile {
public:
    explicit PosixWritableFile(int fd) : fd_(fd) {}
    ~PosixWritableFile() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PosixWritableFile(const PosixWritableFile&) = delete;
    PosixWritableFile& operator=(const PosixWritableFile&) = delete;

    bool Append(std::string_view bytes) override {
        if (fd_ < 0) {
            return false;
        }
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    bool Sync() override { return fd_ >= 0 && ::fsync(fd_) == 0; }

    bool Close() override {
        if (fd_ < 0) {
            return false;
        }
        const int fd = fd_;
        fd_ = -1;
        // After close() fails the descriptor is gone all the same; never retry.
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

class PosixEnv final : public Env {
public:
    // ---- process -------------------------------------------------------
    std::vector<std::u16string> Arguments(int argc, char** argv) override;
    void WriteOutput(std::u16string_view text) override;
    void WriteError(std::u16string_view line) override;

    // ---- paths ---------------------------------------------------------
    bool IsSeparator(char16_t c) const override { return c == u'/' || c == u'\\'; }
    char16_t Separator() const override { return u'/'; }
    std::u16string FullPath(const std::u16string& path) override;
    std::optional<std::u16string> DocumentsFolder() override;

    // ---- files ---------------------------------------------------------
    bool FileExists(const std::u16string& path) override {
        struct stat st {};
        const auto native = Native(path);
        return native && ::stat(native->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }

    bool DirectoryExists(const std::u16string& path) override {
        struct stat st {};
        const auto native = Native(path);
        return native && ::stat(native->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    bool CreateDirectory(const std::u16string& path) override {
        const auto native = Native(path);
        return native && ::mkdir(native->c_str(), 0777) == 0;
    }

    std::optional<std::string> ReadFile(const std::u16string& path) override {
        const auto native = Native(path);
        if (!native) {
            return std::nullopt;
        }
        const int fd = ::open(native->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return std::nullopt;
        }
        std::string bytes;
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            bytes.reserve(static_cast<size_t>(st.st_size));
        }
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        return bytes;
    }

    std::u16string ResolveLinks(const std::u16string& path) override {
        auto native = Native(path);
        if (!native) {
            return path;
        }
        std::string current = *native;
        // The kernel's own bound for a chain of links; a longer chain (or a
        // loop) has no final target, so the path itself is the answer.
        for (int hop = 0; hop < 40; ++hop) {
            struct stat st {};
            if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
                return rtl::Utf8ToUtf16(current);
            }
            std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            for (;;) {
                const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
                if (n < 0) {
                    return rtl::Utf8ToUtf16(current);
                }
                if (static_cast<size_t>(n) < target.size()) {
                    target.resize(static_cast<size_t>(n));
                    break;
                }
                target.resize(target.size() * 2);
            }
            if (target.empty()) {
                return rtl::Utf8ToUtf16(current);
            }
            current = target.front() == '/' ? target : DirectoryPart(current) + target;
        }
        return path;
    }

    std::unique_ptr<WritableFile> NewTempFile(const std::u16string& target,
                                              std::u16string* tempPath) override {
        const auto native = Native(target);
        if (!native) {
            return nullptr;
        }
        std::string pattern = DirectoryPart(*native) + "." + NamePart(*native) + ".XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        struct stat st {};
        if (::stat(native->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // Owner first: a change of owner may clear the set-id bits.
            if (::geteuid() == 0) {
                (void)::fchown(fd, st.st_uid, st.st_gid); // best effort
            }
            (void)::fchmod(fd, st.st_mode & 07777);
        } else {
            // A new file gets what any newly created file gets.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            (void)::fchmod(fd, 0666 & ~mask);
        }
        if (tempPath != nullptr) {
            *tempPath = rtl::Utf8ToUtf16(pattern);
        }
        return std::make_unique<PosixWritableFile>(fd);
    }

    bool ReplaceFile(const std::u16string& temp, const std::u16string& target) override {
        const auto nativeTemp = Native(temp);
        const auto nativeTarget = Native(target);
        if (!nativeTemp || !nativeTarget ||
            ::rename(nativeTemp->c_str(), nativeTarget->c_str()) != 0) {
            return false;
        }
        // Make the new directory entry durable. The file is already in place,
        // so a directory that cannot be synced (some file systems refuse) does
        // not undo the replacement.
        std::string dir = DirectoryPart(*nativeTarget);
        if (dir.empty()) {
            dir = ".";
        }
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            (void)::fsync(dfd);
            ::close(dfd);
        }
        return true;
    }

    bool RemoveFile(const std::u16string& path) override {
        const auto native = Native(path);
        return native && ::unlink(native->c_str()) == 0;
    }

    // ---- text ----------------------------------------------------------
    std::u16string DecodeNative(std::string_view bytes) override { return rtl::Utf8ToUtf16(bytes); }
    std::optional<std::string> EncodeNative(std::u16string_view text) override {
        return rtl::Utf16ToUtf8(text);
    }
    void LowerCase(std::u16string& text) override;

    // ---- user interface ------------------------------------------------
    void ShowMessage(const std::u16string& text) override;
    BroadcastResult Broadcast(const std::u16string& name) override;
};

} // namespace

std::vector<std::u16string> PosixEnv::Arguments(int, char**) {
    throw std::logic_error("TODO");
}
void PosixEnv::WriteOutput(std::u16string_view) {
    throw std::logic_error("TODO");
}
void PosixEnv::WriteError(std::u16string_view) {
    throw std::logic_error("TODO");
}
std::u16string PosixEnv::FullPath(const std::u16string&) {
    throw std::logic_error("TODO");
}
std::optional<std::u16string> PosixEnv::DocumentsFolder() {
    throw std::logic_error("TODO");
}
void PosixEnv::LowerCase(std::u16string&) {
    throw std::logic_error("TODO");
}
void PosixEnv::ShowMessage(const std::u16string&) {
    throw std::logic_error("TODO");
}
BroadcastResult PosixEnv::Broadcast(const std::u16string&) {
    throw std::logic_error("TODO");
}

Env& Env::Default() {
    static PosixEnv env;
    return env;
}

} // namespace platform
