// What a script or an unattended install learns of a run: exit codes that
// tell, a JSON report that matches the run, output failures that count, -v
// and the log naming what changed, and arguments that cannot be mistaken.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ToolRun.h"

namespace {

using namespace blackbox;
using nlohmann::json;

class Scripting : public ToolRun {
protected:
    // The installer file the tool reads by default from its own program folder.
    fs::path NewDbs() const { return prog_ / "newdbs.ini"; }
    void Install(const std::string& text) { WriteBytes(NewDbs(), text); }
    // The tool through a shell, for redirections.
    RunResult Shell(const std::string& command) {
        // Commands go through /bin/sh -c so a test can redirect the tool's output, for example to
        // /dev/full.
        return RunProgram("/bin/sh", {"-c", command}, root_, env_);
    }
    std::string Tool() const { return (prog_ / "DBIniUpdater").string(); }
};

// Two servers with numbers 0= and 1=; a settings file that already holds North sees one update and
// one addition.
constexpr char kTwoServers[] =
    "[CloudServerItems]\n"
    "0,North,0=\"n.example\",\"t\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n"
    "0,South,1=\"s.example\",\"t\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n";

// ---- arguments that cannot be mistaken ----------------------------------------

TEST_F(Scripting, ASourceFolderThatIsNoFolderEndsTheRunBeforeAnythingIsWritten) {
    Install(kInstallerDatabases);
    SetUserIni(UserFile("0"));
    const std::string before = User();
    // A regular file stands in the place of a source folder, next to "/help", an absolute path
    // that does not exist, and "missing", a relative path that does not exist.
    WriteBytes(root_ / "a-file", "x");
    for (const std::string word : {"/help", "missing", "a-file"}) {
        SCOPED_TRACE(word);
        // Each word is tried twice: the error makes the exit code 1 only when --exit-code is
        // given, and 0 otherwise.
        for (const bool exitCode : {false, true}) {
            std::vector<std::string> args = {word};
            if (exitCode) {
                args.push_back("--exit-code");
            }
            const RunResult r = Run(args);
            EXPECT_EQ(r.ExitCode, exitCode ? 1 : 0);
            // Relative words are reported as resolved against root_, while absolute ones are named
            // unchanged.
            const std::string named = word[0] == '/' ? word : (root_ / word).string();
            EXPECT_EQ(r.Err, "DBIniUpdater: The source directory " + named +
                                 " does not exist or is no folder\n");
            EXPECT_EQ(User(), before);
            EXPECT_EQ(Entries(UserDir()), std::vector<std::string>{"Quorvel.ini"});
        }
    }
}

TEST_F(Scripting, AnEmptyOptionValueIsAUsageErrorAndTakesNoOtherArgument) {
    Install(kInstallerDatabases);
    SetUserIni(UserFile("0"));
    const std::string before = User();
    // An empty value, given after "=" or as a separate empty argument, must not take the next word
    // as its value: "--dry-run" must stay an option, and must not be used as a file name.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--settings=", "--dry-run"},
                                               {"--installer=", "x.ini"},
                                               {"--log", ""},
                                               {"--report="}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = Run(args);
        // Exit code 2 marks a usage error, which sets it apart from 1 for a failed run and 3 for a
        // dry run that would change the file.
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_NE(r.Err.find("needs a file name"), std::string::npos) << r.Err;
        EXPECT_EQ(User(), before);
        // Had "--dry-run" been taken as the value of --settings=, a file by that name could have
        // appeared in root_.
        EXPECT_FALSE(fs::exists(root_ / "--dry-run"));
    }
}

// ---- the preview and its exit codes ---------------------------------------------

TEST_F(Scripting, ADryRunTellsByItsExitCodeWhetherTheRunWouldChangeTheFile) {
    Install(kInstallerDatabases);
    SetUserIni(UserFile("0"));
    const std::string before = User();
    const RunResult change = Run({"-n", "--exit-code"});
    // With -n and --exit-code, exit code 3 means the file would change, and the unified diff on
    // standard output starts with "--- a/".
    EXPECT_EQ(change.ExitCode, 3);
    EXPECT_EQ(change.Err, "");
    EXPECT_EQ(change.Out.rfind("--- a/", 0), 0u) << change.Out;
    EXPECT_EQ(Run({"-n"}).ExitCode, 0); // without --exit-code, as always
    EXPECT_EQ(User(), before);

    // A real run applies the change, so the same preview afterwards must find nothing to do.
    ASSERT_EQ(Run({"--exit-code"}).ExitCode, 0);
    const RunResult same = Run({"-n", "--exit-code"});
    EXPECT_EQ(same.ExitCode, 0);
    EXPECT_EQ(same.Out, ""); // an empty patch
    EXPECT_EQ(same.Err, "No changes to " + UserIni().string() + "\n");
}

TEST_F(Scripting, ADryRunForeseesWhatWouldMakeTheRunFail) {
    // Run as root, the tool works as the owner of the home folder: give it
    // to an account of its own, for whom read-only means read-only.
    const bool root = ::geteuid() == 0;
    const auto giveAway = [&] {
        if (!root) {
            return;
        }
        // Group and others keep only search permission on root_, so account 4242 can reach its
        // files without listing the folder.
        fs::permissions(root_,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // lchown changes the owner of a link itself, not its target; paths that do not exist yet
        // are skipped.
        for (const fs::path& p : {home_, Documents(), UserDir(), UserIni(), root_ / "config"}) {
            if (fs::exists(p)) {
                ASSERT_EQ(::lchown(p.c_str(), 4242, 4242), 0) << p;
            }
        }
    };
    Install(kInstallerDatabases);
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        std::function<void()> Undo;
        std::string Error;
        std::vector<std::string> Args = {};
    };
    // Each case makes the real run fail in its own way; Undo gives write permission back so the
    // next iteration can delete the tree.
    const std::vector<Case> cases = {
        {"a read-only file", [this] { fs::permissions(UserIni(), fs::perms::owner_read); },
         [this] { fs::permissions(UserIni(), fs::perms::owner_all); },
         "DBIniUpdater: Unable to write to " + UserIni().string() + " (read-only)\n"},
        {"a read-only folder",
         [this] { fs::permissions(UserDir(), fs::perms::owner_read | fs::perms::owner_exec); },
         [this] { fs::permissions(UserDir(), fs::perms::owner_all); },
         "DBIniUpdater: Unable to write to " + UserDir().string() + " (Permission denied)\n"},
        {"no Documents folder", [this] { fs::remove_all(Documents()); }, [] {},
         "Error! Could not create directory \"Quorvel\" in your \"My Documents\" directory!\n"},
        {"--settings in a folder that does not exist",
         [] {},
         [] {},
         "DBIniUpdater: Unable to lock " + (root_ / "nowhere/.x.ini.lock").string() +
             " (No such file or directory)\n",
         {"--settings", (root_ / "nowhere/x.ini").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case starts from a new Documents tree and a new old-layout settings file, so no
        // earlier case can leak into the next.
        fs::remove_all(Documents());
        SetUserIni(UserFile("0"));
        giveAway();
        c.Prepare();
        std::vector<std::string> args = c.Args;
        args.push_back("--exit-code");
        const RunResult run = Run(args);
        // The dry run gets the same arguments plus -n; it must predict the same error and exit
        // code as the real run and print no diff.
        args.push_back("-n");
        const RunResult dry = Run(args);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Err, c.Error);
        EXPECT_EQ(dry.ExitCode, 1);
        EXPECT_EQ(dry.Err, c.Error);
        EXPECT_EQ(dry.Out, "");
        c.Undo();
    }
}

TEST_F(Scripting, OutputThatCannotBeWrittenIsAnError) {
    Install(kInstallerDatabases);
    SetUserIni(UserFile("0"));
    const std::string before = User();
    // /dev/full fails every write with ENOSPC, so each mode that prints to standard output must
    // end with exit code 1 and say so.
    for (const std::string mode : {"--dry-run", "--show", "--check", "--report=-"}) {
        SCOPED_TRACE(mode);
        const RunResult r = Shell(Tool() + " " + mode + " --exit-code >/dev/full");
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Err.find("DBIniUpdater: Unable to write to standard output ("),
                  std::string::npos)
            << r.Err;
    }
    // The report on standard output belongs to a real run: that one wrote.
    EXPECT_NE(User(), before);
}

// ---- the report -------------------------------------------------------------------

TEST_F(Scripting, TheReportMatchesWhatTheRunDid) {
    // The installer gets an unusable "1,Broken=x" line and two servers, while the settings file
    // already has North on port 80, so North is updated to 443 and South is added.
    Install(std::string(kInstallerDatabases) + "1,Broken=x\n" + kTwoServers);
    SetUserIni(UserFile("0") +
               "[CloudServerItems]\n"
               "0,North,0=\"n.example\",\"t\",\"\",\"\",80,\"\",\"\",\"\",\"\",1\n");
    const fs::path reportFile = root_ / "report.json";
    const RunResult r = Run({"--report", reportFile.string(), "--exit-code"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const json report = json::parse(ReadBytes(reportFile));
    EXPECT_EQ(report["format"], "DBIniUpdater report");
    EXPECT_EQ(report["version"], 1);
    EXPECT_EQ(report["dryRun"], false);
    EXPECT_EQ(report["installer"], NewDbs().string());
    EXPECT_EQ(report["settings"], UserIni().string());
    EXPECT_EQ(report["layout"], "old");
    EXPECT_EQ(report["layoutFrom"], "settings");
    EXPECT_EQ(report["changed"], true);
    EXPECT_EQ(report["written"], true);
    EXPECT_EQ(report["account"], AccountName());

    // What the report lists is what the file got.
    const std::string after = User();
    const json& dbs = report["databases"];
    EXPECT_EQ(dbs["section"], "DATABASES");
    // Two databases are added, Setup and Alpha; each reported line must appear word for word in
    // the written file.
    ASSERT_EQ(dbs["added"].size(), 2u) << dbs.dump(1);
    for (const json& entry : dbs["added"]) {
        EXPECT_TRUE(HasLineContaining(Section(after, "DATABASES"), entry["line"]));
    }
    EXPECT_EQ(dbs["added"][1]["name"], "Alpha");
    EXPECT_EQ(dbs["added"][1]["level"], 1);
    EXPECT_EQ(dbs["added"][1]["kind"], "database");
    // The installer's relative database path is reported resolved against the program folder.
    EXPECT_EQ(dbs["added"][1]["path"], (prog_ / "data/alpha.qdb").string());
    EXPECT_EQ(dbs["added"][1]["number"], 5);
    EXPECT_TRUE(dbs["updated"].empty());
    EXPECT_TRUE(dbs["removed"].empty());

    const json& servers = report["servers"];
    ASSERT_EQ(servers["updated"].size(), 1u) << servers.dump(1);
    EXPECT_EQ(servers["updated"][0]["before"]["name"], "North");
    EXPECT_NE(servers["updated"][0]["after"]["line"].get<std::string>().find(",443,"),
              std::string::npos);
    ASSERT_EQ(servers["added"].size(), 1u);
    EXPECT_EQ(servers["added"][0]["name"], "South");
    EXPECT_EQ(servers["added"][0]["text1"], "s.example");
    EXPECT_EQ(report["serverStep"], "merged");

    ASSERT_EQ(report["passedOver"].size(), 1u);
    // The unusable line is reported by its line number in the installer, 4, and is not counted as
    // an error.
    EXPECT_EQ(report["passedOver"][0]["line"], 4);
    EXPECT_EQ(report["passedOver"][0]["reason"], "unusable");
    // Only the current layout broadcasts, so the old layout has none due.
    EXPECT_EQ(report["broadcast"]["due"], false);
    EXPECT_TRUE(report["errors"].empty());

    // The current layout broadcasts; a dry run to standard output says what
    // it would do, and prints no diff beside it.
    SetUserIni(UserFile("1"));
    // With "--report -" and -n, standard output must hold only the JSON, or parse would fail on a
    // diff printed beside it.
    const RunResult dry = Run({"-n", "--report", "-"});
    const json preview = json::parse(dry.Out);
    EXPECT_EQ(preview["dryRun"], true);
    EXPECT_EQ(preview["changed"], true);
    EXPECT_EQ(preview["written"], false);
    EXPECT_EQ(preview["layout"], "current");
    EXPECT_EQ(preview["databases"]["section"], "DATABASES_ADDITIONS");
    // A dry run sends nothing, so the broadcast has no result.
    EXPECT_EQ(preview["broadcast"]["result"], nullptr);
    const json real = json::parse(Run({"--report=-"}).Out);
    // The real run must list the same database changes that the preview listed.
    EXPECT_EQ(real["databases"], preview["databases"]);
    EXPECT_EQ(real["broadcast"]["due"], true);
    EXPECT_EQ(real["broadcast"]["result"], "sent");
    EXPECT_EQ(Broadcasts().size(), 1u);
}

TEST_F(Scripting, TheReportOfARunThatFailedNamesTheError) {
    // The database lines are fine but the server line fails, so the run fails after the database
    // step has been committed.
    Install(std::string(kInstallerDatabases) + kBadServer);
    SetUserIni(UserFile("0"));
    const RunResult r = Run({"--report=-", "--exit-code"});
    EXPECT_EQ(r.ExitCode, 1);
    const json report = json::parse(r.Out);
    EXPECT_EQ(report["serverStep"], "failed");
    ASSERT_EQ(report["errors"].size(), 1u);
    // The error message in the report is the standard error line without its "DBIniUpdater: "
    // prefix and its newline.
    EXPECT_EQ("DBIniUpdater: " + report["errors"][0]["message"].get<std::string>() + "\n", r.Err);
    // What the database step did is committed, and told.
    EXPECT_EQ(report["written"], true);
    EXPECT_EQ(report["databases"]["added"].size(), 2u);

    fs::remove(NewDbs());
    // Without an installer the run stops before the commit, so no database section is reported at
    // all.
    const json none = json::parse(Run({"--report=-"}).Out);
    EXPECT_EQ(none["reachedCommit"], false);
    EXPECT_EQ(none["databases"], nullptr);
    EXPECT_EQ(none["errors"][0]["message"], "Could not locate file: " + NewDbs().string());

    // Before the run began: a source folder that is no folder.
    const json early = json::parse(Run({"--report=-", "missing"}).Out);
    EXPECT_EQ(early["reachedCommit"], false);
    // The source folder is checked before the settings file is found, so no settings path is known
    // yet.
    EXPECT_EQ(early["settings"], nullptr);
    EXPECT_EQ(early["errors"][0]["message"], "The source directory " +
                                                 (root_ / "missing").string() +
                                                 " does not exist or is no folder");
}

// ---- unattended runs, -v and the log ----------------------------------------------

TEST_F(Scripting, VerboseNamesEveryChangeAndTheBroadcast) {
    Install(std::string(kInstallerDatabases) + kTwoServers);
    SetUserIni(UserFile("1"));
    const RunResult r = Run({"-v"});
    // -v prints counts per section, then each added line with its path resolved against the
    // program folder.
    EXPECT_NE(r.Err.find("[DATABASES_ADDITIONS] 2 added, 0 updated, 0 kept\n"
                         "  added 0,Setup,0=,0\n"
                         "  added 1,Alpha,1=" +
                         (prog_ / "data/alpha.qdb").string() + ",First,5,1\n"),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("[CloudServerItems] 2 added, 0 updated, 0 kept\n  added 0,North,"),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("\nBroadcast: VekDataViewModified sent\nWritten\n"), std::string::npos)
        << r.Err;
    SetUserIni(UserFile("0"));
    // The old layout says why no broadcast is due, even in a dry run.
    EXPECT_NE(Run({"-v", "-n"}).Err.find("\nBroadcast: none (the old layout has none)\n"),
              std::string::npos);
}

TEST_F(Scripting, TheLogGetsOneSummaryLinePerRun) {
    Install(kInstallerDatabases);
    SetUserIni(UserFile("0"));
    const fs::path log = root_ / "runs.log";
    // The log receives the summary; with --log alone, standard error stays empty.
    ASSERT_EQ(Run({"--log", log.string()}).Err, "");
    Run({"--log", log.string()});
    Run({"--log", log.string(), "-n"});
    fs::remove(NewDbs());
    // --silent still logs both the error and the summary, which ends with "ended before the
    // commit; 1 error".
    Run({"--log", log.string(), "--silent"});
    const std::string text = ReadBytes(log);
    const std::string file = UserIni().string();
    // Runs append to the log: the first run writes, the second finds nothing to change, the dry
    // run changes nothing, and the last has no installer.
    for (const std::string& line : {"Summary: " + file + ": written; 0 errors\n",
                                    "Summary: " + file + ": no changes; 0 errors\n",
                                    "Summary: " + file + ": dry run, no changes; 0 errors\n",
                                    "Error! Could not locate file: " + NewDbs().string() + "\n",
                                    "Summary: " + file + ": ended before the commit; 1 error\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

// ---- --show ---------------------------------------------------------------------

TEST_F(Scripting, ShowTellsInstallerFromSettingsByContentAndShowsTheLayout) {
    // An installer under another name, and a settings file named newdbs.ini.
    WriteBytes(root_ / "kit.ini", kInstallerDatabases);
    // The settings file is named like an installer, so --show must decide what a file is by its
    // content, not by its name.
    WriteBytes(root_ / "newdbs.ini", UserFile("1"));
    const RunResult kit = Run({"--show=kit.ini"});
    EXPECT_EQ(kit.Out.rfind("Installer " + (root_ / "kit.ini").string(), 0), 0u) << kit.Out;
    // The installer's database paths are shown resolved against the installer's own folder, here
    // root_/data.
    EXPECT_NE(kit.Out.find((root_ / "data/alpha.qdb").string()), std::string::npos) << kit.Out;
    const RunResult settings = Run({"--show=newdbs.ini"});
    EXPECT_EQ(settings.Out.rfind("Settings file " + (root_ / "newdbs.ini").string() +
                                     "\nLayout: current, DATABASES_ADDITIONS "
                                     "(DatabaseManager=1 in [INFO])\n",
                                 0),
              0u)
        << settings.Out;
    // Without an [INFO] section there is no DatabaseManager entry, so the layout shown is the old
    // one.
    SetUserIni("[DATABASES]\n");
    EXPECT_NE(Run({"--show"}).Out.find("\nLayout: old, DATABASES (no DatabaseManager in [INFO])\n"),
              std::string::npos);
}

} // namespace
