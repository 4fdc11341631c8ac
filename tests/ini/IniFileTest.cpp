/*
 * Tests TIniFile's reading, editing and commit rules, mostly against the in-memory MemEnv and in a
 * few cases against real files through platform::Env::Default(). Each test seeds raw bytes with
 * Put, builds a TIniFile on a path and an Env, reads or edits sections, and then calls UpdateFile
 * to commit the pending edits. Bytes then checks the exact result. The counters TempFilesCreated
 * and Replacements show whether a commit touched the disk at all. A last test checks MemEnv's own
 * path, failure, lock and message behaviour.
 */
#include "ini/IniFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"

using rtl::EIniFileException;
using rtl::EInOutError;
using rtl::TIniFile;

using rtl::TStringList;
using rtl::TStrings;

namespace {

using testutil::MemEnv;

// The fixture's file; Fresh creates its parent folder so that a commit can place a temporary next
// to it.
const std::u16string kPath = u"/home/u/Documents/Quorvel/Quorvel.ini";

// Converts the list to UTF-8 strings so gtest can compare it with V literals and print it
// readably.
std::vector<std::string> Lines(const TStrings& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
        out.push_back(rtl::U8(list[i]));
    }
    return out;
}

class IniFileTest : public ::testing::Test {
protected:
    // Replaced wholesale by Fresh, which also resets its failure settings and its counters.
    MemEnv env;

    IniFileTest() { Fresh(); }
    // Called by the constructor and again at the start of each looped case, so no case sees files,
    // failures or counts left by the one before.
    void Fresh() {
        env = MemEnv();
        env.AddDirectory(u"/home/u/Documents/Quorvel");
    }
    void Put(const std::string& bytes) { env.SetFile(kPath, bytes); }
    // A missing file yields "<missing>", so it compares unequal to any expected contents,
    // including "".
    std::string Bytes() const { return env.File(kPath).value_or("<missing>"); }

    // Each call builds a new TIniFile, so it reads the file as it stands. The "stale" entry proves
    // ReadSectionValues clears the list before filling it.
    std::vector<std::string> Section(const std::u16string& name) {
        TIniFile ini(kPath, env);
        TStringList list;
        list.Add(u"stale");
        ini.ReadSectionValues(name, list);
        return Lines(list);
    }

    // One section replaced and committed, as the tool's section writers do.
    void Rewrite(const std::u16string& section, const rtl::KeyValueLines& keys) {
        TIniFile ini(kPath, env);
        ini.ReplaceSection(section, keys);
        ini.UpdateFile();
    }
};

using V = std::vector<std::string>;

// ---- reading ------------------------------------------------------------

TEST_F(IniFileTest, MissingFileReadsAsEmptyAndIsNeverCreatedWithoutALine) {
    TIniFile ini(kPath, env);
    TStringList list;
    list.Add(u"stale");
    ini.ReadSectionValues(u"S", list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(ini.ReadString(u"S", u"k", u"def"), u"def");
    // Emptying a section that does not exist is no change, so the commit must neither create the
    // file nor make a temporary.
    ini.ReplaceSection(u"S", {});
    ini.UpdateFile();
    EXPECT_FALSE(env.File(kPath).has_value());
    EXPECT_EQ(env.TempFilesCreated, 0);
}

TEST_F(IniFileTest, ConstructionAndDestructionTouchNothing) {
    env.SetFailing(MemEnv::Step::ReadFile, true); // any read would be seen as a failure
    { TIniFile ini(kPath, env); }
    // No exception and no temporary show that neither the constructor nor the destructor reads or
    // writes.
    EXPECT_EQ(env.TempFilesCreated, 0);
}

TEST_F(IniFileTest, LineRules) {
    // Keys and values are trimmed and one matching pair of quotes around a value is dropped; a
    // lone or mismatched quote stays. Lines starting with ';' after blanks are comments, but '#'
    // is not. Lines without '=' or with an empty key are skipped. Only the first '=' splits, and
    // "top" belongs to no section.
    Put("top=level\n"
        "[S]\n"
        "plain=v\n"
        "  Spaced Key  =   spaced value  \n"
        "dq=\"quoted value\"\n"
        "sq=' single '\n"
        "mixed=\"mixed'\n"
        "one=\"\n"
        "empty=\"\"\n"
        "inner=a \"b\" c\n"
        "  \"  =x\n"
        "; comment=not a key\n"
        "   ;indented=comment\n"
        "#hash=is a key\n"
        "no equals sign\n"
        "=no key\n"
        "  =also no key\n"
        "eq=a=b=c\n"
        "blank=\n"
        "[S2]\n"
        "other=1\n");
    EXPECT_EQ(
        Section(u"S"),
        (V{"plain=v", "Spaced Key=spaced value", "dq=quoted value", "sq= single ", "mixed=\"mixed'",
           "one=\"", "empty=", "inner=a \"b\" c", "\"=x", "#hash=is a key", "eq=a=b=c", "blank="}));
    EXPECT_EQ(Section(u"S2"), V{"other=1"});
    EXPECT_EQ(Section(u"missing"), V{});
}

TEST_F(IniFileTest, SectionAndKeyNamesIgnoreCaseAndBlanks) {
    // The name inside the brackets is trimmed and anything after ']' is ignored.
    Put("[ Data Bases ]   trailing junk\nKey=1\n");
    EXPECT_EQ(Section(u"data bases"), V{"Key=1"});
    EXPECT_EQ(Section(u"  DATA BASES "), V{"Key=1"});
    TIniFile ini(kPath, env);
    EXPECT_EQ(ini.ReadString(u"DATA BASES", u" KEY ", u""), u"1");
}

TEST_F(IniFileTest, HeaderWithoutClosingBracketIsNoHeader) {
    // "[T" without ']' is an ordinary line, so b=2 stays in S and no section T exists.
    Put("[S]\na=1\n[T\nb=2\n[U]\nc=3\n");
    EXPECT_EQ(Section(u"S"), (V{"a=1", "b=2"}));
    EXPECT_EQ(Section(u"T"), V{});
}

TEST_F(IniFileTest, RepeatedKeysKeepTheirOwnValues) {
    Put("[S]\nk=first\nK=second\nk=third\n");
    EXPECT_EQ(Section(u"S"), (V{"k=first", "K=second", "k=third"}));
    TIniFile ini(kPath, env);
    // Keys match without regard to case, and ReadString takes the first match.
    EXPECT_EQ(ini.ReadString(u"S", u"k", u""), u"first");
}

TEST_F(IniFileTest, RepeatedHeadersFormOneSection) {
    Put("[S]\na=1\n[T]\nt=1\n[s]\nb=2\n; tail\n");
    EXPECT_EQ(Section(u"S"), (V{"a=1", "b=2"}));
    {
        TIniFile ini(kPath, env);
        // After the last key line of the first header, where the desktop
        // application's profile functions, which read only the first header,
        // see it.
        ini.WriteString(u"S", u"c", u"3");
        ini.WriteString(u"S", u"B", u"two");
        ini.UpdateFile();
    }
    // c lands after a=1 in the first block. B matches b in the second block and keeps the file's
    // spelling "b".
    EXPECT_EQ(Bytes(), "[S]\na=1\nc=3\n[T]\nt=1\n[s]\nb=two\n; tail\n");
    EXPECT_EQ(Section(u"S"), (V{"a=1", "c=3", "b=two"}));
    Rewrite(u"S", {});
    // Erasing removes both blocks, including the comment line that follows b=2 under [s].
    EXPECT_EQ(Bytes(), "[T]\nt=1\n");
}

TEST_F(IniFileTest, LongValuesAreReadWhole) {
    // 3 MiB on one line, to show there is no line length limit on reading or on rewriting
    // elsewhere.
    const std::string huge(3 * 1024 * 1024, 'x');
    Put("[S]\nk=" + huge + "\n[T]\nt=1\n");
    const V lines = Section(u"S");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "k=" + huge);
    {
        TIniFile ini(kPath, env);
        ini.WriteString(u"T", u"t", u"2");
        ini.UpdateFile();
    }
    EXPECT_EQ(Bytes(), "[S]\nk=" + huge + "\n[T]\nt=2\n");
}

TEST_F(IniFileTest, ReadIntegerConvertsOrTakesTheDefault) {
    Put("[INFO]\nDatabaseManager=3\nhex=0x10\nbad=3x\n");
    TIniFile ini(kPath, env);
    EXPECT_EQ(ini.ReadInteger(u"INFO", u"DatabaseManager", 0), 3);
    // The "0x" prefix is read as hex, so 0x10 gives 16; "3x" has trailing text and falls back to
    // the default.
    EXPECT_EQ(ini.ReadInteger(u"info", u"hex", 0), 16);
    EXPECT_EQ(ini.ReadInteger(u"INFO", u"bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger(u"INFO", u"missing", 7), 7);
    EXPECT_EQ(ini.ReadInteger(u"NONE", u"x", -1), -1);
}

// ---- writing ------------------------------------------------------------

TEST_F(IniFileTest, NewFileIsNativeWithTheSystemsLineEnd) {
    {
        TIniFile ini(kPath, env);
        ini.WriteString(u"S", u"k", u"v\u00e9");
        ini.WriteString(u"S", u"k2", u"w");
        ini.UpdateFile();
    }
    // A new file is written as UTF-8 without a mark and with env.LineEnd, which defaults to "\n".
    EXPECT_EQ(Bytes(), "[S]\nk=v\xC3\xA9\nk2=w\n");
    // The commit replaces the file in one step, counted once.
    EXPECT_EQ(env.Replacements, 1);

    // LineEnd only decides the line end of a file created from nothing.
    env.LineEnd = u"\r\n";
    env.RemoveFile(kPath);
    {
        TIniFile ini(kPath, env);
        ini.WriteString(u"S", u"k", u"v");
        ini.UpdateFile();
    }
    EXPECT_EQ(Bytes(), "[S]\r\nk=v\r\n");
}

TEST_F(IniFileTest, OverwriteKeepsKeySpellingAndEverythingElse) {
    const std::string head = "; top comment\r\n\r\n[Other]\r\nx = 1\r\n\r\n[S]\r\n";
    Put(head + "  My Key =  old\r\n; note\r\nother=2\r\n\r\n[Last]\r\nz=9");
    {
        TIniFile ini(kPath, env);
        // Lower-case section and key still match. Only the value after "=  " changes, keeping the
        // key's blanks and spelling.
        ini.WriteString(u"s", u"my key", u"new");
        ini.UpdateFile();
    }
    EXPECT_EQ(Bytes(), head + "  My Key =  new\r\n; note\r\nother=2\r\n\r\n[Last]\r\nz=9");
}

TEST_F(IniFileTest, NewKeyGoesAfterTheLastKeyLine) {
    // New keys go after b=2, the last key line, so they land before the comment and blank line.
    // The empty [T] gets its key right under the header.
    Put("[S]\na=1\nnot a key line\nb=2\n; trailing comment\n\n[T]\n");
    {
        TIniFile ini(kPath, env);
        ini.WriteString(u"S", u"c", u"3");
        ini.WriteString(u"S", u"d", u"4");
        ini.WriteString(u"T", u"t", u"1");
        ini.UpdateFile();
    }
    EXPECT_EQ(Bytes(), "[S]\na=1\nnot a key line\nb=2\nc=3\nd=4\n; trailing comment\n\n[T]\nt=1\n");
    EXPECT_EQ(Section(u"S"), (V{"a=1", "b=2", "c=3", "d=4"}));
}

TEST_F(IniFileTest, NewSectionGoesToTheEnd) {
    // A new section is separated by one blank line unless the file already ends in one. A missing
    // final line end is added first, and the line end follows the file's own. Example: "[A]\na=1"
    // gets "\n", then "\n[N]\nk=v\n".
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "[N]\nk=v\n"},
        {"[A]\na=1\n", "[A]\na=1\n\n[N]\nk=v\n"},
        {"[A]\na=1\n\n", "[A]\na=1\n\n[N]\nk=v\n"},
        {"[A]\na=1", "[A]\na=1\n\n[N]\nk=v\n"},             // no final line end
        {"[A]\r\na=1", "[A]\r\na=1\r\n\r\n[N]\r\nk=v\r\n"}, // line end of the file
        {"[A]\ra=1\r", "[A]\ra=1\r\r[N]\rk=v\r"},           // lone CR line ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Fresh();
        if (!c.before.empty()) {
            Put(c.before);
        }
        {
            TIniFile ini(kPath, env);
            ini.WriteString(u"N", u"k", u"v");
            ini.UpdateFile();
        }
        EXPECT_EQ(Bytes(), c.after);
        // The same write again finds nothing to change.
        const int replacements = env.Replacements;
        // Rewriting N with the key it already holds is no change, so the replacement count must
        // not move.
        Rewrite(u"N", {{u"k", u"v"}});
        EXPECT_EQ(env.Replacements, replacements);
        EXPECT_EQ(Bytes(), c.after);
    }
}

TEST_F(IniFileTest, ErasedSectionWrittenAgainKeepsItsPlace) {
    // The new keys take the old keys' place, and the comment between them goes too. The blank line
    // before [B] stays.
    Put("[A]\na=1\n\n[S]\nold1=x\n; comment\nold2=y\n\n[B]\nb=1\n");
    Rewrite(u"s", {{u"n1", u"1"}, {u"n2", u"2"}});
    EXPECT_EQ(Bytes(), "[A]\na=1\n\n[S]\nn1=1\nn2=2\n\n[B]\nb=1\n");
    const int replacements = env.Replacements;
    Rewrite(u"S", {{u"n1", u"1"}, {u"n2", u"2"}});
    EXPECT_EQ(env.Replacements, replacements); // second run: no write at all
    EXPECT_EQ(Bytes(), "[A]\na=1\n\n[S]\nn1=1\nn2=2\n\n[B]\nb=1\n");
}

TEST_F(IniFileTest, EraseRemovesTheSectionAndItsSeparator) {
    Put("[A]\na=1\n\n[S]\ns=1\n\n[B]\nb=1\n");
    Rewrite(u"S", {});
    // "[S]\ns=1\n\n" goes as a whole, so one blank line, not two, is left between A and B.
    EXPECT_EQ(Bytes(), "[A]\na=1\n\n[B]\nb=1\n");
}

TEST_F(IniFileTest, WritingTheSameValueWritesNothing) {
    Put("[S]\nk=v\n");
    TIniFile ini(kPath, env);
    // K differs from k only in case and the value is equal, so nothing is pending and no temporary
    // is made.
    ini.WriteString(u"S", u"K", u"v");
    ini.UpdateFile();
    EXPECT_EQ(env.TempFilesCreated, 0);
}

TEST_F(IniFileTest, ObjectDestroyedWithoutUpdateFileChangesNothing) {
    Put("[S]\nk=v\n");
    {
        TIniFile ini(kPath, env);
        ini.ReplaceSection(u"S", {});
        ini.WriteString(u"S", u"k", u"changed");
        ini.WriteString(u"N", u"k", u"v");
    }
    // Edits left without UpdateFile never reach the file, because the destructor does not commit.
    EXPECT_EQ(Bytes(), "[S]\nk=v\n");
    EXPECT_EQ(env.TempFilesCreated, 0);
}

TEST_F(IniFileTest, ChangesAreVisibleBeforeTheCommit) {
    Put("[S]\na=1\n");
    TIniFile ini(kPath, env);
    ini.WriteString(u"S", u"b", u"2");
    ini.WriteString(u"S", u"a", u"'one'");
    TStringList list;
    ini.ReadSectionValues(u"S", list);
    EXPECT_EQ(Lines(list), (V{"a='one'", "b=2"})); // a value reads back as written
    // After the section is emptied, reads see no keys and ReadString falls back to its default.
    ini.ReplaceSection(u"S", {});
    ini.ReadSectionValues(u"S", list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(ini.ReadString(u"S", u"a", u"gone"), u"gone");
}

TEST_F(IniFileTest, WorkGoesOnAfterACommit) {
    Put("[A]\na=1"); // no final line end
    TIniFile ini(kPath, env);
    ini.WriteString(u"N", u"k", u"v");
    // The same object stays usable after a commit. Its later edits apply to the bytes it just
    // wrote, which is why the missing final line end is not added twice.
    ini.UpdateFile();
    EXPECT_EQ(Bytes(), "[A]\na=1\n\n[N]\nk=v\n");
    ini.WriteString(u"M", u"m", u"1");
    ini.WriteString(u"A", u"b", u"2");
    ini.UpdateFile();
    EXPECT_EQ(Bytes(), "[A]\na=1\nb=2\n\n[N]\nk=v\n\n[M]\nm=1\n");
    ini.ReplaceSection(u"N", {});
    // Erasing N and writing it again in one batch puts k=w back where N stood, not at the end.
    ini.WriteString(u"N", u"k", u"w");
    ini.UpdateFile();
    EXPECT_EQ(Bytes(), "[A]\na=1\nb=2\n\n[N]\nk=w\n\n[M]\nm=1\n");
    // One replacement for each of the three commits.
    EXPECT_EQ(env.Replacements, 3);
}

TEST_F(IniFileTest, ASecondCommitFindsWhatTheFirstWroteOrWritesNothing) {
    Put("[A]\na=1\n");
    TIniFile ini(kPath, env);
    ini.WriteString(u"A", u"a", u"2");
    ini.UpdateFile();
    ASSERT_EQ(Bytes(), "[A]\na=2\n");
    ini.WriteString(u"A", u"a", u"2");
    // After a commit the object holds the written bytes, so writing the same value again is no
    // change.
    EXPECT_FALSE(ini.HasChanges());

    // Another program writes as many bytes within the clock's resolution:
    // only the bytes tell.
    env.RewriteInPlace(kPath, "[A]\na=3\n");
    ini.WriteString(u"A", u"b", u"1");
    EXPECT_TRUE(ini.HasChanges());
    // The file's bytes differ from those the object last read or wrote, so the commit raises and
    // leaves the other program's text alone.
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
    EXPECT_EQ(Bytes(), "[A]\na=3\n");
    // Same for bytes that differ only at the end.
    env.RewriteInPlace(kPath, "[A]\na=2\nb");
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);

    env.RewriteInPlace(kPath, "[A]\na=2\n");
    // With the bytes back as the object last saw them, the pending b=1 commits.
    ini.UpdateFile();
    EXPECT_EQ(Bytes(), "[A]\na=2\nb=1\n");
    // The first and the last commits wrote; the two that raised did not.
    EXPECT_EQ(env.Replacements, 2);
}

TEST_F(IniFileTest, TextsThatWouldNotReadBackAreRefused) {
    // A NUL, CR or LF in a section name, key or value: the write raises and
    // nothing of it reaches the file, not even the section's header.
    Put("[S]\nk=v\n");
    // The explicit length is needed: without it the literal would end at the NUL.
    const std::u16string bad[] = {std::u16string(u"a\0b", 3), u"a\rb", u"a\nb", u"\n"};
    for (const std::u16string& text : bad) {
        TIniFile ini(kPath, env);
        EXPECT_THROW(ini.WriteString(text, u"k", u"v"), EIniFileException);
        EXPECT_THROW(ini.WriteString(u"S", text, u"v"), EIniFileException);
        EXPECT_THROW(ini.WriteString(u"S", u"k", text), EIniFileException);
        // Into a new section, so the refused write also must not leave a "[New]" header behind.
        EXPECT_THROW(ini.WriteString(u"New", u"k", text), EIniFileException);
        // Nothing is pending, so this commit writes nothing.
        ini.UpdateFile();
    }
    EXPECT_EQ(Bytes(), "[S]\nk=v\n");
    EXPECT_EQ(env.Replacements, 0);
}

TEST_F(IniFileTest, AWriteIntoAnOddFileReadsBackAndIsDoneOnce) {
    // A UTF-16LE file with one stray byte at its end, and a file whose first
    // line end is a lone CR with LF lines after it: the new line reads back,
    // nothing of the user's is lost, and the same write again changes nothing.
    const std::string le = "\xFF\xFE";
    // UTF-16LE bytes without a mark; the mark is added by hand as le.
    auto wide = [](std::u16string_view text) { return rtl::TextToUtf16Bytes(text, false); };
    const struct {
        const char* name;
        std::string before;
        std::u16string section, key;
        std::string after;
    } cases[] = {
        {"odd UTF-16", le + wide(u"[A]\r\na=1") + "\x7F", u"New", u"k",
         le + wide(u"[A]\r\na=1\r\n\r\n[New]\r\nk=v\r\n") + "\x7F"},
        {"lone CR before LF", "[S]\ra=1\n\n[T]\rt=1\r", u"S", u"b",
         "[S]\ra=1\nb=v\r\n\n[T]\rt=1\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Put(c.before);
        // The second run finds the key already set, so the file is replaced only once.
        for (int run = 0; run < 2; ++run) {
            TIniFile ini(kPath, env);
            ini.WriteString(c.section, c.key, u"v");
            ini.UpdateFile();
        }
        EXPECT_EQ(Bytes(), c.after);
        EXPECT_EQ(env.Replacements, 1);
        TIniFile ini(kPath, env);
        EXPECT_EQ(ini.ReadString(c.section, c.key, u"?"), u"v");
    }
}

TEST_F(IniFileTest, ThousandsOfSections) {
    std::string text;
    // 5000 sections, each ending in a blank line.
    for (int i = 0; i < 5000; ++i) {
        text += "[Section" + std::to_string(i) + "]\nkey=" + std::to_string(i) + "\n\n";
    }
    Put(text);
    {
        TIniFile ini(kPath, env);
        EXPECT_EQ(ini.ReadString(u"section4321", u"KEY", u""), u"4321");
        ini.WriteString(u"Section4999", u"key", u"new");
        ini.UpdateFile();
    }
    // The last section ends "key=4999\n\n". Dropping its last 6 characters, "4999\n\n", and
    // appending "new\n\n" gives the expected bytes.
    const std::string expected = text.substr(0, text.size() - 6) + "new\n\n";
    EXPECT_EQ(Bytes(), expected);
}

TEST_F(IniFileTest, OddLinesSurviveAWriteElsewhere) {
    // Mixed and lone CR line ends, a header without "]", a NUL-free control
    // character, trailing blanks, a value over several "=".
    const std::string odd = "\t; comment \r[Odd\r\n  x = \"y\" \n\x01\x7f=ctl\r\r\n[S]\r\nk=v\r\n";
    Put(odd + "[Z]\nz=1");
    {
        TIniFile ini(kPath, env);
        ini.WriteString(u"Z", u"z", u"2");
        ini.UpdateFile();
    }
    // Every odd byte survives, and z=1, which had no final line end, becomes z=2 still without
    // one.
    EXPECT_EQ(Bytes(), odd + "[Z]\nz=2");
}

// ---- encodings ------------------------------------------------------------

TEST_F(IniFileTest, ByteOrderMarksAreKept) {
    const std::string u8 = "\xEF\xBB\xBF[S]\r\nk=\xC3\xA9t\xC3\xA9\r\n[T]\r\nt=1\r\n";
    Put(u8);
    // Reads return the text without the mark.
    EXPECT_EQ(Section(u"S"), V{"k=\xC3\xA9t\xC3\xA9"});
    {
        TIniFile ini(kPath, env);
        ini.WriteString(u"T", u"t", u"\u20ac");
        ini.UpdateFile();
    }
    // The mark and CRLF stay, and the new value is written as UTF-8.
    EXPECT_EQ(Bytes(), "\xEF\xBB\xBF[S]\r\nk=\xC3\xA9t\xC3\xA9\r\n[T]\r\nt=\xE2\x82\xAC\r\n");

    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "UTF-16BE" : "UTF-16LE");
        const std::string bom = be ? "\xFE\xFF" : "\xFF\xFE";
        auto enc = [be](std::u16string_view t) { return rtl::TextToUtf16Bytes(t, be); };
        // No line end after t=1, so one is added before n=2 is appended.
        Put(bom + enc(u"; \u00e9\r\n[S]\r\nk=\u4e2d\r\n\r\n[T]\r\nt=1"));
        EXPECT_EQ(Section(u"S"), V{"k=\xE4\xB8\xAD"});
        {
            TIniFile ini(kPath, env);
            ini.WriteString(u"S", u"k", u"\u00fc");
            ini.WriteString(u"T", u"n", u"2");
            ini.UpdateFile();
        }
        EXPECT_EQ(Bytes(), bom + enc(u"; \u00e9\r\n[S]\r\nk=\u00fc\r\n\r\n[T]\r\nt=1\r\nn=2\r\n"));
    }
}

TEST_F(IniFileTest, InvalidUtf8SurvivesReadAndWrite) {
    // Latin-1 bytes in a file without a mark: untouched lines, a key that is
    // rewritten and a key that is read all keep their bytes.
    Put("; caf\xE9\n[S]\nna\xEFve=old\nk\xE9y=v\xE9\n[T]\n");
    EXPECT_EQ(Section(u"S"), (V{"na\xEFve=old", "k\xE9y=v\xE9"}));
    {
        TIniFile ini(kPath, env);
        TStringList list;
        ini.ReadSectionValues(u"S", list);
        // The key is spelled with the code unit U+DCEF, which the test expects to match the raw
        // byte 0xEF in "na\xEFve".
        ini.WriteString(u"S", u"na\xDCEFve", u"new");
        ini.ReplaceSection(u"T", {});
        // Copies the second key and value, with their invalid bytes, into T; the expected bytes
        // show them written back unchanged.
        ini.WriteString(u"T", list.Names(1), list.ValueFromIndex(1));
        ini.UpdateFile();
    }
    EXPECT_EQ(Bytes(), "; caf\xE9\n[S]\nna\xEFve=new\nk\xE9y=v\xE9\n[T]\nk\xE9y=v\xE9\n");
}

TEST_F(IniFileTest, LegacyCodePageTurnsIntoUtf16WhenACharacterDoesNotFit) {
    // Native text is taken as Latin-1 here.
    env.Native = MemEnv::NativeMode::Latin1;
    Put("; caf\xE9\r\n[S]\r\nk=old\r\n");
    {
        TIniFile ini(kPath, env);
        ini.WriteString(u"S", u"k", u"\u00e9"); // fits
        ini.UpdateFile();
    }
    // é fits the code page, so it is written as one byte and the file stays 8-bit.
    EXPECT_EQ(Bytes(), "; caf\xE9\r\n[S]\r\nk=\xE9\r\n");
    {
        TIniFile ini(kPath, env);
        ini.WriteString(u"S", u"k2", u"\u4e2d"); // does not
        ini.UpdateFile();
    }
    // A character outside Latin-1 turns the whole file into UTF-16LE with a mark, with the old
    // Latin-1 bytes decoded into it.
    EXPECT_EQ(Bytes(), "\xFF\xFE" + rtl::TextToUtf16Bytes(
                                        u"; caf\u00e9\r\n[S]\r\nk=\u00e9\r\nk2=\u4e2d\r\n", false));
    EXPECT_EQ(Section(u"S"), (V{"k=\xC3\xA9", "k2=\xE4\xB8\xAD"}));
}

TEST_F(IniFileTest, FileWithNulBytesIsNotText) {
    // UTF-16 without a mark has NUL bytes, so the file is not taken as text.
    const std::string binary = rtl::TextToUtf16Bytes(u"[S]\r\nk=v\r\n", false); // no mark
    Put(binary);
    EXPECT_EQ(Section(u"S"), V{});
    TIniFile ini(kPath, env);
    ini.ReplaceSection(u"S", {}); // no section there: no error
    // Writing into a file that is not text raises; the emptying call above, which finds no
    // section, changed nothing.
    EXPECT_THROW(ini.WriteString(u"S", u"k", u"v"), EIniFileException);
    ini.UpdateFile();
    EXPECT_EQ(Bytes(), binary);
    EXPECT_EQ(env.TempFilesCreated, 0);
}

TEST_F(IniFileTest, AFileThatCannotBeReadIsNeverTakenForAMissingOne) {
    // A read error (on opening or on reading), a FIFO or device, a folder:
    // the first use raises with the reason, and nothing is ever written.
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::u16string reason;
    } cases[] = {
        {"open fails", [&] { env.SetFailing(MemEnv::Step::ReadFile, true); },
         u"Input/output error"},
        {"read fails", [&] { env.SetFailing(MemEnv::Step::Read, true); }, u"Input/output error"},
        {"special file", [&] { env.AddSpecialFile(kPath); }, u"not a regular file"},
        {"folder", [&] { env.AddDirectory(kPath); }, u"not a regular file"},
        {"too large", [&] { Put(std::string((256 << 20) + 1, 'x')); }, u"larger than 256 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // The file is seeded first so that each setUp turns a readable file into one that cannot
        // be read.
        Put("[S]\nk=v\n");
        c.setUp();
        const std::optional<std::string> before = env.File(kPath);
        TIniFile ini(kPath, env);
        try {
            ini.ReadString(u"S", u"k", u"def");
            FAIL() << "no exception";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), u"Unable to read " + kPath);
            EXPECT_EQ(e.Reason(), c.reason);
        }
        // The write raises the same error instead of treating the file as empty.
        EXPECT_THROW(ini.WriteString(u"S", u"k", u"x"), EInOutError);
        ini.UpdateFile();
        // Both before and after may be nullopt for the folder and special cases; the point is only
        // that nothing changed.
        EXPECT_EQ(env.File(kPath), before);
        EXPECT_EQ(env.TempFilesCreated, 0);
    }
}

// ---- commit ---------------------------------------------------------------

TEST_F(IniFileTest, EveryFailingStepRaisesAndLeavesTheFileWhole) {
    // Each step of a commit, from making the temporary to replacing the file.
    const MemEnv::Step steps[] = {MemEnv::Step::NewWritableFile, MemEnv::Step::Append,
                                  MemEnv::Step::Sync, MemEnv::Step::Close,
                                  MemEnv::Step::ReplaceFile};
    for (MemEnv::Step step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        Fresh();
        Put("; keep\n[S]\nk=v\n");
        TIniFile ini(kPath, env);
        ini.ReplaceSection(u"S", {});
        ini.WriteString(u"S", u"k", u"changed");
        // Only the next call of that step fails, so the second UpdateFile below succeeds.
        env.FailNext(step);
        try {
            ini.UpdateFile();
            FAIL() << "no exception";
        } catch (const EIniFileException& e) {
            // A file that cannot be made names its folder.
            EXPECT_EQ(e.Message(),
                      u"Unable to write to " + (step == MemEnv::Step::NewWritableFile
                                                    ? kPath.substr(0, kPath.rfind(u'/'))
                                                    : kPath));
            EXPECT_EQ(e.Reason(), u"Input/output error");
        }
        EXPECT_EQ(Bytes(), "; keep\n[S]\nk=v\n");
        EXPECT_EQ(env.FilePaths(), std::vector<std::u16string>{kPath}); // no temporary left
        // The changes stay pending; the next commit succeeds.
        ini.UpdateFile();
        EXPECT_EQ(Bytes(), "; keep\n[S]\nk=changed\n");
    }
}

TEST_F(IniFileTest, NewFileInAMissingFolderRaises) {
    // "/nowhere" does not exist, so no temporary can be made; FilePaths shows none was left
    // anywhere.
    TIniFile ini(u"/nowhere/x.ini", env);
    ini.WriteString(u"S", u"k", u"v");
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
    EXPECT_TRUE(env.FilePaths().empty());
}

TEST_F(IniFileTest, LinkStaysALinkAndModeStays) {
    const std::u16string real = u"/data/real.ini";
    env.SetFile(real, "[S]\nk=v\n", 0600);
    env.AddDirectory(u"/home/u/Documents/Quorvel");
    // Relative to the link's folder: four ".." reach "/", then "data/real.ini".
    env.AddSymlink(kPath, u"../../../../data/real.ini");
    TIniFile ini(kPath, env);
    ini.WriteString(u"S", u"k", u"w");
    ini.UpdateFile();
    EXPECT_TRUE(env.IsSymlink(kPath));
    EXPECT_EQ(env.File(real), "[S]\nk=w\n");
    // The file is rewritten through the link, which stays a link, and the target keeps its 0600
    // mode.
    EXPECT_EQ(env.Mode(real), 0600u);
}

// ---- real files through the system's Env ------------------------------------

class IniFileRealTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
    std::filesystem::path file = dir / "Quorvel.ini";
    // Converts via the path's narrow string, for paths under the test's own folder.
    std::u16string Name(const std::filesystem::path& p) { return rtl::U16(p.string()); }
};

TEST_F(IniFileRealTest, RoundTripKeepsModeAndLeavesNoTemporary) {
    testutil::WriteBytes(file, "; c\r\n[S]\r\nk=v\r\n");
    // A mode other than the usual default, so that keeping it is visible.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    {
        TIniFile ini(Name(file), platform::Env::Default());
        ini.ReplaceSection(u"S", {});
        ini.WriteString(u"S", u"k", u"w");
        ini.WriteString(u"N", u"n", u"1");
        ini.UpdateFile();
    }
    EXPECT_EQ(testutil::ReadBytes(file), "; c\r\n[S]\r\nk=w\r\n\r\n[N]\r\nn=1\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // 07777 keeps the permission bits plus the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
    }
    // Only the ini file is left in the folder, with no temporary.
    EXPECT_EQ(entries, 1);
}

TEST_F(IniFileRealTest, SymbolicLinkStaysALink) {
    const auto target = dir / "target.ini";
    testutil::WriteBytes(target, "[S]\nk=v\n");
    // The link's target is relative to dir, so it resolves to target.ini beside it.
    std::filesystem::create_symlink("target.ini", file);
    {
        TIniFile ini(Name(file), platform::Env::Default());
        ini.WriteString(u"S", u"k", u"w");
        ini.UpdateFile();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(testutil::ReadBytes(target), "[S]\nk=w\n");
}

TEST_F(IniFileRealTest, RunWithoutChangesLeavesModificationTime) {
    testutil::WriteBytes(file, "[S]\nk=v\n\n[T]\nt=1\n");
    // A day back, so that any rewrite would show a newer time.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(file, old);
    {
        TIniFile ini(Name(file), platform::Env::Default());
        ini.ReplaceSection(u"S", {});
        // Erase then write the same key and value: the net result is no change, so the file is not
        // replaced.
        ini.WriteString(u"S", u"k", u"v");
        ini.UpdateFile();
    }
    EXPECT_EQ(std::filesystem::last_write_time(file), old);
    EXPECT_EQ(testutil::ReadBytes(file), "[S]\nk=v\n\n[T]\nt=1\n");
}

TEST_F(IniFileRealTest, DirectoryTargetRaises) {
    std::filesystem::create_directory(file);
    TIniFile ini(Name(file), platform::Env::Default());
    // The first use reads the file and raises, since a folder is not a regular file.
    EXPECT_THROW(ini.WriteString(u"S", u"k", u"v"), EInOutError);
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(IniFileRealTest, CommitOverADirectoryTargetRaisesAndLeavesNoTemporary) {
    // The file vanishes and a folder takes its place between read and commit.
    testutil::WriteBytes(file, "[S]\nk=v\n");
    TIniFile ini(Name(file), platform::Env::Default());
    ini.WriteString(u"S", u"k", u"w");
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    std::filesystem::create_directory(file / "sub"); // a non-empty folder, so rename fails
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
    }
    // Only the folder remains; the temporary made for the failed commit was removed.
    EXPECT_EQ(entries, 1);
}

// ---- the fake itself ----------------------------------------------------------

TEST(MemEnvTest, PathsFailuresAndRecords) {
    MemEnv env;
    env.CurrentDirectory = u"/work";
    // Backslashes count as separators, ".." drops the part before it, "//" collapses, a trailing
    // slash is kept, and a relative path starts at CurrentDirectory.
    EXPECT_EQ(env.FullPath(u"a\\..\\b//c/"), u"/work/b/c/");
    // ".." at the root stays at the root.
    EXPECT_EQ(env.FullPath(u"/../x/./y"), u"/x/y");
    EXPECT_EQ(env.FullPath(u"\\\\srv\\share\\x"), u"\\\\srv\\share\\x"); // as the POSIX backend
    EXPECT_EQ(env.FullPath(u""), u"");
    // SetFile also creates the parent folder /d.
    env.SetFile(u"/d/f", "bytes");
    EXPECT_TRUE(env.DirectoryExists(u"/d"));
    EXPECT_TRUE(env.FileExists(u"/d/f"));
    EXPECT_TRUE(env.CreateDirectory(u"/x/y").IsNotFound()); // one level only
    EXPECT_TRUE(env.CreateDirectory(u"/x").ok());
    std::string bytes;
    env.FailNext(MemEnv::Step::ReadFile);
    EXPECT_EQ(platform::ReadFileToString(env, u"/d/f", &bytes).Reason(), u"Input/output error");
    EXPECT_TRUE(platform::ReadFileToString(env, u"/d/f", &bytes).ok()); // once
    EXPECT_EQ(bytes, "bytes");
    // Unlike FailNext, this keeps failing until ClearFailures.
    env.SetFailing(MemEnv::Step::ReadFile, true);
    EXPECT_FALSE(platform::ReadFileToString(env, u"/d/f", &bytes).ok());
    EXPECT_FALSE(platform::ReadFileToString(env, u"/d/f", &bytes).ok());
    env.ClearFailures();
    EXPECT_TRUE(platform::ReadFileToString(env, u"/d/f", &bytes).ok());
    EXPECT_TRUE(platform::ReadFileToString(env, u"/d/none", &bytes).IsNotFound());
    // The k-th counted call fails with the given status, once.
    env.FailCall(env.Calls + 2, platform::Status::IOError(u"No space left on device"));
    EXPECT_TRUE(platform::ReadFileToString(env, u"/d/f", &bytes).ok() == false);
    // Failure records the status that the injected call returned.
    EXPECT_EQ(env.Failure.Reason(), u"No space left on device");
    EXPECT_TRUE(platform::ReadFileToString(env, u"/d/f", &bytes).ok());
    // Locks exclude each other until released.
    std::unique_ptr<platform::FileLock> first, second;
    EXPECT_TRUE(env.LockFile(u"/d/lock", &first).ok());
    EXPECT_TRUE(env.LockFile(u"/d/lock", &second).IsBusy());
    first.reset();
    EXPECT_TRUE(env.LockFile(u"/d/lock", &second).ok());
    env.ShowMessage(u"m");
    EXPECT_EQ(env.Broadcast(u"b"), platform::BroadcastResult::Sent);
    EXPECT_EQ(env.Messages, std::vector<std::u16string>{u"m"});
    EXPECT_EQ(env.Broadcasts, std::vector<std::u16string>{u"b"});
    std::u16string lower = u"ABC\u00c9\u00d7z";
    env.LowerCase(lower);
    EXPECT_EQ(lower, u"abc\u00e9\u00d7z");
}

} // namespace
