#include "support/BlackBox.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace blackbox {

// ---- ScopedEnvVar ----------------------------------------------------------

ScopedEnvVar::ScopedEnvVar(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        saved_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnvVar::~ScopedEnvVar() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// ---- RunProgram ------------------------------------------------------------

namespace {

std::string ReadAllFrom(FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    return text;
}

std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

namespace {

// A started child process whose outputs go to two temporary files.
struct Child {
    pid_t Pid = -1;
    FILE* Out = nullptr;
    FILE* Err = nullptr;
};

Child Spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& cwd, const std::map<std::string, std::string>& env) {
    std::vector<std::string> argvTexts{program.string()};
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts;
    for (const auto& [name, value] : env) {
        envTexts.push_back(name + "=" + value);
    }
    std::vector<char*> argv = NullTerminated(argvTexts);
    std::vector<char*> envp = NullTerminated(envTexts);
    const std::string programPath = program.string();
    const std::string dir = cwd.string();

    Child child;
    child.Out = std::tmpfile();
    child.Err = std::tmpfile();
    if (child.Out == nullptr || child.Err == nullptr) {
        if (child.Out != nullptr) {
            std::fclose(child.Out);
        }
        if (child.Err != nullptr) {
            std::fclose(child.Err);
        }
        throw std::runtime_error("tmpfile failed");
    }
    std::fflush(nullptr);
    child.Pid = ::fork();
    if (child.Pid < 0) {
        std::fclose(child.Out);
        std::fclose(child.Err);
        throw std::runtime_error("fork failed");
    }
    if (child.Pid == 0) {
        // Only async-signal-safe calls from here on.
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
            ::dup2(fileno(child.Out), STDOUT_FILENO) < 0 ||
            ::dup2(fileno(child.Err), STDERR_FILENO) < 0 || ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(programPath.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return child;
}

// Waits for the child to end, unless it was waited for already (waitStatus
// then holds its status), and collects its outputs.
RunResult Finish(Child& child, int* waitStatus, bool reaped = false) {
    int status = reaped ? *waitStatus : 0;
    while (!reaped && ::waitpid(child.Pid, &status, 0) < 0) {
        if (errno != EINTR) {
            break;
        }
    }
    RunResult result;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Out = ReadAllFrom(child.Out);
    result.Err = ReadAllFrom(child.Err);
    std::fclose(child.Out);
    std::fclose(child.Err);
    if (waitStatus != nullptr) {
        *waitStatus = status;
    }
    return result;
}

} // namespace

RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd,
                     const std::map<std::string, std::string>& env) {
    Child child = Spawn(program, args, cwd, env);
    return Finish(child, nullptr);
}

RunResult RunProgramKilledAfter(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::filesystem::path& cwd,
                                const std::map<std::string, std::string>& env,
                                std::chrono::microseconds killAfter, bool* killed) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + killAfter;
    Child child = Spawn(program, args, cwd, env);
    // Polls until the child ends or its time is up; while it has not been
    // waited for, its id stays its own, so the signal cannot hit another.
    int status = 0;
    bool ended = false;
    for (;;) {
        const pid_t r = ::waitpid(child.Pid, &status, WNOHANG);
        if (r == child.Pid) {
            ended = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(1)));
    }
    if (!ended) {
        ::kill(child.Pid, SIGKILL);
    }
    RunResult result = Finish(child, &status, ended);
    *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return result;
}

// ---- BusDaemon -------------------------------------------------------------

BusDaemon::BusDaemon(const std::string& listenAddress) {
    std::string command = "dbus-daemon --session --fork --print-address=1 --print-pid=1";
    if (!listenAddress.empty()) {
        command += " '--address=" + listenAddress + "'";
    }
    command += " </dev/null 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot start dbus-daemon");
    }
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        text += buffer;
    }
    const int status = ::pclose(pipe);
    const auto newline = text.find('\n');
    if (status != 0 || newline == std::string::npos) {
        throw std::runtime_error("dbus-daemon did not start (is it installed?)");
    }
    address_ = text.substr(0, newline);
    pid_ = std::atoi(text.c_str() + newline + 1);
    if (address_.empty() || pid_ <= 0) {
        throw std::runtime_error("dbus-daemon gave no address: " + text);
    }
}

BusDaemon::~BusDaemon() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
    }
}

// ---- SignalListener --------------------------------------------------------

namespace {

std::string TextOrEmpty(const char* text) {
    return text != nullptr ? text : std::string();
}

void Check(bool ok, DBusError& error, const char* what) {
    if (!ok || dbus_error_is_set(&error)) {
        std::string message = std::string(what) + ": " + TextOrEmpty(error.message);
        dbus_error_free(&error);
        throw std::runtime_error(message);
    }
}

} // namespace

SignalListener::SignalListener(const std::string& address, const std::string& member)
    : member_(member) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    Check(connection_ != nullptr, error, "cannot connect to the test bus");
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    Check(dbus_bus_register(connection_, &error), error, "cannot register on the test bus");
    self_ = TextOrEmpty(dbus_bus_get_unique_name(connection_));
    dbus_bus_add_match(connection_, ("type='signal',member='" + member_ + "'").c_str(), &error);
    Check(true, error, "cannot add a match rule");
    dbus_bus_add_match(connection_,
                       "type='signal',sender='org.freedesktop.DBus',"
                       "interface='org.freedesktop.DBus',member='NameOwnerChanged'",
                       &error);
    Check(true, error, "cannot add a match rule");
}

SignalListener::~SignalListener() {
    if (connection_ != nullptr) {
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
}

void SignalListener::Dispatch(int timeoutMs) {
    dbus_connection_read_write(connection_, timeoutMs);
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL) {
            if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) {
                const char* name = nullptr;
                const char* oldOwner = nullptr;
                const char* newOwner = nullptr;
                if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name,
                                          DBUS_TYPE_STRING, &oldOwner, DBUS_TYPE_STRING, &newOwner,
                                          DBUS_TYPE_INVALID) &&
                    name[0] == ':' && name != self_) {
                    if (oldOwner[0] == '\0') {
                        appeared_.insert(name);
                    }
                    if (newOwner[0] == '\0') {
                        vanished_.insert(name);
                    }
                }
            }
            if (TextOrEmpty(dbus_message_get_member(message)) == member_) {
                Signal signal;
                signal.Path = TextOrEmpty(dbus_message_get_path(message));
                signal.Interface = TextOrEmpty(dbus_message_get_interface(message));
                signal.Member = member_;
                signal.Sender = TextOrEmpty(dbus_message_get_sender(message));
                DBusMessageIter it;
                if (dbus_message_iter_init(message, &it)) {
                    do {
                        ++signal.ArgumentCount;
                    } while (dbus_message_iter_next(&it));
                }
                received_.push_back(signal);
            }
        }
        dbus_message_unref(message);
    }
}

std::vector<Signal> SignalListener::Drain() {
    // A round trip to the bus first: whatever the bus had routed to us before
    // it answered is then in our queue.
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* ping = dbus_message_new_method_call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping");
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, ping, 5000, &error);
    dbus_message_unref(ping);
    if (reply != nullptr) {
        dbus_message_unref(reply);
    }
    dbus_error_free(&error);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Dispatch(0);
    for (;;) {
        bool pending = false;
        for (const auto& name : appeared_) {
            pending = pending || vanished_.count(name) == 0;
        }
        if (!pending || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        Dispatch(50);
    }
    appeared_.clear();
    vanished_.clear();
    std::vector<Signal> result;
    result.swap(received_);
    return result;
}

} // namespace blackbox
