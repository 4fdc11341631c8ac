// Running the built tool as a setup program does, and watching what it does:
// a process runner with a private environment, a private D-Bus session
// daemon, and a listener that counts the tool's broadcasts on that bus.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct DBusConnection;

namespace blackbox {

// Sets (or, given nothing, removes) an environment variable of this process
// for the life of the object, then restores it.
class ScopedEnvVar {
public:
    ScopedEnvVar(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvVar();
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

struct RunResult {
    int ExitCode = -1; // -1 when the process did not exit normally
    int Signal = 0;    // the signal that ended it, if one did
    std::string Out;
    std::string Err;
    double Seconds = 0; // how long it ran
};

struct RunOptions {
    // A guard against a hang: the process is killed after this long.
    int TimeoutSeconds = 120;
    // Standard error is a pipe whose reading end is already closed.
    bool ErrorToClosedPipe = false;
    // Run as this user (the test process being root): the program starts
    // with exactly these supplementary groups, this group and this user.
    std::optional<uid_t> Uid;
    gid_t Gid = 0;
    std::vector<gid_t> Groups;
};

// A program started with `args` (argv[1..]) in `cwd`, with exactly the
// environment `env` (nothing is inherited), standard input from /dev/null and
// its outputs captured whole. Wait() ends it (Kill() first to end it early).
class Process {
public:
    Process(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& cwd, const std::map<std::string, std::string>& env,
            const RunOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void Kill(int signal);
    // Waits at most `time` for it to end; true when it has.
    bool WaitFor(std::chrono::microseconds time);
    RunResult Wait();

private:
    int pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    FILE* out_ = nullptr;
    FILE* err_ = nullptr;
    RunOptions options_;
    double started_ = 0;
};

RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd,
                     const std::map<std::string, std::string>& env, const RunOptions& options = {});

// The same, but the program gets SIGKILL once `killAfter` has passed since it
// was started, unless it has ended by then. *killed tells whether the signal
// ended it (ExitCode is then -1).
RunResult RunProgramKilledAfter(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::filesystem::path& cwd,
                                const std::map<std::string, std::string>& env,
                                std::chrono::microseconds killAfter, bool* killed);

// A private D-Bus session daemon, stopped when the object goes. With a listen
// address ("unix:path=/x/bus") it listens there, else where the session
// configuration says.
class BusDaemon {
public:
    explicit BusDaemon(const std::string& listenAddress = std::string());
    ~BusDaemon();
    BusDaemon(const BusDaemon&) = delete;
    BusDaemon& operator=(const BusDaemon&) = delete;

    const std::string& Address() const { return address_; }
    int Pid() const { return pid_; }

private:
    std::string address_;
    int pid_ = -1;
};

struct Signal {
    std::string Path;
    std::string Interface;
    std::string Member;
    std::string Sender;
    int ArgumentCount = 0;
};

// Connected to a bus from construction on, subscribed to every signal with
// member `member`.
class SignalListener {
public:
    SignalListener(const std::string& address, const std::string& member);
    ~SignalListener();
    SignalListener(const SignalListener&) = delete;
    SignalListener& operator=(const SignalListener&) = delete;

    // The matching signals received since the last call. Call it after the
    // senders have ended: it waits (a few seconds at most) until the bus has
    // seen every other client that connected meanwhile disconnect, so every
    // signal that a finished process sent has been delivered.
    std::vector<Signal> Drain();

private:
    void Dispatch(int timeoutMs);

    DBusConnection* connection_ = nullptr;
    std::string member_;
    std::string self_;
    std::set<std::string> appeared_;
    std::set<std::string> vanished_;
    std::vector<Signal> received_;
};

// A socket that a program is given as its bus ("unix:path=..."): every client
// that connects is held, before one byte passes, while `onConnect` runs, then
// relayed both ways to the bus whose socket is `busSocket`. A program that
// broadcasts connects to the bus only then, so `onConnect` sees the files as
// they are when the broadcast goes out (the program waits for the bus).
class BusRelay {
public:
    BusRelay(const std::filesystem::path& socket, const std::filesystem::path& busSocket,
             std::function<void()> onConnect);
    ~BusRelay(); // Stop()
    BusRelay(const BusRelay&) = delete;
    BusRelay& operator=(const BusRelay&) = delete;

    const std::string& Address() const { return address_; }
    // Ends the relay (a connection that is still open is cut). What
    // `onConnect` did is visible to the caller after it.
    void Stop();

private:
    void Serve();
    bool Relay(int client);

    std::string address_;
    std::filesystem::path busSocket_;
    std::function<void()> onConnect_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace blackbox
