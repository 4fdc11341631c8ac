// Every platform call of a whole run, failed in turn.
//
// A run (DBIniUpdaterMain on an in-memory system) is made once undisturbed to
// learn its calls and its result. Then, for each kind of failure and for every
// k from 1 on, the same run is made again with its k-th call failing, until a
// run ends without reaching k. After each run:
// - the settings file is byte for byte the old one or what the undisturbed
//   run made of it, never anything else, and a linked settings file is still
//   a link;
// - no temporary file of the run is left, nor its lock file (a stale
//   temporary file of an earlier run may stay only when the run ended before
//   it held the lock, or when removing it was the call that failed);
// - with --backup, the backup is absent or byte for byte the old file;
// - a run that did not produce the new file gave exactly one diagnostic: an
//   error line "DBIniUpdater: ..." that names the settings file, its folder,
//   its lock file or the installer, and the failure's text, or a message box;
// - a run that produced the new file gave the diagnostics of the undisturbed
//   run, no more;
// - a failure that the tool deliberately passes over (listing or removing the
//   stale temporary files, reading the file's metadata after the commit)
//   still gives the new file; any other I/O error ends the run with the old
//   file. A call that says "not found" may instead make the run start again
//   from the file (it looks changed) or treat the file as new, which still
//   gives the new file.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/EntryPoint.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"

namespace {

using platform::Status;
using testutil::MemEnv;
using testutil::U8;
using Step = MemEnv::Step;

const std::u16string kExe = u"/setup/DBIniUpdater";
const std::u16string kInstaller = u"/setup/newdbs.ini";
const std::u16string kDocuments = u"/home/u/Documents";
const std::u16string kUserDir = u"/home/u/Documents/Quorvel";
const std::u16string kUserIni = u"/home/u/Documents/Quorvel/Quorvel.ini";
// Where a linked settings file really is.
const std::u16string kRealDir = u"/home/u/data";
const std::u16string kRealIni = u"/home/u/data/settings.ini";
// A temporary file that a killed run left behind, of the settings file and
// of its backup.
const std::u16string kStaleName = u".Quorvel.ini.dbini-00000000deadbeef.tmp";
const std::u16string kStaleLinkedName = u".settings.ini.dbini-00000000deadbeef.tmp";
const std::u16string kStaleBackup =
    u"/home/u/Documents/Quorvel/.Quorvel.ini.bak.dbini-00000000deadbeef.tmp";
const std::u16string kBackup = u"/home/u/Documents/Quorvel/Quorvel.ini.bak";

constexpr char kInstallerDatabases[] = "[DATABASES]\n"
                                       "0,Setup,0=,0\n"
                                       "1,Alpha,1=data/alpha.qdb,First,5,1\n"
                                       "1,Beta,2=data/beta.qdb,Second,6,1\n"
                                       "0,Tools,3=,0\n";
constexpr char kInstallerServers[] =
    "[CloudServerItems]\n"
    "0,Setup Cloud,0=\"setup.example\",\"t\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n"
    "0,Office,1=\"office2.local\",\"\",\"\",\"\",8081,\"\",\"\",\"\",\"\",0\n";
// Too few fields: reading it ends the server step.
constexpr char kBadServer[] = "[CloudServerItems]\n"
                              "0,Broken,0=\"x\"\n";

std::string UserFile(const std::string& layout) {
    return "; my settings\n"
           "[INFO]\n"
           "DatabaseManager=" +
           layout +
           "\n"
           "LastUser=marta\n"
           "\n"
           "[DATABASES]\n"
           "0,Private,0=,0\n"
           "1,Notes,7=/srv/notes.qdb,,3,1\n"
           "1,Beta,2=/old/beta.qdb,Old,6,1\n"
           "\n"
           "[CloudServerItems]\n"
           "0,Office,0=\"office.local\",\"\",\"\",\"\",8080,\"\",\"\",\"\",\"\",0\n"
           "\n"
           "[Window]\n"
           "Left=10\n";
}

struct Scenario {
    friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.Name; }
    const char* Name;
    std::string Installer;
    std::optional<std::string> User; // nothing: no settings folder yet
    bool Linked = false;             // the settings file is a link to kRealIni
    bool Stale = false;              // a stale temporary file lies beside it
    bool Backup = false;             // run with --backup
};

struct Kind {
    const char* Name;
    Status Failure;
    // Whether it is tried on calls on an open file (read, append, sync,
    // close), where "not found" cannot happen.
    bool OnOpenFiles;
};

const Kind kKinds[] = {
    {"EIO", Status::IOError(u"Input/output error"), true},
    {"ENOSPC", Status::IOError(u"No space left on device"), true},
    {"ENOENT", Status::NotFound(u"No such file or directory"), false},
};

bool IsOpenFileStep(Step step) {
    return step == Step::Read || step == Step::Append || step == Step::Sync || step == Step::Close;
}

const char* StepName(Step step) {
    switch (step) {
    case Step::DocumentsFolder:
        return "DocumentsFolder";
    case Step::DecideAccount:
        return "DecideAccount";
    case Step::CreateDirectory:
        return "CreateDirectory";
    case Step::GetFileInfo:
        return "GetFileInfo";
    case Step::ReadFile:
        return "ReadFile";
    case Step::Read:
        return "Read";
    case Step::NewWritableFile:
        return "NewWritableFile";
    case Step::NewAppendableFile:
        return "NewAppendableFile";
    case Step::Append:
        return "Append";
    case Step::Sync:
        return "Sync";
    case Step::Close:
        return "Close";
    case Step::ResolveLinks:
        return "ResolveLinks";
    case Step::ReplaceFile:
        return "ReplaceFile";
    case Step::RemoveFile:
        return "RemoveFile";
    case Step::GetChildren:
        return "GetChildren";
    case Step::LockFile:
        return "LockFile";
    }
    return "?";
}

// What a run left.
struct Outcome {
    std::optional<std::string> User;
    std::vector<std::u16string> Errors;
    std::vector<std::u16string> Messages;
    std::vector<Step> Trace; // the step of every counted call, in order
    std::vector<std::u16string> TempFiles;
    bool StillLinked = false;
    std::optional<std::string> Backup;
    bool LockLeft = false;
};

class FaultSweep : public ::testing::TestWithParam<Scenario> {
protected:
    // A fresh system with the scenario's files; the k-th call fails with
    // `failure` when k > 0.
    Outcome RunOnce(int k, const Status& failure) {
        const Scenario& s = GetParam();
        MemEnv env;
        env.Documents = kDocuments;
        env.AddDirectory(kDocuments);
        env.SetFile(kInstaller, s.Installer);
        if (s.User) {
            if (s.Linked) {
                env.SetFile(kRealIni, *s.User);
                env.AddSymlink(kUserIni, u"../../data/settings.ini");
            } else {
                env.SetFile(kUserIni, *s.User);
            }
        }
        if (s.Stale) {
            env.SetFile(StalePath(), "half a file");
            if (s.Backup) {
                env.SetFile(kStaleBackup, "half a backup");
            }
        }
        Outcome out;
        env.OnCall = [&out](Step step) { out.Trace.push_back(step); };
        if (k > 0) {
            env.FailCall(k, failure);
        }
        DBIniUpdaterMain(s.Backup ? std::vector<std::u16string>{kExe, u"--backup"}
                                  : std::vector<std::u16string>{kExe},
                         env);
        env.OnCall = nullptr;
        out.User = env.File(kUserIni);
        out.Backup = env.File(kBackup);
        for (const std::u16string& path : env.FilePaths()) {
            out.LockLeft = out.LockLeft || path.ends_with(u".lock");
        }
        out.Errors = env.Errors;
        out.Messages = env.Messages;
        out.StillLinked = env.IsSymlink(kUserIni);
        for (const std::u16string& path : env.FilePaths()) {
            if (path.find(u".dbini-") != std::u16string::npos) {
                out.TempFiles.push_back(path);
            }
        }
        return out;
    }

    std::u16string StalePath() const {
        return GetParam().Linked ? kRealDir + u"/" + kStaleLinkedName
                                 : kUserDir + u"/" + kStaleName;
    }
    // Where the lock of the settings file is: beside its final target.
    std::u16string LockPath() const {
        return GetParam().Linked ? kRealDir + u"/.settings.ini.lock"
                                 : kUserDir + u"/.Quorvel.ini.lock";
    }
};

// The position (1-based) of the first call of `step` in a trace, 0 when none.
int FirstCall(const std::vector<Step>& trace, Step step) {
    const auto it = std::find(trace.begin(), trace.end(), step);
    return it == trace.end() ? 0 : static_cast<int>(it - trace.begin()) + 1;
}

TEST_P(FaultSweep, EveryFailedCallLeavesTheOldOrTheNewFile) {
    const Scenario& s = GetParam();

    const Outcome reference = RunOnce(0, Status::OK());
    ASSERT_TRUE(reference.User);
    ASSERT_NE(reference.User, s.User) << "the undisturbed run must change the file";
    ASSERT_TRUE(reference.TempFiles.empty());
    ASSERT_EQ(reference.StillLinked, s.Linked);
    ASSERT_TRUE(reference.Messages.empty());
    // The calls that take the lock, sweep stale files, and commit.
    const int lockCall = FirstCall(reference.Trace, Step::LockFile);
    // The settings file's replacement is the last (a backup goes first).
    const int replaceCall = static_cast<int>(
        reference.Trace.size() -
        (std::find(reference.Trace.rbegin(), reference.Trace.rend(), Step::ReplaceFile) -
         reference.Trace.rbegin()));
    ASSERT_GT(lockCall, 0);
    ASSERT_GT(replaceCall, lockCall);
    ASSERT_EQ(reference.Trace[lockCall], Step::GetChildren); // the sweep follows the lock
    const std::u16string installerPath = kInstaller;

    int cases = 0;
    int endedOld = 0;
    for (const Kind& kind : kKinds) {
        for (int k = 1;; ++k) {
            if (k > static_cast<int>(reference.Trace.size())) {
                // The run makes no k-th call: it completes undisturbed.
                const Outcome last = RunOnce(k, kind.Failure);
                EXPECT_EQ(last.User, reference.User);
                break;
            }
            const Step step = reference.Trace[static_cast<size_t>(k) - 1];
            if (!kind.OnOpenFiles && IsOpenFileStep(step)) {
                continue;
            }
            ++cases;
            SCOPED_TRACE(std::string(kind.Name) + " at call " + std::to_string(k) + " (" +
                         StepName(step) + ")");
            const Outcome out = RunOnce(k, kind.Failure);
            ASSERT_GE(out.Trace.size(), static_cast<size_t>(k));
            ASSERT_TRUE(
                std::equal(out.Trace.begin(), out.Trace.begin() + k, reference.Trace.begin()))
                << "the calls before the failure are the undisturbed run's";

            const bool isOld = out.User == s.User;
            const bool isNew = out.User == reference.User;
            EXPECT_TRUE(isOld || isNew) << "neither old nor new:\n"
                                        << out.User.value_or("<missing>");
            EXPECT_EQ(out.StillLinked, s.Linked);
            EXPECT_FALSE(out.LockLeft) << "the lock file stays";
            if (out.Backup) {
                EXPECT_EQ(out.Backup, s.User) << "the backup is not the old file";
            }

            // Temporary files: only the stale ones, and only when the run
            // never swept them or the sweep's own call failed.
            const bool sweepFailed = step == Step::GetChildren || step == Step::RemoveFile;
            const bool staleMayStay = k <= lockCall || sweepFailed;
            for (const std::u16string& temp : out.TempFiles) {
                EXPECT_TRUE(s.Stale && (temp == StalePath() || temp == kStaleBackup) &&
                            staleMayStay)
                    << "left behind: " << U8(temp);
            }

            const bool ignored = sweepFailed || (step == Step::GetFileInfo && k > replaceCall);
            if (ignored) {
                EXPECT_TRUE(isNew) << "a failure the run passes over must not stop it";
            } else if (!kind.Failure.IsNotFound()) {
                EXPECT_TRUE(isOld) << "an I/O error must end the run before the commit";
            }

            endedOld += isOld ? 1 : 0;
            if (isNew) {
                EXPECT_EQ(out.Errors, reference.Errors);
                EXPECT_EQ(out.Messages, reference.Messages);
                continue;
            }
            EXPECT_EQ(out.Errors.size() + out.Messages.size(), 1u)
                << "exactly one diagnostic; errors: " << out.Errors.size()
                << ", messages: " << out.Messages.size();
            if (out.Errors.size() != 1 || !out.Messages.empty()) {
                continue; // a message box of the tool's own
            }
            const std::string line = U8(out.Errors[0]);
            EXPECT_EQ(line.rfind("DBIniUpdater: ", 0), 0u) << line;
            EXPECT_NE(line.find(U8(kind.Failure.Reason())), std::string::npos)
                << "the failure's text is missing: " << line;
            if (step != Step::DocumentsFolder) {
                // The file, or the folder in which no file could be made, or
                // the lock file that could not be opened, or the home folder
                // whose owner the run could not become.
                const std::u16string named[] = {kUserIni,         installerPath, kUserDir + u" (",
                                                kRealDir + u" (", LockPath(),    u"/home/u ("};
                EXPECT_TRUE(std::any_of(std::begin(named), std::end(named),
                                        [&](const std::u16string& name) {
                                            return line.find(U8(name)) != std::string::npos;
                                        }))
                    << "names no file or folder of the run: " << line;
            }
        }
    }
    std::printf("[ FaultSweep ] %s: %d (kind, k) cases over %zu calls: %d ended with the old "
                "file, %d with the new one\n",
                s.Name, cases, reference.Trace.size(), endedOld, cases - endedOld);
    RecordProperty("cases", cases);
}

// A broadcast that fails comes after the commit: the file is the new one
// either way; only a notification that cannot be set up is told.
TEST(FaultSweepBroadcast, AFailedBroadcastLeavesTheNewFile) {
    const struct {
        const char* name;
        platform::BroadcastResult answer;
        std::vector<std::u16string> messages;
    } cases[] = {
        {"Sent", platform::BroadcastResult::Sent, {}},
        {"SendFailed", platform::BroadcastResult::SendFailed, {}},
        {"RegisterFailed",
         platform::BroadcastResult::RegisterFailed,
         {u"Could not register message notification!"}},
    };
    std::optional<std::string> sent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemEnv env;
        env.Documents = kDocuments;
        env.SetFile(kInstaller, std::string(kInstallerDatabases) + kInstallerServers);
        env.SetFile(kUserIni, UserFile("1"));
        env.BroadcastAnswer = c.answer;
        DBIniUpdaterMain({kExe}, env);
        EXPECT_EQ(env.Broadcasts, std::vector<std::u16string>{u"VekDataViewModified"});
        EXPECT_EQ(env.Messages, c.messages);
        EXPECT_TRUE(env.Errors.empty());
        ASSERT_TRUE(env.File(kUserIni));
        EXPECT_NE(env.File(kUserIni), UserFile("1"));
        if (!sent) {
            sent = env.File(kUserIni);
        }
        EXPECT_EQ(env.File(kUserIni), sent);
    }
}

// Another program removes the installer after the run found it and before it
// reads it: the run ends with the old file and says why, instead of merging an
// installer without entries.
TEST(FaultSweepInstaller, RemovedBeforeItIsReadEndsTheRunWithTheOldFile) {
    for (const std::string layout : {"0", "1"}) {
        SCOPED_TRACE("DatabaseManager=" + layout);
        MemEnv env;
        env.Documents = kDocuments;
        env.SetFile(kInstaller, std::string(kInstallerDatabases) + kInstallerServers);
        env.SetFile(kUserIni, UserFile(layout));
        int opened = 0;
        env.OnCall = [&](Step step) {
            // The first file opened is the installer (before the run gives up
            // any rights it has), the second the settings file.
            if (step == Step::ReadFile && ++opened == 1) {
                env.OnCall = nullptr;
                ASSERT_TRUE(env.RemoveFile(kInstaller).ok());
            }
        };
        DBIniUpdaterMain({kExe}, env);
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(env.File(kUserIni), UserFile(layout));
        EXPECT_TRUE(env.Broadcasts.empty());
        EXPECT_TRUE(env.Messages.empty());
        EXPECT_EQ(env.Errors,
                  std::vector<std::u16string>{u"DBIniUpdater: Unable to read " + kInstaller +
                                              u" (No such file or directory)"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FaultSweep,
    ::testing::Values(
        Scenario{"OldLayout", std::string(kInstallerDatabases) + kInstallerServers, UserFile("0"),
                 false, true},
        Scenario{"CurrentLayout", std::string(kInstallerDatabases) + kInstallerServers,
                 UserFile("1"), false, false},
        Scenario{"CurrentLayoutThroughALink", std::string(kInstallerDatabases) + kInstallerServers,
                 UserFile("1"), true, true},
        Scenario{"BadServerLine", std::string(kInstallerDatabases) + kBadServer, UserFile("1"),
                 false, false},
        Scenario{"NoSettingsFolder", std::string(kInstallerDatabases) + kInstallerServers,
                 std::nullopt, false, false},
        Scenario{"OldLayoutWithBackup", std::string(kInstallerDatabases) + kInstallerServers,
                 UserFile("0"), false, true, true},
        Scenario{"BadServerLineThroughALinkWithBackup",
                 std::string(kInstallerDatabases) + kBadServer, UserFile("1"), true, true, true}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.Name; });

} // namespace
