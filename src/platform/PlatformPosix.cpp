// POSIX backend of platform::Env (Linux and other POSIX systems).
//
// Paths are handed to the system as UTF-8; a lone surrogate U+DC80..U+DCFF
// stands for the raw byte that could not be decoded, so any file name the
// system reports comes back as the same bytes. Errors carry strerror's text
// (the process keeps the C locale, so it is English).
//
// The D-Bus library is loaded only when a broadcast is due (a run in the old
// layout never needs it), and the broadcast itself runs in a child process
// that is killed when it has not finished within kBroadcastDeadlineMs: libdbus
// has no time limit for connecting and authenticating, and a bus that does
// not answer (a stopped daemon, a TCP address whose host is gone) must not
// hold up the setup program that runs this tool.
//
// A run as root over another account's settings (a setup or an administrator
// looping over homes) decides the account once, from the path as it stands
// (DecideAccount), and does that account's work in a child process that has
// given up root for good (RunAs), so the kernel's own checks stop every link
// or folder of theirs that points elsewhere; root itself opens only its own
// files (the installer, the log, the report) on paths that nobody else can
// change (CheckAdministratorPath). The
// files the tool makes for itself (lock, temporary files, backup) are
// created without following a link, and a replaced file keeps its owner,
// group, mode, ACL and extended attributes (libacl, libattr), as cp -a does.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dbus/dbus.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "base/Encoding.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/PosixPath.h"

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

Status Error(int error) {
    std::u16string reason = rtl::Utf8ToUtf16(std::strerror(error));
    switch (error) {
    case ENOENT:
        return Status::NotFound(std::move(reason));
    case EEXIST:
        return Status::AlreadyExists(std::move(reason));
    default:
        return Status::IOError(std::move(reason));
    }
}

Status BadPath() {
    return Status::IOError(rtl::Utf8ToUtf16(std::strerror(EINVAL)));
}

// The directory part of a native path, up to and including the last '/';
// empty for a bare file name.
std::string DirectoryPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file descriptor that is closed when the object goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes it now; after a failed close() the descriptor is gone all the
    // same, so it is never retried.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }
    // Closes it and takes `fd` in its place.
    void Reset(int fd = -1) {
        (void)Close();
        fd_ = fd;
    }
    // Gives the descriptor up to a new owner.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void FillInfo(const struct stat& st, FileInfo* info) {
    info->IsRegular = S_ISREG(st.st_mode);
    info->ReadOnly = (st.st_mode & S_IWUSR) == 0;
    info->Device = static_cast<uint64_t>(st.st_dev);
    info->Inode = static_cast<uint64_t>(st.st_ino);
    info->Size = static_cast<uint64_t>(st.st_size);
    info->ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                       static_cast<int64_t>(st.st_mtim.tv_nsec);
    info->Links = static_cast<uint64_t>(st.st_nlink);
}

// "alice (uid 1001)", or "uid 4242" for an id without a name.
std::string UserName(uid_t uid) {
    const std::string id = "uid " + std::to_string(uid);
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr && entry->pw_name != nullptr
               ? std::string(entry->pw_name) + " (" + id + ")"
               : id;
}
std::string GroupName(gid_t gid) {
    const std::string id = "gid " + std::to_string(gid);
    const group* entry = ::getgrgid(gid);
    return entry != nullptr && entry->gr_name != nullptr
               ? std::string(entry->gr_name) + " (" + id + ")"
               : id;
}
// "alice (uid 1001, gid 1001)", "uid 4242 (gid 4242)".
std::string AccountName(uid_t uid, gid_t gid) {
    const std::string ids = "gid " + std::to_string(gid);
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr && entry->pw_name != nullptr
               ? std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ", " + ids + ")"
               : "uid " + std::to_string(uid) + " (" + ids + ")";
}

// The folder part of a native path without its last '/' ("." for a bare
// name, "/" for a name at the root), and the name after it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::string dir = DirectoryPart(path);
    const std::string name = path.substr(dir.size());
    if (dir.empty()) {
        return {".", name};
    }
    return {dir.size() == 1 ? dir : dir.substr(0, dir.size() - 1), name};
}

// Writes all of `bytes` to a descriptor.
Status WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Status::OK();
}

class PosixSequentialFile final : public SequentialFile {
public:
    explicit PosixSequentialFile(int fd) : fd_(fd) {}

    Status Read(char* buffer, size_t n, size_t* got) override {
        for (;;) {
            const ssize_t r = ::read(fd_.Get(), buffer, n);
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                *got = 0;
                return Error(errno);
            }
            *got = static_cast<size_t>(r);
            return Status::OK();
        }
    }

private:
    Descriptor fd_;
};

class PosixWritableFile final : public WritableFile {
public:
    explicit PosixWritableFile(int fd, std::u16string notKept = {})
        : fd_(fd), notKept_(std::move(notKept)) {}
    std::u16string AccessNotKept() const override { return notKept_; }

    Status Append(std::string_view bytes) override {
        return fd_.Valid() ? WriteAll(fd_.Get(), bytes) : Error(EBADF);
    }
    Status Sync() override {
        if (!fd_.Valid()) {
            return Error(EBADF);
        }
        return ::fsync(fd_.Get()) == 0 ? Status::OK() : Error(errno);
    }
    Status Close() override {
        if (!fd_.Valid()) {
            return Error(EBADF);
        }
        return fd_.Close() == 0 ? Status::OK() : Error(errno);
    }

private:
    Descriptor fd_;
    std::u16string notKept_;
};

// The lock file exists only while it is locked: it is removed (when its name
// still names it) before the lock goes with the descriptor, so whoever
// waited on it finds it gone and starts anew on a new one.
class PosixFileLock final : public FileLock {
public:
    PosixFileLock(int dir, std::string name, int fd) : dir_(dir), name_(std::move(name)), fd_(fd) {}
    ~PosixFileLock() override {
        struct stat held {
        }, named{};
        if (::fstat(fd_.Get(), &held) == 0 &&
            ::fstatat(dir_.Get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            (void)::unlinkat(dir_.Get(), name_.c_str(), 0);
        }
    }

private:
    Descriptor dir_;
    std::string name_;
    Descriptor fd_; // closed last: closing it releases the lock
};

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

// ---- the broadcast ---------------------------------------------------------

constexpr const char* kBroadcastPath = "/com/quorvel/Vek";
constexpr const char* kBroadcastInterface = "com.quorvel.Vek";

// The functions of libdbus-1 that the broadcast uses, loaded on first use.
struct DBusLibrary {
    decltype(&dbus_error_init) error_init;
    decltype(&dbus_error_free) error_free;
    decltype(&dbus_validate_member) validate_member;
    decltype(&dbus_message_new_signal) message_new_signal;
    decltype(&dbus_message_unref) message_unref;
    decltype(&dbus_address_escape_value) address_escape_value;
    decltype(&dbus_free) free;
    decltype(&dbus_connection_open_private) connection_open_private;
    decltype(&dbus_connection_set_exit_on_disconnect) connection_set_exit_on_disconnect;
    decltype(&dbus_bus_register) bus_register;
    decltype(&dbus_connection_send) connection_send;
    decltype(&dbus_connection_flush) connection_flush;
    decltype(&dbus_connection_close) connection_close;
    decltype(&dbus_connection_unref) connection_unref;

    // Null when the library or one of its functions cannot be found.
    static const DBusLibrary* Get() {
        static const std::optional<DBusLibrary> library = Load();
        return library ? &*library : nullptr;
    }

private:
    static std::optional<DBusLibrary> Load() {
        void* handle = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return std::nullopt;
        }
        DBusLibrary lib{};
        bool complete = true;
        auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(handle, name));
            complete = complete && function != nullptr;
        };
        bind(lib.error_init, "dbus_error_init");
        bind(lib.error_free, "dbus_error_free");
        bind(lib.validate_member, "dbus_validate_member");
        bind(lib.message_new_signal, "dbus_message_new_signal");
        bind(lib.message_unref, "dbus_message_unref");
        bind(lib.address_escape_value, "dbus_address_escape_value");
        bind(lib.free, "dbus_free");
        bind(lib.connection_open_private, "dbus_connection_open_private");
        bind(lib.connection_set_exit_on_disconnect, "dbus_connection_set_exit_on_disconnect");
        bind(lib.bus_register, "dbus_bus_register");
        bind(lib.connection_send, "dbus_connection_send");
        bind(lib.connection_flush, "dbus_connection_flush");
        bind(lib.connection_close, "dbus_connection_close");
        bind(lib.connection_unref, "dbus_connection_unref");
        // The library stays loaded for the life of the process.
        return complete ? std::optional<DBusLibrary>(lib) : std::nullopt;
    }
};

// The session bus to use, or nothing: a bus is never started here.
std::optional<std::string> SessionBusAddress(const DBusLibrary& dbus) {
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
    const std::string socketPath = runtime + "/bus";
    struct stat st {};
    if (::stat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return std::nullopt;
    }
    char* escaped = dbus.address_escape_value(socketPath.c_str());
    if (escaped == nullptr) {
        return std::nullopt;
    }
    std::string address = std::string("unix:path=") + escaped;
    dbus.free(escaped);
    return address;
}

// Connects, registers and sends; true when the message was flushed to the
// bus. Runs in the child process of the broadcast.
bool SendOnBus(const DBusLibrary& dbus, const std::string& address, DBusMessage* message) {
    DBusError error;
    dbus.error_init(&error);
    bool sent = false;
    DBusConnection* connection = dbus.connection_open_private(address.c_str(), &error);
    if (connection != nullptr) {
        dbus.connection_set_exit_on_disconnect(connection, FALSE);
        if (dbus.bus_register(connection, &error) &&
            dbus.connection_send(connection, message, nullptr)) {
            dbus.connection_flush(connection);
            sent = true;
        }
        dbus.connection_close(connection);
        dbus.connection_unref(connection);
    }
    dbus.error_free(&error);
    return sent;
}

uint64_t MonotonicMillis() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
}

// Runs SendOnBus in a child process and waits for its answer until the
// deadline; a child that has not answered by then is killed.
bool SendWithDeadline(const DBusLibrary& dbus, const std::string& address, DBusMessage* message) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    Descriptor readEnd(fds[0]);
    Descriptor writeEnd(fds[1]);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        readEnd.Reset();
        const char answer = SendOnBus(dbus, address, message) ? '1' : '0';
        // A lost answer reads as '0' in the parent. (A (void) cast does not
        // silence the unused result of write() under _FORTIFY_SOURCE.)
        if (::write(writeEnd.Get(), &answer, 1) != 1) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    writeEnd.Reset();
    char answer = '0';
    const uint64_t deadline = MonotonicMillis() + kBroadcastDeadlineMs;
    for (;;) {
        const uint64_t now = MonotonicMillis();
        if (now >= deadline) {
            break;
        }
        pollfd p{readEnd.Get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(deadline - now));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && ::read(readEnd.Get(), &answer, 1) != 1) {
            answer = '0';
        }
        break;
    }
    ::kill(child, SIGKILL); // gone already, or given up on
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return answer == '1';
}

class PosixEnv final : public Env, public UserInterface, public Notifier {
public:
    PosixEnv() {
        // A diagnostic written to a pipe that nobody reads must not end the
        // process with SIGPIPE: the exit code is the setup program's.
        ::signal(SIGPIPE, SIG_IGN);
    }

    // ---- process -------------------------------------------------------
    std::vector<std::u16string> Arguments(int argc, char** argv) override {
        std::vector<std::u16string> args;
        args.push_back(rtl::Utf8ToUtf16(ReadLink("/proc/self/exe")));
        for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
            args.push_back(rtl::Utf8ToUtf16(argv[i]));
        }
        return args;
    }
    void WriteOutput(std::u16string_view text) override {
        WriteOutputBytes(rtl::Utf16ToUtf8(text));
    }
    void WriteOutputBytes(std::string_view bytes) override {
        const Status s = WriteAll(STDOUT_FILENO, bytes);
        if (!s.ok() && outputError_.ok()) {
            outputError_ = s;
        }
    }
    Status OutputError() const override { return outputError_; }
    void WriteError(std::u16string_view line) override {
        (void)WriteAll(STDERR_FILENO, rtl::Utf16ToUtf8(line) + "\n");
    }
    uint64_t NowMicros() override {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1'000'000 +
               static_cast<uint64_t>(ts.tv_nsec) / 1000;
    }
    void SleepForMicroseconds(uint64_t micros) override {
        timespec ts{static_cast<time_t>(micros / 1'000'000),
                    static_cast<long>(micros % 1'000'000) * 1000};
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }

    // ---- paths ---------------------------------------------------------
    bool IsSeparator(char16_t c) const override { return c == u'/' || c == u'\\'; }
    char16_t Separator() const override { return u'/'; }
    std::u16string FullPath(const std::u16string& path) override {
        if (path.empty()) {
            return path;
        }
        std::u16string cwd;
        if (!IsSeparator(path.front())) {
            const std::string current = CurrentDirectory();
            if (current.empty()) {
                return path; // no current directory to resolve against
            }
            cwd = rtl::Utf8ToUtf16(current);
        }
        return NormalizePosixPath(path, cwd);
    }
    void MakeFullPath(std::u16string& path) override {
        if (!IsNormalPosixPath(path)) {
            path = FullPath(path);
        }
    }
    Status DocumentsFolder(std::u16string* path) override;
    Status DecideAccount(const std::u16string& settings, Account* account) override;
    Status RunAs(const Account& account, const std::function<void(WritableFile&)>& work,
                 const std::function<void(std::string_view)>& receive) override;
    Status CheckAdministratorPath(const std::u16string& path) override;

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
    Status CreateDirectory(const std::u16string& path) override {
        const auto native = Native(path);
        if (!native) {
            return BadPath();
        }
        return ::mkdir(native->c_str(), 0777) == 0 ? Status::OK() : Error(errno);
    }
    Status CanCreateFileIn(const std::u16string& folder) override {
        const auto native = Native(folder);
        if (!native) {
            return BadPath();
        }
        // The effective ids: what creating the file would be checked against.
        return ::faccessat(AT_FDCWD, native->c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? Status::OK()
                                                                                    : Error(errno);
    }
    Status GetFileInfo(const std::u16string& path, FileInfo* info) override {
        const auto native = Native(path);
        if (!native) {
            return BadPath();
        }
        struct stat st {};
        if (::stat(native->c_str(), &st) != 0) {
            return Error(errno);
        }
        FillInfo(st, info);
        return Status::OK();
    }
    Status NewSequentialFile(const std::u16string& path, std::unique_ptr<SequentialFile>* file,
                             FileInfo* info) override {
        const auto native = Native(path);
        if (!native) {
            return BadPath();
        }
        // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
        Descriptor fd(::open(native->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd.Valid()) {
            return Error(errno);
        }
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) {
            return Error(errno);
        }
        if (!S_ISREG(st.st_mode)) {
            return Status::IOError(kNotRegularFile);
        }
        FillInfo(st, info);
        *file = std::make_unique<PosixSequentialFile>(fd.Release());
        return Status::OK();
    }
    Status NewWritableFile(const std::u16string& path, const std::u16string& like,
                           std::unique_ptr<WritableFile>* file) override;
    Status NewAppendableFile(const std::u16string& path,
                             std::unique_ptr<WritableFile>* file) override {
        const auto native = Native(path);
        if (!native) {
            return BadPath();
        }
        // A root run does not follow a link that another account planted (the
        // rule of the kernel's protected_symlinks, wherever the log is).
        int noFollow = O_NOFOLLOW;
        struct stat st {};
        if (::lstat(native->c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                if (::geteuid() == 0 && st.st_uid != 0) {
                    return Status::IOError(u"a symbolic link that belongs to another account");
                }
                noFollow = 0;
                if (::stat(native->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
                    return Status::IOError(kNotRegularFile);
                }
            } else if (!S_ISREG(st.st_mode)) {
                return Status::IOError(kNotRegularFile); // not even opened
            }
        }
        // O_NONBLOCK: what turns into a FIFO meanwhile cannot hold the run.
        Descriptor fd(::open(
            native->c_str(),
            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow, 0666));
        if (!fd.Valid()) {
            return Error(errno);
        }
        if (::fstat(fd.Get(), &st) != 0) {
            return Error(errno);
        }
        if (!S_ISREG(st.st_mode)) {
            return Status::IOError(kNotRegularFile);
        }
        *file = std::make_unique<PosixWritableFile>(fd.Release());
        return Status::OK();
    }
    Status ResolveLinks(const std::u16string& path, std::u16string* target) override;
    Status ReplaceFile(const std::u16string& from, const std::u16string& to) override;
    Status RemoveFile(const std::u16string& path) override {
        const auto native = Native(path);
        if (!native) {
            return BadPath();
        }
        return ::unlink(native->c_str()) == 0 ? Status::OK() : Error(errno);
    }
    Status GetChildren(const std::u16string& dir, std::vector<std::u16string>* names) override {
        const auto native = Native(dir);
        if (!native) {
            return BadPath();
        }
        DIR* d = ::opendir(native->c_str());
        if (d == nullptr) {
            return Error(errno);
        }
        names->clear();
        while (const dirent* entry = ::readdir(d)) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") {
                names->push_back(rtl::Utf8ToUtf16(name));
            }
        }
        ::closedir(d);
        return Status::OK();
    }
    Status LockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock) override;

    // ---- text ----------------------------------------------------------
    std::u16string DecodeNative(std::string_view bytes) override { return rtl::Utf8ToUtf16(bytes); }
    std::optional<std::string> EncodeNative(std::u16string_view text) override {
        return rtl::Utf16ToUtf8(text);
    }
    void LowerCase(std::u16string& text) override;

    // ---- user interface ------------------------------------------------
    void ShowMessage(const std::u16string& text) override { WriteError(u"Error! " + text); }
    BroadcastResult Broadcast(const std::u16string& name) override;

    // The profile functions here take any path the system does.
    size_t ProfilePathLimit() const override { return 0; }

private:
    Status outputError_;
};

Status PosixEnv::DocumentsFolder(std::u16string* path) {
    const std::string home = HomeDirectory();
    if (home.empty()) {
        return Status::NotFound(u"no home directory");
    }
    std::string config = EnvironmentValue("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') {
        config = home + "/.config";
    }
    const std::u16string userDirs = rtl::Utf8ToUtf16(config + "/user-dirs.dirs");
    std::string contents;
    std::optional<std::string> documents;
    const Status s = ReadFileToString(*this, userDirs, &contents);
    if (s.ok()) {
        documents = DocumentsFromUserDirs(contents, home);
    } else if (!s.IsNotFound()) {
        // Guessing ~/Documents here could put a new settings file where the
        // user does not keep theirs.
        return Status::IOError(u"Unable to read " + userDirs + u" (" + s.Reason() + u")");
    }
    if (!documents) {
        documents = home + "/Documents";
    }
    if (documents->empty() || documents->front() != '/' ||
        documents->find('\0') != std::string::npos) {
        return Status::NotFound(u"no absolute Documents folder");
    }
    *path = rtl::Utf8ToUtf16(TidyDirectory(*documents));
    return Status::OK();
}

// ---- a root run's account -----------------------------------------------------

// The accounts' numbers of a part of a path (its own, a link not followed).
struct Owner {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::string Part;
};

enum class WalkRule {
    // Stops at the first part that root does not own: whose files these are.
    Decide,
    // The administrator's own file: every folder on the way is root's.
    Administrator,
};

// Walks an absolute path from "/" part by part, without following a link of
// anyone's but root's: each part is looked at in the folder opened before
// it, which nobody but root can change while the walk goes on, so what the
// walk found stays so. A link of root's (in such a folder, so root made it)
// is followed: the walk starts again on the path it leads to. Refuses,
// naming the part, a root folder that another account may write
// (world-writable, or group-writable by a group other than root's, as
// logrotate does) and under the Administrator rule a part of another
// account's on the way (its own file at the end excepted). Under the Decide
// rule *owner is set to the first part that root does not own, when there
// is one; the walk ends there, at the first part that does not exist or is
// no folder, and in a loop of root's links.
Status WalkFromRoot(std::string path, WalkRule rule, std::optional<Owner>* owner) {
    // The kernel's own bound for a chain of links.
    for (int hop = 0; hop <= 40; ++hop) {
        if (path.empty() || path.front() != '/') {
            return Status::IOError(u"not an absolute path");
        }
        Descriptor dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!dir.Valid() || ::fstat(dir.Get(), &st) != 0) {
            return Error(errno);
        }
        std::string part = "/";
        size_t pos = 1;
        std::optional<std::string> next; // where a link of root's leads
        while (!next) {
            const auto refuse = [&](const char* what) {
                return Status::IOError(rtl::Utf8ToUtf16(part) + rtl::Utf8ToUtf16(what));
            };
            while (pos < path.size() && path[pos] == '/') {
                ++pos;
            }
            const bool last = pos >= path.size();
            if (st.st_uid != 0) {
                if (rule == WalkRule::Decide) {
                    *owner = Owner{st.st_uid, st.st_gid, part};
                    return Status::OK();
                }
                if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || !last) {
                    return refuse(" belongs to another account");
                }
            }
            if (S_ISDIR(st.st_mode) &&
                ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0))) {
                return refuse(" is a folder that other accounts may write");
            }
            if (last || !S_ISDIR(st.st_mode)) {
                return Status::OK(); // the end, or nothing can be below a file
            }
            const size_t end = std::min(path.find('/', pos), path.size());
            const std::string name = path.substr(pos, end - pos);
            pos = end;
            const std::string folder = part;
            part += (part.size() > 1 ? "/" : "") + name;
            if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    return Status::OK(); // what is missing only root can make here
                }
                return Error(errno).WithSubject(rtl::Utf8ToUtf16(part));
            }
            if (S_ISLNK(st.st_mode) && st.st_uid == 0) {
                std::string target(PATH_MAX, '\0');
                const ssize_t n =
                    ::readlinkat(dir.Get(), name.c_str(), target.data(), target.size());
                if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
                    return Error(n < 0 ? errno : ENAMETOOLONG).WithSubject(rtl::Utf8ToUtf16(part));
                }
                target.resize(static_cast<size_t>(n));
                next = (target.front() == '/' ? target : folder + "/" + target) + path.substr(pos);
            } else if (S_ISDIR(st.st_mode)) {
                Descriptor opened(::openat(dir.Get(), name.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!opened.Valid() || ::fstat(opened.Get(), &st) != 0) {
                    return Error(errno).WithSubject(rtl::Utf8ToUtf16(part));
                }
                dir.Reset(opened.Release());
            }
        }
        path = rtl::Utf16ToUtf8(NormalizePosixPath(rtl::Utf8ToUtf16(*next), u"/"));
    }
    return Status::OK(); // a loop of root's own links: the run finds it itself
}

// The account whose files these are, from its user id: its own group and
// name from the account database; an id without an account gets the group
// nobody's (65534) and no other.
Account AccountOf(uid_t uid, std::u16string decidedBy) {
    Account account;
    gid_t gid = static_cast<gid_t>(65534);
    if (const passwd* entry = ::getpwuid(uid); entry != nullptr) {
        gid = entry->pw_gid;
    }
    account.Description = rtl::Utf8ToUtf16(AccountName(uid, gid));
    account.DecidedBy = std::move(decidedBy);
    account.Switch = uid != ::geteuid();
    account.Uid = uid;
    account.Gid = gid;
    return account;
}

// The account of an account database entry whose home folder is `home`;
// root's included.
std::optional<uid_t> AccountWithHome(const std::string& home) {
    std::optional<uid_t> found;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        if (entry->pw_dir != nullptr && TidyDirectory(entry->pw_dir) == home) {
            found = entry->pw_uid;
            break;
        }
    }
    ::endpwent();
    return found;
}

// Gives up root for good and takes the account's groups, group and user id.
bool BecomeAccount(const Account& account) {
    const auto uid = static_cast<uid_t>(account.Uid);
    const auto gid = static_cast<gid_t>(account.Gid);
    const passwd* entry = ::getpwuid(uid);
    const int grouped = entry != nullptr && entry->pw_name != nullptr
                            ? ::initgroups(entry->pw_name, gid)
                            : ::setgroups(0, nullptr);
    if (grouped != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        return false;
    }
    // No way back to root may be left open.
    return ::setuid(0) != 0 && ::geteuid() == uid;
}

// Leaves the child that works as another account nothing of root's but its
// standard input, output and error: the channel `keep` becomes descriptor 3
// and every other one (the log, the installer's) is closed. Returns 3.
int KeepOnlyChannel(int keep) {
    constexpr int kChannel = 3;
    if (keep != kChannel) {
        if (::dup2(keep, kChannel) < 0) {
            ::_exit(127);
        }
        ::close(keep); // not a standard stream: the process began without one
    }
    if (::close_range(kChannel + 1, ~0U, 0) != 0) {
        for (long fd = kChannel + 1, last = ::sysconf(_SC_OPEN_MAX); fd < last && fd < 65536;
             ++fd) {
            ::close(static_cast<int>(fd));
        }
    }
    return kChannel;
}

// How a child that works as another account ends when it cannot do its work.
constexpr int kCannotSwitch = 125;
constexpr int kWorkFailed = 126;

// What of the environment reaches a run as the account: HOME as given; the
// administrator's XDG_CONFIG_HOME only when it is the account's own folder
// (else the account's ~/.config); the session bus the administrator named
// for the run, or the account's own (/run/user/UID/bus when it is theirs).
void PrepareEnvironment(const Account& account) {
    const auto uid = static_cast<uid_t>(account.Uid);
    const auto owned = [&](const std::string& path, bool folder) {
        struct stat st {};
        return !path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_uid == uid &&
               (folder ? S_ISDIR(st.st_mode) : S_ISSOCK(st.st_mode));
    };
    if (!owned(EnvironmentValue("XDG_CONFIG_HOME"), true)) {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    const std::string runtime = "/run/user/" + std::to_string(uid);
    if (owned(runtime, true)) {
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    if (EnvironmentValue("DBUS_SESSION_BUS_ADDRESS").empty() && owned(runtime + "/bus", false)) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime + "/bus").c_str(), 1);
    }
}

Status PosixEnv::DecideAccount(const std::u16string& settings, Account* account) {
    if (::geteuid() != 0) {
        *account = AccountOf(::geteuid(), {});
        account->Description = rtl::Utf8ToUtf16(AccountName(::geteuid(), ::getegid()));
        return Status::OK();
    }
    std::optional<Owner> owner;
    // Walks one path; an error is about `subject`.
    const auto walk = [&](const std::string& path, const std::u16string& subject) {
        const Status s = WalkFromRoot(path, WalkRule::Decide, &owner);
        return s.ok() ? s : Status(s).WithSubject(subject);
    };
    const auto decided = [&](std::u16string by) {
        *account = owner ? AccountOf(owner->Uid, u"the owner of " + rtl::Utf8ToUtf16(owner->Part))
                         : AccountOf(0, std::move(by));
        return Status::OK();
    };
    if (!settings.empty()) {
        const auto native = Native(settings);
        if (!native) {
            return BadPath();
        }
        if (Status s = walk(*native, settings); !s.ok()) {
            return s;
        }
        return decided(u"as every part of " + settings + u" is root's");
    }
    // The home folder: its owner, else the account whose home it is, else
    // the owner of what lies on the way to the settings file below it.
    const std::string given = HomeDirectory();
    if (given.empty() || given.front() != '/') {
        return decided({}); // no Documents folder: the run says so
    }
    const std::string home = rtl::Utf16ToUtf8(FullPath(rtl::Utf8ToUtf16(TidyDirectory(given))));
    const std::u16string home16 = rtl::Utf8ToUtf16(home);
    if (Status s = walk(home, home16); !s.ok() || owner) {
        return s.ok() ? decided({}) : s;
    }
    if (const auto uid = AccountWithHome(home); uid && *uid != 0) {
        *account = AccountOf(*uid, u"the account whose home folder " + home16 + u" is");
        return Status::OK();
    }
    // Root's home folder: the user-dirs.dirs that names the Documents folder
    // and the Documents folder itself are on the way.
    std::string config = EnvironmentValue("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') {
        config = home + "/.config";
    }
    const std::string userDirs = config + "/user-dirs.dirs";
    if (Status s = walk(userDirs, rtl::Utf8ToUtf16(userDirs)); !s.ok() || owner) {
        return s.ok() ? decided({}) : s;
    }
    std::u16string documents;
    if (!DocumentsFolder(&documents).ok()) {
        return decided({}); // the run says why
    }
    const std::u16string file = documents + u"/Quorvel/Quorvel.ini";
    if (Status s = walk(rtl::Utf16ToUtf8(file), file); !s.ok()) {
        return s;
    }
    return decided(u"as every part of " + file + u" is root's");
}

Status PosixEnv::RunAs(const Account& account, const std::function<void(WritableFile&)>& work,
                       const std::function<void(std::string_view)>& receive) {
    if (!account.Switch) {
        return Env::RunAs(account, work, receive);
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return Error(errno);
    }
    Descriptor from(ends[0]);
    Descriptor to(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        return Error(errno);
    }
    if (child == 0) {
        (void)from.Release(); // closed with the rest
        const int channelFd = KeepOnlyChannel(to.Release());
        if (!BecomeAccount(account)) {
            ::_exit(kCannotSwitch);
        }
        PrepareEnvironment(account);
        try {
            PosixWritableFile channel(channelFd);
            work(channel);
        } catch (...) {
            ::_exit(kWorkFailed);
        }
        ::_exit(0);
    }
    to.Reset();
    std::exception_ptr failed;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (!failed) {
            try {
                receive(std::string_view(buffer, static_cast<size_t>(n)));
            } catch (...) {
                failed = std::current_exception(); // the child is still waited for
            }
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (failed) {
        std::rethrow_exception(failed);
    }
    const std::u16string who = u"The run as " + account.Description;
    if (WIFSIGNALED(status)) {
        return Status::IOError(who + u" was ended by signal " +
                               rtl::Utf8ToUtf16(std::to_string(WTERMSIG(status)) + " (" +
                                                ::strsignal(WTERMSIG(status)) + ")"));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return Status::IOError(code == kCannotSwitch ? u"Unable to work as " + account.Description
                                                     : who + u" ended with exit status " +
                                                           rtl::Utf8ToUtf16(std::to_string(code)));
    }
    return Status::OK();
}

Status PosixEnv::CheckAdministratorPath(const std::u16string& path) {
    if (::geteuid() != 0) {
        return Status::OK();
    }
    const auto native = Native(path);
    if (!native) {
        return BadPath();
    }
    std::optional<Owner> unused;
    return WalkFromRoot(*native, WalkRule::Administrator, &unused);
}

Status PosixEnv::NewWritableFile(const std::u16string& path, const std::u16string& like,
                                 std::unique_ptr<WritableFile>* file) {
    const auto native = Native(path);
    const auto nativeLike = Native(like);
    if (!native || !nativeLike) {
        return BadPath();
    }
    // O_EXCL never follows a link at the name; O_NOFOLLOW says so again.
    Descriptor fd(
        ::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        return Error(errno);
    }
    const auto fail = [&](const char* what, int error) {
        (void)::unlink(native->c_str());
        return Status::IOError(rtl::Utf8ToUtf16(std::string("cannot keep its ") + what + ": " +
                                                std::strerror(error)))
            .WithSubject(like);
    };

    Descriptor model;
    struct stat st {};
    if (!like.empty()) {
        model.Reset(::open(nativeLike->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
    if (!model.Valid() || ::fstat(model.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // A new file gets what any newly created file gets.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(fd.Get(), 0666 & ~mask);
        *file = std::make_unique<PosixWritableFile>(fd.Release());
        return Status::OK();
    }

    // Owner and group first: a change of owner clears the set-id bits. An
    // account that may not give the file away keeps at least its group.
    std::u16string notKept;
    if (::fchown(fd.Get(), st.st_uid, st.st_gid) != 0) {
        struct stat made {};
        (void)::fstat(fd.Get(), &made);
        const bool groupKept = ::fchown(fd.Get(), static_cast<uid_t>(-1), st.st_gid) == 0;
        if (made.st_uid != st.st_uid) {
            notKept = rtl::Utf8ToUtf16(
                "it belonged to " + UserName(st.st_uid) + " and now belongs to " +
                UserName(made.st_uid) +
                (groupKept ? "; its group " + GroupName(st.st_gid) + " is kept"
                           : "; its group " + GroupName(st.st_gid) + " could not be kept either"));
        } else if (!groupKept) {
            notKept = rtl::Utf8ToUtf16("its group " + GroupName(st.st_gid) + " could not be kept");
        }
    }
    if (::fchmod(fd.Get(), st.st_mode & 07777) != 0) {
        return fail("permissions", errno);
    }
    // The ACL (with its mask, which the group bits of the mode only show)
    // and the extended attributes, as cp -a copies them; an attribute that
    // holds permissions (the ACLs) is left to perm_copy_fd.
    if (::perm_copy_fd(nativeLike->c_str(), model.Get(), native->c_str(), fd.Get(), nullptr) != 0) {
        return fail("access control list", errno);
    }
    if (::attr_copy_fd(nativeLike->c_str(), model.Get(), native->c_str(), fd.Get(), nullptr,
                       nullptr) != 0) {
        return fail("extended attributes", errno);
    }
    *file = std::make_unique<PosixWritableFile>(fd.Release(), std::move(notKept));
    return Status::OK();
}

Status PosixEnv::LockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock) {
    const auto native = Native(path);
    if (!native) {
        return BadPath();
    }
    const auto [dirPath, name] = SplitPath(*native);
    const auto fail = [&](Status s) { return std::move(s).WithSubject(path); };
#ifdef O_PATH
    constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    Descriptor dir(::open(dirPath.c_str(), kDirFlags));
    if (!dir.Valid()) {
        return fail(Error(errno));
    }
    constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        Descriptor fd(::openat(dir.Get(), name.c_str(), O_RDWR | kFlags, 0600));
        if (!fd.Valid() && (errno == EACCES || errno == EROFS)) {
            const int error = errno;
            struct stat there {};
            if (::fstatat(dir.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT) {
                // No file can be made in the folder: the folder is what to
                // look at.
                return Error(error).WithSubject(rtl::Utf8ToUtf16(dirPath));
            }
            errno = error;
        }
        if (!fd.Valid() && errno == EACCES) {
            // Left by an older version as another account's, readable: a
            // lock needs no more.
            fd.Reset(::openat(dir.Get(), name.c_str(), O_RDONLY | kFlags, 0600));
            if (!fd.Valid() && (errno == EACCES || errno == EPERM)) {
                // Another account's that this one may not even read: a run
                // that was killed left it. Made anew.
                if (::unlinkat(dir.Get(), name.c_str(), 0) == 0) {
                    continue;
                }
                return fail(Error(EACCES));
            }
        }
        if (!fd.Valid()) {
            return fail(errno == ELOOP    ? Status::IOError(kIsLink)
                        : errno == EISDIR ? Status::IOError(kNotRegularFile)
                                          : Error(errno));
        }
        struct stat held {};
        if (::fstat(fd.Get(), &held) != 0) {
            return fail(Error(errno));
        }
        if (!S_ISREG(held.st_mode)) {
            return fail(Status::IOError(kNotRegularFile));
        }
        while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EWOULDBLOCK) {
                return Status::Busy(u"locked by another process");
            }
            return fail(Error(errno));
        }
        // The run that held it before may have removed it meanwhile; then
        // this lock guards nothing and it starts again.
        struct stat named {};
        if (::fstatat(dir.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            *lock = std::make_unique<PosixFileLock>(dir.Release(), name, fd.Release());
            return Status::OK();
        }
    }
    return fail(Status::Busy(u"locked by another process"));
}

Status PosixEnv::ResolveLinks(const std::u16string& path, std::u16string* target) {
    const auto native = Native(path);
    if (!native) {
        return BadPath();
    }
    std::string current = *native;
    // The kernel's own bound for a chain of links.
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT && hop > 0) {
                return Status::IOError(kDanglingLink);
            }
            if (errno == ENOENT) {
                *target = path; // no file yet: it is created where it is named
                return Status::OK();
            }
            return Error(errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = hop == 0 ? path : rtl::Utf8ToUtf16(current);
            return Status::OK();
        }
        const std::string next = ReadLink(current.c_str());
        if (next.empty()) {
            return Error(errno == 0 ? EINVAL : errno);
        }
        current = next.front() == '/' ? next : DirectoryPart(current) + next;
    }
    return Error(ELOOP);
}

Status PosixEnv::ReplaceFile(const std::u16string& from, const std::u16string& to) {
    const auto nativeFrom = Native(from);
    const auto nativeTo = Native(to);
    if (!nativeFrom || !nativeTo) {
        return BadPath();
    }
    if (::rename(nativeFrom->c_str(), nativeTo->c_str()) != 0) {
        return Error(errno);
    }
    // Make the new directory entry durable. The file is already in place, so
    // a directory that cannot be synced (some file systems refuse) does not
    // undo the replacement.
    std::string dir = DirectoryPart(*nativeTo);
    if (dir.empty()) {
        dir = ".";
    }
    Descriptor dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.Valid()) {
        (void)::fsync(dfd.Get());
    }
    return Status::OK();
}

void PosixEnv::LowerCase(std::u16string& text) {
    // Most texts are ASCII: lowered then without a branch per unit.
    char16_t all = 0;
    for (const char16_t c : text) {
        all |= c;
    }
    if (all < 0x80) {
        for (char16_t& c : text) {
            c = static_cast<char16_t>(c + ((c >= u'A' && c <= u'Z') ? (u'a' - u'A') : 0));
        }
        return;
    }
    // The C.UTF-8 locale maps every BMP letter the way the Unicode tables do;
    // without it, at least A to Z are lowered.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    for (char16_t& c : text) {
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c + (u'a' - u'A'));
            }
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue; // half of a pair or an escaped byte: not a letter
        }
        if (utf8 != locale_t(0)) {
            const wint_t lower = ::towlower_l(c, utf8);
            if (lower <= 0xFFFF && !(lower >= 0xD800 && lower <= 0xDFFF)) {
                c = static_cast<char16_t>(lower);
            }
        }
    }
}

BroadcastResult PosixEnv::Broadcast(const std::u16string& name) {
    const DBusLibrary* dbus = DBusLibrary::Get();
    if (dbus == nullptr) {
        return BroadcastResult::RegisterFailed;
    }
    const std::string member = rtl::Utf16ToUtf8(name);
    DBusError error;
    dbus->error_init(&error);
    // Setting up the notification: a name that no signal can carry, or a
    // message that cannot be made, is the registration failure.
    const bool valid =
        member.find('\0') == std::string::npos && dbus->validate_member(member.c_str(), &error);
    dbus->error_free(&error);
    if (!valid) {
        return BroadcastResult::RegisterFailed;
    }
    DBusMessage* message =
        dbus->message_new_signal(kBroadcastPath, kBroadcastInterface, member.c_str());
    if (message == nullptr) {
        return BroadcastResult::RegisterFailed;
    }
    const auto address = SessionBusAddress(*dbus);
    const bool sent = address && SendWithDeadline(*dbus, *address, message);
    dbus->message_unref(message);
    return sent ? BroadcastResult::Sent : BroadcastResult::SendFailed;
}

PosixEnv& System() {
    static PosixEnv env;
    return env;
}

} // namespace

Env& Env::Default() {
    return System();
}

UserInterface& UserInterface::Default() {
    return System();
}

Notifier& Notifier::Default() {
    return System();
}

} // namespace platform
