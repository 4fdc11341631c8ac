// The built tool against what the world does to it: files that are no files,
// a settings file the user protected, a session bus that does not answer, a
// standard error nobody reads, and other runs at the same time.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ToolRun.h"

namespace {

using namespace blackbox;

// Groups these cases under their own name; the fixture adds nothing to ToolRun, so every helper
// used below (UserIni, Run, RunProgram, Entries) comes from there.
class Safety : public ToolRun {};

TEST_F(Safety, ASettingsFileThatIsNoRegularFileIsRefusedAtOnce) {
    // A FIFO would block the first read for ever, a link to a device would be
    // read until memory runs out.
    fs::create_directories(UserDir());
    // Each case turns the settings path into something other than a regular file, using a plain
    // function pointer, so the table needs no captures.
    const struct {
        const char* name;
        void (*make)(const fs::path&);
    } cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to /dev/urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }},
    };
    // The path is removed before each maker runs because mkfifo and create_symlink both fail on a
    // path that already exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(UserIni());
        c.make(UserIni());
        RunOptions options;
        // The 20-second limit means a tool that blocks on the FIFO or keeps reading a device ends
        // as a failed run instead of stalling the suite.
        options.TimeoutSeconds = 20;
        const RunResult r = RunProgram(prog_ / "DBIniUpdater", {}, root_, env_, options);
        // Refusing the file is reported on standard error but still exits 0; only --exit-code
        // turns such errors into exit code 1, as the Scripting tests show.
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err,
                  "DBIniUpdater: Unable to read " + UserIni().string() + " (not a regular file)\n");
        // symlink_status looks at the path itself, not its target, so this passes only while the
        // FIFO or the link is still there and has not been swapped for a written file.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(UserIni())));
        // Nothing may be left beside the settings file, neither a temporary copy nor a lock file.
        EXPECT_EQ(Entries(UserDir()), std::vector<std::string>{"Quorvel.ini"});
    }
}

TEST_F(Safety, AReadOnlySettingsFileIsNotReplaced) {
    // The run starts from a protected file that holds the old layout.
    SetUserIni(UserFile("0"));
    ::chmod(UserIni().c_str(), 0444);
    const RunResult r = Run({});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "DBIniUpdater: Unable to write to " + UserIni().string() + " (read-only)\n");
    EXPECT_EQ(User(), UserFile("0"));
    // Masking with 07777 drops the file-type bits, so only the permission bits are compared: they
    // must still read 0444.
    struct stat st {};
    ASSERT_EQ(::stat(UserIni().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Quorvel.ini points to other.ini, which points back to Quorvel.ini, so any attempt to follow the
// link fails with ELOOP.
TEST_F(Safety, ALinkLoopIsReportedAndStaysALink) {
    fs::create_directories(UserDir());
    fs::create_symlink("other.ini", UserIni());
    fs::create_symlink("Quorvel.ini", UserDir() / "other.ini");
    const RunResult r = Run({});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "DBIniUpdater: Unable to write to " + UserIni().string() +
                         " (Too many levels of symbolic links)\n");
    EXPECT_TRUE(fs::is_symlink(UserIni()));
    // The link must keep its relative target exactly as written, not be replaced by a resolved
    // path.
    EXPECT_EQ(fs::read_symlink(UserIni()), "other.ini");
}

TEST_F(Safety, AnUnreadableUserDirsFileEndsTheRunInsteadOfGuessing) {
    // A directory at this path exists but cannot be read as a file, which sets it apart from a
    // missing file.
    fs::create_directory(root_ / "config" / "user-dirs.dirs"); // exists, cannot be read
    const RunResult r = Run({});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "DBIniUpdater: Unable to read " +
                         (root_ / "config" / "user-dirs.dirs").string() +
                         " (not a regular file)\n");
    // The run ends before the settings folder is created, so no default Documents location is
    // guessed in its place.
    EXPECT_FALSE(fs::exists(UserDir()));
}

TEST_F(Safety, AStandardErrorNobodyReadsDoesNotChangeTheExitCode) {
    // Without the installer file the run has an error to print, so it really writes to the closed
    // standard error.
    fs::remove(prog_ / "newdbs.ini"); // a run that reports something
    RunOptions options;
    options.ErrorToClosedPipe = true;
    const RunResult r = RunProgram(prog_ / "DBIniUpdater", {}, root_, env_, options);
    // Signal 0 means the process was not killed by SIGPIPE when it wrote its message to the closed
    // pipe.
    EXPECT_EQ(r.Signal, 0);
    EXPECT_EQ(r.ExitCode, 0);
}

TEST_F(Safety, ABusThatDoesNotAnswerHoldsTheRunUpTwoSecondsAtMost) {
    // Both databases and a server are installed, so the server step's result can be checked after
    // the broadcast times out.
    WriteBytes(prog_ / "newdbs.ini", std::string(kInstallerDatabases) + kInstallerServer);
    SetUserIni(UserFile("1"));
    BusDaemon stopped;
    env_["DBUS_SESSION_BUS_ADDRESS"] = stopped.Address();
    // SIGSTOP freezes the daemon: its socket still accepts connections, but nothing ever answers
    // on it.
    ASSERT_EQ(::kill(stopped.Pid(), SIGSTOP), 0);
    RunOptions options;
    options.TimeoutSeconds = 30;
    const RunResult r = RunProgram(prog_ / "DBIniUpdater", {}, root_, env_, options);
    ::kill(stopped.Pid(), SIGCONT);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_LT(r.Seconds, 10.0); // the deadline is 2 s; generous for a loaded machine
    // The server step ran after the broadcast gave up.
    EXPECT_TRUE(HasLineContaining(Section(User(), "CloudServerItems"), "setup.example"));
    EXPECT_TRUE(HasLineContaining(Section(User(), "DATABASES_ADDITIONS"), "alpha.qdb"));
}

TEST_F(Safety, ATcpBusWhoseHostNeverAnswersIsGivenUpOn) {
    // A listening socket that never takes part in the conversation.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Port 0, left by the zero initialisation, lets the kernel choose a free port; getsockname
    // reads it back afterwards.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    env_["DBUS_SESSION_BUS_ADDRESS"] =
        "tcp:host=127.0.0.1,port=" + std::to_string(ntohs(address.sin_port));
    SetUserIni(UserFile("1"));
    RunOptions options;
    options.TimeoutSeconds = 30;
    const RunResult r = RunProgram(prog_ / "DBIniUpdater", {}, root_, env_, options);
    ::close(listener);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_LT(r.Seconds, 10.0);
    EXPECT_TRUE(HasLineContaining(Section(User(), "DATABASES_ADDITIONS"), "alpha.qdb"));
}

TEST_F(Safety, RunsAtTheSameTimeKeepEachOthersWork) {
    // Deployment tools run setups in parallel: every run's database and
    // server must survive.
    constexpr int kRuns = 8;
    SetUserIni(UserFile("0"));
    std::vector<std::unique_ptr<Process>> runs;
    for (int i = 0; i < kRuns; ++i) {
        const fs::path prog = root_ / ("prog" + std::to_string(i));
        fs::create_directories(prog);
        // A hard link gives each run its own program folder, and so its own newdbs.ini, while
        // every run starts the same binary.
        fs::create_hard_link(prog_ / "DBIniUpdater", prog / "DBIniUpdater");
        const std::string n = std::to_string(i);
        // For i = 2 this writes "1,Db2,1=db2.qdb,,102,1" under [DATABASES] and a server "Cloud2"
        // whose host is "host2", so every run adds lines that no other run adds.
        WriteBytes(prog / "newdbs.ini",
                   "[DATABASES]\n0,Setup" + n + ",0=,0\n1,Db" + n + ",1=db" + n + ".qdb,," +
                       std::to_string(100 + i) + ",1\n[CloudServerItems]\n0,Cloud" + n +
                       ",0=\"host" + n + "\",\"t" + n + "\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n");
        // Each Process is started without waiting for it, so all eight runs overlap on the one
        // settings file.
        runs.push_back(std::make_unique<Process>(prog / "DBIniUpdater", std::vector<std::string>{},
                                                 root_, env_));
    }
    for (auto& run : runs) {
        // Runs are collected in start order; each one must succeed with nothing on standard error.
        const RunResult r = run->Wait();
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "");
    }
    const std::string user = User();
    for (int i = 0; i < kRuns; ++i) {
        const std::string n = std::to_string(i);
        // The database path ends in "/db2.qdb," for i = 2, because the name is resolved against
        // that run's own folder.
        EXPECT_TRUE(HasLineContaining(Section(user, "DATABASES"), "/db" + n + ".qdb,")) << n;
        EXPECT_TRUE(HasLineContaining(Section(user, "CloudServerItems"), "\"host" + n + "\"")) << n;
    }
    EXPECT_TRUE(HasLineContaining(Section(user, "DATABASES"), "=/srv/notes.qdb,"));
    // No lock or temporary file from any of the eight runs may be left behind.
    EXPECT_EQ(Entries(UserDir()), std::vector<std::string>{"Quorvel.ini"});
}

} // namespace
