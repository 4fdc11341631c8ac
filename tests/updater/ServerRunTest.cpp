// The server step inside a whole run, on an in-memory file system: a server
// line that cannot be read ends the run after the database step has written,
// and leaves the user's "CloudServerItems" section as it was; then the step
// alone, the updater's server members in the run's order.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "platform/Platform.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"
#include "updater/DBIniUpdater.h"

using rtl::EIniFileException;
using rtl::EStringListError;

using testutil::MemEnv;
using testutil::SectionLines;
using testutil::U8;

namespace {

const std::u16string kInstallerIni = u"/prog/newdbs.ini";
const std::u16string kUserIni = u"/docs/Quorvel/Quorvel.ini";

const std::string kGood = R"("a","b","","",80,"","","","",0)";
const std::string kNineFields = R"("a","b","","",80,"","","","")";

// The key=value lines of one section, blank lines left out.

class ServerRun : public ::testing::Test {
protected:
    // The run is expected to place the user's file under this Documents folder, as
    // Quorvel/Quorvel.ini, which is where kUserIni points.
    ServerRun() { env.Documents = u"/docs"; }

    // Each call builds a fresh updater, so nothing carries over from an earlier run except the
    // files in env. The tests pass 1 when "DATABASES" should be rewritten and 0 when only
    // "DATABASES_ADDITIONS" is added.
    void RunWith(const std::string& installer, const std::string& user, int32_t forced) {
        env.SetFile(kInstallerIni, installer);
        env.SetFile(kUserIni, user);
        CDBIniUpdater updater(u"/prog/", u"/prog/", u"newdbs.ini", env);
        updater.Run(forced);
    }
    // "<missing>" makes an absent file fail every comparison visibly instead of comparing equal to
    // an empty text.
    std::string UserFile() const { return env.File(kUserIni).value_or("<missing>"); }

    // The server step as the run sequences it, by a fresh updater: the
    // installer's list and, when it has records, the user's merged with it,
    // saved and committed.
    void ServerStep() {
        CDBIniUpdater updater(u"/prog/", u"/prog/", u"newdbs.ini", env);
        // Set by hand because Run, which would locate the user file under Documents, is not called
        // here.
        updater.UserIniPath = kUserIni;
        const std::u16string section = u"CloudServerItems";
        TCloudList installer = updater.LoadServerList(section, updater.InstallerIniPath);
        // With no installer records the step returns before the user's list is read or anything is
        // committed, so the user's file keeps its bytes.
        if (installer.empty()) {
            return;
        }
        // The user's list is read only after the installer's loaded. A bad installer line
        // therefore throws before the user's file is touched.
        TCloudList user = updater.LoadServerList(section, updater.UserIniPath);
        // The user's list goes first and the installer's second. Judging by the expected sections,
        // matching records are replaced in place and new ones are appended with the next index.
        updater.SaveServerList(section, updater.UserIniPath,
                               updater.MergeServerLists(user, installer));
        // The user's file on disk changes only here. The failed-commit test relies on that to
        // check that the file stays whole.
        updater.Commit();
    }

    MemEnv env;
};

// One row of the table: the servers of each file's section, with the third line of one of them
// short of a field.
struct BadLineCase {
    const char* what;
    std::string installerServers;
    std::string userServers;
    const char* where; // the reason of the error: the file, section and line
};

class ServerRunBadThirdLine : public ServerRun,
                              public ::testing::WithParamInterface<BadLineCase> {};

// Makes gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const BadLineCase& c, std::ostream* os) {
    *os << c.what;
}

TEST_P(ServerRunBadThirdLine, EndsTheRunAfterTheDatabaseStep) {
    const BadLineCase& c = GetParam();
    const std::string installer = "[DATABASES]\n0,Setup,0=,0\n1,Alpha,1=/data/alpha.qdb,First,5,1\n"
                                  "[CloudServerItems]\n" +
                                  c.installerServers;
    const std::string user = "[DATABASES]\n0,Mine,0=,0\n[CloudServerItems]\n" + c.userServers;
    try {
        RunWith(installer, user, 1); // forced old layout: "DATABASES" is rewritten
        // FAIL is fatal and returns from the body, so the file checks below run only after the
        // expected throw.
        FAIL() << "no error";
    } catch (const EStringListError& e) {
        // kNineFields has nine fields, so reading index 9, the tenth field, is out of bounds.
        EXPECT_EQ(U8(e.Message()), "List index out of bounds (9)");
        EXPECT_EQ(U8(e.Reason()), c.where);
    }
    const std::string after = UserFile();
    EXPECT_NE(after.find("Alpha"), std::string::npos) << after; // the database step wrote
    // The section is checked both as key=value lines and as the file's trailing text, byte for
    // byte, since it is the last section in the user's file.
    EXPECT_EQ(SectionLines(after, "[CloudServerItems]"), SectionLines(user, "[CloudServerItems]"));
    EXPECT_EQ(after.substr(after.find("[CloudServerItems]")),
              "[CloudServerItems]\n" + c.userServers);
}

// The lambda names each instance by `what`, so every `what` must be a valid test-name identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerRunBadThirdLine,
    ::testing::Values(
        BadLineCase{"InTheInstallersSection",
                    "0,A,0=" + kGood + "\n0,B,1=" + kGood + "\n0,C,2=" + kNineFields + "\n",
                    "0,Mine,0=" + kGood + "\n", "/prog/newdbs.ini, [CloudServerItems], line 7"},
        BadLineCase{"InTheUsersSection", "0,New,0=" + kGood + "\n",
                    "0,A,0=" + kGood + "\n0,B,1=" + kGood + "\n0,C,2=" + kNineFields + "\n",
                    "/docs/Quorvel/Quorvel.ini, [CloudServerItems], line 6"}),
    [](const ::testing::TestParamInfo<BadLineCase>& info) { return info.param.what; });

TEST_F(ServerRun, InstallerWithoutServersLeavesTheUsersSectionAlone) {
    const std::string servers = "[CloudServerItems]\n0,Mine,0=" + kGood + "\n";
    const std::string user = servers + "[INFO]\nDatabaseManager=1\n";
    RunWith("[DATABASES]\n0,Setup,0=,0\n", user, 0);
    const std::string after = UserFile();
    // The user's text survives as an exact prefix, and the new section comes after it.
    EXPECT_EQ(after.substr(0, user.size()), user); // only DATABASES_ADDITIONS was added
    EXPECT_NE(after.find("[DATABASES_ADDITIONS]"), std::string::npos) << after;
}

// Mine keeps its name and index but takes the installer's texts. New is appended with index 1.
TEST_F(ServerRun, RunMergesTheInstallersServers) {
    RunWith("[CloudServerItems]\n0,Mine,0=" + kGood +
                "\n0,New,1=\"n\",\"m\",\"\",\"\",81,\"\",\"\","
                "\"\",\"\",2\n",
            "[CloudServerItems]\n0,Mine,0=\"old\",\"x\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n", 1);
    EXPECT_EQ(SectionLines(UserFile(), "[CloudServerItems]"),
              (std::vector<std::string>{"0,Mine,0=" + kGood,
                                        R"(0,New,1="n","m","","",81,"","","","",2)"}));
}

// Two servers that share their host texts under other names: the first run
// appends both, and a second one finds each by its name.
TEST_F(ServerRun, ASecondRunKeepsServersThatShareTheirHostTexts) {
    // Alpha and Beta have equal host and tenant texts and differ only in name, port and last
    // field.
    const std::string installer =
        "[CloudServerItems]\n"
        "0,Alpha,0=\"host\",\"tenant\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n"
        "0,Beta,1=\"host\",\"tenant\",\"\",\"\",444,\"\",\"\",\"\",\"\",2\n";
    const std::vector<std::string> expected = {
        R"(0,Alpha,0="host","tenant","","",443,"","","","",1)",
        R"(0,Beta,1="host","tenant","","",444,"","","","",2)"};
    // The user's file starts either without a server section or with a record that shares those
    // host texts. Either way the section ends as exactly the installer's two records.
    for (const std::string& user : {std::string("[INFO]\nDatabaseManager=1\n"),
                                    std::string("[CloudServerItems]\n0,Mine,0=\"host\",\"tenant\","
                                                "\"\",\"\",80,\"\",\"\",\"\",\"\",0\n")}) {
        SCOPED_TRACE(user);
        RunWith(installer, user, 1);
        const std::string first = UserFile();
        EXPECT_EQ(SectionLines(first, "[CloudServerItems]"), expected);
        // Written again so the second run reads the same installer text as the first.
        env.SetFile(kInstallerIni, installer);
        CDBIniUpdater again(u"/prog/", u"/prog/", u"newdbs.ini", env);
        again.Run(1);
        // A second run over its own output must leave the file byte for byte the same.
        EXPECT_EQ(UserFile(), first);
    }
}

// The same updater meets a failure at each of the four write steps in turn, and the user's file
// must stay intact after each one.
TEST_F(ServerRun, FailedCommitRaisesAndLeavesTheFileWhole) {
    const std::string user = "[CloudServerItems]\n0,Old,7=" + kGood + "\n[INFO]\nx=1\n";
    env.SetFile(kUserIni, user);
    CDBIniUpdater updater(u"/prog/", u"/prog/", u"newdbs.ini", env);
    Vek::CDataServerInfo record;
    record.Name = u"New";
    for (MemEnv::Step step : {MemEnv::Step::NewWritableFile, MemEnv::Step::Append,
                              MemEnv::Step::Sync, MemEnv::Step::ReplaceFile}) {
        // Arms a failure for the next time the file system reaches this step.
        env.FailNext(step);
        try {
            updater.SaveServerList(u"CloudServerItems", kUserIni, {record});
            updater.Commit();
            // ADD_FAILURE is non-fatal, so the loop goes on to the remaining steps.
            ADD_FAILURE() << "no error at step " << static_cast<int>(step);
        } catch (const EIniFileException& e) {
            // A temporary file that cannot be made names its folder.
            const std::u16string named = step == MemEnv::Step::NewWritableFile
                                             ? kUserIni.substr(0, kUserIni.rfind(u'/'))
                                             : kUserIni;
            EXPECT_EQ(U8(e.Message()), "Unable to write to " + U8(named));
        }
        EXPECT_EQ(UserFile(), user);
    }
}

// ---- the step alone ------------------------------------------------------------

const std::string kUserWithServers = "[INFO]\nDatabaseManager=0\n"
                                     "[CloudServerItems]\n"
                                     "0,North,0=\"n1\",\"n2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
                                     "0,South,1=\"s1\",\"s2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
                                     "[DATABASES]\n0,0=\"Top\",0,\"\",\"\",0,0\n";

// South takes the installer's texts but keeps its user index 1, not the installer's 0. East is
// appended as index 2. North and "DATABASES" are left as they were, and the installer's file is
// only read.
TEST_F(ServerRun, StepMergesTheInstallersServersIntoTheUsersSection) {
    env.SetFile(kUserIni, kUserWithServers);
    const std::string installer = "[CloudServerItems]\n"
                                  "0,South,0=\"x1\",\"x2\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n"
                                  "0,East,1=\"e1\",\"e2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n";
    env.SetFile(kInstallerIni, installer);
    ServerStep();
    const std::string bytes = UserFile();
    EXPECT_EQ(SectionLines(bytes, "[CloudServerItems]"),
              (std::vector<std::string>{
                  R"(0,North,0="n1","n2","","",80,"","","","",0)",
                  R"(0,South,1="x1","x2","","",443,"","","","",1)",
                  R"(0,East,2="e1","e2","","",80,"","","","",0)",
              }));
    EXPECT_EQ(SectionLines(bytes, "[DATABASES]"),
              (std::vector<std::string>{R"(0,0="Top",0,"","",0,0)"}));
    EXPECT_EQ(env.File(kInstallerIni), installer);

    // A second step with the same files changes nothing.
    ServerStep();
    EXPECT_EQ(UserFile(), bytes);
}

// Three ways of having no installer records: no section, an empty section and no file at all.
TEST_F(ServerRun, StepWithoutInstallerServersTouchesNothing) {
    env.SetFile(kUserIni, kUserWithServers);
    for (const std::string& installer : {std::string("[DATABASES]\n0,0=\"New\",0,\"\",\"\",0,0\n"),
                                         std::string("[CloudServerItems]\n[DATABASES]\n")}) {
        env.SetFile(kInstallerIni, installer);
        ServerStep();
        EXPECT_EQ(UserFile(), kUserWithServers);
    }
    // ASSERT stops the test if the removal fails, so the last step cannot run against a file still
    // present.
    ASSERT_TRUE(env.RemoveFile(kInstallerIni).ok());
    ServerStep();
    EXPECT_EQ(UserFile(), kUserWithServers);
}

// In both cases the throw comes from LoadServerList, before SaveServerList or Commit is reached.
// In the second case the installer's list loads fine and the user's own list throws.
TEST_F(ServerRun, StepWithABadThirdLineLeavesTheUsersFileAsItWas) {
    const std::string section =
        "[CloudServerItems]\n0,A,0=" + kGood + "\n0,B,1=" + kGood + "\n0,C,2=" + kNineFields + "\n";

    // In the installer's section.
    env.SetFile(kUserIni, kUserWithServers);
    env.SetFile(kInstallerIni, section);
    EXPECT_THROW(ServerStep(), EStringListError);
    EXPECT_EQ(UserFile(), kUserWithServers);

    // In the user's own section.
    const std::string userFile = "[INFO]\nDatabaseManager=0\n" + section + "[DATABASES]\n";
    env.SetFile(kUserIni, userFile);
    env.SetFile(kInstallerIni, "[CloudServerItems]\n0,New,0=" + kGood + "\n");
    EXPECT_THROW(ServerStep(), EStringListError);
    EXPECT_EQ(UserFile(), userFile);
}

} // namespace
