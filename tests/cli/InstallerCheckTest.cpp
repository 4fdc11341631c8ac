// --check in process (InstallerCheck.h): CheckInstaller over an in-memory
// system, one installer per case, the findings as FormatFindings prints them.
// The black-box cases (blackbox/OptionsTest.cpp) also run the tool on each
// installer and see that a run does what the check says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "cli/EntryPoint.h"
#include "cli/InstallerCheck.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"

using rtl::EInOutError;

namespace {

using testutil::U8;

// Each case checks one installer text and compares the whole FormatFindings output, including the
// closing count line.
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

// Every case runs against the same files: data/a.qdb, data/b.qdb and the folder archive under
// /kit. Only paths outside these draw "does not exist" warnings, which is why data/missing.qdb and
// \gone are reported.
TEST(InstallerCheck, FindingsOfEachKind) {
    const std::vector<CheckCase> cases = {
        {"clean", Db("1,A,1=data/a.qdb,Detail,5,1\n1,Arch,2=archive,,1,2\n") + kServerHead,
         "newdbs.ini: 0 errors, 0 warnings\n"},
        // What both layouts pass over or never write.
        {"three value fields", Db("1,Broken,1=a,b,c\n"),
         "newdbs.ini:3: error: the value has 3 fields, neither 2 (,kind) nor 4 "
         "(path,detail,number,kind): a run passes the line over\nnewdbs.ini: 1 error, 0 "
         "warnings\n"},
        {"one key field", Db("Lonely=,0\n"),
         "newdbs.ini:3: error: the key has 1 field, a database line needs level,name,index: a "
         "run passes the line over\nnewdbs.ini: 1 error, 0 warnings\n"},
        {"unknown kind", Db("1,Five,1=,5\n"),
         "newdbs.ini:3: error: the kind 5 is none of 0 (folder), 1 (database), 2 (directory): a "
         "run never writes the line\nnewdbs.ini: 1 error, 0 warnings\n"},
        // Where the merge and the loader put a line.
        {"two levels deeper", Db("3,Deep,1=,0\n"),
         "newdbs.ini:3: error: the level 3 is more than one below the folder it would go in "
         "(line 2, level 0): the old layout passes the line over, the current layout writes it "
         "at level 1\nnewdbs.ini: 1 error, 0 warnings\n"},
        {"first line not on top", "[DATABASES]\n1,First,0=,0\n",
         "newdbs.ini:2: error: the level 1 has no folder above it: the old layout passes the "
         "line over, the current layout writes it at level 0\nnewdbs.ini: 1 error, 0 warnings\n"},
        {"negative level", Db("-1,Neg,1=,0\n"),
         "newdbs.ini:3: error: the level -1 is negative: the old layout passes the line over, "
         "the current layout writes it at level 0\nnewdbs.ini: 1 error, 0 warnings\n"},
        {"under a directory", Db("1,A,1=,0\n0,Arch,2=archive,,1,2\n1,X,3=data/a.qdb,,5,1\n"),
         "newdbs.ini:5: error: the current layout puts it under the directory on line 4 and "
         "never writes it\nnewdbs.ini: 1 error, 0 warnings\n"},
        {"after a top-level database", Db("0,Top,1=data/a.qdb,,5,1\n1,Child,2=data/b.qdb,,6,1\n"),
         "newdbs.ini:4: warning: the current layout puts it at level 1 under the database on "
         "line 3, the old layout into the folder on line 2\nnewdbs.ini: 0 errors, 1 warning\n"},
        {"a level the current layout reads otherwise", Db("-1,N,1=,0\n0,C,2=,0\n"),
         "newdbs.ini:3: error: the level -1 is negative: the old layout passes the line over, "
         "the current layout writes it at level 0\n"
         "newdbs.ini:4: warning: the level is 0 but the current layout writes it at level 1\n"
         "newdbs.ini: 1 error, 1 warning\n"},
        {"too deep below a database",
         Db("1,A,1=,0\n2,B,2=,0\n1,C,3=data/a.qdb,,5,1\n3,D,4=data/b.qdb,,6,1\n"),
         "newdbs.ini:6: error: the level 3 is more than one below the folder it would go in "
         "(line 2, level 0): the old layout passes the line over, the current layout puts it at "
         "level 2 under the database on line 5\nnewdbs.ini: 1 error, 0 warnings\n"},
        // Fields read as their defaults, files that are not there.
        {"fields that are no numbers",
         Db("x,Top,1=,0\n1,Num,2=data/a.qdb,,12a,1\n1,KindX,3=,abc\n1,Arch,4=archive,,yes,2\n"),
         "newdbs.ini:3: warning: the level 'x' is no number: a run reads it as 0\n"
         "newdbs.ini:4: warning: the number '12a' is no number: a run reads it as 12\n"
         "newdbs.ini:5: warning: the kind 'abc' is no number: a run reads it as 0 (folder)\n"
         "newdbs.ini:6: warning: the flag 'yes' is no number: a run reads it as 0\n"
         "newdbs.ini: 0 errors, 4 warnings\n"},
        {"missing files", Db("1,Missing,1=data/missing.qdb,,14,1\n1,Gone,2=\\gone,,0,2\n"),
         "newdbs.ini:3: warning: the database 'data/missing.qdb' does not exist under the "
         "source folder: no file /kit/data/missing.qdb\n"
         "newdbs.ini:4: warning: the directory '\\gone' does not exist under the source folder: "
         "no folder /kit/gone\nnewdbs.ini: 0 errors, 2 warnings\n"},
        // What the merge finds or changes instead of adding.
        {"the same name twice", Db("1,Dup,1=data/a.qdb,,5,1\n1,dup,2=data/b.qdb,,6,1\n"),
         "newdbs.ini:4: warning: the name 'dup' is already on line 3 in the same folder\n"
         "newdbs.ini: 0 errors, 1 warning\n"},
        {"the same folder twice", Db("0,sales,1=,0\n0,SALES,2=,0\n"),
         "newdbs.ini:3: warning: the name 'sales' is already on line 2 in the same folder: the "
         "old layout merges the two folders\n"
         "newdbs.ini:4: warning: the name 'SALES' is already on line 2 in the same folder: the "
         "old layout merges the two folders\nnewdbs.ini: 0 errors, 2 warnings\n"},
        {"a database found by its path", Db("1,A,1=data/a.qdb,,5,1\n1,B,2=data/a.qdb,,6,1\n"),
         "newdbs.ini:4: warning: the path is already on line 3: the old layout updates that "
         "database instead of adding one\nnewdbs.ini: 0 errors, 1 warning\n"},
        {"a database found by its number", Db("1,A,1=data/a.qdb,,5,1\n1,B,2=data/b.qdb,,5,1\n"),
         "newdbs.ini:4: error: the number 5 is already on line 3: the old layout updates that "
         "database instead of adding one, and keeps one of the two\nnewdbs.ini: 1 error, 0 "
         "warnings\n"},
        {"a database in a directory", Db("1,Arch,1=archive,,1,2\n1,In,2=archive/a.qdb,,7,1\n"),
         "newdbs.ini:4: warning: the database lies in the directory on line 3: the old layout "
         "adds nothing\n"
         "newdbs.ini:4: warning: the database 'archive/a.qdb' does not exist under the source "
         "folder: no file /kit/archive/a.qdb\nnewdbs.ini: 0 errors, 2 warnings\n"},
        {"a duplicate by path elsewhere",
         "[DATABASES]\n0,F1,0=,0\n1,A,1=data/a.qdb,,5,1\n0,F2,2=,0\n1,B,3=data/a.qdb,,6,1\n",
         "newdbs.ini:5: warning: the database on line 3 has the same path: the old layout gives "
         "it this line's name, detail and number\nnewdbs.ini: 0 errors, 1 warning\n"},
        {"duplicates by path in two folders, told by their lines",
         "[DATABASES]\n0,F1,0=,0\n1,A,1=data/a.qdb,,5,1\n0,F2,2=,0\n1,B,3=data/a.qdb,,6,1\n"
         "0,F3,4=,0\n1,C,5=data/a.qdb,,7,1\n",
         "newdbs.ini:5: warning: the database on line 3 has the same path: the old layout gives "
         "it this line's name, detail and number\n"
         "newdbs.ini:7: warning: the database on line 3 has the same path: the old layout gives "
         "it this line's name, detail and number\n"
         "newdbs.ini:7: warning: the database on line 5 has the same path: the old layout gives "
         "it this line's name, detail and number\nnewdbs.ini: 0 errors, 3 warnings\n"},
        {"a duplicate by number elsewhere",
         "[DATABASES]\n0,F1,0=,0\n1,A,1=data/a.qdb,,5,1\n0,F2,2=,0\n1,B,3=data/b.qdb,,5,1\n"
         "1,C,4=data/a.qdb,,6,1\n",
         "newdbs.ini:5: error: the database on line 3 has the same number: the old layout "
         "removes it\nnewdbs.ini: 1 error, 0 warnings\n"},
        // Server lines: every bad one, and where a run stops.
        {"short server value", Servers("0,Short,1=\"x\"\n"),
         "newdbs.ini:3: error: the value has 1 field, a server line needs 10: a run stops here "
         "(List index out of bounds (1))\nnewdbs.ini: 1 error, 0 warnings\n"},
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
         "newdbs.ini: 4 errors, 1 warning\n"},
        {"server names and hosts twice",
         Servers("0,Good,1=\"h2\",\"t\",\"\",\"\",80,\"\",\"\",\"\",\"\",1\n"
                 "0,Other,2=\"h\",\"t\",\"\",\"\",80,\"\",\"\",\"\",\"\",1\n"),
         "newdbs.ini:3: error: the server name 'Good' is already on line 2: a run overwrites "
         "that server with this one (a second run at the latest)\n"
         "newdbs.ini:4: warning: the host texts 'h', 't' are already on line 2\n"
         "newdbs.ini: 1 error, 1 warning\n"},
        // Lines a run passes over without a word, and texts that do not read
        // as they look.
        {"lines that are no key lines",
         Db("a line without its sign\n=,0\n; a comment\n\n") + kServerHead + "[broken\n",
         "newdbs.ini:3: error: the line has no \"=\" (key=value): a run passes it over\n"
         "newdbs.ini:4: error: the line has no key before its \"=\": a run passes it over\n"
         "newdbs.ini:9: error: the line has no \"=\" (key=value): a run passes it over\n"
         "newdbs.ini: 3 errors, 0 warnings\n"},
        {"unclosed quotes", Db("1,\"A,1=data/a.qdb,,5,1\n1,B,2=\"data/b.qdb,,6,1\n"),
         "newdbs.ini:3: error: a double quote in the key is never closed: a run reads the rest of "
         "the key as one field\n"
         "newdbs.ini:4: error: a double quote in the value is never closed: a run reads the rest "
         "of the value as one field\n"
         "newdbs.ini:4: error: the value has 1 field, neither 2 (,kind) nor 4 "
         "(path,detail,number,kind): a run passes the line over\n"
         "newdbs.ini: 3 errors, 0 warnings\n"},
        {"empty names",
         Db("1,,1=data/a.qdb,,5,1\n") +
             "[CloudServerItems]\n0,,0=\"h\",\"t\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n",
         "newdbs.ini:3: error: the name is empty: a run writes the database without a name\n"
         "newdbs.ini:5: error: the server name is empty\n"
         "newdbs.ini: 2 errors, 0 warnings\n"},
        // What a second run would change.
        {"a database and a directory with one path",
         Db("1,Arch,1=archive,,1,2\n1,Db,2=archive,,5,1\n0,F,3=,0\n1,Db2,4=data/a.qdb,,6,1\n"
            "1,Dir2,5=data/a.qdb,,0,2\n"),
         "newdbs.ini:4: error: the directory on line 3 has the same path: a run may take the one "
         "for the other, and a second run changes the settings file again\n"
         "newdbs.ini:4: warning: the path is already on line 3: the old layout updates that "
         "directory instead of adding one\n"
         "newdbs.ini:4: warning: the database 'archive' does not exist under the source folder: "
         "no file /kit/archive\n"
         "newdbs.ini:7: error: the database on line 6 has the same path: a run may take the one "
         "for the other, and a second run changes the settings file again\n"
         "newdbs.ini:7: warning: the directory 'data/a.qdb' does not exist under the source "
         "folder: no folder /kit/data/a.qdb\n"
         "newdbs.ini: 2 errors, 3 warnings\n"},
        {"a level without a place that finds an entry", Db("1,G,1=,0\n0,Sales,2=,0\n3,G,3=,0\n"),
         "newdbs.ini:4: warning: the name 'Sales' is already on line 2 in the same folder: the "
         "old layout merges the two folders\n"
         "newdbs.ini:5: error: the level 3 is more than one below the folder it would go in (line "
         "4, level 0): the old layout finds it as the entry on line 3 instead of placing it, and "
         "a run into a settings file that holds more may find another\n"
         "newdbs.ini:5: warning: the level is 3 but the current layout writes it at level 1\n"
         "newdbs.ini:5: warning: the name 'G' is already on line 3 in the same folder: the old "
         "layout merges the two folders\n"
         "newdbs.ini: 1 error, 3 warnings\n"},
        {"nothing to add", "[Other]\nx=1\n",
         "newdbs.ini: warning: no line in [DATABASES] or [CloudServerItems]: a run adds "
         "nothing\nnewdbs.ini: 0 errors, 1 warning\n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testutil::MemEnv env;
        // Paths in an installer are looked up under the source folder "/kit/", so these fixtures
        // decide which paths count as present.
        env.SetFile(u"/kit/data/a.qdb", "");
        env.SetFile(u"/kit/data/b.qdb", "");
        env.AddDirectory(u"/kit/archive");
        env.SetFile(u"/kit/newdbs.ini", c.Installer);
        const std::vector<SCheckFinding> findings =
            CheckInstaller(env, u"/kit/newdbs.ini", u"/kit/");
        EXPECT_EQ(U8(FormatFindings(u"newdbs.ini", findings)), c.Expected);
        // Three paths were set (two databases and the installer), and AddDirectory adds none, so
        // any other count means the check wrote a file.
        EXPECT_EQ(env.FilePaths().size(), 3u); // nothing written
    }
}

// A file with NUL bytes and no UTF-16 mark reads as no text at all: one error,
// at the line of its first NUL byte.
TEST(InstallerCheck, AFileThatIsNotText) {
    const std::string utf8 = "[DATABASES]\n0,Sales,0=,0\n";
    std::string utf16; // UTF-16LE without its mark
    for (const char c : utf8) {
        utf16 += c;
        utf16 += '\0';
    }
    const struct {
        std::string Bytes;
        const char* Expected;
    } cases[] = {
        {utf16, "newdbs.ini:1: error: the file is not text: it holds a NUL byte (UTF-16 needs its "
                "byte-order mark): a run reads nothing from it\nnewdbs.ini: 1 error, 0 warnings\n"},
        {utf8 + "1,A,1=x" + std::string(1, '\0') + ",,5,1\n",
         "newdbs.ini:3: error: the file is not text: it holds a NUL byte (UTF-16 needs its "
         "byte-order mark): a run reads nothing from it\nnewdbs.ini: 1 error, 0 warnings\n"},
        // With its mark it is text.
        {"\xff\xfe" + utf16, "newdbs.ini: 0 errors, 0 warnings\n"},
    };
    for (const auto& c : cases) {
        testutil::MemEnv env;
        env.SetFile(u"/kit/newdbs.ini", c.Bytes);
        EXPECT_EQ(
            U8(FormatFindings(u"newdbs.ini", CheckInstaller(env, u"/kit/newdbs.ini", u"/kit/"))),
            c.Expected);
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
    // Folder i sits on line i+2 at level i, so the last folder is on line levels+1 at level
    // levels-1. Outer (line levels+2, level levels) is one below it and is valid. Inner and In are
    // each more than one below that folder, because a directory does not count as a folder.
    const int levels = 100'000;
    std::string text = "[DATABASES]\n";
    for (int i = 0; i < levels; ++i) {
        text += std::to_string(i) + ",F," + std::to_string(i) + "=,0\n";
    }
    const std::string deep = std::to_string(levels);
    const std::string deeper = std::to_string(levels + 1);
    const std::string deepest = std::to_string(levels + 2);
    // Both directories share the path archive. In is placed under Outer, the topmost directory on
    // line levels+2, not under Inner on line levels+3.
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
    // Only error findings are collected, so any warnings about the shared path or the level jumps
    // do not affect this comparison.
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

// ---- the check against the run ------------------------------------------------------

// Generated installers, each run for real (the whole tool on an in-memory
// system, in both layouts, into a new settings file) and checked: a line that
// --check says a layout passes over or never writes must be missing from what
// that layout wrote, and every other line's entry must be there. Each line has
// a name, path and number of its own ("n<line>", "p<line>.qdb", the line), so
// that the written section tells which lines reached it; a folder line now
// and then takes the name of an earlier folder (the merge makes the two one:
// those lines tell nothing and are not compared).
class Generator {
public:
    // The seed fixes the whole installer, so a failing case number can be reproduced.
    explicit Generator(uint64_t seed) : engine_(seed) {}

    // The installer, and the lines whose names are their own.
    std::string Installer(std::vector<size_t>& ownLines) {
        std::string text = "[DATABASES]\n";
        size_t line = 1;
        int previous = 0;
        std::vector<std::string> folders;
        const uint64_t count = 1 + Below(14);
        for (uint64_t i = 0; i < count; ++i) {
            ++line;
            // One roll picks the kind of line. From 0 to 4 the line is a keyless line or a comment
            // and gets no name, so it is never compared. From 5 to 39 it is a folder, from 40 to
            // 74 a database, and from 75 to 82 a directory. The rest are faulty values or a
            // database with an empty kind.
            const uint64_t roll = Below(100);
            if (roll < 3) {
                text += Percent(50) ? "a line without its sign\n" : "=,0\n";
                continue;
            }
            if (roll < 5) {
                text += "; a comment\n";
                continue;
            }
            const int level = Level(previous);
            const std::string n = std::to_string(line);
            std::string name = "n" + n;
            bool own = true;
            std::string value;
            if (roll < 40) {
                value = ",0";
                // When a folder reuses an earlier folder's name, both lines drop out of ownLines.
                // The earlier line is found again from its name "n<line>". If it was already
                // dropped, the erase removes nothing.
                if (!folders.empty() && Percent(15)) {
                    // Neither this line nor the earlier one tells by the name.
                    name = folders[Below(folders.size())];
                    own = false;
                    std::erase(ownLines, std::stoul(name.substr(1)));
                } else {
                    folders.push_back(name);
                }
            } else if (roll < 75) {
                value = "p" + n + ".qdb,detail," + n + ",1";
            } else if (roll < 83) {
                // A directory's path is d<line>, its detail is empty, its number is 1 and its kind
                // is 2.
                value = "d" + n + ",,1,2";
            } else if (roll < 86) {
                value = ",7"; // a kind that is never written
            } else if (roll < 90) {
                value = "a,b,c"; // neither form
            } else if (roll < 93) {
                value = "\"p" + n + ".qdb,detail," + n + ",1"; // an unclosed quote
            } else if (roll < 96) {
                value = "x"; // one field
            } else {
                value = "p" + n + ".qdb,detail," + n + ","; // an empty kind: a database
            }
            // A level of "x" is read by a run as 0. Level() has still moved previous to the drawn
            // level, so later lines are drawn relative to a level the run never saw.
            const std::string levelText = Percent(3) ? "x" : std::to_string(level);
            // In 2% of lines the key is the bare name, which is a one-key-field line that the
            // check reports as passed over.
            text += (Percent(2) ? name : levelText + "," + name + "," + n) + "=" + value + "\n";
            // Every named line with its own name is compared, including those the check says are
            // dropped, because the test checks both directions.
            if (own) {
                ownLines.push_back(line);
            }
        }
        return text;
    }

private:
    // n must not be 0. The only call that could pass 0, Below(folders.size()), is reached only
    // when folders is non-empty.
    uint64_t Below(uint64_t n) { return engine_() % n; }
    bool Percent(uint64_t p) { return Below(100) < p; }

    // The level draw is 6% at -1, 6% a jump of 2 or 3, 33% one deeper, 30% the same, and 25% one
    // or two shallower, clamped at 0. After -1, "one deeper" gives 0.
    int Level(int& previous) {
        const uint64_t roll = Below(100);
        int level;
        if (roll < 6) {
            level = -1;
        } else if (roll < 12) {
            level = previous + 2 + static_cast<int>(Below(2)); // a jump
        } else if (roll < 45) {
            level = previous + 1;
        } else if (roll < 75) {
            level = previous;
        } else {
            level = std::max(0, previous - 1 - static_cast<int>(Below(2)));
        }
        previous = level;
        return level;
    }

    std::mt19937_64 engine_;
};

// What a layout wrote: the settings file's section of it.
std::string Written(testutil::MemEnv& env, const char* layout) {
    // Removing the settings file makes each layout write into a new file, so one layout's run
    // cannot show up in the other's section.
    env.RemoveFile(u"/home/u/Documents/Quorvel/Quorvel.ini");
    DBIniUpdaterMain({u"/kit/DBIniUpdater", u"/kit", testutil::U16(layout)}, env);
    // gtest evaluates the streamed message only when the check fails, so front() is reached only
    // when Errors is not empty.
    EXPECT_TRUE(env.Errors.empty()) << U8(env.Errors.front());
    env.Errors.clear();
    const std::string file = env.File(u"/home/u/Documents/Quorvel/Quorvel.ini").value_or("");
    // Layout "1" writes into [DATABASES], and any other layout writes into [DATABASES_ADDITIONS].
    const std::string header =
        layout == std::string("1") ? "[DATABASES]\n" : "[DATABASES_ADDITIONS]\n";
    const size_t at = file.find(header);
    // The section runs from its header to the next line that starts with "[". If there is none,
    // find gives npos, the length becomes huge, and substr stops at the end of the file.
    return at == std::string::npos ? "" : file.substr(at, file.find("\n[", at + 1) - at);
}

TEST(InstallerCheck, SaysOfEachLineWhatARunDoes) {
    constexpr uint64_t kCases = 2000;
    int64_t compared = 0;
    int64_t lost = 0;
    for (uint64_t i = 0; i < kCases; ++i) {
        // Each case has its own seed, so case i always builds the same installer.
        Generator generator(0xc4ec0000 + i);
        std::vector<size_t> ownLines;
        const std::string installer = generator.Installer(ownLines);
        SCOPED_TRACE("case " + std::to_string(i) + "\n" + installer);
        testutil::MemEnv env;
        // The settings file that Written reads lives under this Documents folder, so the folder
        // must exist before the tool runs.
        env.Documents = u"/home/u/Documents";
        env.AddDirectory(u"/home/u/Documents");
        env.SetFile(u"/kit/newdbs.ini", installer);
        // The check runs once, before either layout. Both layouts are then compared with the same
        // findings.
        const std::vector<SCheckFinding> findings =
            CheckInstaller(env, u"/kit/newdbs.ini", u"/kit/");
        for (const char* layout : {"1", "2"}) {
            const bool old = layout == std::string("1");
            const std::string written = Written(env, layout);
            for (const size_t line : ownLines) {
                bool passedOver = false;
                for (const SCheckFinding& f : findings) {
                    const std::string text = U8(f.Text);
                    // A line counts as passed over only through an error finding on that line.
                    // Some texts mean every layout drops it. "The old layout passes the line over"
                    // counts only for layout 1, and "puts it under the directory" counts only for
                    // layout 2.
                    passedOver |=
                        f.Line == line && f.Error &&
                        (text.find(": a run passes the line over") != std::string::npos ||
                         text.find("a run passes it over") != std::string::npos ||
                         text.find("a run never writes the line") != std::string::npos ||
                         (old &&
                          text.find("the old layout passes the line over") != std::string::npos) ||
                         (!old && text.find("the current layout puts it under the directory") !=
                                      std::string::npos));
                }
                const bool there =
                    written.find(",n" + std::to_string(line) + ",") != std::string::npos;
                // Exactly one of the two must hold: the check says the line is dropped, or the
                // written section holds its entry.
                EXPECT_NE(passedOver, there)
                    << "line " << line << " in layout " << layout << "\n"
                    << U8(FormatFindings(u"newdbs.ini", findings)) << written;
                ++compared;
                lost += there ? 0 : 1;
            }
        }
        // The run stops after the first failing case, so the trace shows a single installer.
        if (HasFailure()) {
            return;
        }
    }
    // The generator makes lines of every verdict.
    EXPECT_GT(lost, compared / 20);
    EXPECT_LT(lost, compared / 2);
    std::cout << "[          ] " << kCases << " installers, " << compared
              << " line verdicts compared, " << lost << " lines not written\n";
}
