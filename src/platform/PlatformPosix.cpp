// POSIX backend of platform::Env (Linux and other POSIX systems).
//
// Paths are handed to the system as UTF-8; a lone surrogate U+DC80..U+DCFF
// stands for the raw byte that could not be decoded, so any file name the
// system reports comes back as the same bytes.
#include <dbus/dbus.h>
#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <wctype.h>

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

namespace {

// Writes all of `bytes` to a descriptor; a failure is dropped (there is no one
// left to tell).
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string ReadLink(const char* path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path, target.data(), target.size());
        if (n < 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::string CurrentDirectory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::strlen(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeDirectory() {
    std::string home = EnvironmentValue("HOME");
    if (home.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
            home = entry->pw_dir;
        }
    }
    return home;
}

// The value of `XDG_DOCUMENTS_DIR` in a user-dirs.dirs file, which
// xdg-user-dirs writes as shell assignments: `XDG_DOCUMENTS_DIR="$HOME/Docs"`
// or an absolute path in double quotes. The last assignment wins, as when the
// shell reads the file. Nothing when there is none.
std::optional<std::string> DocumentsFromUserDirs(const std::string& contents,
                                                 const std::string& home) {
    std::optional<std::string> result;
    size_t lineStart = 0;
    while (lineStart <= contents.size()) {
        size_t lineEnd = contents.find('\n', lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = contents.size();
        }
        std::string_view line(contents.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        auto skipBlanks = [&line] {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
        };
        skipBlanks();
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
        if (line.substr(0, key.size()) != key) {
            continue;
        }
        line.remove_prefix(key.size());
        skipBlanks();
        if (line.empty() || line.front() != '=') {
            continue;
        }
        line.remove_prefix(1);
        skipBlanks();

        // The value: double-quoted with backslash escapes, or a bare word.
        std::string value;
        if (!line.empty() && line.front() == '"') {
            line.remove_prefix(1);
            bool closed = false;
            while (!line.empty()) {
                const char c = line.front();
                line.remove_prefix(1);
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && !line.empty()) {
                    value += line.front();
                    line.remove_prefix(1);
                    continue;
                }
                value += c;
            }
            if (!closed) {
                continue;
            }
        } else {
            while (!line.empty() && line.front() != ' ' && line.front() != '\t' &&
                   line.front() != '\r' && line.front() != '#') {
                value += line.front();
                line.remove_prefix(1);
            }
        }
        for (std::string_view homeVar : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
            if (value.compare(0, homeVar.size(), homeVar) == 0 &&
                (value.size() == homeVar.size() || value[homeVar.size()] == '/')) {
                value = home + value.substr(homeVar.size());
                break;
            }
        }
        result = value;
    }
    return result;
}

// Repeated '/' collapse and a trailing '/' goes (the root stays "/").
std::string TidyDirectory(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out += c;
    }
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

constexpr const char* kBroadcastPath = "/com/quorvel/Vek";
constexpr const char* kBroadcastInterface = "com.quorvel.Vek";

// The session bus to use, or nothing: a bus is never started here.
std::optional<std::string> SessionBusAddress() {
    // An address may list several transports, tried in turn; an
    // "autolaunch:" one would start a bus, so it is left out.
    const std::string given = EnvironmentValue("DBUS_SESSION_BUS_ADDRESS");
    if (!given.empty()) {
        std::string address;
        size_t start = 0;
        while (start <= given.size()) {
            size_t end = given.find(';', start);
            if (end == std::string::npos) {
                end = given.size();
            }
            const std::string entry = given.substr(start, end - start);
            start = end + 1;
            if (entry.empty() || entry.rfind("autolaunch:", 0) == 0) {
                continue;
            }
            address += address.empty() ? entry : ";" + entry;
        }
        if (address.empty()) {
            return std::nullopt;
        }
        return address;
    }
    const std::string runtime = EnvironmentValue("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
        return std::nullopt;
    }
    std::string address;
    const std::string socketPath = runtime + "/bus";
    struct stat st {};
    if (::stat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return std::nullopt;
    }
    char* escaped = dbus_address_escape_value(socketPath.c_str());
    if (escaped == nullptr) {
        return std::nullopt;
    }
    address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}

} // namespace

std::vector<std::u16string> PosixEnv::Arguments(int argc, char** argv) {
    std::vector<std::u16string> args;
    args.push_back(rtl::Utf8ToUtf16(ReadLink("/proc/self/exe")));
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        args.push_back(rtl::Utf8ToUtf16(argv[i]));
    }
    return args;
}

void PosixEnv::WriteOutput(std::u16string_view text) {
    WriteAll(STDOUT_FILENO, rtl::Utf16ToUtf8(text));
}

void PosixEnv::WriteError(std::u16string_view line) {
    WriteAll(STDERR_FILENO, rtl::Utf16ToUtf8(line) + "\n");
}

std::u16string PosixEnv::FullPath(const std::u16string& path) {
    if (path.empty()) {
        return path;
    }
    // A UNC name stored by the Windows build means nothing here, but it must
    // survive a read and a write unchanged.
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
        return path;
    }
    std::u16string whole;
    if (!IsSeparator(path.front())) {
        const std::string cwd = CurrentDirectory();
        if (cwd.empty()) {
            return path; // no current directory to resolve against
        }
        whole = rtl::Utf8ToUtf16(cwd) + u'/';
    }
    whole += path;

    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= whole.size()) {
        size_t end = start;
        while (end < whole.size() && !IsSeparator(whole[end])) {
            ++end;
        }
        std::u16string part = whole.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == u".") {
            continue;
        }
        if (part == u"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::u16string result;
    for (const auto& part : parts) {
        result += u'/';
        result += part;
    }
    if (result.empty() || IsSeparator(whole.back())) {
        result += u'/';
    }
    return result;
}

std::optional<std::u16string> PosixEnv::DocumentsFolder() {
    const std::string home = HomeDirectory();
    if (home.empty()) {
        return std::nullopt;
    }
    std::string config = EnvironmentValue("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') {
        config = home + "/.config";
    }
    std::optional<std::string> documents;
    if (const auto contents = ReadFile(rtl::Utf8ToUtf16(config + "/user-dirs.dirs"))) {
        documents = DocumentsFromUserDirs(*contents, home);
    }
    if (!documents) {
        documents = home + "/Documents";
    }
    if (documents->empty() || documents->front() != '/' ||
        documents->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return rtl::Utf8ToUtf16(TidyDirectory(*documents));
}

void PosixEnv::LowerCase(std::u16string& text) {
    // The C.UTF-8 locale maps every BMP letter the way the Unicode tables do;
    // without it, at least A to Z are lowered.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    for (char16_t& c : text) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue; // half of a pair or an escaped byte: not a letter
        }
        if (utf8 != locale_t(0)) {
            const wint_t lower = ::towlower_l(c, utf8);
            if (lower <= 0xFFFF && !(lower >= 0xD800 && lower <= 0xDFFF)) {
                c = static_cast<char16_t>(lower);
            }
        } else if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c + (u'a' - u'A'));
        }
    }
}

void PosixEnv::ShowMessage(const std::u16string& text) {
    WriteError(u"Error! " + text);
}

BroadcastResult PosixEnv::Broadcast(const std::u16string& name) {
    const std::string member = rtl::Utf16ToUtf8(name);
    DBusError error;
    dbus_error_init(&error);
    // Setting up the notification: a name that no signal can carry, or a
    // message that cannot be made, is the registration failure.
    if (member.find('\0') != std::string::npos || !dbus_validate_member(member.c_str(), &error)) {
        dbus_error_free(&error);
        return BroadcastResult::RegisterFailed;
    }
    DBusMessage* message =
        dbus_message_new_signal(kBroadcastPath, kBroadcastInterface, member.c_str());
    if (message == nullptr) {
        return BroadcastResult::RegisterFailed;
    }

    BroadcastResult result = BroadcastResult::SendFailed;
    const auto address = SessionBusAddress();
    DBusConnection* connection =
        address ? dbus_connection_open_private(address->c_str(), &error) : nullptr;
    if (connection != nullptr) {
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        if (dbus_bus_register(connection, &error) &&
            dbus_connection_send(connection, message, nullptr)) {
            dbus_connection_flush(connection);
            result = BroadcastResult::Sent;
        }
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    dbus_error_free(&error);
    dbus_message_unref(message);
    return result;
}

Env& Env::Default() {
    static PosixEnv env;
    return env;
}

} // namespace platform
