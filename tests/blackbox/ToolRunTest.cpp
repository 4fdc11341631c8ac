// The built tool, run the way a setup program runs it: a copy of the
// executable in a program folder beside a newdbs.ini, a private home, a
// private session bus with a listener that counts the change broadcasts.
#include <algorithm>
#include <cstddef>

#include "ToolRun.h"

namespace {

using namespace blackbox;

// ---- help and version ------------------------------------------------------

TEST_F(ToolRun, HelpAndVersionPrintAndTouchNothing) {
    // Each spelling is copied into a std::string, so `arg == "--version"` below compares text
    // rather than pointers. SCOPED_TRACE tags any failure with the argument that caused it.
    for (const std::string arg : {"--help", "-h", "/?", "--version"}) {
        SCOPED_TRACE(arg);
        const RunResult r = Run({arg});
        EXPECT_EQ(r.ExitCode, 0);
        // No spelling writes to stderr, and the run exits 0.
        EXPECT_EQ(r.Err, "");
        if (arg == "--version") {
            // The version line is exactly the tool name, a blank, the DBINI_VERSION macro and a
            // newline.
            EXPECT_EQ(r.Out, std::string("DBIniUpdater ") + DBINI_VERSION + "\n");
        } else {
            // `rfind` with position 0 only tests a match at offset 0, so this holds only when the
            // output begins with the usage text.
            EXPECT_EQ(r.Out.rfind("Usage: DBIniUpdater", 0), 0u) << r.Out;
        }
        // The check runs inside the loop, so a run that made the user folder is named by the
        // trace.
        EXPECT_FALSE(fs::exists(UserDir()));
    }
    // Broadcasts from all four runs are drained at once; any one of them fails the test.
    EXPECT_TRUE(Broadcasts().empty());
}

// ---- the outcome of a run ----------------------------------------------------

TEST_F(ToolRun, NoDocumentsFolderShowsTheMessageAndTouchesNothing) {
    // A relative home would resolve against the run's working directory `root_`. The check after
    // the run confirms that nothing was made there.
    env_["HOME"] = "relative-home"; // a home that is no absolute path
    const RunResult r = Run({});
    // The run still exits 0; the failure shows only on stderr.
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "Error! Could not locate your \"My Documents\" directory!\n");
    EXPECT_EQ(r.Out, "");
    EXPECT_FALSE(fs::exists(root_ / "relative-home"));
    // Documents() still points into the fixture's home, which SetUp left empty.
    EXPECT_TRUE(Entries(Documents()).empty());
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(ToolRun, DocumentsFolderComesFromTheXdgUserDirs) {
    // user-dirs.dirs sits under XDG_CONFIG_HOME (`root_/config`), and `$HOME` in it expands to
    // `home_`. So the user folder is expected in Papers and never in Documents.
    fs::create_directories(home_ / "Papers");
    WriteBytes(root_ / "config" / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    const RunResult r = Run({});
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(fs::is_regular_file(home_ / "Papers" / "Quorvel" / "Quorvel.ini"));
    EXPECT_FALSE(fs::exists(UserDir()));
}

TEST_F(ToolRun, RelativeXdgDocumentsFolderIsNoDocumentsFolder) {
    // A relative XDG value gets the same message as a relative HOME; it is not taken as relative
    // to home.
    WriteBytes(root_ / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"Papers\"\n");
    const RunResult r = Run({});
    EXPECT_EQ(r.Err, "Error! Could not locate your \"My Documents\" directory!\n");
    EXPECT_TRUE(Entries(Documents()).empty());
}

TEST_F(ToolRun, UserFolderThatCannotBeMadeShowsTheMessage) {
    // A regular file takes the user folder's path, so making the folder fails. The file's bytes
    // are checked afterwards to show it was not replaced.
    WriteBytes(UserDir(), "a file, not a folder");
    const RunResult r = Run({});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(
        r.Err,
        "Error! Could not create directory \"Quorvel\" in your \"My Documents\" directory!\n");
    EXPECT_EQ(ReadBytes(UserDir()), "a file, not a folder");
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(ToolRun, MissingDocumentsFolderIsNeverCreated) {
    // fs::remove only deletes an empty folder, and Documents is empty here. The message is the
    // user-folder one, and the run does not recreate Documents.
    fs::remove(Documents());
    const RunResult r = Run({"src", "2"});
    EXPECT_EQ(
        r.Err,
        "Error! Could not create directory \"Quorvel\" in your \"My Documents\" directory!\n");
    EXPECT_FALSE(fs::exists(Documents()));
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(ToolRun, MissingInstallerIniLeavesTheNewEmptyFolder) {
    fs::remove(prog_ / "newdbs.ini");
    // The user folder is made before the installer file is looked for, so it stays behind, empty.
    fs::create_directory(prog_ / "newdbs.ini"); // a folder of that name is no file
    const RunResult r = Run({root_.string(), "2"});
    EXPECT_EQ(r.ExitCode, 0);
    // The source is `root_`, yet the message names `prog_/newdbs.ini`: the installer file is read
    // beside the executable, not in the source folder.
    EXPECT_EQ(r.Err, "Error! Could not locate file: " + (prog_ / "newdbs.ini").string() + "\n");
    EXPECT_TRUE(fs::is_directory(UserDir()));
    EXPECT_TRUE(Entries(UserDir()).empty());
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(ToolRun, UnsupportedVersionChangesNeitherFile) {
    WriteBytes(prog_ / "newdbs.ini", std::string(kInstallerDatabases) + kInstallerServer);
    // A key of 2 with no forced layout is the unsupported case.
    SetUserIni(UserFile("2"));
    const RunResult r = Run({});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "Error! Unsupported database version number!\n");
    EXPECT_EQ(User(), UserFile("2"));
    EXPECT_EQ(ReadBytes(prog_ / "newdbs.ini"), std::string(kInstallerDatabases) + kInstallerServer);
    // Only Quorvel.ini is in the user folder, so no extra file is left there.
    EXPECT_EQ(Entries(UserDir()), std::vector<std::string>{"Quorvel.ini"});
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(ToolRun, OldLayoutMergesIntoDatabasesWithoutBroadcast) {
    // A key of 0 is the old layout.
    SetUserIni(UserFile("0"));
    const RunResult r = Run({});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    const std::string user = User();
    const auto databases = Section(user, "DATABASES");
    // The user's own entry is kept.
    EXPECT_TRUE(HasLineContaining(databases, "=/srv/notes.qdb,"));
    // With no arguments the source is the program folder, so the installer's `data/alpha.qdb`
    // becomes `prog_/data/alpha.qdb`.
    EXPECT_TRUE(HasLineContaining(databases, "=" + (prog_ / "data/alpha.qdb").string() + ","));
    EXPECT_FALSE(Section(user, "DATABASES_ADDITIONS"));
    EXPECT_EQ(Section(user, "INFO"),
              (std::vector<std::string>{"DatabaseManager=0", "LastUser=marta"}));
    EXPECT_TRUE(Broadcasts().empty());

    // The same run again finds nothing to change.
    EXPECT_EQ(Run({}).Err, "");
    // A second run leaves the file byte for byte the same and sends no broadcast.
    EXPECT_EQ(User(), user);
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(ToolRun, NoUserFileTakesTheOldLayoutAndCreatesIt) {
    const RunResult r = Run({});
    EXPECT_EQ(r.Err, "");
    const std::string user = User();
    EXPECT_TRUE(HasLineContaining(Section(user, "DATABASES"),
                                  "=" + (prog_ / "data/alpha.qdb").string() + ","));
    // A file the run creates gets no INFO section.
    EXPECT_FALSE(Section(user, "INFO"));
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(ToolRun, CurrentLayoutWritesAdditionsAndBroadcastsOnce) {
    // A key of 1 is the current layout.
    SetUserIni(UserFile("1"));
    const RunResult r = Run({});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    const std::string user = User();
    // In this layout [DATABASES] stays untouched; the installer's entries go to
    // [DATABASES_ADDITIONS].
    EXPECT_EQ(Section(user, "DATABASES"), Section(UserFile("1"), "DATABASES"));
    EXPECT_TRUE(HasLineContaining(Section(user, "DATABASES_ADDITIONS"),
                                  "=" + (prog_ / "data/alpha.qdb").string() + ","));
    // The prefix check means the new text is only appended after the original bytes.
    EXPECT_EQ(user.rfind(UserFile("1"), 0), 0u); // what was there stays as it was

    const std::vector<Signal> signals = Broadcasts();
    // ASSERT stops the test before `signals[0]` is read when the count is not one.
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].Member, kMember);
    EXPECT_EQ(signals[0].Path, "/com/quorvel/Vek");
    EXPECT_EQ(signals[0].Interface, "com.quorvel.Vek");
    // The broadcast carries no arguments; only its member, path and interface identify it.
    EXPECT_EQ(signals[0].ArgumentCount, 0);
}

// ---- the layout: the file's key and the forced value ---------------------------

enum class Branch { Old, Current, Unsupported };

struct LayoutCase {
    // PrintTo lets gtest show a case by its arguments. For example, {"-1"} prints as "minus1".
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << CaseName(c.Args); }
    std::vector<std::string> Args;
    Branch Expected;
};

class ForcedLayout : public ToolRun, public ::testing::WithParamInterface<LayoutCase> {};

// The user's file says 5: a run that reads it ends as unsupported, so every
// case tells whether the key was read or the layout forced.
TEST_P(ForcedLayout, ChoosesTheBranch) {
    // Because the file says 5, any case not listed as forced ends in the unsupported error.
    SetUserIni(UserFile("5"));
    std::vector<std::string> args{"."};
    args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
    // The source is "." and the run starts in `prog_`, so relative database paths resolve to
    // `prog_/data/alpha.qdb`.
    const RunResult r = RunIn(prog_, args);
    EXPECT_EQ(r.ExitCode, 0);
    const std::string user = User();
    // Broadcasts are drained once here, and each branch checks the same count.
    const size_t broadcasts = Broadcasts().size();
    switch (GetParam().Expected) {
    case Branch::Old:
        EXPECT_EQ(r.Err, "");
        EXPECT_TRUE(HasLineContaining(Section(user, "DATABASES"), "alpha.qdb"));
        EXPECT_FALSE(Section(user, "DATABASES_ADDITIONS"));
        EXPECT_EQ(broadcasts, 0u);
        break;
    case Branch::Current:
        EXPECT_EQ(r.Err, "");
        // UserFile's [DATABASES] holds only Private and Notes, so alpha can appear only in the
        // additions.
        EXPECT_FALSE(HasLineContaining(Section(user, "DATABASES"), "alpha.qdb"));
        EXPECT_TRUE(HasLineContaining(Section(user, "DATABASES_ADDITIONS"), "alpha.qdb"));
        EXPECT_EQ(broadcasts, 1u);
        break;
    case Branch::Unsupported:
        EXPECT_EQ(r.Err, "Error! Unsupported database version number!\n");
        // In the unsupported case the file is left byte-identical.
        EXPECT_EQ(user, UserFile("5"));
        EXPECT_EQ(broadcasts, 0u);
        break;
    }
}

// Only the first argument after the source counts: {"1","2"} is old. " 1" is also old, and "2",
// "7", "-1", "0x2" and "$2" force current. "0", unparsable text, an empty string, an out-of-range
// number and no argument all fall back to the file's 5. The names come from CaseName, so " 1"
// becomes "blank1", "$2" becomes "dollar2" and {} becomes "none".
INSTANTIATE_TEST_SUITE_P(
    Values, ForcedLayout,
    ::testing::Values(
        LayoutCase{{"1"}, Branch::Old}, LayoutCase{{"2"}, Branch::Current},
        LayoutCase{{"7"}, Branch::Current}, LayoutCase{{"-1"}, Branch::Current},
        LayoutCase{{"0x2"}, Branch::Current}, LayoutCase{{"$2"}, Branch::Current},
        LayoutCase{{" 1"}, Branch::Old}, LayoutCase{{"1", "2"}, Branch::Old},
        LayoutCase{{"0"}, Branch::Unsupported}, LayoutCase{{"abc"}, Branch::Unsupported},
        LayoutCase{{"2x"}, Branch::Unsupported}, LayoutCase{{""}, Branch::Unsupported},
        LayoutCase{{"99999999999"}, Branch::Unsupported}, LayoutCase{{}, Branch::Unsupported}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return CaseName(info.param.Args); });

struct FileLayoutCase {
    friend void PrintTo(const FileLayoutCase& c, std::ostream* os) {
        *os << (c.Key ? "\"" + *c.Key + "\"" : std::string("no key"));
    }
    // std::nullopt writes an [INFO] section that lacks the DatabaseManager key.
    std::optional<std::string> Key; // nothing: no such key
    Branch Expected;
};

class FileLayout : public ToolRun, public ::testing::WithParamInterface<FileLayoutCase> {};

TEST_P(FileLayout, ReadsTheKeyWhenNotForced) {
    // For Key "1" this gives "[INFO]\nDatabaseManager=1\n". Without a key it gives
    // "[INFO]\nX=1\n", so INFO is present but the key is absent.
    const std::string before =
        GetParam().Key ? "[INFO]\nDatabaseManager=" + *GetParam().Key + "\n" : "[INFO]\nX=1\n";
    SetUserIni(before);
    const RunResult r = Run({});
    const std::string user = User();
    const size_t broadcasts = Broadcasts().size();
    switch (GetParam().Expected) {
    case Branch::Old:
        EXPECT_EQ(r.Err, "");
        EXPECT_TRUE(Section(user, "DATABASES"));
        EXPECT_EQ(broadcasts, 0u);
        break;
    case Branch::Current:
        EXPECT_EQ(r.Err, "");
        EXPECT_TRUE(Section(user, "DATABASES_ADDITIONS"));
        EXPECT_EQ(broadcasts, 1u);
        break;
    case Branch::Unsupported:
        EXPECT_EQ(r.Err, "Error! Unsupported database version number!\n");
        // The unsupported case leaves the file exactly as written.
        EXPECT_EQ(user, before);
        EXPECT_EQ(broadcasts, 0u);
        break;
    }
}

// The file's key is read differently from the forced argument. A missing key, "0", an empty value
// and "abc" all give old, and "1" and " 0x1" give current. "2" and "-1" are unsupported, even
// though "-1" as an argument forces current.
INSTANTIATE_TEST_SUITE_P(
    Values, FileLayout,
    ::testing::Values(FileLayoutCase{std::nullopt, Branch::Old}, FileLayoutCase{"0", Branch::Old},
                      FileLayoutCase{"", Branch::Old}, FileLayoutCase{"abc", Branch::Old},
                      FileLayoutCase{"1", Branch::Current}, FileLayoutCase{" 0x1", Branch::Current},
                      FileLayoutCase{"2", Branch::Unsupported},
                      FileLayoutCase{"-1", Branch::Unsupported}),
    [](const ::testing::TestParamInfo<FileLayoutCase>& info) {
        // A missing key is named "nokey"; " 0x1" becomes "blank0x1".
        return info.param.Key ? CaseName({*info.param.Key}) : std::string("nokey");
    });

// ---- the source directory ---------------------------------------------------------

TEST_F(ToolRun, EmptySourceDirectoryDoesNothingAtAll) {
    SetUserIni(UserFile("1"));
    // An empty source stops the run whether or not a layout follows.
    for (const auto& args : {std::vector<std::string>{""}, std::vector<std::string>{"", "2"}}) {
        const RunResult r = Run(args);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Out, "");
        // The message goes to stderr, and the exit code is still 0.
        EXPECT_EQ(r.Err, "DBIniUpdater: The source directory is empty\n");
    }
    EXPECT_EQ(User(), UserFile("1"));
    EXPECT_TRUE(Broadcasts().empty());

    // With the user folder gone, the empty-source run does not create it, so this check comes
    // before any folder is made.
    fs::remove_all(UserDir());
    Run({""});
    EXPECT_FALSE(fs::exists(UserDir()));
}

TEST_F(ToolRun, RelativeSourceDirectoryResolvesAgainstTheCurrentDirectory) {
    // "other" is never created, yet "./other/../src" is expected to resolve to `root_/src`. A
    // trailing "/" or "\\" is also accepted.
    for (const std::string arg : {"src", "src/", "./other/../src", "src\\"}) {
        SCOPED_TRACE(arg);
        // Removing the user folder each time means the additions come from this run alone.
        fs::remove_all(UserDir());
        const RunResult r = Run({arg, "2"});
        EXPECT_EQ(r.Err, "");
        const auto additions = Section(User(), "DATABASES_ADDITIONS");
        EXPECT_TRUE(
            HasLineContaining(additions, "=" + (root_ / "src/data/alpha.qdb").string() + ","))
            << User();
    }
}

TEST_F(ToolRun, WithoutArgumentsTheSourceIsTheProgramFolder) {
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directory(elsewhere);
    // The run starts in `elsewhere`, yet the paths resolve against `prog_`: with no arguments, the
    // source is the program folder and not the working directory.
    const RunResult r = RunIn(elsewhere, {});
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(HasLineContaining(Section(User(), "DATABASES"),
                                  "=" + (prog_ / "data/alpha.qdb").string() + ","));
}

// ---- the server step and the broadcast's place in the run ---------------------

TEST_F(ToolRun, CurrentLayoutHasWrittenTheInstallersServersWhenItBroadcasts) {
    // The tool's bus is a relay that holds the tool's connection while it
    // reads the settings file: what a program that reloads on the broadcast
    // finds there.
    WriteBytes(prog_ / "newdbs.ini", std::string(kInstallerDatabases) + kInstallerServer);
    // Key 1 selects the current layout, which is the one that broadcasts.
    SetUserIni(UserFile("1"));
    // This private bus, separate from the fixture's shared one, is reached only through the relay.
    BusDaemon bus("unix:path=" + (root_ / "bus").string());
    SignalListener listener(bus.Address(), kMember);
    int connections = 0;
    std::optional<std::string> atBroadcast;
    // The callback counts connections and takes a snapshot of the user file at the moment the tool
    // connects.
    BusRelay relay(root_ / "relay", root_ / "bus", [&] {
        ++connections;
        atBroadcast = ReadBytes(UserIni());
    });
    env_["DBUS_SESSION_BUS_ADDRESS"] = relay.Address();
    const RunResult r = Run({});
    EXPECT_EQ(r.Err, "");
    // The one signal reaches the listener through the relay.
    EXPECT_EQ(listener.Drain().size(), 1u); // through the relay
    // `connections` and `atBroadcast` are read only after the relay is stopped.
    relay.Stop();
    EXPECT_EQ(connections, 1);
    ASSERT_TRUE(atBroadcast);
    const auto servers = Section(*atBroadcast, "CloudServerItems");
    ASSERT_TRUE(servers);
    // UserFile has no server section, so the installer's server is the only line.
    EXPECT_EQ(servers->size(), 1u);
    EXPECT_TRUE(HasLineContaining(servers, "\"setup.example\""));
    EXPECT_TRUE(HasLineContaining(Section(*atBroadcast, "DATABASES_ADDITIONS"), "alpha.qdb"));
    // The snapshot equals the final file, so nothing was written after the tool connected.
    EXPECT_EQ(*atBroadcast, User()); // nothing was written after the broadcast
    // The fixture's own bus got nothing, because the address pointed at the relay.
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(ToolRun, BroadcastGoesOutBeforeAServerStepThatFails) {
    // kBadServer's value has a single field.
    WriteBytes(prog_ / "newdbs.ini", std::string(kInstallerDatabases) + kBadServer);
    const std::string mine = UserFile("1") +
                             "\n[CloudServerItems]\n"
                             "0,Office,0=\"office.local\",\"\",\"\",\"\",8080,\"\",\"\",\"\",\"\","
                             "0\n";
    SetUserIni(mine);
    const RunResult r = Run({});
    EXPECT_EQ(r.ExitCode, 0);
    // The error that ended the run is named on one line; no message box text.
    EXPECT_EQ(r.Err, "DBIniUpdater: List index out of bounds (1) (" +
                         (prog_ / "newdbs.ini").string() + ", [CloudServerItems], line 5)\n");
    const std::string user = User();
    // The additions were written and the broadcast sent before the server step failed.
    EXPECT_TRUE(HasLineContaining(Section(user, "DATABASES_ADDITIONS"), "alpha.qdb"));
    // The user's own server section is left as it was.
    EXPECT_EQ(Section(user, "CloudServerItems"), Section(mine, "CloudServerItems"));
    EXPECT_EQ(Broadcasts().size(), 1u);
}

TEST_F(ToolRun, UnreadableUserServerLineEndsTheRunBeforeTheServersAreWritten) {
    WriteBytes(prog_ / "newdbs.ini", std::string(kInstallerDatabases) + kInstallerServer);
    const std::string mine =
        UserFile("0") + "\n[CloudServerItems]\n"
                        "0,Office,0=\"office.local\",\"\",\"\",\"\",80x,\"\",\"\",\"\",\"\",0\n";
    SetUserIni(mine);
    const RunResult r = Run({});
    EXPECT_EQ(r.ExitCode, 0);
    const size_t line =
        1 +
        static_cast<size_t>(std::count(
            mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(mine.find("0,Office")), '\n'));
    EXPECT_EQ(r.Err, "DBIniUpdater: '80x' is not a valid integer value (" + UserIni().string() +
                         ", [CloudServerItems], line " + std::to_string(line) + ")\n");
    const std::string user = User();
    // The old layout's [DATABASES] write came first and survives the failure.
    EXPECT_TRUE(HasLineContaining(Section(user, "DATABASES"), "alpha.qdb")); // stays written
    EXPECT_EQ(Section(user, "CloudServerItems"), Section(mine, "CloudServerItems"));
}

TEST_F(ToolRun, InstallerWithoutServersLeavesTheUsersServersAlone) {
    // A line that could not even be read: the server step must not look.
    const std::string mine = UserFile("0") + "\n[CloudServerItems]\nnot a server=1\n";
    SetUserIni(mine);
    WriteBytes(prog_ / "newdbs.ini", std::string(kInstallerDatabases) + "[CloudServerItems]\n");
    const RunResult r = Run({});
    EXPECT_EQ(r.Err, "");
    // With an empty installer server section, the user's lines are kept unchanged and no error is
    // reported.
    EXPECT_EQ(Section(User(), "CloudServerItems"), Section(mine, "CloudServerItems"));
}

TEST_F(ToolRun, InstallerServerGoesIntoANewSection) {
    WriteBytes(prog_ / "newdbs.ini", std::string(kInstallerDatabases) + kInstallerServer);
    // UserFile has no [CloudServerItems], so the section is created to hold the installer's one
    // line.
    SetUserIni(UserFile("0"));
    const RunResult r = Run({});
    EXPECT_EQ(r.Err, "");
    const auto servers = Section(User(), "CloudServerItems");
    ASSERT_TRUE(servers);
    EXPECT_EQ(servers->size(), 1u);
    // Key 0 is the old layout, so no broadcast is sent.
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(ToolRun, ASettingsFileThatCannotBeReadIsNamedWithTheReason) {
    // A folder stands where the settings file should be.
    fs::create_directories(UserIni()); // a folder where the file should be
    const RunResult r = Run({"src", "1"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err,
              "DBIniUpdater: Unable to read " + UserIni().string() + " (not a regular file)\n");
    // The user folder gains nothing, and the folder in the file's place stays a folder.
    EXPECT_EQ(Entries(UserDir()), std::vector<std::string>{"Quorvel.ini"});
    EXPECT_TRUE(fs::is_directory(UserIni()));
}

// ---- where the broadcast goes -----------------------------------------------------

TEST_F(ToolRun, NoBusIsASilentSendFailure) {
    SetUserIni(UserFile("1"));
    // With no bus address the layout-1 run still writes its additions, and stderr stays empty.
    env_.erase("DBUS_SESSION_BUS_ADDRESS");
    const RunResult r = Run({});
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(Section(User(), "DATABASES_ADDITIONS"));
    EXPECT_TRUE(Broadcasts().empty());

    // An address that names a socket that does not exist is also silent.
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root_ / "no-such-bus").string();
    const RunResult r2 = Run({"src", "2"});
    EXPECT_EQ(r2.Err, "");
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(ToolRun, RuntimeDirectoryBusIsUsedWithoutAnAddress) {
    const fs::path runtime = root_ / "run";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    // The socket is `run/bus` inside a 0700 folder named by XDG_RUNTIME_DIR. With no address set,
    // the broadcast is expected to reach this bus and not the fixture's.
    BusDaemon userBus("unix:path=" + (runtime / "bus").string());
    SignalListener listener(userBus.Address(), kMember);
    env_.erase("DBUS_SESSION_BUS_ADDRESS");
    env_["XDG_RUNTIME_DIR"] = runtime.string();
    const RunResult r = Run({"src", "2"});
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(listener.Drain().size(), 1u);
    EXPECT_TRUE(Broadcasts().empty());
}

} // namespace
