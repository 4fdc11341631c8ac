// --check in process (InstallerCheck.h): CheckInstaller over an in-memory
// system, one installer per case, the findings as FormatFindings prints them.
// The black-box cases (blackbox/OptionsTest.cpp) also run the tool on each
// installer and see that a run does what the check says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Errors.h"
#include "cli/InstallerCheck.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"

using rtl::EInOutError;

namespace {

using testutil::U8;

struct CheckCase {
    const char* Name;
    std::string Installer;
    const char* Expected; // FormatFindings with the file name "newdbs.ini"
};

constexpr char kDbHead[] = "[DATABASES]\n0,Sales,0=,0\n"; // line 2: a folder of level 0
constexpr char kServerHead[] =
    "[CloudServerItems]\n0,Good,0=\"h\",\"t\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n";

std::string Db(const std::string& lines) {
    return kDbHead + lines;
}

std::string Servers(const std::string& lines) {
    return kServerHead + lines;
}

TEST(InstallerCheck, FindingsOfEachKind) {
    const std::vector<CheckCase> cases = {
        {"clean", Db("1,A,1=data/a.qdb,Detail,5,1\n1,Arch,2=archive,,1,2\n") + kServerHead,
         "0 errors, 0 warnings\n"},
        // What both layouts pass over or never write.
        {"three value fields", Db("1,Broken,1=a,b,c\n"),
         "newdbs.ini:3: error: the value has 3 fields, neither 2 (,kind) nor 4 "
         "(path,detail,number,kind): a run passes the line over\n1 error, 0 warnings\n"},
        {"one key field", Db("Lonely=,0\n"),
         "newdbs.ini:3: error: the key has 1 field, a database line needs level,name,index: a "
         "run passes the line over\n1 error, 0 warnings\n"},
        {"unknown kind", Db("1,Five,1=,5\n"),
         "newdbs.ini:3: error: the kind 5 is none of 0 (folder), 1 (database), 2 (directory): a "
         "run never writes the line\n1 error, 0 warnings\n"},
        // Where the merge and the loader put a line.
        {"two levels deeper", Db("3,Deep,1=,0\n"),
         "newdbs.ini:3: error: the level 3 is more than one below the folder it would go in "
         "(line 2, level 0): the old layout passes the line over, the current layout writes it "
         "at level 1\n1 error, 0 warnings\n"},
        {"first line not on top", "[DATABASES]\n1,First,0=,0\n",
         "newdbs.ini:2: error: the level 1 has no folder above it: the old layout passes the "
         "line over, the current layout writes it at level 0\n1 error, 0 warnings\n"},
        {"negative level", Db("-1,Neg,1=,0\n"),
         "newdbs.ini:3: error: the level -1 is negative: the old layout passes the line over, "
         "the current layout writes it at level 0\n1 error, 0 warnings\n"},
        {"under a directory", Db("1,A,1=,0\n0,Arch,2=archive,,1,2\n1,X,3=data/a.qdb,,5,1\n"),
         "newdbs.ini:5: error: the current layout puts it under the directory on line 4 and "
         "never writes it\n1 error, 0 warnings\n"},
        {"after a top-level database", Db("0,Top,1=data/a.qdb,,5,1\n1,Child,2=data/b.qdb,,6,1\n"),
         "newdbs.ini:4: warning: the current layout puts it at level 1 under the database on "
         "line 3, the old layout into the folder on line 2\n0 errors, 1 warning\n"},
        {"a level the current layout reads otherwise", Db("-1,N,1=,0\n0,C,2=,0\n"),
         "newdbs.ini:3: error: the level -1 is negative: the old layout passes the line over, "
         "the current layout writes it at level 0\n"
         "newdbs.ini:4: warning: the level is 0 but the current layout writes it at level 1\n"
         "1 error, 1 warning\n"},
        {"too deep below a database",
         Db("1,A,1=,0\n2,B,2=,0\n1,C,3=data/a.qdb,,5,1\n3,D,4=data/b.qdb,,6,1\n"),
         "newdbs.ini:6: error: the level 3 is more than one below the folder it would go in "
         "(line 2, level 0): the old layout passes the line over, the current layout puts it at "
         "level 2 under the database on line 5\n1 error, 0 warnings\n"},
        // Fields read as their defaults, files that are not there.
        {"fields that are no numbers",
         Db("x,Top,1=,0\n1,Num,2=data/a.qdb,,12a,1\n1,KindX,3=,abc\n1,Arch,4=archive,,yes,2\n"),
         "newdbs.ini:3: warning: the level 'x' is no number: a run reads it as 0\n"
         "newdbs.ini:4: warning: the number '12a' is no number: a run reads it as 12\n"
         "newdbs.ini:5: warning: the kind 'abc' is no number: a run reads it as 0 (folder)\n"
         "newdbs.ini:6: warning: the flag 'yes' is no number: a run reads it as 0\n"
         "0 errors, 4 warnings\n"},
        {"missing files", Db("1,Missing,1=data/missing.qdb,,14,1\n1,Gone,2=\\gone,,0,2\n"),
         "newdbs.ini:3: warning: the database 'data/missing.qdb' does not exist under the "
         "source folder: no file /kit/data/missing.qdb\n"
         "newdbs.ini:4: warning: the directory '\\gone' does not exist under the source folder: "
         "no folder /kit/gone\n0 errors, 2 warnings\n"},
        // What the merge finds or changes instead of adding.
        {"the same name twice", Db("1,Dup,1=data/a.qdb,,5,1\n1,dup,2=data/b.qdb,,6,1\n"),
         "newdbs.ini:4: warning: the name 'dup' is already on line 3 in the same folder\n"
         "0 errors, 1 warning\n"},
        {"the same folder twice", Db("0,sales,1=,0\n0,SALES,2=,0\n"),
         "newdbs.ini:3: warning: the name 'sales' is already on line 2 in the same folder: the "
         "old layout merges the two folders\n"
         "newdbs.ini:4: warning: the name 'SALES' is already on line 2 in the same folder: the "
         "old layout merges the two folders\n0 errors, 2 warnings\n"},
        {"a database found by its path", Db("1,A,1=data/a.qdb,,5,1\n1,B,2=data/a.qdb,,6,1\n"),
         "newdbs.ini:4: warning: the path is already on line 3: the old layout updates that "
         "database instead of adding one\n0 errors, 1 warning\n"},
        {"a database found by its number", Db("1,A,1=data/a.qdb,,5,1\n1,B,2=data/b.qdb,,5,1\n"),
         "newdbs.ini:4: warning: the number 5 is already on line 3: the old layout updates that "
         "database instead of adding one\n0 errors, 1 warning\n"},
        {"a database in a directory", Db("1,Arch,1=archive,,1,2\n1,In,2=archive/a.qdb,,7,1\n"),
         "newdbs.ini:4: warning: the database lies in the directory on line 3: the old layout "
         "adds nothing\n"
         "newdbs.ini:4: warning: the database 'archive/a.qdb' does not exist under the source "
         "folder: no file /kit/archive/a.qdb\n0 errors, 2 warnings\n"},
        {"a duplicate by path elsewhere",
         "[DATABASES]\n0,F1,0=,0\n1,A,1=data/a.qdb,,5,1\n0,F2,2=,0\n1,B,3=data/a.qdb,,6,1\n",
         "newdbs.ini:5: warning: the database on line 3 has the same path: the old layout gives "
         "it this line's name, detail and number\n0 errors, 1 warning\n"},
        {"a duplicate by number elsewhere",
         "[DATABASES]\n0,F1,0=,0\n1,A,1=data/a.qdb,,5,1\n0,F2,2=,0\n1,B,3=data/b.qdb,,5,1\n"
         "1,C,4=data/a.qdb,,6,1\n",
         "newdbs.ini:5: warning: the database on line 3 has the same number: the old layout "
         "removes it\n0 errors, 1 warning\n"},
        // Server lines: every bad one, and where a run stops.
        {"short server value", Servers("0,Short,1=\"x\"\n"),
         "newdbs.ini:3: error: the value has 1 field, a server line needs 10: a run stops here "
         "(List index out of bounds (1))\n1 error, 0 warnings\n"},
        {"several faults in one server line",
         Servers("0,X,1=\"h\",\"t\",\"\",\"\",70000\nNoName=\"h2\",\"t\",\"\",\"\",80x,\"\","
                 "\"\",\"\",\"\",z\n"),
         "newdbs.ini:3: error: the value has 5 fields, a server line needs 10: a run stops here "
         "(List index out of bounds (5))\n"
         "newdbs.ini:3: warning: the port 70000 does not fit 0..65535: a run keeps 4464\n"
         "newdbs.ini:4: error: the port '80x' is no integer: a run stops here ('80x' is not a "
         "valid integer value)\n"
         "newdbs.ini:4: error: the last number 'z' is no integer\n"
         "newdbs.ini:4: error: the key has 1 field, a server line needs 0,name,index\n"
         "4 errors, 1 warning\n"},
        {"server names and hosts twice",
         Servers("0,Good,1=\"h2\",\"t\",\"\",\"\",80,\"\",\"\",\"\",\"\",1\n"
                 "0,Other,2=\"h\",\"t\",\"\",\"\",80,\"\",\"\",\"\",\"\",1\n"),
         "newdbs.ini:3: warning: the server name 'Good' is already on line 2\n"
         "newdbs.ini:4: warning: the host texts 'h', 't' are already on line 2\n"
         "0 errors, 2 warnings\n"},
        {"nothing to add", "[Other]\nx=1\n",
         "newdbs.ini: warning: no line in [DATABASES] or [CloudServerItems]: a run adds "
         "nothing\n0 errors, 1 warning\n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testutil::MemEnv env;
        env.SetFile(u"/kit/data/a.qdb", "");
        env.SetFile(u"/kit/data/b.qdb", "");
        env.AddDirectory(u"/kit/archive");
        env.SetFile(u"/kit/newdbs.ini", c.Installer);
        const std::vector<SCheckFinding> findings =
            CheckInstaller(env, u"/kit/newdbs.ini", u"/kit/");
        EXPECT_EQ(U8(FormatFindings(u"newdbs.ini", findings)), c.Expected);
        EXPECT_EQ(env.FilePaths().size(), 3u); // nothing written
    }
}

TEST(InstallerCheck, AMissingFileAndOneThatCannotBeRead) {
    testutil::MemEnv env;
    const std::vector<SCheckFinding> missing = CheckInstaller(env, u"/kit/newdbs.ini", u"/kit/");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].Line, 0u);
    EXPECT_TRUE(missing[0].Error);
    EXPECT_EQ(missing[0].Text, u"no such file: a run stops with \"Could not locate file\"");

    env.SetFile(u"/kit/newdbs.ini", "[DATABASES]\n0,A,0=,0\n");
    env.SetFailing(testutil::MemEnv::Step::ReadFile, true);
    EXPECT_THROW(CheckInstaller(env, u"/kit/newdbs.ini", u"/kit/"), EInOutError);
}

// An installer many levels deep: the check's cost follows its lines, not the
// square of its depth (a climb to the top for every line once made 50,000
// levels take seconds, 200,000 minutes), and what it finds under a Directory
// names the topmost one.
TEST(InstallerCheck, ADeepInstallerAndDirectoriesWithinDirectories) {
    const int levels = 100'000;
    std::string text = "[DATABASES]\n";
    for (int i = 0; i < levels; ++i) {
        text += std::to_string(i) + ",F," + std::to_string(i) + "=,0\n";
    }
    const std::string deep = std::to_string(levels);
    const std::string deeper = std::to_string(levels + 1);
    const std::string deepest = std::to_string(levels + 2);
    text += deep + ",Outer,1=archive,,1,2\n" + deeper + ",Inner,2=archive,,1,2\n" + deepest +
            ",In,3=data/a.qdb,,4,1\n";
    testutil::MemEnv env;
    env.SetFile(u"/kit/data/a.qdb", "");
    env.AddDirectory(u"/kit/archive");
    env.SetFile(u"/kit/newdbs.ini", text);
    const std::string outer = std::to_string(levels + 2); // its line number
    const std::vector<SCheckFinding> findings = CheckInstaller(env, u"/kit/newdbs.ini", u"/kit/");
    std::string errors;
    for (const SCheckFinding& f : findings) {
        if (f.Error) {
            errors += std::to_string(f.Line) + ": " + U8(f.Text) + "\n";
        }
    }
    // The Directory is no folder: the merge still places below the folder
    // above it.
    const std::string folder =
        "(line " + std::to_string(levels + 1) + ", level " + std::to_string(levels - 1) + ")";
    EXPECT_EQ(errors, std::to_string(levels + 3) + ": the level " + deeper +
                          " is more than one below the folder it would go in " + folder +
                          ": the old layout passes the line over, the current layout puts it "
                          "under the directory on line " +
                          outer + " and never writes it\n" + std::to_string(levels + 4) +
                          ": the level " + deepest +
                          " is more than one below the folder it would go in " + folder +
                          ": the old layout passes the line over, the current layout puts it "
                          "under the directory on line " +
                          outer + " and never writes it\n");
}

} // namespace
