// Database sections (DatabaseSection.h, DatabaseMerge.h) as functions over
// documents in memory: one table per operation (Load, Write, Write refused,
// Merge and the merge's report), then what spans them. The updater's
// sequences over files are in updater/DBIniUpdaterTest.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/Errors.h"
#include "ini/IniDocument.h"
#include "ini/IniFile.h"
#include "sections/DatabaseMerge.h"
#include "sections/DatabaseSection.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"

using rtl::EIniFileException;
using rtl::EInOutError;

namespace {

using testutil::U16;
using testutil::U8;

// The user's file. Document uses it by default, and a refused write names it in its message.
const std::u16string kUser = u"/home/u/Quorvel.ini";
// The installer's file, whose paths are read joined to kSrc.
const std::u16string kInstaller = u"/setup/newdbs.ini";
const std::u16string kSrc = u"/src/"; // the source folder; "$" in a text stands for it

// Replaces every occurrence of `from`. The next search starts past the inserted text, so a
// replacement that itself holds `from` is not replaced again. For example, "$" replaced by "/src/"
// turns "$a,$b" into "/src/a,/src/b".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Turns a table's "$x.mdb" into "/src/x.mdb", the form a user's file holds for an installed
// database.
std::string Expand(const std::string& text) {
    return Replace(text, "$", U8(kSrc));
}

// The tree in document order, one line per node: two blanks per depth, the
// name, then ":" and the kind ("verbatim" for Verbatim).
std::string Dump(const CTreeContainer& tree) {
    // Kind is printed as its number, except Verbatim. The tables show folder lines as 0, databases
    // as 1 and directories as 2, matching the last field of the line they came from. Level sets
    // the indent, so "Sales:0\n  Orders:1\n" means Orders is a child of Sales.
    std::string out;
    // GetFirstEntry and GetNext go through the nodes of all depths in document order, each parent
    // before its children, as the expected dumps show.
    for (const CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
        out += std::string(2 * n->Level, ' ') + U8(n->Name) + ":" +
               (n->Kind == Verbatim ? std::string("verbatim") : std::to_string(n->Kind)) + "\n";
    }
    return out;
}

// "name=path" for every node with a path, "name=value" for every Verbatim
// node (its value as read), in document order.
std::string Paths(const CTreeContainer& tree) {
    // Verbatim nodes show RawValue, the whole value after "=", and other nodes show their Path.
    // Folders have an empty path and are left out, so an expected path table lists only databases,
    // directories and kept lines.
    std::string out;
    for (const CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
        const std::u16string& text = n->Kind == Verbatim ? n->RawValue : n->Path;
        if (!text.empty()) {
            out += U8(n->Name) + "=" + U8(text) + "\n";
        }
    }
    return out;
}

// Documents made of bytes, and an in-memory system that expands the paths.
class DatabaseSections : public ::testing::Test {
protected:
    // The in-memory system that every document and every Load and Merge call here uses; it expands
    // the paths read, and it can be made to fail a step, as the file test does with ReadFile.
    testutil::MemEnv env;

    // The document holds `bytes` as if they were read from `name`, and the name is what errors
    // quote.
    std::unique_ptr<rtl::IniDocument> Document(const std::string& bytes,
                                               std::u16string name = kUser) {
        return std::make_unique<rtl::IniDocument>(std::move(name), bytes, env);
    }

    // The old layout's steps on the user's and the installer's documents:
    // load, merge, write back.
    SMergeReport::SDatabases LoadMergeWrite(rtl::IniDocument& user, rtl::IniDocument& installer) {
        // Load with an empty source folder takes the user's paths as they stand, and Merge joins
        // the installer's paths to kSrc. Write erases the section first, so the user's section
        // ends up holding only the merged tree. The returned report is the merge's counts.
        CTreeContainer tree;
        databasesection::Load(user, u"DATABASES", tree, u"", env);
        const SMergeReport::SDatabases report =
            databasesection::Merge(installer, u"DATABASES", tree, kSrc, env);
        databasesection::Write(tree, user, u"DATABASES", true);
        return report;
    }
};

// ---- Load ---------------------------------------------------------------------

struct LoadCase {
    // Becomes part of the test's name, so it must stay a valid gtest parameter name of letters,
    // digits and underscores.
    const char* name;
    const char* bytes;             // the document
    bool installer;                // read as the installer: paths joined to kSrc
    const char* tree;              // Dump of the loaded tree
    const char* paths = nullptr;   // Paths of it, when checked
    const char* written = nullptr; // the document after Write (erasing), when checked
};

// Lets gtest print a case as its name when it shows a parameter, rather than as its raw bytes.
std::ostream& operator<<(std::ostream& os, const LoadCase& c) {
    return os << c.name;
}

// Each case runs in a fresh fixture with its own MemEnv.
class DatabaseLoad : public DatabaseSections, public ::testing::WithParamInterface<LoadCase> {};

// Lines that cannot be read at all are passed over, and the next line is weighed against the last
// one placed. These are a key of one field, or a value with no comma. A user's line whose value
// has neither form, or has an unknown kind, becomes a Verbatim node that keeps its value and
// place. An installer's line of that sort is dropped.
TEST_P(DatabaseLoad, PlacesTheLinesInTheTree) {
    const LoadCase& c = GetParam();
    // Installer documents are read under kInstaller with kSrc, and user documents under kUser with
    // no source folder, just as LoadMergeWrite reads them.
    auto document = Document(c.bytes, c.installer ? kInstaller : kUser);
    CTreeContainer tree;
    databasesection::Load(*document, u"DATABASES", tree, c.installer ? kSrc : u"", env);
    EXPECT_EQ(Dump(tree), c.tree);
    if (c.paths != nullptr) {
        EXPECT_EQ(Paths(tree), c.paths);
    }
    if (c.written != nullptr) {
        // The write erases the section first, so the expected text is the loaded tree alone:
        // indexes renumbered from 0 in tree order, and each level replaced by the node's depth.
        databasesection::Write(tree, *document, u"DATABASES", true);
        EXPECT_EQ(document->Serialize(), c.written);
    }
}

// A key reads as level, name and index; a value reads either as ",kind" or as path, detail, number
// and kind. The first line goes on top whatever its level. A line whose level is above the
// previous line's becomes that line's child: L6 at level 3 after L5 at level 0 becomes L5's child,
// and a line at level 0 after one at -1 is its child. Installer paths are joined to kSrc with
// backslashes turned into slashes, so "\data\orders.mdb" becomes "/src/data/orders.mdb".
INSTANTIATE_TEST_SUITE_P(
    Table, DatabaseLoad,
    ::testing::Values(
        LoadCase{"UsersLinesByLevelWithOddOnesKept",
                 "[DATABASES]\n"
                 "0,Sales,0=,0\n"
                 "3,Orders,1=/srv/orders.mdb,Ledger,12,1\n"
                 "1,Odd,2=/db/a,b.mdb,det,3,1\n"
                 "1,Newer,3=,9\n"
                 "Single=,0\n"
                 "0,Unc,5=\\\\srv\\share\\u.mdb,,4,1\n",
                 false, "Sales:0\n  Orders:1\n  Odd:verbatim\n  Newer:verbatim\nUnc:1\n",
                 "Orders=/srv/orders.mdb\nOdd=/db/a,b.mdb,det,3,1\nNewer=,9\n"
                 "Unc=\\\\srv\\share\\u.mdb\n"},
        LoadCase{"InstallersPathsResolvedAndLinesOfNeitherFormPassedOver",
                 "[DATABASES]\n"
                 "0,Sales,0=,0\n"
                 "1,Orders,1=\\data\\orders.mdb,Ledger,12,1\n"
                 "1,Odd,2=data\\a,b.mdb,det,3,1\n"
                 "1,Archive,3=archive,,1,2\n",
                 true, "Sales:0\n  Orders:1\n  Archive:2\n",
                 "Orders=/src/data/orders.mdb\nArchive=/src/archive\n"},
        LoadCase{"InstallerSectionJoinsTheSourceFolderInEveryForm",
                 "[DATABASES]\n"
                 "0,Sales,0=,0\n"
                 "1,Orders,1=\\data\\orders.mdb,Ledger,12,1\n"
                 "1,Archive,2=archive,,1,2\n"
                 "0,Local=local.mdb,,x7,1\n",
                 true, "Sales:0\n  Orders:1\n  Archive:2\nLocal:1\n",
                 "Orders=/src/data/orders.mdb\nArchive=/src/archive\nLocal=/src/local.mdb\n"},
        LoadCase{"InstallerLineOfNeitherFormPassedOver",
                 "[DATABASES]\n"
                 "0,F,0=,0\n"
                 "1,Odd,1=data\\a,b.mdb,det,3,1\n"
                 "1,Db,2=data\\x.mdb,,4,1\n",
                 true, "F:0\n  Db:1\n"},
        LoadCase{"SevenLineExample",
                 "[DATABASES]\n"
                 "0,L1,0=,0\n"
                 "1,L2,1=,0\n"
                 "1,L3,2=,0\n"
                 "2,L4,3=,0\n"
                 "0,L5,4=,0\n"
                 "3,L6,5=,0\n"
                 "1,L7,6=,0\n",
                 false, "L1:0\n  L2:0\n  L3:0\n    L4:0\nL5:0\n  L6:0\n  L7:0\n"},
        LoadCase{"NoDocumentLeavesRootAlone", "", false, ""},
        LoadCase{"NoSectionLeavesRootAlone", "[OTHER]\n0,A,0=,0\n", false, ""},
        LoadCase{"AnEmptySectionLeavesRootAlone", "[DATABASES]\n", false, ""},
        LoadCase{"ShortLinesPassedOverAndThePreviousLevelKept",
                 "[DATABASES]\n"
                 "0,A,0=,0\n"
                 "2,NoComma,1=x\n"
                 "2,Empty,2=\n"
                 "Single=,0\n"
                 "1,B,3=,0\n"
                 "5,Bad,4=x\n"
                 "1,C,5=,0\n",
                 false, "A:0\n  B:0\n  C:0\n"},
        // N climbs nothing: it follows A; C is deeper than -1, so N's child;
        // D reads level 0 like C.
        LoadCase{"NegativeAndNonNumericLevels",
                 "[DATABASES]\n"
                 "0,A,0=,0\n"
                 "-1,N,1=,0\n"
                 "0,C,2=,0\n"
                 "x,D,3=,0\n",
                 false, "A:0\nN:0\n  C:0\n  D:0\n"},
        LoadCase{"FirstLineOnTopWhateverItsLevel",
                 "[DATABASES]\n"
                 "2,A,0=,0\n"
                 "3,B,1=,0\n"
                 "2,C,2=,0\n"
                 "0,D,3=,0\n",
                 false, "A:0\n  B:0\n  C:0\nD:0\n"},
        LoadCase{"FirstLineOnTopWithANegativeLevel",
                 "[DATABASES]\n"
                 "-4,A,0=,0\n"
                 "0,B,1=,0\n",
                 false, "A:0\n  B:0\n"},
        // Written back: the key gets the new level and index, the value stays.
        LoadCase{"UsersLineOfNeitherFormKeptAndWrittenBackUnchanged",
                 "[DATABASES]\n"
                 "7,Odd top,9=a,b,c\n"
                 "0,F,0=,0\n"
                 "1,Odd,1=/db/a,b.mdb,det,3,1\n"
                 "2,Kid,2=,0\n"
                 "0,G,3=,0\n",
                 false, "Odd top:verbatim\nF:0\n  Odd:verbatim\n    Kid:0\nG:0\n", nullptr,
                 "[DATABASES]\n"
                 "0,Odd top,0=a,b,c\n"
                 "0,F,1=,0\n"
                 "1,Odd,2=/db/a,b.mdb,det,3,1\n"
                 "2,Kid,3=,0\n"
                 "0,G,4=,0\n"},
        // A newer desktop application may write kinds this tool does not
        // know. Such a line and the lines below it keep their places and
        // levels.
        LoadCase{"UsersLineOfAnUnknownKindKeptWithTheLinesBelowIt",
                 "[DATABASES]\n"
                 "0,Misc,0=,5\n"
                 "1,Inside,1=,0\n"
                 "2,Db,2=/db/a.mdb,d,3,1\n"
                 "0,Other,3=/x,y,4,9\n"
                 "0,G,4=,0\n",
                 false, "Misc:verbatim\n  Inside:0\n    Db:1\nOther:verbatim\nG:0\n", nullptr,
                 "[DATABASES]\n"
                 "0,Misc,0=,5\n"
                 "1,Inside,1=,0\n"
                 "2,Db,2=/db/a.mdb,d,3,1\n"
                 "0,Other,3=/x,y,4,9\n"
                 "0,G,4=,0\n"},
        LoadCase{"WrittenBackAtItsDepthNotItsDeclaredLevel", "[DATABASES]\n0,F,0=,0\n3,X,1=,0\n",
                 false, "F:0\n  X:0\n", nullptr, "[DATABASES]\n0,F,0=,0\n1,X,1=,0\n"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// ---- Write --------------------------------------------------------------------

// Sales with a database and a Directory that holds a database.
void SalesTree(CTreeContainer& tree) {
    // Going by the written lines, the arguments are parent, name, kind, detail, path, number and a
    // flag. For a Directory the flag is written in the number's place, so Arch comes out as
    // "/arch,,1,2". Hidden sits below the Directory and is never written.
    CNode* sales = tree.AddSibling(nullptr, u"Sales", Folder, u"", u"", 0, false);
    tree.AddChild(sales, u"A, b", Database, u"d", u"/a.mdb", 5, false);
    CNode* dir = tree.AddChild(sales, u"Arch", Directory, u"", u"/arch", 0, true);
    tree.AddChild(dir, u"Hidden", Database, u"", u"/arch/h.mdb", 6, false);
}

struct WriteCase {
    const char* name;
    const char* before; // the document
    // Builds the case's tree afresh on each run, since a tree is filled in place.
    std::function<void(CTreeContainer&)> tree;
    std::u16string section;
    // True empties the section before writing; false writes over the keys already there and leaves
    // every other line.
    bool eraseFirst;
    const char* after; // the document afterwards
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c) {
    return os << c.name;
}

class DatabaseWrite : public DatabaseSections, public ::testing::WithParamInterface<WriteCase> {};

// The document is always the user's file under kUser, which is the name a failing write would
// quote.
TEST_P(DatabaseWrite, WritesTheTreeIntoTheSection) {
    const WriteCase& c = GetParam();
    auto document = Document(c.before);
    CTreeContainer tree;
    c.tree(tree);
    databasesection::Write(tree, *document, c.section, c.eraseFirst);
    EXPECT_EQ(document->Serialize(), c.after);
}

// In the first case "A, b" is quoted for its comma, and every byte outside the section, CRLF line
// ends included, is left as it was. Without erasing, an existing key is overwritten and keeps its
// own spelling ("0,Old,0" takes OLD's value), and new keys go at the end of the section, before
// the next section. In the index case nothing with index 3 is written: D2, below the Directory,
// and Five, of kind 5, both stay out, and Under five still comes out at level 1.
INSTANTIATE_TEST_SUITE_P(
    Table, DatabaseWrite,
    ::testing::Values(
        WriteCase{"ReplacesTheSectionAndLeavesEveryOtherByte",
                  "; settings\r\n[DATABASES]\r\n0,Old,0=,0\r\n\r\n[Window]\r\nLeft=1\r\n",
                  SalesTree, u"DATABASES", true,
                  "; settings\r\n[DATABASES]\r\n"
                  "0,Sales,0=,0\r\n"
                  "1,\"A, b\",1=/a.mdb,d,5,1\r\n"
                  "1,Arch,2=/arch,,1,2\r\n"
                  "\r\n[Window]\r\nLeft=1\r\n"},
        // Without erasing: the lines already there stay, the same keys are
        // written over.
        WriteCase{"WithoutErasingKeepsTheLinesAndWritesTheSameKeysOver",
                  "[DATABASES_ADDITIONS]\n0,Sales,0=/x,,1,1\n0,Gone,7=,0\n", SalesTree,
                  u"DATABASES_ADDITIONS", false,
                  "[DATABASES_ADDITIONS]\n0,Sales,0=,0\n0,Gone,7=,0\n"
                  "1,\"A, b\",1=/a.mdb,d,5,1\n1,Arch,2=/arch,,1,2\n"},
        WriteCase{"WithoutErasingAKeyIsWrittenOverWhateverItsCase",
                  "[DATABASES_ADDITIONS]\n"
                  "0,Old,0=/old.mdb,,1,1\n"
                  "0,Gone,5=,0\n"
                  "[Other]\n"
                  "k=v\n",
                  [](CTreeContainer& tree) {
                      tree.AddSibling(nullptr, u"OLD", Folder, u"", u"", 0, false);
                      tree.AddSibling(nullptr, u"New", Folder, u"", u"", 0, false);
                  },
                  u"DATABASES_ADDITIONS", false,
                  "[DATABASES_ADDITIONS]\n"
                  "0,Old,0=,0\n"
                  "0,Gone,5=,0\n"
                  "0,New,1=,0\n"
                  "[Other]\n"
                  "k=v\n"},
        WriteCase{"AnEmptyTreeWithoutErasingChangesNothing",
                  "[DATABASES]\n0,A,0=,0\n[Other]\nx=1\n", [](CTreeContainer&) {}, u"DATABASES",
                  false, "[DATABASES]\n0,A,0=,0\n[Other]\nx=1\n"},
        WriteCase{"AnEmptyTreeErasesTheSection", "[DATABASES]\n0,A,0=,0\n[Other]\nx=1\n",
                  [](CTreeContainer&) {}, u"DATABASES", true, "[Other]\nx=1\n"},
        WriteCase{"ADirectorysSubtreeIsPassedOverAndOtherKindsKeepTheirIndex", "",
                  [](CTreeContainer& tree) {
                      CNode* a = tree.AddSibling(nullptr, u"A", Folder, u"", u"", 0, false);
                      tree.AddChild(a, u"D1", Database, u"", u"/d1.mdb", 1, false);
                      CNode* x = tree.AddChild(a, u"X", Directory, u"", u"/x", 0, false);
                      tree.AddChild(x, u"D2", Database, u"", u"/x/d2.mdb", 2, false);
                      CNode* odd = tree.AddSibling(nullptr, u"Five", 5, u"", u"", 0, false);
                      tree.AddChild(odd, u"Under five", Folder, u"", u"", 0, false);
                      CNode* db = tree.AddSibling(nullptr, u"Parent db", Database, u"", u"/p.mdb",
                                                  3, false);
                      tree.AddChild(db, u"Child", Folder, u"", u"", 0, false);
                      tree.AddSibling(nullptr, u"B", Folder, u"", u"", 0, false);
                      tree.AddSibling(nullptr, u"B", Folder, u"", u"", 0, false);
                  },
                  u"DATABASES", true,
                  "[DATABASES]\n"
                  "0,A,0=,0\n"
                  "1,D1,1=/d1.mdb,,1,1\n"
                  "1,X,2=/x,,0,2\n"
                  "1,Under five,4=,0\n"
                  "0,Parent db,5=/p.mdb,,3,1\n"
                  "1,Child,6=,0\n"
                  "0,B,7=,0\n"
                  "0,B,8=,0\n"},
        // Below a Directory nothing is written, so nothing there is checked.
        WriteCase{"NothingBelowADirectoryIsChecked", "",
                  [](CTreeContainer& tree) {
                      // Written, this name's line feed would make the write fail, as the refused
                      // cases show; below a Directory it is neither checked nor written, so the
                      // write succeeds.
                      CNode* dir = tree.AddSibling(nullptr, u"Dir", Directory, u"", u"/d", 0, true);
                      tree.AddChild(dir, u"Bad\nName", Database, u"", u"/d/x", 1, false);
                  },
                  u"DATABASES", true, "[DATABASES]\n0,Dir,0=/d,,1,2\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// The writer checks every line before it writes one: a text that would not
// read back (the INI layer's rule, tested in ini/) in any field of any line
// written leaves the document as it was, the lines before it included.
struct RefusedCase {
    const char* name;
    std::function<void(CTreeContainer&)> tree;
    std::u16string section;
    bool eraseFirst;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) {
    return os << c.name;
}

class DatabaseWriteRefused : public DatabaseSections,
                             public ::testing::WithParamInterface<RefusedCase> {};

// Every case starts from this same small document, which must come out byte for byte the same,
// with Modified still false.
TEST_P(DatabaseWriteRefused, RaisesAndChangesNothing) {
    const RefusedCase& c = GetParam();
    const std::string before = "[DATABASES]\n0,A,0=,0\n[Other]\nx=1\n";
    auto document = Document(before);
    CTreeContainer tree;
    c.tree(tree);
    try {
        databasesection::Write(tree, *document, c.section, c.eraseFirst);
        // Reached only if Write returned without throwing.
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        // The message names the document's file, and the reason is the INI layer's code for a text
        // that cannot stand in a line.
        EXPECT_EQ(e.Message(), u"Unable to write to /home/u/Quorvel.ini");
        EXPECT_EQ(e.Reason(), rtl::kNotLineText);
    }
    EXPECT_FALSE(document->Modified());
    EXPECT_EQ(document->Serialize(), before);
}

// In the first case the folder Good passes the check and comes before the bad line, yet it is not
// written either. The third case shows the same check holds when the section is not erased.
INSTANTIATE_TEST_SUITE_P(
    Table, DatabaseWriteRefused,
    ::testing::Values(RefusedCase{"ALineBreakInADetailAfterAGoodLine",
                                  [](CTreeContainer& tree) {
                                      tree.AddSibling(nullptr, u"Good", Folder, u"", u"", 0, false);
                                      tree.AddSibling(nullptr, u"Bad", Database, u"line\nbreak",
                                                      u"/b.mdb", 1, false);
                                  },
                                  u"DATABASES", true},
                      // A NUL can come from a detail or path read from a UTF-16 file.
                      RefusedCase{"ANulInAPath",
                                  [](CTreeContainer& tree) {
                                      // The length argument 4 keeps the NUL inside the path; built
                                      // from the literal alone, the text would stop at the NUL and
                                      // read "/a".
                                      tree.AddSibling(nullptr, u"Db", Database, u"detail",
                                                      std::u16string(u"/a\0b", 4), 7, false);
                                  },
                                  u"DATABASES", true},
                      // A line feed in the source folder's name.
                      RefusedCase{"ALineFeedInAPathWithoutErasing",
                                  [](CTreeContainer& tree) {
                                      tree.AddSibling(nullptr, u"Db", Database, u"detail",
                                                      u"/src\nx/a.mdb", 7, false);
                                  },
                                  u"DATABASES_ADDITIONS", false},
                      RefusedCase{"ACarriageReturnInAName",
                                  [](CTreeContainer& tree) {
                                      tree.AddSibling(nullptr, u"Bad\rName", Folder, u"", u"", 0,
                                                      false);
                                  },
                                  u"DATABASES", true}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Shows the order Write keeps with a file. With nothing to write and nothing to erase, it never
// reads. A text that cannot stand in a line raises EIniFileException before any read. Only after
// that check does the read run, and here the failing ReadFile step then raises EInOutError.
TEST_F(DatabaseSections, WriteIntoAFileReadsItOnlyWhenALineChanges) {
    env.SetFile(kUser, "[DATABASES]\n");
    // From here on every read of the file fails, so any read Write makes would surface as an
    // error.
    env.SetFailing(testutil::MemEnv::Step::ReadFile, true);
    CTreeContainer tree;
    rtl::TIniFile file(kUser, env);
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

// ---- Merge --------------------------------------------------------------------

struct MergeCase {
    const char* name;
    const char* user;      // the user's DATABASES lines; "$" = the source folder
    const char* installer; // the installer's DATABASES lines
    const char* expected;  // the user's DATABASES lines afterwards
};

std::ostream& operator<<(std::ostream& os, const MergeCase& c) {
    return os << c.name;
}

class DatabaseMerge : public DatabaseSections, public ::testing::WithParamInterface<MergeCase> {};

// A merge's result must be a fixed point. Merging the same installer into the merged tree must
// leave the written text as it was after the first merge. So must loading that written section
// afresh and merging again.
TEST_P(DatabaseMerge, MergesAndASecondMergeChangesNothing) {
    const MergeCase& c = GetParam();
    // The user's paths are stored already joined to the source folder, so Expand puts kSrc where
    // "$" stands, and the installer's relative paths can match them.
    auto user = Document("[DATABASES]\n" + Expand(c.user));
    auto installer = Document(std::string("[DATABASES]\n") + c.installer, kInstaller);
    CTreeContainer tree;
    databasesection::Load(*user, u"DATABASES", tree, u"", env);
    // Folders match by name, and databases by path or number. A database whose path lies inside a
    // user's Directory counts as present and is neither added nor placed.
    databasesection::Merge(*installer, u"DATABASES", tree, kSrc, env);
    databasesection::Write(tree, *user, u"DATABASES", true);
    const std::string once = user->Serialize();
    // Write erases first, so the section is exactly the merged tree, with indexes renumbered from
    // 0.
    EXPECT_EQ(once, "[DATABASES]\n" + Expand(c.expected));

    // The same installer into the same tree again.
    databasesection::Merge(*installer, u"DATABASES", tree, kSrc, env);
    databasesection::Write(tree, *user, u"DATABASES", true);
    EXPECT_EQ(user->Serialize(), once) << "a second merge changed the section";
    // And into the section as written, as a second run would.
    auto again = Document(once);
    LoadMergeWrite(*again, *installer);
    EXPECT_EQ(again->Serialize(), once) << "a second run changed the section";
}

// In AddsUpdatesAndRemoves, SALES matches Sales, ignoring case and keeping the user's spelling.
// x.mdb matches Old by path, and Old takes New's name, detail and number 6. Number 7 is held by
// Dup under Other, so Dup is removed and Added goes under Sales. Mine, with number 0, is left
// alone. Number 0 matches only by path and removes nothing. A line that is too deep, negative, or
// at level 1 with no folder above it still matches but is never placed.
INSTANTIATE_TEST_SUITE_P(
    Table, DatabaseMerge,
    ::testing::Values(
        MergeCase{"AddsUpdatesAndRemoves",
                  "0,Sales,0=,0\n1,Old,1=$x.mdb,old,5,1\n0,Other,2=,0\n1,Dup,3=$z.mdb,,7,1\n"
                  "0,Mine,4=/home/u/mine.mdb,,0,1\n",
                  "0,SALES,0=,0\n1,New,1=x.mdb,new,6,1\n1,Added,2=a.mdb,,7,1\n",
                  "0,Sales,0=,0\n1,New,1=$x.mdb,new,6,1\n1,Added,2=$a.mdb,,7,1\n0,Other,3=,0\n"
                  "0,Mine,4=/home/u/mine.mdb,,0,1\n"},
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

// An installer document without the section leaves the loaded tree as it was.
TEST_F(DatabaseSections, MergeWithoutInstallerSectionChangesNothing) {
    auto user = Document("[DATABASES]\n0,A,0=,0\n");
    auto installer = Document("[CloudServerItems]\n", kInstaller);
    CTreeContainer tree;
    databasesection::Load(*user, u"DATABASES", tree, u"", env);
    databasesection::Merge(*installer, u"DATABASES", tree, kSrc, env);
    EXPECT_EQ(Dump(tree), "A:0\n");
}

// ---- the merge's report -------------------------------------------------------

struct ReportCase {
    const char* name;
    const char* user;      // the user's DATABASES lines; "$" = the source folder
    const char* installer; // the installer's DATABASES lines
    // The braces give, in order, Added, Updated, Removed and Kept. In
    // DuplicateRemovedWithItsSubtree, {0, 1, 2, 3} means A is updated by path to A2, Dup and the
    // folder under it are removed, and F1, F2 and Keep are kept. So Kept counts the user's nodes
    // that stay without a change.
    SMergeReport::SDatabases expected;
    bool settles = true; // the same installer once more changes nothing
};

std::ostream& operator<<(std::ostream& os, const ReportCase& c) {
    return os << c.name;
}

class DatabaseMergeReport : public DatabaseSections,
                            public ::testing::WithParamInterface<ReportCase> {};

TEST_P(DatabaseMergeReport, CountsWhatTheMergeDid) {
    const ReportCase& c = GetParam();
    auto user = Document("[DATABASES]\n" + Expand(c.user));
    auto installer = Document(std::string("[DATABASES]\n") + c.installer, kInstaller);
    CTreeContainer tree;
    databasesection::Load(*user, u"DATABASES", tree, u"", env);
    const SMergeReport::SDatabases got =
        databasesection::Merge(*installer, u"DATABASES", tree, kSrc, env);
    EXPECT_EQ(got.Added, c.expected.Added);
    EXPECT_EQ(got.Updated, c.expected.Updated);
    EXPECT_EQ(got.Removed, c.expected.Removed);
    EXPECT_EQ(got.Kept, c.expected.Kept);
    // In PlacedThenRemovedByALaterLineCountsNeither, X is placed and then removed by Y, which has
    // the same number 7, so X counts neither as added nor as removed; its second-merge checks are
    // not run.
    if (!c.settles) {
        return;
    }
    // The same installer again changes nothing: everything is kept.
    const SMergeReport::SDatabases again =
        databasesection::Merge(*installer, u"DATABASES", tree, kSrc, env);
    // After the first merge, every node that was kept, updated or added is in the tree and matches
    // again unchanged, so all of them count as kept and nothing else moves.
    EXPECT_EQ(again.Kept, c.expected.Kept + c.expected.Updated + c.expected.Added);
    EXPECT_EQ(again.Added + again.Updated + again.Removed, 0);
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
                      ReportCase{"AddedUpdatedAndRemovedAtOnce",
                                 "0,Sales,0=,0\n1,Old,1=$x.mdb,old,5,1\n0,Other,2=,0\n"
                                 "1,Dup,3=$z.mdb,,7,1\n0,Mine,4=/home/u/mine.mdb,,0,1\n",
                                 "0,SALES,0=,0\n1,New,1=x.mdb,new,6,1\n1,Added,2=a.mdb,,7,1\n",
                                 {1, 1, 1, 3}},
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

// ---- across the operations ----------------------------------------------------

TEST_F(DatabaseSections, QuotedFieldsLoadMergeAndWriteBackWholeWithOrWithoutDoubledQuotes) {
    // Lines are read through views of their fields, or through copies when a
    // field holds a doubled quote: either way a field reads as it was written.
    const std::string lines = "0,\"Say \"\"hi\"\"\",0=,0\n"
                              "1,\"A,b\",1=\"/db/a,b.mdb\",\"x \"\"y\"\"\",5,1\n"
                              "1,Plain,2=/db/p.mdb,\"d,e\",6,1\n";
    // Fields holding a comma come in quoted, and a doubled quote inside quotes reads as one quote,
    // so "Say ""hi""" loads as the name Say "hi".
    auto user = Document("[DATABASES]\n" + lines);
    CTreeContainer tree;
    databasesection::Load(*user, u"DATABASES", tree, u"", env);
    EXPECT_EQ(Dump(tree), "Say \"hi\":0\n  A,b:1\n  Plain:1\n");
    // The folder's first child is "A,b", and that child's next sibling is Plain.
    const CNode* ab = tree.GetFirstEntry()->GetFirstChild();
    EXPECT_EQ(ab->Path, u"/db/a,b.mdb");
    EXPECT_EQ(ab->Detail, u"x \"y\"");
    EXPECT_EQ(ab->GetNextSibling()->Detail, u"d,e");

    // The installer's lines, the same texts: all found, nothing added.
    auto installer = Document("[DATABASES]\n" + Replace(lines, "/db/", "\\db\\"), kInstaller);
    // The source folder "/" joins the installer's "\db\a,b.mdb" into "/db/a,b.mdb", the user's own
    // path, so all three lines match and stay.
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
    // Loading the written text again gives the same tree, so the unquoted form reads back the
    // same.
    CTreeContainer again;
    databasesection::Load(*Document(written), u"DATABASES", again, u"", env);
    EXPECT_EQ(Dump(again), Dump(tree));
    EXPECT_EQ(again.GetFirstEntry()->GetFirstChild()->Detail, u"x \"y\"");
}

TEST_F(DatabaseSections, DeepSectionLoadsMergesAndWritesWithoutRecursion) {
    // Line i has level i, one above the line before, so each folder is the child of the previous
    // one and the tree is 20000 levels deep; a walk making one nested call per level would need
    // that many calls open at once.
    constexpr int kDepth = 20000;
    std::string text = "[DATABASES]\n";
    for (int i = 0; i < kDepth; ++i) {
        text += std::to_string(i) + ",F" + std::to_string(i) + "," + std::to_string(i) + "=,0\n";
    }
    auto user = Document(text);
    auto installer = Document(text, kInstaller);
    // The installer holds the same lines, so every folder matches by name and nothing is added or
    // removed; the erasing write then gives back the input byte for byte.
    LoadMergeWrite(*user, *installer);
    EXPECT_EQ(user->Serialize(), text);
}

} // namespace
