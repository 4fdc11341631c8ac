// The entry point, the updater's set-up and the order of a run, with the real
// file system under a temporary folder and a recording user interface; the
// updater's section members in the sequences of the two layouts, and against
// the reference merge (support/ReferenceMerge.h) on an in-memory system.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "base/StringList.h"
#include "cli/EntryPoint.h"
#include "ini/IniDocument.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "sections/DatabaseSection.h"
#include "support/ForwardingEnv.h"
#include "support/MemEnv.h"
#include "support/ReferenceMerge.h"
#include "support/TestUtil.h"
#include "updater/DBIniUpdater.h"

namespace {

using reference::IndexOf;
using reference::NodeAt;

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
    // Wraps the default platform environment for files and paths. A null `documents` makes every
    // DocumentsFolder call fail with NotFound, which is how the tests reach the "no My Documents"
    // branch.
    explicit RecordingEnv(std::optional<std::u16string> documents)
        : ForwardingEnv(platform::Env::Default()), documents_(std::move(documents)) {}

    std::vector<std::u16string> Messages;
    std::vector<std::u16string> ErrorLines;
    std::u16string Output;
    // Counts every DocumentsFolder call, failed ones included. A test that expects zero shows that
    // the run ended before it went looking for the settings folder.
    int DocumentsQueries = 0;
    // Returned by every Broadcast call. Tests set it to RegisterFailed or SendFailed to drive the
    // updater's handling of those answers.
    platform::BroadcastResult BroadcastAnswer = platform::BroadcastResult::Sent;
    std::vector<std::u16string> Broadcasts;
    // The user settings file as it was when the broadcast went out.
    std::u16string WatchedFile;
    // Stays empty when WatchedFile is empty or cannot be read at broadcast time. Otherwise it
    // holds the bytes read at the latest broadcast.
    std::optional<std::string> FileAtBroadcast;

    void WriteOutput(std::u16string_view text) override { Output += text; }
    // The bytes are taken as UTF-8 and converted, so Output holds text and bytes in one encoding.
    void WriteOutputBytes(std::string_view bytes) override { Output += U16(std::string(bytes)); }
    void WriteError(std::u16string_view line) override { ErrorLines.emplace_back(line); }
    // On failure `*path` is left untouched and the count still goes up.
    platform::Status DocumentsFolder(std::u16string* path) override {
        ++DocumentsQueries;
        if (!documents_) {
            return platform::Status::NotFound(u"none");
        }
        *path = *documents_;
        return platform::Status::OK();
    }
    void ShowMessage(const std::u16string& text) override { Messages.push_back(text); }
    // Reads the watched file at the moment of the broadcast, through `base_`. A test can then
    // compare that snapshot with the file after the run and tell whether anything was written once
    // listeners had been told.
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

// Goes through the path's narrow string form, which U16 reads as UTF-8.
std::u16string P(const fs::path& path) {
    return U16(path.string());
}

// Holds one top-level folder with one database under it, given by a relative path, and one server
// line. A run from `prog` writes that path under `prog`, as the absolute-path test checks.
constexpr char kInstaller[] =
    "[DATABASES]\n"
    "0,Setup,0=,0\n"
    "1,Alpha,1=data/alpha.qdb,First,5,1\n"
    "[CloudServerItems]\n"
    "0,Setup Cloud,0=\"setup.example\",\"t\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n";

// Uses real files under a canonical temporary root. `prog` holds the installer and `docs` stands
// for the Documents folder. SetUp does not create the settings file, so each test starts with none
// unless it calls SetUserIni.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Canonical form keeps expected paths textually equal to the ones the run builds, even
        // when the temporary folder is reached through a link.
        root_ = fs::canonical(tmp_.Path());
        fs::create_directories(root_ / "prog");
        fs::create_directories(root_ / "docs");
        WriteBytes(root_ / "prog" / "newdbs.ini", kInstaller);
        // Every broadcast now snapshots the user settings file.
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
    // This member is initialised before SetUp assigns `root_`, so it recomputes the canonical path
    // itself. It comes after `tmp_` in declaration order, so the folder already exists when it is
    // built.
    RecordingEnv env_{P(fs::canonical(tmp_.Path()) / "docs")};
};

// ---- construction ----------------------------------------------------------

TEST_F(RunTest, ConstructionSetsThePaths) {
    // A missing trailing "/" is added to the source directory. The program directory is used as
    // given, and the installer path is simply program directory plus name. UserIniPath stays empty
    // until LocateUserSettings runs.
    CDBIniUpdater updater(u"/opt/setup/", u"/srv/source", u"newdbs.ini", env_);
    EXPECT_EQ(updater.ProgramDir, u"/opt/setup/");
    EXPECT_EQ(updater.SourceDir, u"/srv/source/");
    EXPECT_EQ(updater.InstallerIniPath, u"/opt/setup/newdbs.ini");
    EXPECT_EQ(updater.UserIniPath, u"");

    // a trailing separator of either kind is kept as it is
    EXPECT_EQ(CDBIniUpdater(u"/p/", u"/s/", u"n.ini", env_).SourceDir, u"/s/");
    // A backslash counts as a separator, so no "/" is added after it.
    EXPECT_EQ(CDBIniUpdater(u"/p/", u"/s\\", u"n.ini", env_).SourceDir, u"/s\\");
    // the program directory is used unchanged
    EXPECT_EQ(CDBIniUpdater(u"/p", u"/s", u"n.ini", env_).InstallerIniPath, u"/pn.ini");
}

TEST_F(RunTest, EmptySourceDirectoryFailsConstruction) {
    // An empty source directory is rejected during construction rather than at run time.
    EXPECT_THROW(CDBIniUpdater(u"/p/", u"", u"newdbs.ini", env_), rtl::Exception);
}

// ---- the entry point -------------------------------------------------------------

TEST_F(RunTest, ProgramDirectoryIsTheExecutablesDirectory) {
    // A colon inside a POSIX path is an ordinary character.
    const fs::path odd = root_ / "set:up";
    fs::create_directories(odd);
    // With only the executable given, the program directory is its folder, and the colon does not
    // split it. A missing installer becomes one message box, not an error line, and the exit code
    // is still 0.
    EXPECT_EQ(DBIniUpdaterMain({P(odd / "DB:Tool")}, env_), 0);
    ASSERT_EQ(env_.Messages.size(), 1u);
    EXPECT_EQ(U8(env_.Messages[0]), "Could not locate file: " + (odd / "newdbs.ini").string());
    EXPECT_TRUE(env_.ErrorLines.empty());
}

TEST_F(RunTest, ProgramDirectoryIsMadeAbsolute) {
    // "x/.." and "." are resolved away, so the database line is written with the normalised
    // absolute `prog` folder.
    EXPECT_EQ(DBIniUpdaterMain({P(root_ / "x" / ".." / "prog" / "." / "DBIniUpdater")}, env_), 0);
    EXPECT_TRUE(env_.Messages.empty());
    EXPECT_TRUE(fs::exists(UserIni()));
    EXPECT_NE(ReadBytes(UserIni()).find("=" + (root_ / "prog" / "data" / "alpha.qdb").string()),
              std::string::npos);
}

TEST_F(RunTest, HelpAndVersionTouchNothing) {
    // Output is cleared on each pass. Since "--version" comes last, Output afterwards holds only
    // the version line.
    for (const std::u16string arg : {u"--help", u"-h", u"/?", u"--version"}) {
        env_.Output.clear();
        EXPECT_EQ(DBIniUpdaterMain({Exe(), arg}, env_), 0);
        EXPECT_FALSE(env_.Output.empty());
    }
    EXPECT_EQ(env_.Output, u"DBIniUpdater " + U16(DBINI_VERSION) + u"\n");
    EXPECT_EQ(env_.DocumentsQueries, 0);
    EXPECT_TRUE(env_.Messages.empty());
    // Help and version create no settings folder.
    EXPECT_FALSE(fs::exists(UserIni().parent_path()));

    // Anywhere before "--", whatever else is given; after it, a source directory.
    env_.Output.clear();
    // "--help" still wins after a positional argument and a count, printing usage that begins at
    // offset 0.
    EXPECT_EQ(DBIniUpdaterMain({Exe(), u"src", u"--help", u"2"}, env_), 0);
    EXPECT_EQ(env_.Output.rfind(u"Usage: DBIniUpdater", 0), 0u);
    EXPECT_EQ(env_.DocumentsQueries, 0);
    // (It names no folder here, and ends the run as a source folder does.)
    env_.ErrorLines.clear();
    // After "--", "--help" is taken as the source directory. The run rejects it with one error
    // line and still returns 0.
    EXPECT_EQ(DBIniUpdaterMain({Exe(), u"--", u"--help", u"2"}, env_), 0);
    ASSERT_EQ(env_.ErrorLines.size(), 1u);
    EXPECT_NE(env_.ErrorLines[0].find(u"/--help does not exist or is no folder"),
              std::u16string::npos);
}

TEST_F(RunTest, ALowerLayerErrorIsOneErrorLineWithItsReasonAndNoMessage) {
    // A directory stands where the file should be, so reading it fails. The lower layer's reason
    // appears in parentheses and the directory is left in place.
    fs::create_directories(UserIni()); // a folder where the file should be
    EXPECT_EQ(DBIniUpdaterMain({Exe(), P(root_), u"1"}, env_), 0);
    EXPECT_TRUE(env_.Messages.empty());
    ASSERT_EQ(env_.ErrorLines.size(), 1u);
    EXPECT_EQ(U8(env_.ErrorLines[0]),
              "DBIniUpdater: Unable to read " + UserIni().string() + " (not a regular file)");
    EXPECT_TRUE(fs::is_directory(UserIni()));
}

TEST_F(RunTest, EmptySourceDirectoryEndsBeforeAnythingIsLookedAt) {
    // The check for an empty source directory happens before the Documents folder is queried,
    // which is why the count stays 0.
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
    // No arguments and layout 1 from [INFO]. Exactly one broadcast is sent, and its snapshot
    // equals the final file, so nothing was written after it. The snapshot already holds both the
    // database additions and the servers.
    EXPECT_EQ(DBIniUpdaterMain({Exe()}, env_), 0);
    ASSERT_EQ(env_.Broadcasts, std::vector<std::u16string>{u"VekDataViewModified"});
    ASSERT_TRUE(env_.FileAtBroadcast);
    EXPECT_EQ(*env_.FileAtBroadcast, ReadBytes(UserIni()));
    EXPECT_NE(env_.FileAtBroadcast->find("[DATABASES_ADDITIONS]"), std::string::npos);
    EXPECT_NE(env_.FileAtBroadcast->find("[CloudServerItems]"), std::string::npos);
}

TEST_F(RunTest, RegistrationFailureIsShownAndTheRunGoesOn) {
    // A failed registration produces exactly one message. The file is still written, servers
    // included.
    env_.BroadcastAnswer = platform::BroadcastResult::RegisterFailed;
    SetUserIni("[INFO]\nDatabaseManager=1\n");
    DBIniUpdaterMain({Exe()}, env_);
    EXPECT_EQ(env_.Messages,
              std::vector<std::u16string>{u"Could not register message notification!"});
    EXPECT_NE(ReadBytes(UserIni()).find("[CloudServerItems]"), std::string::npos);
}

TEST_F(RunTest, SendFailureIsSilent) {
    env_.BroadcastAnswer = platform::BroadcastResult::SendFailed;
    // The program directory gets a trailing "/" and the source directory does not.
    // NotifyDataViewModified returns false for SendFailed and true for Sent, and neither answer
    // shows a message.
    CDBIniUpdater updater(P(root_ / "prog") + u"/", P(root_ / "prog"), u"newdbs.ini", env_);
    EXPECT_FALSE(updater.NotifyDataViewModified());
    env_.BroadcastAnswer = platform::BroadcastResult::Sent;
    EXPECT_TRUE(updater.NotifyDataViewModified());
    EXPECT_TRUE(env_.Messages.empty());
}

TEST_F(RunTest, LocateUserSettingsCreatesOneLevelAndSetsTheFile) {
    // LocateUserSettings creates only the "Quorvel" folder under Documents and sets UserIniPath.
    // The file itself is not created. A second call succeeds with the folder already there.
    CDBIniUpdater updater(u"/p/", u"/s/", u"newdbs.ini", env_);
    ASSERT_TRUE(updater.LocateUserSettings());
    EXPECT_EQ(updater.UserIniPath, P(UserIni()));
    EXPECT_TRUE(fs::is_directory(UserIni().parent_path()));
    EXPECT_FALSE(fs::exists(UserIni()));
    ASSERT_TRUE(updater.LocateUserSettings()); // the folder is there now
    EXPECT_TRUE(env_.Messages.empty());
}

TEST_F(RunTest, LocateUserSettingsFailures) {
    // Each case gets its own environment, so the message lists start empty.
    RecordingEnv noDocuments(std::nullopt);
    CDBIniUpdater first(u"/p/", u"/s/", u"newdbs.ini", noDocuments);
    EXPECT_FALSE(first.LocateUserSettings());
    EXPECT_EQ(noDocuments.Messages,
              std::vector<std::u16string>{u"Could not locate your \"My Documents\" directory!"});

    // Creating "Quorvel" fails because its parent is missing, and the missing Documents folder is
    // not created either.
    RecordingEnv missingDocuments(P(root_ / "no-such-folder"));
    CDBIniUpdater second(u"/p/", u"/s/", u"newdbs.ini", missingDocuments);
    EXPECT_FALSE(second.LocateUserSettings());
    EXPECT_EQ(missingDocuments.Messages,
              std::vector<std::u16string>{
                  u"Could not create directory \"Quorvel\" in your \"My Documents\" directory!"});
    EXPECT_FALSE(fs::exists(root_ / "no-such-folder"));
}

TEST_F(RunTest, ReadLayoutVersionReadsTheInfoKey) {
    // Called before any file exists, this returns 0.
    CDBIniUpdater updater(u"/p/", u"/s/", u"newdbs.ini", env_);
    ASSERT_TRUE(updater.LocateUserSettings());
    EXPECT_EQ(updater.ReadLayoutVersion(), 0); // no file
    // Section and key names match without regard to case. Spaces around the value are trimmed,
    // "$10" reads as hexadecimal 16, and a non-number, an empty value or the key in another
    // section all give 0.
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
        // Commit makes the next read see the new bytes. The byte check after it shows that a
        // commit with nothing changed leaves the file exactly as written.
        updater.Commit(); // the file is read anew
        EXPECT_EQ(updater.ReadLayoutVersion(), c.version) << c.file;
        EXPECT_EQ(ReadBytes(UserIni()), c.file);
    }
}

// The updater's views of CNode's walks (tested in sections/TreeContainerTest.cpp)
// hand the call on, and take a null node.
TEST_F(RunTest, TheTreeWalksHandOnAndAreNullSafe) {
    // Builds A with child B, then C as A's sibling at level 0.
    CDBIniUpdater updater(u"/p/", u"/s/", u"newdbs.ini", env_);
    CTreeContainer& tree = updater.Tree;
    CNode* a = tree.AddSibling(nullptr, u"A", Folder, u"", u"", 0, false);
    CNode* b = tree.AddChild(a, u"B", Folder, u"", u"", 0, false);
    CNode* c = tree.AddSibling(nullptr, u"C", Folder, u"", u"", 0, false);
    // The ancestor of B at level 0 is A. Skipping A's children lands on C.
    EXPECT_EQ(updater.ClimbToLevel(b, 0), a);
    EXPECT_EQ(updater.GetNextSkippingChildren(a), c);
    EXPECT_EQ(updater.ClimbToLevel(nullptr, 0), nullptr);
    EXPECT_EQ(updater.GetNextSkippingChildren(nullptr), nullptr);
}

// ---- the section members in the layouts' sequences ---------------------------------

// An updater on a temporary folder that holds the installer and the user's
// settings file; "$" in a text stands for the source folder.
class SectionSequence : public ::testing::Test {
protected:
    // Members are initialised in this order, so `Temp` is read from `dir`, and `Src` ends in "/"
    // for Expand to concatenate.
    TempDir dir;
    std::string Temp = dir.Path().string();
    std::string Src = Temp + "/src/";
    fs::path UserFile = dir / "Quorvel.ini";
    fs::path InstallerFile = dir / "newdbs.ini";

    // The program directory is `Temp` + "/", so InstallerIniPath equals InstallerFile. UserIniPath
    // is set directly, which skips LocateUserSettings. Real files are used through the default
    // services.
    std::unique_ptr<CDBIniUpdater> NewUpdater() {
        auto updater = std::make_unique<CDBIniUpdater>(U16(Temp + "/"), U16(Src), u"newdbs.ini",
                                                       platform::Services::Default());
        updater->UserIniPath = U16(UserFile.string());
        return updater;
    }

    // Each "$" becomes `Src`, so "$data/x.mdb" turns into Temp + "/src/data/x.mdb".
    std::string Expand(std::string text) const {
        for (auto at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
            text.replace(at, 1, Src);
        }
        return text;
    }
    void WriteUser(const std::string& text) { WriteBytes(UserFile, Expand(text)); }
    void WriteInstaller(const std::string& text) { WriteBytes(InstallerFile, Expand(text)); }

    // The old-layout sequence on the two files.
    void OldLayoutRun() {
        // The user's paths are loaded as written, with an empty source directory. The installer is
        // merged in and the tree goes back to DATABASES with the flag true before the single
        // Commit.
        auto updater = NewUpdater();
        updater->LoadSection(u"DATABASES", updater->UserIniPath, u"");
        updater->MergeSection();
        updater->WriteSection(u"DATABASES", true);
        updater->Commit();
    }

    // The current-layout sequence on the two files.
    void CurrentLayoutRun() {
        // The installer's lines are loaded with SourceDir, so their paths are rebuilt under `Src`.
        // They are written to DATABASES_ADDITIONS with the flag false, and the user's DATABASES is
        // not part of the sequence.
        auto updater = NewUpdater();
        updater->LoadSection(u"DATABASES", updater->InstallerIniPath, updater->SourceDir);
        updater->WriteSection(u"DATABASES_ADDITIONS", false);
        updater->Commit();
    }
};

TEST_F(SectionSequence, OldLayoutSequenceOnRealisticFiles) {
    WriteUser("; Quorvel settings\n"
              "[INFO]\n"
              "DatabaseManager=0\n"
              "\n"
              "[DATABASES]\n"
              "0,Accounting,0=,0\n"
              "1,Ledger 2023,1=$data/ledger2023.mdb,Closed year,101,1\n"
              "1,Ledger 2024,2=$Data/Ledger2024.mdb,Open year,102,1\n"
              "1,Reports,3=,0\n"
              "2,Monthly,4=$data/reports/monthly.mdb,,103,1\n"
              "1,Ledger link,5=$data/ledger2024.mdb,link,0,1\n"
              "0,Archive,6=$archive,,1,2\n"
              "0,Customers,7=,0\n"
              "1,Main,8=$data/customers.mdb,CRM,200,1\n"
              "1,Main copy,9=/mnt/old/customers.mdb,,200,1\n"
              "1,Mine,10=/home/me/mine.mdb,my own,0,1\n"
              "\n"
              "[Window]\n"
              "Left=10\n"
              "Top=20\n");
    // Mixes separators and leading backslashes, and changes a folder name's case only. The "Ledger
    // 2024" line differs in name, detail and path case.
    WriteInstaller("[DATABASES]\n"
                   "0,ACCOUNTING,0=,0\n"
                   "1,Ledger 2024 (updated),1=\\data\\ledger2024.mdb,Open year v2,102,1\n"
                   "1,Reports,2=,0\n"
                   "2,Quarterly,3=data\\reports\\quarterly.mdb,,104,1\n"
                   "0,Customers,4=,0\n"
                   "1,Main,5=data\\customers2.mdb,CRM 2,200,1\n"
                   "0,Samples,6=,0\n"
                   "1,Demo,7=samples\\demo.mdb,Demo data,300,1\n"
                   "0,Old demo,8=archive\\old.mdb,,301,1\n"
                   "[CloudServerItems]\n");
    // In the expected file, ACCOUNTING matches Accounting and keeps the user's spelling. Both
    // ledger lines sharing the 2024 path take the installer's name and detail, but each keeps its
    // own path. Quarterly joins Reports after Monthly, "Main copy" is gone, Main takes the new
    // path, Old demo does not appear, Samples is appended, and the keys are renumbered from 0 to
    // 12. The comment line and the other sections are unchanged.
    OldLayoutRun();
    const std::string expected = Expand("; Quorvel settings\n"
                                        "[INFO]\n"
                                        "DatabaseManager=0\n"
                                        "\n"
                                        "[DATABASES]\n"
                                        "0,Accounting,0=,0\n"
                                        "1,Ledger 2023,1=$data/ledger2023.mdb,Closed year,101,1\n"
                                        "1,Ledger 2024 (updated),2=$Data/Ledger2024.mdb,"
                                        "Open year v2,102,1\n"
                                        "1,Reports,3=,0\n"
                                        "2,Monthly,4=$data/reports/monthly.mdb,,103,1\n"
                                        "2,Quarterly,5=$data/reports/quarterly.mdb,,104,1\n"
                                        "1,Ledger 2024 (updated),6=$data/ledger2024.mdb,"
                                        "Open year v2,102,1\n"
                                        "0,Archive,7=$archive,,1,2\n"
                                        "0,Customers,8=,0\n"
                                        "1,Main,9=$data/customers2.mdb,CRM 2,200,1\n"
                                        "1,Mine,10=/home/me/mine.mdb,my own,0,1\n"
                                        "0,Samples,11=,0\n"
                                        "1,Demo,12=$samples/demo.mdb,Demo data,300,1\n"
                                        "\n"
                                        "[Window]\n"
                                        "Left=10\n"
                                        "Top=20\n");
    EXPECT_EQ(ReadBytes(UserFile), expected);
    // A second run on the merged file gives the same bytes.
    OldLayoutRun();
    EXPECT_EQ(ReadBytes(UserFile), expected);
}

TEST_F(SectionSequence, CurrentLayoutSequenceOnRealisticFiles) {
    const std::string userDatabases = "[DATABASES]\n"
                                      "0,Mine,0=/home/me/mine.mdb,,1,1\n";
    WriteUser("[INFO]\n"
              "DatabaseManager=1\n" +
              userDatabases +
              "[DATABASES_ADDITIONS]\n"
              "0,Samples,0=/old/samples,,0,2\n"
              "0,Legacy,20=,0\n"
              "[Window]\n"
              "Left=10\n");
    // Contains relative paths, one with a leading "/" and one with a leading "\", plus an entry of
    // kind 2 with a child under it.
    WriteInstaller("[DATABASES]\n"
                   "0,Samples,0=,0\n"
                   "1,Demo,1=samples\\demo.mdb,Demo data,300,1\n"
                   "1,Tutorials,2=,0\n"
                   "2,Intro,3=/samples/tutorials/intro.mdb,,301,1\n"
                   "1,Shared,4=samples\\shared,,1,2\n"
                   "2,Hidden,5=samples\\shared\\h.mdb,,302,1\n"
                   "0,Reference,6=\\reference\\ref.mdb,Read only,400,1\n");
    // In the expected file, Samples replaces the old entry of that name in place and Legacy keeps
    // its key 20. Hidden, under the kind-2 Shared entry, is dropped, and Reference becomes key 5.
    // Both rooted paths are written under `Src`, and the user's DATABASES section is byte for byte
    // the same.
    CurrentLayoutRun();
    const std::string expected = Expand("[INFO]\n"
                                        "DatabaseManager=1\n" +
                                        userDatabases +
                                        "[DATABASES_ADDITIONS]\n"
                                        "0,Samples,0=,0\n"
                                        "0,Legacy,20=,0\n"
                                        "1,Demo,1=$samples/demo.mdb,Demo data,300,1\n"
                                        "1,Tutorials,2=,0\n"
                                        "2,Intro,3=$samples/tutorials/intro.mdb,,301,1\n"
                                        "1,Shared,4=$samples/shared,,1,2\n"
                                        "0,Reference,5=$reference/ref.mdb,Read only,400,1\n"
                                        "[Window]\n"
                                        "Left=10\n");
    EXPECT_EQ(ReadBytes(UserFile), expected);
    // Running it again changes nothing.
    CurrentLayoutRun();
    EXPECT_EQ(ReadBytes(UserFile), expected);
}

TEST_F(SectionSequence, WriteErrorPassesOnAndWritesNothing) {
    auto updater = NewUpdater();
    // The folder of this path does not exist.
    updater->UserIniPath = U16(Temp + "/no such folder/Quorvel.ini");
    updater->Tree.AddSibling(nullptr, u"A", Folder, u"", u"", 0, false);
    try {
        // The error may come from either call. FAIL is reached only when neither throws.
        updater->WriteSection(u"DATABASES", true);
        updater->Commit();
        FAIL() << "no error";
    } catch (const rtl::EIniFileException& e) {
        // No file can be made there: the message names the folder.
        EXPECT_EQ(e.Message(), u"Unable to write to " + U16(Temp + "/no such folder"));
    }
    // The failed write does not create the missing folder.
    EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

// The members set the run's report to what their merge did, whatever it held.
TEST_F(SectionSequence, TheMergesSetTheReport) {
    WriteUser("[DATABASES]\n0,Sales,0=,0\n1,A,1=$a.mdb,,1,1\n");
    WriteInstaller("[DATABASES]\n0,SALES,0=,0\n1,B,1=b.mdb,,2,1\n");
    auto updater = NewUpdater();
    updater->LoadSection(u"DATABASES", updater->UserIniPath, u"");
    // The counters are pre-filled with 99, so the checks show that MergeSection sets each one
    // rather than adding to it.
    updater->Report.Merge.Databases = {99, 99, 99, 99};
    updater->MergeSection();
    const SMergeReport::SDatabases& databases = updater->Report.Merge.Databases;
    // SALES matches Sales and A is left alone, which gives two kept. B is new, which gives one
    // added.
    EXPECT_EQ(databases.Added, 1);
    EXPECT_EQ(databases.Updated, 0);
    EXPECT_EQ(databases.Removed, 0);
    EXPECT_EQ(databases.Kept, 2);

    Vek::CDataServerInfo north;
    north.Name = u"North";
    north.Text1 = u"n";
    Vek::CDataServerInfo east;
    east.Name = u"East";
    east.Text1 = u"e";
    updater->Report.Merge.Servers = {99, 99, 99};
    // The two server names differ, so nothing matches and both lists contribute one entry to the
    // result.
    EXPECT_EQ(updater->MergeServerLists({north}, {east}).size(), 2u);
    const SMergeReport::SServers& servers = updater->Report.Merge.Servers;
    EXPECT_EQ(servers.Added, 1);
    EXPECT_EQ(servers.Updated, 0);
    EXPECT_EQ(servers.Kept, 1);
}

// Every node in document order with every field.
std::string Dump(const CTreeContainer& tree) {
    std::string out;
    for (const CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
        out += std::string(2 * n->Level, ' ') + std::to_string(n->Kind) + "|" + U8(n->Name) + "|" +
               U8(n->Detail) + "|" + U8(n->Path) + "|" + std::to_string(n->Number) + "|" +
               std::to_string(n->Flag) + "|" + U8(n->RawValue) + "\n";
    }
    return out;
}

// The updater's own sequence of the old layout on its files (LoadSection of
// the user's file, MergeSection of the installer's with SourceDir, then
// WriteSection and Commit, twice), and its views ParseEntry, FindMatch and
// UpdateDuplicates on every installer line with every node as the current
// folder, against the reference merge on documents of the same bytes. The
// merge itself is compared on generated cases in
// sections/MergeDifferentialTest.cpp.
TEST(SectionMembers, AgreeWithTheReferenceMerge) {
    // Includes unusual lines as well as ordinary ones: "Odd" has too few fields and "Nameless" is
    // a folder carrying flag 1.
    const std::string user = "[INFO]\n"
                             "DatabaseManager=0\n"
                             "[DATABASES]\n"
                             "0,Accounting,0=,0\n"
                             "1,Ledger 2023,1=/s/data/ledger2023.mdb,Closed year,101,1\n"
                             "1,Ledger 2024,2=/s/Data/Ledger2024.mdb,Open year,102,1\n"
                             "1,Reports,3=,0\n"
                             "2,Monthly,4=/s/data/reports/monthly.mdb,,103,1\n"
                             "1,Ledger link,5=/s/data/ledger2024.mdb,link,0,1\n"
                             "0,Archive,6=/s/archive,,1,2\n"
                             "1,Inside,7=/s/archive/in.mdb,,0,1\n"
                             "0,Customers,8=,0\n"
                             "1,Main,9=/s/data/customers.mdb,CRM,200,1\n"
                             "1,Main copy,10=/mnt/old/customers.mdb,,200,1\n"
                             "1,Mine,11=/home/me/mine.mdb,my own,0,1\n"
                             "1,Odd,12=a,b,c\n"
                             "0,Nameless,13=,1\n"
                             "[Window]\n"
                             "Left=10\n";
    // Adds a level jump (from level 2 to 5), an unknown kind 5 and a name matched only by case,
    // alongside the user-like entries.
    const std::string installer = "[DATABASES]\n"
                                  "0,ACCOUNTING,0=,0\n"
                                  "1,Ledger 2024 (updated),1=\\data\\ledger2024.mdb,Open v2,102,1\n"
                                  "1,Reports,2=,0\n"
                                  "2,Quarterly,3=data\\reports\\quarterly.mdb,,104,1\n"
                                  "5,Deep,4=,0\n"
                                  "0,Customers,5=,0\n"
                                  "1,Main,6=data\\customers2.mdb,CRM 2,200,1\n"
                                  "0,Samples,7=,0\n"
                                  "1,Demo,8=samples\\demo.mdb,Demo data,300,1\n"
                                  "0,Old demo,9=archive\\old.mdb,,301,1\n"
                                  "0,NAMELESS,10=,1\n"
                                  "0,Kind five,11=,5\n"
                                  "1,Odd,12=a,b,c\n";
    const std::u16string userPath = u"/home/u/Quorvel.ini";
    // Both the updater and the reference documents work on the same in-memory bytes.
    testutil::MemEnv env;
    env.SetFile(u"/prog/newdbs.ini", installer);
    env.SetFile(userPath, user);
    rtl::IniDocument installerDocument(u"/prog/newdbs.ini", installer, env);
    rtl::IniDocument userDocument(userPath, user, env);

    CDBIniUpdater updater(u"/prog/", u"/s/", u"newdbs.ini", env);
    updater.UserIniPath = userPath;
    // The user's tree is loaded both ways with an empty source directory. The dumps must match
    // before any merge is compared.
    updater.LoadSection(u"DATABASES", userPath, u"");
    CTreeContainer tree;
    databasesection::Load(userDocument, u"DATABASES", tree, u"", env);
    ASSERT_EQ(Dump(updater.Tree), Dump(tree));
    // The second round merges into an already merged tree, which checks that a repeated merge
    // still agrees with the reference.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("merge " + std::to_string(round));
        updater.MergeSection();
        reference::Merge(installerDocument, u"DATABASES", tree, u"/s/", env);
        ASSERT_EQ(Dump(updater.Tree), Dump(tree));
        updater.WriteSection(u"DATABASES", true);
        updater.Commit();
        databasesection::Write(tree, userDocument, u"DATABASES", true);
        // What the updater committed must equal the reference document's serialisation after the
        // same write.
        EXPECT_EQ(env.File(userPath), userDocument.Serialize());
    }
    // Shows that the merge actually changed the file, so the equality checks are not trivially
    // met.
    EXPECT_NE(env.File(userPath), user);

    // Each view on the merged trees, which each call may change further.
    rtl::TStringList lines;
    installerDocument.ReadSectionValues(u"DATABASES", lines);
    for (int i = 0; i < lines.Count(); ++i) {
        rtl::TStringList keys;
        rtl::TStringList values;
        // Splits each installer line into the comma-separated key part and value part, as
        // ParseEntry expects.
        keys.SetDelimitedText(lines.Names(i));
        values.SetDelimitedText(lines.ValueFromIndex(i));
        const SDBIniItem entry = updater.ParseEntry(keys, values, updater.SourceDir);
        const SDBIniItem expected = entryline::Parse(keys, values, u"/s/", env);
        SCOPED_TRACE(U8(lines[i]));
        // Compared as UTF-8 so that a failure prints readable text.
        EXPECT_EQ(U8(entry.Name), U8(expected.Name));
        EXPECT_EQ(entry.Kind, expected.Kind);
        EXPECT_EQ(U8(entry.Detail), U8(expected.Detail));
        EXPECT_EQ(U8(entry.Path), U8(expected.Path));
        EXPECT_EQ(entry.Number, expected.Number);
        EXPECT_EQ(entry.Flag, expected.Flag);
        EXPECT_EQ(entry.Level, expected.Level);
        // Every node in turn is the current folder. FindMatch may change the tree, so both dumps
        // are compared after each call.
        for (size_t k = 0; NodeAt(tree, k) != nullptr; ++k) {
            CNode* a = updater.FindMatch(NodeAt(updater.Tree, k), entry);
            CNode* b = reference::FindMatch(tree, env, NodeAt(tree, k), entry);
            ASSERT_EQ(IndexOf(updater.Tree, a), IndexOf(tree, b)) << "current folder " << k;
            ASSERT_EQ(Dump(updater.Tree), Dump(tree));
            // UpdateDuplicates is tried only where the current node is a database.
            if (CNode* node = NodeAt(updater.Tree, k); node->Kind == Database) {
                updater.UpdateDuplicates(node, entry);
                reference::UpdateDuplicates(tree, env, NodeAt(tree, k), entry);
                ASSERT_EQ(Dump(updater.Tree), Dump(tree)) << "duplicates of " << k;
            }
        }
    }
}

} // namespace
