// Database sections (DatabaseSection.h, DatabaseMerge.h): the functions over
// a document in memory first; then the updater's members on files, loading a
// section into the tree, writing the tree back and merging the installer's
// entries, down to whole old-layout and current-layout sequences.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "base/StringList.h"
#include "ini/IniDocument.h"
#include "ini/IniFile.h"
#include "platform/Platform.h"
#include "sections/DatabaseMerge.h"
#include "sections/DatabaseSection.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"
#include "updater/DBIniUpdater.h"

using rtl::EIniFileException;
using rtl::EInOutError;
using rtl::TIniFile;

using rtl::TStringList;

namespace {

using testutil::ReadBytes;
using testutil::U16;
using testutil::U8;
using testutil::WriteBytes;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The tree in document order, one line per node: two blanks per depth, the
// name, then ":" and the kind.
std::string Dump(const CTreeContainer& tree) {
    std::string out;
    for (const CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
        out += std::string(2 * n->Level, ' ') + U8(n->Name) + ":" + std::to_string(n->Kind) + "\n";
    }
    return out;
}

// ---- the functions over a document in memory --------------------------------------

// Documents made of bytes, and an in-memory system that expands the paths.
class SectionFunctions : public ::testing::Test {
protected:
    testutil::MemEnv env;

    std::unique_ptr<rtl::IniDocument> Document(const std::string& bytes,
                                               std::u16string name = u"/home/u/Quorvel.ini") {
        return std::make_unique<rtl::IniDocument>(std::move(name), bytes, env);
    }
};

TEST_F(SectionFunctions, LoadPlacesTheLinesByLevelAndKeepsOddOnesOfTheUsersFile) {
    auto user = Document("[DATABASES]\n"
                         "0,Sales,0=,0\n"
                         "3,Orders,1=/srv/orders.mdb,Ledger,12,1\n"
                         "1,Odd,2=/db/a,b.mdb,det,3,1\n"
                         "1,Newer,3=,9\n"
                         "Single=,0\n"
                         "0,Unc,5=\\\\srv\\share\\u.mdb,,4,1\n");
    CTreeContainer tree;
    databasesection::Load(*user, u"DATABASES", tree, u"", env);
    EXPECT_EQ(Dump(tree), "Sales:0\n  Orders:1\n  Odd:" + std::to_string(Verbatim) +
                              "\n  Newer:" + std::to_string(Verbatim) + "\nUnc:1\n");
    const CNode* orders = tree.GetFirstEntry()->GetFirstChild();
    EXPECT_EQ(orders->Path, u"/srv/orders.mdb");
    EXPECT_EQ(orders->GetNextSibling()->RawValue, u"/db/a,b.mdb,det,3,1");
    EXPECT_EQ(tree.GetLastTopLevel()->Path, u"\\\\srv\\share\\u.mdb");
}

TEST_F(SectionFunctions, LoadOfAnInstallerResolvesItsPathsAndPassesOverLinesOfNeitherForm) {
    auto installer = Document("[DATABASES]\n"
                              "0,Sales,0=,0\n"
                              "1,Orders,1=\\data\\orders.mdb,Ledger,12,1\n"
                              "1,Odd,2=data\\a,b.mdb,det,3,1\n"
                              "1,Archive,3=archive,,1,2\n",
                              u"/setup/newdbs.ini");
    CTreeContainer tree;
    databasesection::Load(*installer, u"DATABASES", tree, u"/src/", env);
    EXPECT_EQ(Dump(tree), "Sales:0\n  Orders:1\n  Archive:2\n");
    EXPECT_EQ(tree.GetFirstEntry()->GetFirstChild()->Path, u"/src/data/orders.mdb");
    EXPECT_EQ(tree.GetFirstEntry()->GetLastChild()->Path, u"/src/archive");
}

TEST_F(SectionFunctions, WriteReplacesTheSectionAndLeavesEveryOtherByte) {
    auto user = Document("; settings\r\n[DATABASES]\r\n0,Old,0=,0\r\n\r\n[Window]\r\nLeft=1\r\n");
    CTreeContainer tree;
    CNode* sales = tree.AddSibling(nullptr, u"Sales", Folder, u"", u"", 0, false);
    tree.AddChild(sales, u"A, b", Database, u"d", u"/a.mdb", 5, false);
    CNode* dir = tree.AddChild(sales, u"Arch", Directory, u"", u"/arch", 0, true);
    tree.AddChild(dir, u"Hidden", Database, u"", u"/arch/h.mdb", 6, false);
    databasesection::Write(tree, *user, u"DATABASES", true);
    EXPECT_EQ(user->Serialize(), "; settings\r\n[DATABASES]\r\n"
                                 "0,Sales,0=,0\r\n"
                                 "1,\"A, b\",1=/a.mdb,d,5,1\r\n"
                                 "1,Arch,2=/arch,,1,2\r\n"
                                 "\r\n[Window]\r\nLeft=1\r\n");
    // Without erasing: the lines already there stay, the same keys are written over.
    auto additions = Document("[DATABASES_ADDITIONS]\n0,Sales,0=/x,,1,1\n0,Gone,7=,0\n");
    databasesection::Write(tree, *additions, u"DATABASES_ADDITIONS", false);
    EXPECT_EQ(additions->Serialize(), "[DATABASES_ADDITIONS]\n0,Sales,0=,0\n0,Gone,7=,0\n"
                                      "1,\"A, b\",1=/a.mdb,d,5,1\n1,Arch,2=/arch,,1,2\n");
}

TEST_F(SectionFunctions, WriteRefusesATextThatWouldNotReadBackAndChangesNothing) {
    const std::string before = "[DATABASES]\n0,A,0=,0\n";
    auto user = Document(before);
    CTreeContainer tree;
    tree.AddSibling(nullptr, u"Good", Folder, u"", u"", 0, false);
    tree.AddSibling(nullptr, u"Bad", Database, u"line\nbreak", u"/b.mdb", 1, false);
    try {
        databasesection::Write(tree, *user, u"DATABASES", true);
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), u"Unable to write to /home/u/Quorvel.ini");
    }
    EXPECT_FALSE(user->Modified());
    EXPECT_EQ(user->Serialize(), before);
}

TEST_F(SectionFunctions, WriteIntoAFileReadsItOnlyWhenALineChanges) {
    env.SetFile(u"/home/u/Quorvel.ini", "[DATABASES]\n");
    env.SetFailing(testutil::MemEnv::Step::ReadFile, true);
    CTreeContainer tree;
    rtl::TIniFile file(u"/home/u/Quorvel.ini", env);
    // Nothing to write and nothing to erase: the file is not read.
    databasesection::Write(tree, file, u"DATABASES_ADDITIONS", false);
    EXPECT_FALSE(file.Loaded());
    // A text that cannot stand in a line is the error, before the file is read.
    tree.AddSibling(nullptr, u"Bad\rName", Folder, u"", u"", 0, false);
    EXPECT_THROW(databasesection::Write(tree, file, u"DATABASES", true), EIniFileException);
    EXPECT_FALSE(file.Loaded());
    // Else the file that cannot be read is.
    tree.Clear();
    tree.AddSibling(nullptr, u"Good", Folder, u"", u"", 0, false);
    EXPECT_THROW(databasesection::Write(tree, file, u"DATABASES", true), EInOutError);
}

TEST_F(SectionFunctions, MergeReportsWhatItDidAndASecondMergeChangesNothing) {
    auto user = Document("[DATABASES]\n"
                         "0,Sales,0=,0\n"
                         "1,Old,1=/src/x.mdb,old,5,1\n"
                         "0,Other,2=,0\n"
                         "1,Dup,3=/src/z.mdb,,7,1\n"
                         "0,Mine,4=/home/u/mine.mdb,,0,1\n");
    auto installer = Document("[DATABASES]\n"
                              "0,SALES,0=,0\n"
                              "1,New,1=x.mdb,new,6,1\n"
                              "1,Added,2=a.mdb,,7,1\n",
                              u"/setup/newdbs.ini");
    CTreeContainer tree;
    databasesection::Load(*user, u"DATABASES", tree, u"", env);
    const SMergeReport::SDatabases report =
        databasesection::Merge(*installer, u"DATABASES", tree, u"/src/", env);
    EXPECT_EQ(report.Added, 1);
    EXPECT_EQ(report.Updated, 1);
    EXPECT_EQ(report.Removed, 1);
    EXPECT_EQ(report.Kept, 3);
    databasesection::Write(tree, *user, u"DATABASES", true);
    const std::string merged = "[DATABASES]\n"
                               "0,Sales,0=,0\n"
                               "1,New,1=/src/x.mdb,new,6,1\n"
                               "1,Added,2=/src/a.mdb,,7,1\n"
                               "0,Other,3=,0\n"
                               "0,Mine,4=/home/u/mine.mdb,,0,1\n";
    EXPECT_EQ(user->Serialize(), merged);

    const SMergeReport::SDatabases again =
        databasesection::Merge(*installer, u"DATABASES", tree, u"/src/", env);
    EXPECT_EQ(again.Kept, 5);
    EXPECT_EQ(again.Added + again.Updated + again.Removed, 0);
    databasesection::Write(tree, *user, u"DATABASES", true);
    EXPECT_EQ(user->Serialize(), merged);
}

TEST_F(SectionFunctions, QuotedFieldsLoadMergeAndWriteBackWholeWithOrWithoutDoubledQuotes) {
    // Lines are read through views of their fields, or through copies when a
    // field holds a doubled quote: either way a field reads as it was written.
    const std::string lines = "0,\"Say \"\"hi\"\"\",0=,0\n"
                              "1,\"A,b\",1=\"/db/a,b.mdb\",\"x \"\"y\"\"\",5,1\n"
                              "1,Plain,2=/db/p.mdb,\"d,e\",6,1\n";
    auto user = Document("[DATABASES]\n" + lines);
    CTreeContainer tree;
    databasesection::Load(*user, u"DATABASES", tree, u"", env);
    EXPECT_EQ(Dump(tree), "Say \"hi\":0\n  A,b:1\n  Plain:1\n");
    const CNode* ab = tree.GetFirstEntry()->GetFirstChild();
    EXPECT_EQ(ab->Path, u"/db/a,b.mdb");
    EXPECT_EQ(ab->Detail, u"x \"y\"");
    EXPECT_EQ(ab->GetNextSibling()->Detail, u"d,e");

    // The installer's lines, the same texts: all found, nothing added.
    auto installer =
        Document("[DATABASES]\n" + Replace(lines, "/db/", "\\db\\"), u"/setup/newdbs.ini");
    const SMergeReport::SDatabases report =
        databasesection::Merge(*installer, u"DATABASES", tree, u"/", env);
    EXPECT_EQ(report.Added, 0);
    EXPECT_EQ(report.Kept, 3);
    // Written back, a field is quoted only where it has to be (a comma, a
    // leading quote), and reads back the same.
    databasesection::Write(tree, *user, u"DATABASES", true);
    const std::string written = "[DATABASES]\n"
                                "0,Say \"hi\",0=,0\n"
                                "1,\"A,b\",1=\"/db/a,b.mdb\",x \"y\",5,1\n"
                                "1,Plain,2=/db/p.mdb,\"d,e\",6,1\n";
    EXPECT_EQ(user->Serialize(), written);
    CTreeContainer again;
    databasesection::Load(*Document(written), u"DATABASES", again, u"", env);
    EXPECT_EQ(Dump(again), Dump(tree));
    EXPECT_EQ(again.GetFirstEntry()->GetFirstChild()->Detail, u"x \"y\"");
}

// ---- the updater's members on files ------------------------------------------------

class DatabaseSection : public ::testing::Test {
protected:
    testutil::TempDir dir;
    std::string Temp = dir.Path().string();
    std::string Src = Temp + "/src/"; // the source directory
    std::filesystem::path UserFile = dir / "Quorvel.ini";
    std::filesystem::path InstallerFile = dir / "newdbs.ini";

    std::unique_ptr<CDBIniUpdater> NewUpdater() {
        auto updater = std::make_unique<CDBIniUpdater>(U16(Temp + "/"), U16(Src), u"newdbs.ini",
                                                       platform::Services::Default());
        updater->UserIniPath = U16(UserFile.string());
        return updater;
    }

    // "$" in a text stands for the source directory.
    std::string Expand(const std::string& text) { return Replace(text, "$", Src); }

    void WriteUser(const std::string& text) { WriteBytes(UserFile, Expand(text)); }
    void WriteInstaller(const std::string& text) { WriteBytes(InstallerFile, Expand(text)); }

    std::string LoadDump(const std::string& section) {
        auto updater = NewUpdater();
        updater->LoadSection(U16(section), U16(UserFile.string()), u"");
        return Dump(updater->Tree);
    }

    // The lines of a section of the user file, "key=value", one per line.
    std::string SectionText(const std::string& section) {
        TIniFile ini(U16(UserFile.string()), platform::Env::Default());
        TStringList lines;
        ini.ReadSectionValues(U16(section), lines);
        std::string out;
        for (int i = 0; i < lines.Count(); ++i) {
            out += U8(lines[i]) + "\n";
        }
        return out;
    }

    // The old-layout sequence on the two files.
    void OldLayoutRun() {
        auto updater = NewUpdater();
        updater->LoadSection(u"DATABASES", updater->UserIniPath, u"");
        updater->MergeSection();
        updater->WriteSection(u"DATABASES", true);
        updater->Commit();
    }

    // The current-layout sequence on the two files.
    void CurrentLayoutRun() {
        auto updater = NewUpdater();
        updater->LoadSection(u"DATABASES", updater->InstallerIniPath, updater->SourceDir);
        updater->WriteSection(u"DATABASES_ADDITIONS", false);
        updater->Commit();
    }
};

// ---- loading ------------------------------------------------------------------

TEST_F(DatabaseSection, LoadSevenLineExample) {
    WriteUser("[DATABASES]\n"
              "0,L1,0=,0\n"
              "1,L2,1=,0\n"
              "1,L3,2=,0\n"
              "2,L4,3=,0\n"
              "0,L5,4=,0\n"
              "3,L6,5=,0\n"
              "1,L7,6=,0\n");
    EXPECT_EQ(LoadDump("DATABASES"), "L1:0\n"
                                     "  L2:0\n"
                                     "  L3:0\n"
                                     "    L4:0\n"
                                     "L5:0\n"
                                     "  L6:0\n"
                                     "  L7:0\n");
}

TEST_F(DatabaseSection, LoadMissingFileOrSectionLeavesRootAlone) {
    EXPECT_EQ(LoadDump("DATABASES"), "");
    WriteUser("[OTHER]\n0,A,0=,0\n");
    EXPECT_EQ(LoadDump("DATABASES"), "");
    WriteUser("[DATABASES]\n");
    EXPECT_EQ(LoadDump("DATABASES"), "");
}

TEST_F(DatabaseSection, LoadSkipsShortLinesAndKeepsPreviousLevel) {
    WriteUser("[DATABASES]\n"
              "0,A,0=,0\n"
              "2,NoComma,1=x\n"
              "2,Empty,2=\n"
              "Single=,0\n"
              "1,B,3=,0\n"
              "5,Bad,4=x\n"
              "1,C,5=,0\n");
    EXPECT_EQ(LoadDump("DATABASES"), "A:0\n  B:0\n  C:0\n");
}

TEST_F(DatabaseSection, LoadNegativeAndNonNumericLevels) {
    WriteUser("[DATABASES]\n"
              "0,A,0=,0\n"
              "-1,N,1=,0\n"
              "0,C,2=,0\n"
              "x,D,3=,0\n");
    // N climbs nothing: it follows A; C is deeper than -1, so N's child; D
    // reads level 0 like C.
    EXPECT_EQ(LoadDump("DATABASES"), "A:0\nN:0\n  C:0\n  D:0\n");
}

TEST_F(DatabaseSection, LoadFirstLineGoesOnTopWhateverItsLevel) {
    WriteUser("[DATABASES]\n"
              "2,A,0=,0\n"
              "3,B,1=,0\n"
              "2,C,2=,0\n"
              "0,D,3=,0\n");
    EXPECT_EQ(LoadDump("DATABASES"), "A:0\n  B:0\n  C:0\nD:0\n");

    WriteUser("[DATABASES]\n"
              "-4,A,0=,0\n"
              "0,B,1=,0\n");
    EXPECT_EQ(LoadDump("DATABASES"), "A:0\n  B:0\n");
}

TEST_F(DatabaseSection, LoadInstallerSectionJoinsSourceDirectory) {
    WriteInstaller("[DATABASES]\n"
                   "0,Sales,0=,0\n"
                   "1,Orders,1=\\data\\orders.mdb,Ledger,12,1\n"
                   "1,Archive,2=archive,,1,2\n"
                   "0,Local=local.mdb,,x7,1\n");
    auto updater = NewUpdater();
    updater->LoadSection(u"DATABASES", updater->InstallerIniPath, updater->SourceDir);
    EXPECT_EQ(Dump(updater->Tree), "Sales:0\n  Orders:1\n  Archive:2\nLocal:1\n");
    const CNode* orders = updater->Tree.GetFirstEntry()->GetFirstChild();
    EXPECT_EQ(orders->Path, U16(Src + "data/orders.mdb"));
    EXPECT_EQ(orders->GetNextSibling()->Path, U16(Src + "archive"));
    EXPECT_EQ(updater->Tree.GetFirstEntry()->GetNextSibling()->Path, U16(Src + "local.mdb"));
}

TEST_F(DatabaseSection, LineOfNeitherFormIsKeptAndWrittenBackUnchanged) {
    WriteUser("[DATABASES]\n"
              "7,Odd top,9=a,b,c\n"
              "0,F,0=,0\n"
              "1,Odd,1=/db/a,b.mdb,det,3,1\n"
              "2,Kid,2=,0\n"
              "0,G,3=,0\n");
    EXPECT_EQ(LoadDump("DATABASES"), "Odd top:" + std::to_string(Verbatim) + "\nF:0\n  Odd:" +
                                         std::to_string(Verbatim) + "\n    Kid:0\nG:0\n");
    auto updater = NewUpdater();
    updater->LoadSection(u"DATABASES", updater->UserIniPath, u"");
    updater->WriteSection(u"DATABASES", true);
    updater->Commit();
    EXPECT_EQ(ReadBytes(UserFile), "[DATABASES]\n"
                                   "0,Odd top,0=a,b,c\n"
                                   "0,F,1=,0\n"
                                   "1,Odd,2=/db/a,b.mdb,det,3,1\n"
                                   "2,Kid,3=,0\n"
                                   "0,G,4=,0\n");
}

TEST_F(DatabaseSection, LineOfAnUnknownKindIsKeptWithTheLinesBelowIt) {
    // A newer desktop application may write kinds this tool does not know.
    // Such a line and the lines below it keep their places and levels.
    const std::string section = "[DATABASES]\n"
                                "0,Misc,0=,5\n"
                                "1,Inside,1=,0\n"
                                "2,Db,2=/db/a.mdb,d,3,1\n"
                                "0,Other,3=/x,y,4,9\n"
                                "0,G,4=,0\n";
    WriteUser(section);
    auto updater = NewUpdater();
    updater->LoadSection(u"DATABASES", updater->UserIniPath, u"");
    EXPECT_EQ(Dump(updater->Tree), "Misc:" + std::to_string(Verbatim) + "\n  Inside:0\n    Db:1\n" +
                                       "Other:" + std::to_string(Verbatim) + "\nG:0\n");
    updater->WriteSection(u"DATABASES", true);
    updater->Commit();
    EXPECT_EQ(ReadBytes(UserFile), section);
}

TEST_F(DatabaseSection, TextThatWouldNotReadBackLeavesTheFileWhole) {
    // A line feed in the source folder's name, a NUL in a detail read from a
    // UTF-16 file: the section would not read back, so nothing is written.
    const std::string before = "[DATABASES]\n0,A,0=,0\n[Other]\nx=1\n";
    for (const std::u16string& bad : {std::u16string(u"/src\nx/a.mdb"), std::u16string(u"/a\rb"),
                                      std::u16string(u"/a\0b", 5)}) {
        WriteUser(before);
        auto updater = NewUpdater();
        updater->LoadSection(u"DATABASES", updater->UserIniPath, u"");
        updater->Tree.AddSibling(nullptr, u"Db", Database, u"detail", bad, 7, false);
        updater->Tree.AddSibling(nullptr, u"Db2", Database, bad, u"/b.mdb", 8, false);
        EXPECT_THROW(updater->WriteSection(u"DATABASES", true), EIniFileException);
        EXPECT_THROW(updater->WriteSection(u"DATABASES_ADDITIONS", false), EIniFileException);
        EXPECT_EQ(ReadBytes(UserFile), before);
    }
    // Below a Directory nothing is written, so nothing there is checked.
    auto updater = NewUpdater();
    CNode* dir = updater->Tree.AddSibling(nullptr, u"Dir", Directory, u"", u"/d", 0, true);
    updater->Tree.AddChild(dir, u"Bad\nName", Database, u"", u"/d/x", 1, false);
    updater->WriteSection(u"DATABASES", true);
    updater->Commit();
    EXPECT_EQ(SectionText("DATABASES"), "0,Dir,0=/d,,1,2\n");
}

TEST_F(DatabaseSection, InstallerLineOfNeitherFormIsPassedOverWhenLoaded) {
    // With a base directory the line comes from the installer: its relative
    // path cannot be resolved, so it is not copied into the user's file.
    WriteInstaller("[DATABASES]\n"
                   "0,F,0=,0\n"
                   "1,Odd,1=data\\a,b.mdb,det,3,1\n"
                   "1,Db,2=data\\x.mdb,,4,1\n");
    auto updater = NewUpdater();
    updater->LoadSection(u"DATABASES", updater->InstallerIniPath, updater->SourceDir);
    EXPECT_EQ(Dump(updater->Tree), "F:0\n  Db:1\n");
}

// ---- writing ------------------------------------------------------------------

TEST_F(DatabaseSection, WriteEmptyTreeErasesOrKeepsSection) {
    const std::string before = "[DATABASES]\n0,A,0=,0\n[Other]\nx=1\n";
    WriteUser(before);
    auto keeping = NewUpdater();
    keeping->WriteSection(u"DATABASES", false);
    keeping->Commit();
    EXPECT_EQ(ReadBytes(UserFile), before);
    auto erasing = NewUpdater();
    erasing->WriteSection(u"DATABASES", true);
    erasing->Commit();
    EXPECT_EQ(ReadBytes(UserFile), "[Other]\nx=1\n");
}

TEST_F(DatabaseSection, WriteSkipsDirectorySubtreeAndOtherKindsKeepTheirIndex) {
    auto updater = NewUpdater();
    CTreeContainer& tree = updater->Tree;
    CNode* a = tree.AddSibling(nullptr, u"A", Folder, u"", u"", 0, false);
    tree.AddChild(a, u"D1", Database, u"", u"/d1.mdb", 1, false);
    CNode* x = tree.AddChild(a, u"X", Directory, u"", u"/x", 0, false);
    tree.AddChild(x, u"D2", Database, u"", u"/x/d2.mdb", 2, false);
    CNode* odd = tree.AddSibling(nullptr, u"Five", 5, u"", u"", 0, false);
    tree.AddChild(odd, u"Under five", Folder, u"", u"", 0, false);
    CNode* db = tree.AddSibling(nullptr, u"Parent db", Database, u"", u"/p.mdb", 3, false);
    tree.AddChild(db, u"Child", Folder, u"", u"", 0, false);
    tree.AddSibling(nullptr, u"B", Folder, u"", u"", 0, false);
    tree.AddSibling(nullptr, u"B", Folder, u"", u"", 0, false);
    updater->WriteSection(u"DATABASES", true);
    updater->Commit();
    EXPECT_EQ(SectionText("DATABASES"), "0,A,0=,0\n"
                                        "1,D1,1=/d1.mdb,,1,1\n"
                                        "1,X,2=/x,,0,2\n"
                                        "1,Under five,4=,0\n"
                                        "0,Parent db,5=/p.mdb,,3,1\n"
                                        "1,Child,6=,0\n"
                                        "0,B,7=,0\n"
                                        "0,B,8=,0\n");
}

TEST_F(DatabaseSection, WriteUsesDepthNotDeclaredLevel) {
    WriteUser("[DATABASES]\n0,F,0=,0\n3,X,1=,0\n");
    auto updater = NewUpdater();
    updater->LoadSection(u"DATABASES", updater->UserIniPath, u"");
    updater->WriteSection(u"DATABASES", true);
    updater->Commit();
    EXPECT_EQ(SectionText("DATABASES"), "0,F,0=,0\n1,X,1=,0\n");
}

TEST_F(DatabaseSection, WriteWithoutEraseKeepsOldLinesAndReplacesSameKeys) {
    WriteUser("[DATABASES_ADDITIONS]\n"
              "0,Old,0=/old.mdb,,1,1\n"
              "0,Gone,5=,0\n"
              "[Other]\n"
              "k=v\n");
    auto updater = NewUpdater();
    updater->Tree.AddSibling(nullptr, u"OLD", Folder, u"", u"", 0, false);
    updater->Tree.AddSibling(nullptr, u"New", Folder, u"", u"", 0, false);
    updater->WriteSection(u"DATABASES_ADDITIONS", false);
    updater->Commit();
    EXPECT_EQ(ReadBytes(UserFile), "[DATABASES_ADDITIONS]\n"
                                   "0,Old,0=,0\n"
                                   "0,Gone,5=,0\n"
                                   "0,New,1=,0\n"
                                   "[Other]\n"
                                   "k=v\n");
}

// ---- merging ------------------------------------------------------------------

struct MergeCase {
    const char* name;
    const char* user;      // the user's DATABASES lines; "$" = the source directory
    const char* installer; // the installer's DATABASES lines
    const char* expected;  // the user's DATABASES lines afterwards
};

std::ostream& operator<<(std::ostream& os, const MergeCase& c) {
    return os << c.name;
}

class DatabaseMerge : public DatabaseSection, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(DatabaseMerge, MergesAndASecondRunChangesNothing) {
    const MergeCase& c = GetParam();
    WriteUser(std::string("[DATABASES]\n") + c.user);
    WriteInstaller(std::string("[DATABASES]\n") + c.installer);
    OldLayoutRun();
    EXPECT_EQ(SectionText("DATABASES"), Expand(c.expected));
    const std::string once = ReadBytes(UserFile);
    OldLayoutRun();
    EXPECT_EQ(ReadBytes(UserFile), once) << "a second run changed the file";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DatabaseMerge,
    ::testing::Values(
        MergeCase{"FolderMatchIgnoresCaseAndKeepsUsersSpelling",
                  "0,Sales,0=,0\n1,A,1=$a.mdb,,1,1\n", "0,SALES,0=,0\n1,B,1=b.mdb,,2,1\n",
                  "0,Sales,0=,0\n1,A,1=$a.mdb,,1,1\n1,B,2=$b.mdb,,2,1\n"},
        MergeCase{"PathMatchIgnoresCaseAndUpdatesNameDetailNumber", "0,Old,0=$Data/X.mdb,old,5,1\n",
                  "0,New,0=data\\x.mdb,new,6,1\n", "0,New,0=$Data/X.mdb,new,6,1\n"},
        MergeCase{"NumberMatchOverwritesNameDetailPath",
                  "0,F,0=,0\n1,Old,1=$old.mdb,od,7,1\n1,Other,2=$o.mdb,,8,1\n",
                  "0,F,0=,0\n1,New,1=new.mdb,nd,7,1\n",
                  "0,F,0=,0\n1,New,1=$new.mdb,nd,7,1\n1,Other,2=$o.mdb,,8,1\n"},
        MergeCase{"SameNameOtherPathAndNumberIsAdded", "0,Orders,0=$a.mdb,,1,1\n",
                  "0,Orders,0=b.mdb,,2,1\n", "0,Orders,0=$a.mdb,,1,1\n0,Orders,1=$b.mdb,,2,1\n"},
        MergeCase{"DatabaseInsideDirectoryCountsAsPresent", "0,Arch,0=$Archive,,1,2\n",
                  "0,X,0=archive/sub/x.mdb,,9,1\n", "0,Arch,0=$Archive,,1,2\n"},
        MergeCase{"DirectoryMatchedByNameKeepsUsersPathAndFlag", "0,Arch,0=/old/arch,,1,2\n",
                  "0,ARCH,0=newarch,,0,2\n", "0,Arch,0=/old/arch,,1,2\n"},
        MergeCase{"DuplicatesByNumberRemovedAndByPathUpdatedAcrossFolders",
                  "0,F1,0=,0\n1,A,1=$a.mdb,,3,1\n0,F2,2=,0\n1,Acopy,3=$A.MDB,x,9,1\n"
                  "1,Dup,4=$z.mdb,,3,1\n2,Under dup,5=,0\n1,Keep,6=$k.mdb,,4,1\n",
                  "0,F1,0=,0\n1,A2,1=a.mdb,det,3,1\n",
                  "0,F1,0=,0\n1,A2,1=$a.mdb,det,3,1\n0,F2,2=,0\n1,A2,3=$A.MDB,det,3,1\n"
                  "1,Keep,4=$k.mdb,,4,1\n"},
        MergeCase{"UnmatchedPlacedByLevel", "",
                  "0,F,0=,0\n1,X,1=x.mdb,,1,1\n0,Y,2=y.mdb,,2,1\n1,Z,3=z.mdb,,3,1\n",
                  "0,F,0=,0\n1,X,1=$x.mdb,,1,1\n1,Z,2=$z.mdb,,3,1\n0,Y,3=$y.mdb,,2,1\n"},
        MergeCase{"LevelOneWithoutFolderIsSkipped", "0,T,0=$t.mdb,,1,1\n", "1,X,0=x.mdb,,2,1\n",
                  "0,T,0=$t.mdb,,1,1\n"},
        MergeCase{"LevelOneWithoutFolderStillMatches", "0,X,0=$x.mdb,old,1,1\n",
                  "1,X,0=x.mdb,new,1,1\n", "0,X,0=$x.mdb,new,1,1\n"},
        MergeCase{"TooDeepIsSkipped", "", "0,F,0=,0\n2,X,1=x.mdb,,1,1\n", "0,F,0=,0\n"},
        MergeCase{"NegativeLevelIsNeverPlaced", "0,T,0=$t.mdb,,1,1\n", "-1,X,0=x.mdb,,2,1\n",
                  "0,T,0=$t.mdb,,1,1\n"},
        MergeCase{"NegativeLevelStillMatches", "0,X,0=$x.mdb,old,1,1\n", "-1,Y,0=x.mdb,new,1,1\n",
                  "0,Y,0=$x.mdb,new,1,1\n"},
        MergeCase{"ShallowerEntryMovesTheFolderUp", "",
                  "0,A,0=,0\n1,B,1=,0\n2,x,2=x.mdb,,1,1\n1,y,3=y.mdb,,2,1\n2,z,4=z.mdb,,3,1\n",
                  "0,A,0=,0\n1,B,1=,0\n2,x,2=$x.mdb,,1,1\n1,y,3=$y.mdb,,2,1\n"},
        MergeCase{"SecondTopLevelFolderIsFound", "0,A,0=,0\n0,B,1=,0\n1,b1,2=$b1.mdb,,2,1\n",
                  "0,A,0=,0\n1,a1,1=a1.mdb,,1,1\n0,B,2=,0\n1,b1,3=b1.mdb,,2,1\n",
                  "0,A,0=,0\n1,a1,1=$a1.mdb,,1,1\n0,B,2=,0\n1,b1,3=$b1.mdb,,2,1\n"},
        MergeCase{"TopLevelDatabaseAfterFolderIsFound", "0,F,0=,0\n0,T,1=$t.mdb,,5,1\n",
                  "0,F,0=,0\n0,T,1=t.mdb,new,5,1\n", "0,F,0=,0\n0,T,1=$t.mdb,new,5,1\n"},
        MergeCase{"NumberZeroMatchesAndRemovesNothing",
                  "0,Folder,0=,0\n0,Z,1=$z.mdb,,0,1\n0,W,2=$w.mdb,,0,1\n",
                  "0,NoNum,0=n.mdb,d,0,1\n0,Z2,1=z.mdb,d,0,1\n",
                  "0,Folder,0=,0\n0,Z2,1=$z.mdb,d,0,1\n0,W,2=$w.mdb,,0,1\n"
                  "0,NoNum,3=$n.mdb,d,0,1\n"},
        MergeCase{"EmptyPathMatchesNoFolder", "0,F,0=,0\n", "0,Short,0=,1\n",
                  "0,F,0=,0\n0,Short,1=,,0,1\n"},
        MergeCase{"LinesOfNeitherFormAreSkipped", "0,T,0=$t.mdb,,1,1\n",
                  "0,X,0=a,b,c\n0,Y,1=a,b,c,d,e\n0,Z,2=,0,0\n", "0,T,0=$t.mdb,,1,1\n"},
        MergeCase{"KeptLineOfNeitherFormIsNeverMatched", "0,Odd,0=/db/a,b.mdb,d,3,1\n0,F,1=,0\n",
                  "0,Odd,0=,-2147483648\n0,Odd,1=odd.mdb,,3,1\n",
                  "0,Odd,0=/db/a,b.mdb,d,3,1\n0,F,1=,0\n0,Odd,2=$odd.mdb,,3,1\n"},
        MergeCase{"NewDatabaseRemovesItsNumberElsewhere", "0,A,0=,0\n1,Old,1=$old.mdb,,8,1\n",
                  "0,B,0=,0\n1,New,1=new.mdb,,8,1\n",
                  "0,A,0=,0\n0,B,1=,0\n1,New,2=$new.mdb,,8,1\n"}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// ---- the merge report ---------------------------------------------------------

struct ReportCase {
    const char* name;
    const char* user;      // the user's DATABASES lines; "$" = the source directory
    const char* installer; // the installer's DATABASES lines
    SMergeReport::SDatabases expected;
    bool settles = true; // the same installer once more changes nothing
};

std::ostream& operator<<(std::ostream& os, const ReportCase& c) {
    return os << c.name;
}

class DatabaseMergeReport : public DatabaseSection,
                            public ::testing::WithParamInterface<ReportCase> {};

TEST_P(DatabaseMergeReport, CountsWhatTheMergeDid) {
    const ReportCase& c = GetParam();
    WriteUser(std::string("[DATABASES]\n") + c.user);
    WriteInstaller(std::string("[DATABASES]\n") + c.installer);
    auto updater = NewUpdater();
    updater->LoadSection(u"DATABASES", updater->UserIniPath, u"");
    updater->Report.Merge.Databases.Added = 99; // reset by the merge
    updater->MergeSection();
    const SMergeReport::SDatabases& got = updater->Report.Merge.Databases;
    EXPECT_EQ(got.Added, c.expected.Added);
    EXPECT_EQ(got.Updated, c.expected.Updated);
    EXPECT_EQ(got.Removed, c.expected.Removed);
    EXPECT_EQ(got.Kept, c.expected.Kept);
    if (!c.settles) {
        return;
    }
    // The same installer again changes nothing: everything is kept.
    updater->MergeSection();
    const int64_t nodes = c.expected.Kept + c.expected.Updated + c.expected.Added;
    EXPECT_EQ(updater->Report.Merge.Databases.Kept, nodes);
    EXPECT_EQ(updater->Report.Merge.Databases.Added + updater->Report.Merge.Databases.Updated +
                  updater->Report.Merge.Databases.Removed,
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DatabaseMergeReport,
    ::testing::Values(ReportCase{"IntoAnEmptyTree",
                                 "",
                                 "0,F,0=,0\n1,A,1=a.mdb,,1,1\n1,B,2=b.mdb,,2,1\n",
                                 {3, 0, 0, 0}},
                      ReportCase{"MatchedFolderAndANewDatabase",
                                 "0,Sales,0=,0\n1,A,1=$a.mdb,,1,1\n",
                                 "0,SALES,0=,0\n1,B,1=b.mdb,,2,1\n",
                                 {1, 0, 0, 2}},
                      ReportCase{"MatchByPathUpdates",
                                 "0,Old,0=$x.mdb,old,5,1\n0,Other,1=,0\n",
                                 "0,New,0=x.mdb,new,6,1\n",
                                 {0, 1, 0, 1}},
                      ReportCase{"MatchWithTheSameValuesUpdatesNothing",
                                 "0,Same,0=$x.mdb,d,5,1\n",
                                 "0,Same,0=X.MDB,d,5,1\n",
                                 {0, 0, 0, 1}},
                      ReportCase{"DuplicateRemovedWithItsSubtree",
                                 "0,F1,0=,0\n1,A,1=$a.mdb,,3,1\n0,F2,2=,0\n1,Dup,3=$z.mdb,,3,1\n"
                                 "2,Under dup,4=,0\n1,Keep,5=$k.mdb,,4,1\n",
                                 "0,F1,0=,0\n1,A2,1=a.mdb,det,3,1\n",
                                 {0, 1, 2, 3}},
                      ReportCase{"PlacedThenRemovedByALaterLineCountsNeither",
                                 "",
                                 "0,A,0=,0\n1,X,1=x.mdb,,7,1\n0,B,2=,0\n1,Y,3=y.mdb,,7,1\n",
                                 {3, 0, 0, 0},
                                 false},
                      ReportCase{"DatabaseInADirectoryChangesNothing",
                                 "0,Arch,0=$Archive,,1,2\n",
                                 "0,X,0=archive/sub/x.mdb,,9,1\n",
                                 {0, 0, 0, 1}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST_F(DatabaseSection, MergeWithoutInstallerSectionChangesNothing) {
    WriteUser("[DATABASES]\n0,A,0=,0\n");
    WriteInstaller("[CloudServerItems]\n");
    auto updater = NewUpdater();
    updater->LoadSection(u"DATABASES", updater->UserIniPath, u"");
    updater->MergeSection();
    EXPECT_EQ(Dump(updater->Tree), "A:0\n");
}

TEST_F(DatabaseSection, WriteErrorPassesOnAndWritesNothing) {
    auto updater = NewUpdater();
    updater->UserIniPath = U16(Temp + "/no such folder/Quorvel.ini");
    updater->Tree.AddSibling(nullptr, u"A", Folder, u"", u"", 0, false);
    try {
        updater->WriteSection(u"DATABASES", true);
        updater->Commit();
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        // No file can be made there: the message names the folder.
        EXPECT_EQ(e.Message(), u"Unable to write to " + U16(Temp + "/no such folder"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));
}

TEST_F(DatabaseSection, DeepSectionLoadsMergesAndWritesWithoutRecursion) {
    constexpr int kDepth = 20000;
    std::string text = "[DATABASES]\n";
    for (int i = 0; i < kDepth; ++i) {
        text += std::to_string(i) + ",F" + std::to_string(i) + "," + std::to_string(i) + "=,0\n";
    }
    WriteUser(text);
    WriteInstaller(text);
    OldLayoutRun();
    EXPECT_EQ(ReadBytes(UserFile), text);
}

// ---- whole sequences ----------------------------------------------------------

TEST_F(DatabaseSection, OldLayoutSequenceOnRealisticFiles) {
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
    OldLayoutRun();
    EXPECT_EQ(ReadBytes(UserFile), expected);
}

TEST_F(DatabaseSection, CurrentLayoutSequenceOnRealisticFiles) {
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
    WriteInstaller("[DATABASES]\n"
                   "0,Samples,0=,0\n"
                   "1,Demo,1=samples\\demo.mdb,Demo data,300,1\n"
                   "1,Tutorials,2=,0\n"
                   "2,Intro,3=/samples/tutorials/intro.mdb,,301,1\n"
                   "1,Shared,4=samples\\shared,,1,2\n"
                   "2,Hidden,5=samples\\shared\\h.mdb,,302,1\n"
                   "0,Reference,6=\\reference\\ref.mdb,Read only,400,1\n");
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
    CurrentLayoutRun();
    EXPECT_EQ(ReadBytes(UserFile), expected);
}

} // namespace
