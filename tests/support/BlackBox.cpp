/*
 * Runs a program in a forked child with a given argument list, environment, working directory and
 * optional user, captures its standard output and error in temporary files, and reaps it under a
 * timeout. RunProgram and RunProgramKilledAfter wrap a Process from its start to its Wait.
 * BusDaemon starts a private session dbus-daemon through a shell and reads back its address and
 * pid. SignalListener keeps its own bus connection, queues matching signals, and tracks unique
 * names coming and going, so that Drain can wait until every client that joined has left. BusRelay
 * accepts Unix-socket clients on its own thread, runs onConnect before relaying each one to the
 * real bus, and stops when a byte is written to its stop pipe.
 */
#include "support/BlackBox.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // setenv below may invalidate the pointer getenv returns, so the old value is copied into
    // saved_ first. An unset variable leaves saved_ empty, so the destructor removes the variable
    // instead of setting it to an empty value.
    if (const char* old = std::getenv(name_.c_str())) {
        saved_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Puts back exactly the state seen at construction: the saved value, or no variable at all.
ScopedEnvVar::~ScopedEnvVar() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// ---- RunProgram ------------------------------------------------------------

namespace {

// The child wrote through a descriptor that shares this stream's file offset, so the offset sits
// at the end of the output and must be rewound before fread reads up to end of file.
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

// The pointers point into texts, so texts must outlive the vector and stay unchanged until execve.
// The trailing nullptr is the terminator that argv and envp require.
std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Monotonic seconds as a double, used for started_ and the timeout arithmetic in Wait; only the
// difference between two calls means anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Process::Process(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& cwd, const std::map<std::string, std::string>& env,
                 const RunOptions& options)
    : options_(options) {
    // argv[0] is the program path itself, followed by args.
    std::vector<std::string> argvTexts{program.string()};
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    // Only this map becomes the child's environment; none of this process's variables are passed
    // on.
    std::vector<std::string> envTexts;
    for (const auto& [name, value] : env) {
        envTexts.push_back(name + "=" + value);
    }
    // argv and envp are built before fork, so the child only uses them. Their strings live in
    // argvTexts and envTexts, which stay alive in the child up to execve.
    std::vector<char*> argv = NullTerminated(argvTexts);
    std::vector<char*> envp = NullTerminated(envTexts);
    const std::string programPath = program.string();
    const std::string dir = cwd.string();

    // Temporary files hold the outputs, so the child can write any amount without the parent
    // reading at the same time; Wait reads them after the child has ended.
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    // With ErrorToClosedPipe, standard error becomes the writing end of a pipe whose reading end
    // both processes close, so no reader of it exists anywhere.
    int closedPipe[2] = {-1, -1};
    if (out_ == nullptr || err_ == nullptr ||
        (options.ErrorToClosedPipe && ::pipe(closedPipe) != 0)) {
        throw std::runtime_error("cannot set up the outputs");
    }
    // Flushes every stdio stream before fork, so no buffered output of this process sits in both
    // copies.
    std::fflush(nullptr);
    // Wait measures TimeoutSeconds from here, just before the child exists.
    started_ = Now();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on.
        const int in = ::open("/dev/null", O_RDONLY);
        const int errFd = options.ErrorToClosedPipe ? closedPipe[1] : fileno(err_);
        if (options.ErrorToClosedPipe) {
            ::close(closedPipe[0]); // nobody reads what the program writes there
        }
        // SIGPIPE as a shell leaves it: the default action.
        ::signal(SIGPIPE, SIG_DFL);
        // Any setup failure ends the child with 126, and a failed execve below ends it with 127;
        // the caller sees either as ExitCode.
        if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(fileno(out_), STDOUT_FILENO) < 0 ||
            ::dup2(errFd, STDERR_FILENO) < 0 || ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        // Groups and gid must be set while the process is still root, because after setuid drops
        // the privilege, setgroups and setgid would be refused.
        if (options.Uid && (::setgroups(options.Groups.size(), options.Groups.data()) != 0 ||
                            ::setgid(options.Gid) != 0 || ::setuid(*options.Uid) != 0)) {
            ::_exit(126);
        }
        ::execve(programPath.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent keeps neither end, so the child holds the only writer and no reader is left.
    if (options.ErrorToClosedPipe) {
        ::close(closedPipe[0]);
        ::close(closedPipe[1]);
    }
}

// A child still running is killed and reaped, so none is left unreaped after the object. After
// Wait, pid_ is -1 and this step is skipped.
Process::~Process() {
    if (pid_ > 0) {
        Kill(SIGKILL);
        Wait();
    }
    if (out_ != nullptr) {
        std::fclose(out_);
    }
    if (err_ != nullptr) {
        std::fclose(err_);
    }
}

// Does nothing after Wait has set pid_ to -1, so the signal is not sent to an id the system may
// have reused since.
void Process::Kill(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

// Polls waitpid with WNOHANG until the child is reaped or the deadline passes. Once the child is
// reaped, ended_ stops later calls from polling an id that is no longer this child's. A waitpid
// error other than EINTR also counts as ended, and status_ is left as it was.
bool Process::WaitFor(std::chrono::microseconds time) {
    if (pid_ <= 0 || ended_) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            ended_ = true;
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Sleeps whatever time is left when that is under a millisecond (300 µs left means a 300
        // µs sleep), so the wait does not overshoot the deadline by a full step.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(1)));
    }
}

// The time allowed is what remains of TimeoutSeconds since started_. For example, with 120 s
// allowed and 5 s already spent in an earlier WaitFor, it waits up to 115 s (115000000 µs); when
// no time is left it polls once. On a timeout the child is killed and reaped with a blocking
// waitpid, so status_ then reports SIGKILL.
RunResult Process::Wait() {
    RunResult result;
    // A process already waited for yields the default result: ExitCode -1, Signal 0 and no output.
    if (pid_ <= 0) {
        return result;
    }
    const double left = started_ + options_.TimeoutSeconds - Now();
    if (!WaitFor(std::chrono::microseconds(static_cast<int64_t>(std::max(left, 0.0) * 1e6)))) {
        ::kill(pid_, SIGKILL); // a hang
        ::waitpid(pid_, &status_, 0);
    }
    result.Seconds = Now() - started_;
    // Clearing pid_ marks the child as reaped, so Kill and the destructor leave it alone.
    pid_ = -1;
    // A normal exit gives its code with Signal 0; death by a signal gives ExitCode -1 and the
    // signal number.
    result.ExitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    result.Signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    result.Out = ReadAllFrom(out_);
    result.Err = ReadAllFrom(err_);
    return result;
}

RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd,
                     const std::map<std::string, std::string>& env, const RunOptions& options) {
    // The temporary Process closes its output files when it is destroyed after Wait returns; by
    // then the result already holds their text.
    return Process(program, args, cwd, env, options).Wait();
}

RunResult RunProgramKilledAfter(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::filesystem::path& cwd,
                                const std::map<std::string, std::string>& env,
                                std::chrono::microseconds killAfter, bool* killed) {
    // Default RunOptions apply, so Wait's 120-second timeout still bounds the run.
    Process process(program, args, cwd, env);
    if (!process.WaitFor(killAfter)) {
        process.Kill(SIGKILL); // it has not been waited for, so its id is still its own
    }
    RunResult result = process.Wait();
    *killed = result.Signal == SIGKILL;
    return result;
}

// ---- BusDaemon -------------------------------------------------------------

BusDaemon::BusDaemon(const std::string& listenAddress) {
    // The shell command ends once the daemon has forked away. The code expects the daemon's
    // standard output to carry its address line first and then its pid.
    std::string command = "dbus-daemon --session --fork --print-address=1 --print-pid=1";
    if (!listenAddress.empty()) {
        // The address is single-quoted for the shell.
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
    // A nonzero exit status, or output with no newline, both count as a daemon that did not start.
    const int status = ::pclose(pipe);
    const auto newline = text.find('\n');
    if (status != 0 || newline == std::string::npos) {
        throw std::runtime_error("dbus-daemon did not start (is it installed?)");
    }
    address_ = text.substr(0, newline);
    // atoi reads the pid from the text after the first newline and stops at the next newline. A
    // non-number gives 0, which the check below rejects.
    pid_ = std::atoi(text.c_str() + newline + 1);
    if (address_.empty() || pid_ <= 0) {
        throw std::runtime_error("dbus-daemon gave no address: " + text);
    }
}

BusDaemon::~BusDaemon() {
    // Only SIGTERM is sent; the daemon was forked away from the shell, so it is not reaped here.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
    }
}

// ---- SignalListener --------------------------------------------------------

namespace {

// Turns a null C string, which libdbus returns for an absent field, into an empty string.
std::string TextOrEmpty(const char* text) {
    return text != nullptr ? text : std::string();
}

// Throws when the call reported failure or the error was set, freeing the error before throwing.
// Passing true checks the error alone.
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
    // A private connection is used, so closing it in the destructor touches no other connection in
    // the process. Turning off exit on disconnect keeps a bus that goes away from ending the test
    // process.
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    Check(connection_ != nullptr, error, "cannot connect to the test bus");
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    Check(dbus_bus_register(connection_, &error), error, "cannot register on the test bus");
    // self_ holds this connection's unique name, so Dispatch ignores its own appearance and
    // departure.
    self_ = TextOrEmpty(dbus_bus_get_unique_name(connection_));
    // Without match rules the bus routes no broadcast signals here. The second rule delivers
    // unique names coming and going, which Drain uses to wait for senders to finish.
    dbus_bus_add_match(connection_, ("type='signal',member='" + member_ + "'").c_str(), &error);
    // dbus_bus_add_match returns nothing, so only the error is checked.
    Check(true, error, "cannot add a match rule");
    dbus_bus_add_match(connection_,
                       "type='signal',sender='org.freedesktop.DBus',"
                       "interface='org.freedesktop.DBus',member='NameOwnerChanged'",
                       &error);
    Check(true, error, "cannot add a match rule");
}

SignalListener::~SignalListener() {
    // A private connection must be closed before its last reference is dropped.
    if (connection_ != nullptr) {
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
}

// Reads from and writes to the socket, blocking at most timeoutMs, then handles every message now
// queued, including those queued during an earlier blocking call such as Drain's ping.
void SignalListener::Dispatch(int timeoutMs) {
    dbus_connection_read_write(connection_, timeoutMs);
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL) {
            if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) {
                const char* name = nullptr;
                const char* oldOwner = nullptr;
                const char* newOwner = nullptr;
                // Only unique names (starting with ':') other than this listener's are tracked. An
                // empty old owner means the name appeared and an empty new owner means it
                // vanished, so a client seen joining and leaving ends up in both sets.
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
            // A signal is matched on its member alone, whatever its path or interface,
            // independently of the branch above.
            if (TextOrEmpty(dbus_message_get_member(message)) == member_) {
                Signal signal;
                signal.Path = TextOrEmpty(dbus_message_get_path(message));
                signal.Interface = TextOrEmpty(dbus_message_get_interface(message));
                signal.Member = member_;
                signal.Sender = TextOrEmpty(dbus_message_get_sender(message));
                DBusMessageIter it;
                // dbus_message_iter_init returns false for a message without arguments, leaving
                // ArgumentCount at 0; otherwise each top-level argument is counted.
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
    // Only the round trip matters; a failed or timed-out ping is discarded and not reported.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, ping, 5000, &error);
    dbus_message_unref(ping);
    if (reply != nullptr) {
        dbus_message_unref(reply);
    }
    dbus_error_free(&error);

    // Waits while any client that appeared has not yet vanished, for at most 5 seconds,
    // dispatching in 50 ms slices. For example, appeared {:1.5, :1.6} with vanished {:1.5} keeps
    // it waiting for :1.6 to disconnect.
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
    // Both sets are cleared even after a timeout, so a client still connected at the deadline is
    // not waited for by later calls.
    appeared_.clear();
    vanished_.clear();
    std::vector<Signal> result;
    // The swap hands over the signals and leaves received_ empty for the next call.
    result.swap(received_);
    return result;
}

// ---- BusRelay --------------------------------------------------------------

namespace {

sockaddr_un UnixAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path and its terminating NUL must fit in sun_path; with Linux's 108-byte field, paths of
    // up to 107 bytes fit.
    if (text.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A socket whose reader has gone must not end the test with SIGPIPE.
bool SendAll(int fd, const char* data, size_t size) {
    // Loops over partial sends and retries on EINTR. An error, or nothing sent, returns false,
    // which Relay treats as the end of that direction.
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

BusRelay::BusRelay(const std::filesystem::path& socket, const std::filesystem::path& busSocket,
                   std::function<void()> onConnect)
    : address_("unix:path=" + socket.string()), busSocket_(busSocket),
      onConnect_(std::move(onConnect)) {
    // The socket is bound and listening before the thread starts, so a program given Address() can
    // connect as soon as the constructor returns. Serve handles one client at a time, so other
    // clients wait in the backlog of 8. The stop_ pipe becoming readable tells Serve and Relay to
    // return.
    const sockaddr_un address = UnixAddress(socket);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot listen at " + socket.string());
    }
    thread_ = std::thread([this] { Serve(); });
}

// The thread is joined before the descriptors it polls are closed.
BusRelay::~BusRelay() {
    Stop();
    for (const int fd : {listener_, stop_[0], stop_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// One byte written to stop_ makes both the accept loop and an active relay return, and the join
// then makes onConnect's effects visible to the caller. A second call finds the thread no longer
// joinable and does nothing.
void BusRelay::Stop() {
    if (thread_.joinable()) {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
    }
}

void BusRelay::Serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // A stop request wins over a pending connection.
        if (fds[1].revents != 0) {
            return;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept just goes back to polling.
        if (client < 0) {
            continue;
        }
        // The client waits for the bus's first answer: hold it here.
        try {
            onConnect_();
        } catch (...) {
            // the caller's check finds that it had nothing
        }
        const bool stopped = !Relay(client);
        ::close(client);
        if (stopped) {
            return;
        }
    }
}

// Copies bytes both ways until both sides have closed; false when Stop()
// came first.
bool BusRelay::Relay(int client) {
    // Each client gets a new connection to the bus. If connecting fails, the client is closed and
    // Serve keeps accepting.
    const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = UnixAddress(busSocket_);
    if (bus < 0 ||
        ::connect(bus, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (bus >= 0) {
            ::close(bus);
        }
        return true; // the client sees its connection closed
    }
    // from[i] is read and written to to[i]; open[i] until from[i] has ended.
    const int from[2] = {client, bus};
    const int to[2] = {bus, client};
    bool open[2] = {true, true};
    bool stopped = false;
    // Runs until both directions have ended. A direction ends on end of file or on a read or send
    // error; its peer then gets shutdown(SHUT_WR), which passes the end of stream on while the
    // other direction keeps running. A descriptor of -1 makes poll skip a direction that has
    // ended.
    while ((open[0] || open[1]) && !stopped) {
        pollfd fds[3] = {{open[0] ? from[0] : -1, POLLIN, 0},
                         {open[1] ? from[1] : -1, POLLIN, 0},
                         {stop_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // A stop request ends the relay at once, even with data still pending.
        stopped = fds[2].revents != 0;
        for (int i = 0; i < 2 && !stopped; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(from[i], buffer, sizeof buffer);
            // An interrupted read is retried after the next poll.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || !SendAll(to[i], buffer, static_cast<size_t>(n))) {
                open[i] = false;
                ::shutdown(to[i], SHUT_WR);
            }
        }
    }
    ::close(bus);
    return !stopped;
}

} // namespace blackbox
