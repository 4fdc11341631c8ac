// The entry point, the updater's set-up and the order of a run, with the real
// file system under a temporary folder and a recording user interface.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "cli/EntryPoint.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "support/ForwardingEnv.h"
#include "support/TestUtil.h"
#include "updater/DBIniUpdater.h"

namespace {

namespace fs = std::filesystem;
using testutil::ReadBytes;
using testutil::TempDir;
using testutil::U16;
using testutil::U8;
using testutil::WriteBytes;

// The system's files and paths; a chosen Documents folder; messages, output,
// error lines and broadcasts recorded instead of shown or sent.
class RecordingEnv : public testutil::ForwardingEnv,
                     public platform::UserInterface,
                     public platform::Notifier {
public:
    explicit RecordingEnv(std::optional<std::u16string> documents)
        : ForwardingEnv(platform::Env::Default()), documents_(std::move(documents)) {}

    std::vector<std::u16string> Messages;
    std::vector<std::u16string> ErrorLines;
    std::u16string Output;
    int DocumentsQueries = 0;
    platform::BroadcastResult BroadcastAnswer = platform::BroadcastResult::Sent;
    std::vector<std::u16string> Broadcasts;
    // The user settings file as it was when the broadcast went out.
    std::u16string WatchedFile;
    std::optional<std::string> FileAtBroadcast;

    void WriteOutput(std::u16string_view text) override { Output += text; }
    void WriteOutputBytes(std::string_view bytes) override { Output += U16(std::string(bytes)); }
    void WriteError(std::u16string_view line) override { ErrorLines.emplace_back(line); }
    platform::Status DocumentsFolder(std::u16string* path) override {
        ++DocumentsQueries;
        if (!documents_) {
            return platform::Status::NotFound(u"none");
        }
        *path = *documents_;
        return platform::Status::OK();
    }
    void ShowMessage(const std::u16string& text) override { Messages.push_back(text); }
    platform::BroadcastResult Broadcast(const std::u16string& name) override {
        Broadcasts.push_back(name);
        std::string bytes;
        if (!WatchedFile.empty() && platform::ReadFileToString(base_, WatchedFile, &bytes).ok()) {
            FileAtBroadcast = bytes;
        }
        return BroadcastAnswer;
    }

private:
    std::optional<std::u16string> documents_;
};

std::u16string P(const fs::path& path) {
    return U16(path.string());
}

constexpr char kInstaller[] =
    "[DATABASES]\n"
    "0,Setup,0=,0\n"
    "1,Alpha,1=data/alpha.qdb,First,5,1\n"
    "[CloudServerItems]\n"
    "0,Setup Cloud,0=\"setup.example\",\"t\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n";

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(tmp_.Path());
        fs::create_directories(root_ / "prog");
        fs::create_directories(root_ / "docs");
        WriteBytes(root_ / "prog" / "newdbs.ini", kInstaller);
        env_.WatchedFile = P(UserIni());
    }
    fs::path UserIni() const { return root_ / "docs" / "Quorvel" / "Quorvel.ini"; }
    std::u16string Exe() const { return P(root_ / "prog" / "DBIniUpdater"); }
    void SetUserIni(const std::string& bytes) {
        fs::create_directories(UserIni().parent_path());
        WriteBytes(UserIni(), bytes);
    }

    TempDir tmp_;
    fs::path root_;
    RecordingEnv env_{P(fs::canonical(tmp_.Path()) / "docs")};
};

// ---- construction ----------------------------------------------------------

TEST_F(RunTest, ConstructionSetsThePaths) {
    CDBIniUpdater updater(u"/opt/setup/", u"/srv/source", u"newdbs.ini", env_);
    EXPECT_EQ(updater.ProgramDir, u"/opt/setup/");
    EXPECT_EQ(updater.SourceDir, u"/srv/source/");
    EXPECT_EQ(updater.InstallerIniPath, u"/opt/setup/newdbs.ini");
    EXPECT_EQ(updater.UserIniPath, u"");

    // a trailing separator of either kind is kept as it is
    EXPECT_EQ(CDBIniUpdater(u"/p/", u"/s/", u"n.ini", env_).SourceDir, u"/s/");
    EXPECT_EQ(CDBIniUpdater(u"/p/", u"/s\\", u"n.ini", env_).SourceDir, u"/s\\");
    // the program directory is used unchanged
    EXPECT_EQ(CDBIniUpdater(u"/p", u"/s", u"n.ini", env_).InstallerIniPath, u"/pn.ini");
}

TEST_F(RunTest, EmptySourceDirectoryFailsConstruction) {
    EXPECT_THROW(CDBIniUpdater(u"/p/", u"", u"newdbs.ini", env_), rtl::Exception);
}

// ---- the entry point -------------------------------------------------------------

TEST_F(RunTest, ProgramDirectoryIsTheExecutablesDirectory) {
    // A colon inside a POSIX path is an ordinary character.
    const fs::path odd = root_ / "set:up";
    fs::create_directories(odd);
    EXPECT_EQ(DBIniUpdaterMain({P(odd / "DB:Tool")}, env_), 0);
    ASSERT_EQ(env_.Messages.size(), 1u);
    EXPECT_EQ(U8(env_.Messages[0]), "Could not locate file: " + (odd / "newdbs.ini").string());
    EXPECT_TRUE(env_.ErrorLines.empty());
}

TEST_F(RunTest, ProgramDirectoryIsMadeAbsolute) {
    EXPECT_EQ(DBIniUpdaterMain({P(root_ / "x" / ".." / "prog" / "." / "DBIniUpdater")}, env_), 0);
    EXPECT_TRUE(env_.Messages.empty());
    EXPECT_TRUE(fs::exists(UserIni()));
    EXPECT_NE(ReadBytes(UserIni()).find("=" + (root_ / "prog" / "data" / "alpha.qdb").string()),
              std::string::npos);
}

TEST_F(RunTest, HelpAndVersionTouchNothing) {
    for (const std::u16string arg : {u"--help", u"-h", u"/?", u"--version"}) {
        env_.Output.clear();
        EXPECT_EQ(DBIniUpdaterMain({Exe(), arg}, env_), 0);
        EXPECT_FALSE(env_.Output.empty());
    }
    EXPECT_EQ(env_.Output, u"DBIniUpdater " + U16(DBINI_VERSION) + u"\n");
    EXPECT_EQ(env_.DocumentsQueries, 0);
    EXPECT_TRUE(env_.Messages.empty());
    EXPECT_FALSE(fs::exists(UserIni().parent_path()));

    // Anywhere before "--", whatever else is given; after it, a source directory.
    env_.Output.clear();
    EXPECT_EQ(DBIniUpdaterMain({Exe(), u"src", u"--help", u"2"}, env_), 0);
    EXPECT_EQ(env_.Output.rfind(u"Usage: DBIniUpdater", 0), 0u);
    EXPECT_EQ(env_.DocumentsQueries, 0);
    // (It names no folder here, and ends the run as a source folder does.)
    env_.ErrorLines.clear();
    EXPECT_EQ(DBIniUpdaterMain({Exe(), u"--", u"--help", u"2"}, env_), 0);
    ASSERT_EQ(env_.ErrorLines.size(), 1u);
    EXPECT_NE(env_.ErrorLines[0].find(u"/--help does not exist or is no folder"),
              std::u16string::npos);
}

TEST_F(RunTest, ALowerLayerErrorIsOneErrorLineWithItsReasonAndNoMessage) {
    fs::create_directories(UserIni()); // a folder where the file should be
    EXPECT_EQ(DBIniUpdaterMain({Exe(), P(root_), u"1"}, env_), 0);
    EXPECT_TRUE(env_.Messages.empty());
    ASSERT_EQ(env_.ErrorLines.size(), 1u);
    EXPECT_EQ(U8(env_.ErrorLines[0]),
              "DBIniUpdater: Unable to read " + UserIni().string() + " (not a regular file)");
    EXPECT_TRUE(fs::is_directory(UserIni()));
}

TEST_F(RunTest, EmptySourceDirectoryEndsBeforeAnythingIsLookedAt) {
    EXPECT_EQ(DBIniUpdaterMain({Exe(), u""}, env_), 0);
    EXPECT_EQ(env_.DocumentsQueries, 0);
    ASSERT_EQ(env_.ErrorLines.size(), 1u);
    EXPECT_EQ(env_.ErrorLines[0], u"DBIniUpdater: The source directory is empty");
}

// ---- the run -------------------------------------------------------------------------

TEST_F(RunTest, BroadcastGoesOutOnceTheWholeRunIsCommitted) {
    // The run commits once, databases and servers together: a listener that
    // reloads on the broadcast finds the whole update on disk.
    SetUserIni("[INFO]\nDatabaseManager=1\n");
    EXPECT_EQ(DBIniUpdaterMain({Exe()}, env_), 0);
    ASSERT_EQ(env_.Broadcasts, std::vector<std::u16string>{u"VekDataViewModified"});
    ASSERT_TRUE(env_.FileAtBroadcast);
    EXPECT_EQ(*env_.FileAtBroadcast, ReadBytes(UserIni()));
    EXPECT_NE(env_.FileAtBroadcast->find("[DATABASES_ADDITIONS]"), std::string::npos);
    EXPECT_NE(env_.FileAtBroadcast->find("[CloudServerItems]"), std::string::npos);
}

TEST_F(RunTest, RegistrationFailureIsShownAndTheRunGoesOn) {
    env_.BroadcastAnswer = platform::BroadcastResult::RegisterFailed;
    SetUserIni("[INFO]\nDatabaseManager=1\n");
    DBIniUpdaterMain({Exe()}, env_);
    EXPECT_EQ(env_.Messages,
              std::vector<std::u16string>{u"Could not register message notification!"});
    EXPECT_NE(ReadBytes(UserIni()).find("[CloudServerItems]"), std::string::npos);
}

TEST_F(RunTest, SendFailureIsSilent) {
    env_.BroadcastAnswer = platform::BroadcastResult::SendFailed;
    CDBIniUpdater updater(P(root_ / "prog") + u"/", P(root_ / "prog"), u"newdbs.ini", env_);
    EXPECT_FALSE(updater.NotifyDataViewModified());
    env_.BroadcastAnswer = platform::BroadcastResult::Sent;
    EXPECT_TRUE(updater.NotifyDataViewModified());
    EXPECT_TRUE(env_.Messages.empty());
}

TEST_F(RunTest, LocateUserSettingsCreatesOneLevelAndSetsTheFile) {
    CDBIniUpdater updater(u"/p/", u"/s/", u"newdbs.ini", env_);
    ASSERT_TRUE(updater.LocateUserSettings());
    EXPECT_EQ(updater.UserIniPath, P(UserIni()));
    EXPECT_TRUE(fs::is_directory(UserIni().parent_path()));
    EXPECT_FALSE(fs::exists(UserIni()));
    ASSERT_TRUE(updater.LocateUserSettings()); // the folder is there now
    EXPECT_TRUE(env_.Messages.empty());
}

TEST_F(RunTest, LocateUserSettingsFailures) {
    RecordingEnv noDocuments(std::nullopt);
    CDBIniUpdater first(u"/p/", u"/s/", u"newdbs.ini", noDocuments);
    EXPECT_FALSE(first.LocateUserSettings());
    EXPECT_EQ(noDocuments.Messages,
              std::vector<std::u16string>{u"Could not locate your \"My Documents\" directory!"});

    RecordingEnv missingDocuments(P(root_ / "no-such-folder"));
    CDBIniUpdater second(u"/p/", u"/s/", u"newdbs.ini", missingDocuments);
    EXPECT_FALSE(second.LocateUserSettings());
    EXPECT_EQ(missingDocuments.Messages,
              std::vector<std::u16string>{
                  u"Could not create directory \"Quorvel\" in your \"My Documents\" directory!"});
    EXPECT_FALSE(fs::exists(root_ / "no-such-folder"));
}

TEST_F(RunTest, ReadLayoutVersionReadsTheInfoKey) {
    CDBIniUpdater updater(u"/p/", u"/s/", u"newdbs.ini", env_);
    ASSERT_TRUE(updater.LocateUserSettings());
    EXPECT_EQ(updater.ReadLayoutVersion(), 0); // no file
    const struct {
        std::string file;
        int32_t version;
    } cases[] = {
        {"[INFO]\nDatabaseManager=1\n", 1},    {"[info]\ndatabasemanager = 7 \n", 7},
        {"[INFO]\nDatabaseManager=$10\n", 16}, {"[INFO]\nDatabaseManager=x\n", 0},
        {"[INFO]\nDatabaseManager=\n", 0},     {"[INFO]\nOther=1\n", 0},
        {"[Other]\nDatabaseManager=1\n", 0},
    };
    for (const auto& c : cases) {
        WriteBytes(UserIni(), c.file);
        updater.Commit(); // the file is read anew
        EXPECT_EQ(updater.ReadLayoutVersion(), c.version) << c.file;
        EXPECT_EQ(ReadBytes(UserIni()), c.file);
    }
}

} // namespace
