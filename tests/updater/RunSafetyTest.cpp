// A whole run on the in-memory platform when the platform misbehaves or
// another program is at work: a read error never empties a section, the file
// is committed once and only while it is still the one that was read, runs
// exclude each other, and what the user set is respected.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Encoding.h"
#include "cli/EntryPoint.h"
#include "platform/Platform.h"
#include "support/MemEnv.h"

namespace {

using testutil::MemEnv;
using Step = MemEnv::Step;

const std::u16string kProgram = u"/setup/DBIniUpdater";
const std::u16string kInstaller = u"/setup/newdbs.ini";
const std::u16string kSettings = u"/home/u/Documents/Quorvel/Quorvel.ini";
const std::string kSettingsText = rtl::U8(kSettings);

const std::string kInstallerText = "[DATABASES]\n"
                                   "0,Setup,0=,0\n"
                                   "1,Alpha,1=data/alpha.qdb,First,5,1\n"
                                   "[CloudServerItems]\n"
                                   "0,Cloud,0=\"c1\",\"c2\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n";

std::string UserFile(const std::string& layout, const std::string& mine = "Mine") {
    return "[INFO]\nDatabaseManager=" + layout + "\n\n[DATABASES]\n0," + mine + ",0=,0\n" +
           "1,Notes,1=/srv/notes.qdb,,3,1\n";
}

class RunSafety : public ::testing::Test {
protected:
    RunSafety() {
        env.Documents = u"/home/u/Documents";
        env.AddDirectory(u"/home/u/Documents/Quorvel");
        env.SetFile(kInstaller, kInstallerText);
    }

    void Run(std::vector<std::u16string> args = {}) {
        args.insert(args.begin(), kProgram);
        EXPECT_EQ(DBIniUpdaterMain(args, env), 0);
    }
    std::string Settings() const { return env.File(kSettings).value_or("<missing>"); }
    // What an undisturbed run makes of `before`.
    std::string Expected(const std::string& before) {
        MemEnv clean;
        clean.Documents = env.Documents;
        clean.SetFile(kInstaller, *env.File(kInstaller));
        clean.SetFile(kSettings, before);
        DBIniUpdaterMain({kProgram}, clean);
        EXPECT_TRUE(clean.Errors.empty());
        return clean.File(kSettings).value_or("<missing>");
    }
    std::vector<std::string> ErrorLines() const {
        std::vector<std::string> out;
        for (const auto& e : env.Errors) {
            out.push_back(rtl::U8(e));
        }
        return out;
    }

    MemEnv env;
};

// ---- a read error is never taken for a missing file ----------------------------

TEST_F(RunSafety, AReadErrorEndsTheRunBeforeAnythingIsWritten) {
    const struct {
        const char* name;
        std::u16string file;
        Step step;
    } cases[] = {
        {"settings: open", kSettings, Step::ReadFile},
        {"settings: read", kSettings, Step::Read},
        {"installer: open", kInstaller, Step::ReadFile},
        {"installer: read", kInstaller, Step::Read},
    };
    for (const auto& c : cases) {
        for (const std::string layout : {"0", "1"}) {
            SCOPED_TRACE(std::string(c.name) + ", layout " + layout);
            env = MemEnv();
            env.Documents = u"/home/u/Documents";
            env.SetFile(kInstaller, kInstallerText);
            env.SetFile(kSettings, UserFile(layout));
            // The read of that one file fails; every other call works. The
            // installer is read first.
            const bool installerFirst = c.file == kInstaller;
            int opens = 0;
            env.OnCall = [&](Step step) {
                if (step == Step::ReadFile && ++opens == (installerFirst ? 1 : 2)) {
                    env.FailNext(c.step);
                }
            };
            Run();
            EXPECT_EQ(Settings(), UserFile(layout));
            EXPECT_EQ(ErrorLines(),
                      std::vector<std::string>{"DBIniUpdater: Unable to read " + rtl::U8(c.file) +
                                               " (Input/output error)"});
            EXPECT_TRUE(env.Broadcasts.empty());
        }
    }
}

TEST_F(RunSafety, AnUnreadableDocumentsSettingEndsTheRun) {
    env.FailNext(Step::DocumentsFolder);
    Run();
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"DBIniUpdater: Unable to read "
                                                     "/home/user/.config/user-dirs.dirs "
                                                     "(Input/output error)"});
    EXPECT_FALSE(env.FileExists(kSettings));
    EXPECT_TRUE(env.Messages.empty());
}

// ---- another program at work ------------------------------------------------------

TEST_F(RunSafety, AFileChangedDuringTheRunIsReadAgain) {
    // The desktop application rewrites the file while the tool works (after
    // the tool read it, before it renames its result over it): the run starts
    // again from what the application wrote.
    env.SetFile(kSettings, UserFile("0"));
    int writes = 0;
    env.OnCall = [&](Step step) {
        if (step == Step::NewWritableFile && writes++ == 0) {
            env.SetFile(kSettings, UserFile("0", "Theirs"));
        }
    };
    Run();
    EXPECT_TRUE(env.Errors.empty());
    EXPECT_EQ(Settings(), Expected(UserFile("0", "Theirs")));
    EXPECT_NE(Settings().find("0,Theirs,0="), std::string::npos);
    EXPECT_EQ(env.Replacements, 1);
}

TEST_F(RunSafety, AHalfWrittenFileIsNeverCommittedOver) {
    // The application truncates the file and has not yet written it again
    // when the tool reads; by the time the tool is done it has. The tool's
    // result from the empty read must not replace the full file.
    const std::string full = UserFile("0");
    env.SetFile(kSettings, "");
    int writes = 0;
    env.OnCall = [&](Step step) {
        if (step == Step::NewWritableFile && writes++ == 0) {
            env.SetFile(kSettings, full);
        }
    };
    Run();
    EXPECT_EQ(Settings(), Expected(full));
    EXPECT_NE(Settings().find("/srv/notes.qdb"), std::string::npos);
}

TEST_F(RunSafety, AFileThatKeepsChangingIsLeftToTheOtherProgram) {
    env.SetFile(kSettings, UserFile("0"));
    int writes = 0;
    env.OnCall = [&](Step step) {
        if (step == Step::NewWritableFile) {
            env.SetFile(kSettings, UserFile("0", "Theirs" + std::to_string(++writes)));
        }
    };
    Run();
    EXPECT_EQ(writes, 4); // the first attempt and three more
    EXPECT_EQ(Settings(), UserFile("0", "Theirs4"));
    EXPECT_EQ(ErrorLines(),
              std::vector<std::string>{"DBIniUpdater: Unable to write to " + kSettingsText +
                                       " (changed by another program during the update)"});
    EXPECT_EQ(env.Replacements, 0);
}

TEST_F(RunSafety, ARunWaitsForAnotherRunAndThenGivesUp) {
    env.SetFile(kSettings, UserFile("1"));
    std::unique_ptr<platform::FileLock> other;
    ASSERT_TRUE(env.LockFile(u"/home/u/Documents/Quorvel/.Quorvel.ini.lock", &other).ok());
    const uint64_t start = env.Clock;
    Run();
    EXPECT_GE(env.Clock - start, 10'000'000u); // ten seconds of waiting
    EXPECT_LT(env.Clock - start, 11'000'000u);
    EXPECT_EQ(ErrorLines(),
              std::vector<std::string>{"DBIniUpdater: Unable to lock " + kSettingsText +
                                       " (another update of this file did not finish within "
                                       "10 s)"});
    EXPECT_EQ(Settings(), UserFile("1"));
    EXPECT_TRUE(env.Broadcasts.empty());

    // Released within the time, the run goes on.
    env.Errors.clear();
    bool released = false;
    env.OnCall = [&](Step step) {
        if (step == Step::LockFile && !released && env.Clock - start > 12'000'000u) {
            released = true;
            other.reset();
        }
    };
    Run();
    EXPECT_TRUE(env.Errors.empty());
    EXPECT_NE(Settings().find("[DATABASES_ADDITIONS]"), std::string::npos);
}

TEST_F(RunSafety, TemporaryFilesOfAKilledRunAreRemoved) {
    env.SetFile(kSettings, UserFile("0"));
    const std::u16string dir = u"/home/u/Documents/Quorvel/";
    env.SetFile(dir + u".Quorvel.ini.dbini-0123456789abcdef.tmp", "half");
    env.SetFile(dir + u".Quorvel.ini.dbini-fedcba9876543210.tmp", "half");
    // An old content that a replacement kept aside, its file back in place.
    env.SetFile(dir + u".Quorvel.ini.dbini-00000000deadbeef.old", "older");
    // Not ours: other names stay.
    const std::u16string kept[] = {dir + u".Quorvel.ini.backup", dir + u"Quorvel.ini.bak",
                                   dir + u".Quorvel.ini.dbini-0123.tmp",
                                   dir + u".Other.ini.dbini-0123456789abcdef.tmp"};
    for (const auto& name : kept) {
        env.SetFile(name, "mine");
    }
    Run();
    std::vector<std::u16string> expected = {dir + u"Quorvel.ini", u"/setup/newdbs.ini"};
    expected.insert(expected.end(), std::begin(kept), std::end(kept));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(env.FilePaths(), expected);
}

TEST_F(RunSafety, AnOldContentKeptAsideByAKilledReplacementComesBack) {
    // Killed between the two renames of a replacement (ReplaceFileW keeps the
    // old file under a temporary name): the settings file is missing, and
    // the next run puts the old content back before it reads it.
    const std::u16string dir = u"/home/u/Documents/Quorvel/";
    env.SetFile(dir + u".Quorvel.ini.dbini-00000000deadbeef.old", UserFile("0"));
    Run();
    EXPECT_EQ(Settings(), Expected(UserFile("0")));
    EXPECT_EQ(env.FilePaths(), (std::vector<std::u16string>{dir + u"Quorvel.ini", kInstaller}));
}

TEST_F(RunSafety, TheBackupIsANewFileWithTheSettingsFilesAccess) {
    // Whatever stands at the backup's name is replaced, never written
    // through, and the backup never keeps an older backup's permissions.
    const std::u16string backup = kSettings + u".bak";
    const struct {
        const char* name;
        std::function<void(MemEnv&)> plant;
    } cases[] = {
        {"a link to another file",
         [&](MemEnv& e) {
             e.SetFile(u"/etc/shadow", "root's\n", 0600);
             e.AddSymlink(backup, u"/etc/shadow");
         }},
        {"a link to nothing", [&](MemEnv& e) { e.AddSymlink(backup, u"/etc/nologin"); }},
        {"an older, readable backup", [&](MemEnv& e) { e.SetFile(backup, "older\n", 0644); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env = MemEnv();
        env.Documents = u"/home/u/Documents";
        env.SetFile(kInstaller, kInstallerText);
        env.SetFile(kSettings, UserFile("0"), 0600);
        c.plant(env);
        Run({u"--backup"});
        EXPECT_TRUE(env.Errors.empty());
        EXPECT_FALSE(env.IsSymlink(backup));
        EXPECT_EQ(env.File(backup), UserFile("0"));
        EXPECT_EQ(env.Mode(backup), 0600u);
        EXPECT_EQ(env.File(u"/etc/shadow").value_or("root's\n"), "root's\n");
        EXPECT_FALSE(env.File(u"/etc/nologin"));
    }
}

// ---- what the user set -----------------------------------------------------------

TEST_F(RunSafety, AReadOnlySettingsFileIsNotReplaced) {
    env.SetFile(kSettings, UserFile("0"), 0444);
    Run();
    EXPECT_EQ(Settings(), UserFile("0"));
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"DBIniUpdater: Unable to write to " +
                                                     kSettingsText + " (read-only)"});
    // A run that has nothing to change does not complain.
    env.SetFile(kSettings, Expected(UserFile("0")), 0444);
    env.Errors.clear();
    Run();
    EXPECT_TRUE(env.Errors.empty());
}

TEST_F(RunSafety, ALinkWithoutATargetIsReportedNotReplaced) {
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::string reason;
    } cases[] = {
        {"dangling", [&] { env.AddSymlink(kSettings, u"/data/gone.ini"); },
         "dangling symbolic link"},
        {"loop",
         [&] {
             env.AddSymlink(kSettings, u"other.ini");
             env.AddSymlink(u"/home/u/Documents/Quorvel/other.ini", u"Quorvel.ini");
         },
         "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env = MemEnv();
        env.Documents = u"/home/u/Documents";
        env.SetFile(kInstaller, kInstallerText);
        env.AddDirectory(u"/data");
        c.setUp();
        Run();
        EXPECT_TRUE(env.IsSymlink(kSettings));
        EXPECT_EQ(env.FilePaths(), std::vector<std::u16string>{kInstaller});
        EXPECT_EQ(ErrorLines(), std::vector<std::string>{"DBIniUpdater: Unable to write to " +
                                                         kSettingsText + " (" + c.reason + ")"});
    }
}

// ---- texts that would not read back ------------------------------------------------

TEST_F(RunSafety, ATextThatWouldNotReadBackLeavesTheFileWhole) {
    // A NUL in a detail of the user's UTF-16 file; written back, the line
    // would be cut there.
    const std::u16string text =
        u"[DATABASES]\r\n0,A,0=/a.qdb,de" + std::u16string(1, u'\0') + u"tail,7,1\r\n";
    const std::string before = "\xFF\xFE" + rtl::TextToUtf16Bytes(text, false);
    env.SetFile(kSettings, before);
    Run();
    EXPECT_EQ(Settings(), before);
    EXPECT_EQ(ErrorLines(),
              std::vector<std::string>{"DBIniUpdater: Unable to write to " + kSettingsText +
                                       " (a text with a line break or a NUL character)"});
}

} // namespace

// ---- a run as another account --------------------------------------------------

namespace accounts {

// The log's lines without their times.
std::vector<std::string> LogLines(const MemEnv& env, const std::u16string& log) {
    std::vector<std::string> lines;
    const std::string text = env.File(log).value_or("");
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        lines.push_back(line.substr(line.find(' ') + 1));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

} // namespace accounts

TEST_F(RunSafety, TheAccountsPartHandsBackItsLogReportAndStatus) {
    // In this process (MemEnv has no rights to give up), through the same
    // frames as a child's.
    env.SwitchAccount = true;
    env.SetFile(kSettings, UserFile("0"));
    const std::u16string log = u"/var/log/dbini.log";
    const std::u16string report = u"/var/lib/dbini/report.json";
    env.AddDirectory(u"/var/log");
    env.AddDirectory(u"/var/lib/dbini");
    const int status = DBIniUpdaterMain(
        {kProgram, u"--verbose", u"--exit-code", u"--log", log, u"--report", report}, env);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(env.AdministratorPaths, (std::vector<std::u16string>{log, report}));
    const std::vector<std::string> lines = accounts::LogLines(env, log);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Account: tester (uid 1000, gid 1000), the owner of /home/u");
    EXPECT_EQ(lines.back(), "Summary: " + kSettingsText + ": written; 0 errors");
    const std::string json = env.File(report).value_or("");
    EXPECT_NE(json.find("\"account\": \"tester (uid 1000, gid 1000)\""), std::string::npos) << json;
}

TEST_F(RunSafety, AnAccountsPartThatDiesIsReportedAndNothingOfItIsTakenForDone) {
    env.SwitchAccount = true;
    env.ChildEnd = platform::Status::IOError(
        u"The run as tester (uid 1000, gid 1000) was ended by signal 9 (Killed)");
    env.SetFile(kSettings, UserFile("0"));
    const std::u16string log = u"/var/log/dbini.log";
    const std::u16string report = u"/var/lib/dbini/report.json";
    env.AddDirectory(u"/var/log");
    env.AddDirectory(u"/var/lib/dbini");
    const int status =
        DBIniUpdaterMain({kProgram, u"--exit-code", u"--log", log, u"--report", report}, env);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Settings(), UserFile("0"));
    const std::string error =
        "DBIniUpdater: The run as tester (uid 1000, gid 1000) was ended by signal 9 (Killed)";
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{error});
    EXPECT_EQ(accounts::LogLines(env, log),
              (std::vector<std::string>{
                  error, "Summary: the run as tester (uid 1000, gid 1000) failed; 1 error"}));
    const std::string json = env.File(report).value_or("");
    EXPECT_NE(json.find("was ended by signal 9 (Killed)"), std::string::npos) << json;
}

TEST_F(RunSafety, TheAdministratorsFilesAreRefusedWhereAnotherAccountCouldRedirectThem) {
    env.SetFile(kSettings, UserFile("0"));
    env.AdministratorPathFailure = platform::Status::IOError(u"/home/u belongs to another account");
    const int status = DBIniUpdaterMain(
        {kProgram, u"--exit-code", u"--log", u"/home/u/x.log", u"--report", u"/home/u/x.json"},
        env);
    EXPECT_EQ(status, 1); // the report could not be written
    EXPECT_EQ(ErrorLines(),
              (std::vector<std::string>{
                  "DBIniUpdater: Unable to write to /home/u/x.log (/home/u belongs to another "
                  "account); the run goes on without the log",
                  "DBIniUpdater: Unable to write to /home/u/x.json (/home/u belongs to another "
                  "account)"}));
    EXPECT_FALSE(env.File(u"/home/u/x.log"));
    EXPECT_FALSE(env.File(u"/home/u/x.json"));
    EXPECT_NE(Settings(), UserFile("0")); // the run itself went on
}
