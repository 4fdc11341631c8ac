// The database entry line (EntryLine.h): its forms, the texts of its fields,
// Parse and Resolve on their own and together, the writer's key and value,
// and the lines databasesection::Write makes of each entry kind in a
// document, read back by databasesection::Load. Paths are expanded by the
// in-memory system (MemEnv), which normalises them as the POSIX backend does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "base/StringList.h"
#include "ini/IniDocument.h"
#include "platform/Platform.h"
#include "sections/DatabaseSection.h"
#include "sections/EntryLine.h"
#include "support/ForwardingEnv.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"

using rtl::EStringListError;
using rtl::IniDocument;

using rtl::TStringList;

namespace {

using testutil::U8;

// An Env (an in-memory one in the test) whose FullPath only records what it
// is given and hands it back, so the text a line's path becomes before
// expansion can be seen.
class RecordingEnv : public testutil::ForwardingEnv {
public:
    explicit RecordingEnv(platform::Env& base) : ForwardingEnv(base) {}
    std::vector<std::u16string> FullPathCalls;

    std::u16string FullPath(const std::u16string& path) override {
        FullPathCalls.push_back(path);
        return path;
    }
};

// A line split into its fields, then Parse and Resolve (entryline::Parse with
// the base directory).
SDBIniItem Parse(platform::Env& env, const std::u16string& key, const std::u16string& value,
                 const std::u16string& baseDir) {
    TStringList keys;
    TStringList values;
    keys.SetDelimitedText(key);
    values.SetDelimitedText(value);
    return entryline::Parse(keys, values, baseDir, env);
}

// ---- the line on its own, no file and no system ---------------------------------

struct Split {
    TStringList Keys;
    TStringList Values;
    Split(const std::u16string& key, const std::u16string& value) {
        Keys.SetDelimitedText(key);
        Values.SetDelimitedText(value);
    }
};

TEST(EntryLine, FormsByTheNumberOfFields) {
    using entryline::Form;
    const struct {
        const char16_t* key;
        const char16_t* value;
        Form form;
    } cases[] = {
        {u"0,A,1", u",0", Form::Short},     {u"0,A", u"p,d,1,1", Form::Long},
        {u"0,A", u"a,b,c", Form::Neither},  {u"0,A", u"a,b,c,d,e", Form::Neither},
        {u"0,A", u"x", Form::Unusable},     {u"0,A", u"", Form::Unusable},
        {u"Single", u",0", Form::Unusable}, {u"", u"p,d,1,1", Form::Unusable},
    };
    for (const auto& c : cases) {
        const Split line(c.key, c.value);
        EXPECT_EQ(entryline::FormOf(line.Keys, line.Values), c.form)
            << U8(c.key) << "=" << U8(c.value);
    }
    // The value alone decides for a key of one field.
    const Split single(u"Single", u"p,d,1,1");
    EXPECT_EQ(entryline::ValueForm(single.Values), Form::Long);
}

TEST(EntryLine, TextsNameEveryFieldAsItStands) {
    const Split line(u"x1,\"A,b\",7", u"\\data\\a.mdb,Det, 12z,1");
    const entryline::STexts texts = entryline::Texts(line.Keys, line.Values);
    EXPECT_EQ(texts.Level, u"x1");
    EXPECT_EQ(texts.Name, u"A,b");
    EXPECT_EQ(texts.Path, u"\\data\\a.mdb");
    EXPECT_EQ(texts.Detail, u"Det");
    EXPECT_EQ(texts.Number, u" 12z");
    EXPECT_EQ(texts.Kind, u"1");

    const Split folder(u"0,F", u",abc");
    const entryline::STexts short_ = entryline::Texts(folder.Keys, folder.Values);
    EXPECT_EQ(short_.Kind, u"abc");
    EXPECT_TRUE(short_.Path.empty() && short_.Detail.empty() && short_.Number.empty());

    const Split odd(u"Single", u"a,b,c");
    const entryline::STexts neither = entryline::Texts(odd.Keys, odd.Values);
    EXPECT_EQ(neither.Level, u"Single");
    EXPECT_TRUE(neither.Name.empty() && neither.Path.empty() && neither.Kind.empty());
}

TEST(EntryLine, ParseKeepsThePathAsItStands) {
    const Split database(u"1,Orders", u"\\data\\orders.mdb,Ledger,12,1");
    const SDBIniItem item = entryline::Parse(database.Keys, database.Values);
    EXPECT_EQ(item.Kind, Database);
    EXPECT_EQ(item.Level, 1);
    EXPECT_EQ(item.Name, u"Orders");
    EXPECT_EQ(item.Path, u"\\data\\orders.mdb");
    EXPECT_EQ(item.Detail, u"Ledger");
    EXPECT_EQ(item.Number, 12u);

    const Split directory(u"0,Arch", u"archive,,1,2");
    const SDBIniItem dir = entryline::Parse(directory.Keys, directory.Values);
    EXPECT_EQ(dir.Kind, Directory);
    EXPECT_EQ(dir.Path, u"archive");
    EXPECT_TRUE(dir.Flag);

    const Split one(u"Single", u",0");
    EXPECT_THROW(entryline::Parse(one.Keys, one.Values), EStringListError);
}

TEST(EntryLine, ResolveJoinsAndExpandsOnlyALongFormPath) {
    testutil::MemEnv env;
    const auto resolved = [&](const std::u16string& key, const std::u16string& value,
                              const std::u16string& baseDir) {
        const Split line(key, value);
        SDBIniItem item = entryline::Parse(line.Keys, line.Values);
        entryline::Resolve(item, entryline::ValueForm(line.Values), baseDir, env);
        return item.Path;
    };
    // One leading separator goes before the join; "." and ".." are resolved.
    EXPECT_EQ(resolved(u"0,A", u"\\data\\..\\a.mdb,,1,1", u"/src/"), u"/src/a.mdb");
    EXPECT_EQ(resolved(u"0,A", u"archive,,0,2", u"/src/"), u"/src/archive");
    // The user's file: absolute paths stay as they are, UNC names too.
    EXPECT_EQ(resolved(u"0,A", u"/srv/a.mdb,,1,1", u""), u"/srv/a.mdb");
    EXPECT_EQ(resolved(u"0,A", u"\\\\srv\\share\\a.mdb,,1,1", u""), u"\\\\srv\\share\\a.mdb");
    // No path to resolve: the short form, another kind, neither form.
    EXPECT_EQ(resolved(u"0,A", u",1", u"/src/"), u"");
    EXPECT_EQ(resolved(u"0,A", u"x.mdb,,1,0", u"/src/"), u"");
    EXPECT_EQ(resolved(u"0,A", u"x.mdb,,1,1,extra", u"/src/"), u"");
    // An empty path field of the long form is still joined.
    EXPECT_EQ(resolved(u"0,A", u",,1,1", u"/src/"), u"/src/");
}

// An in-memory system, the setup directory ("$" in the tables) that the
// installer's paths are joined to, a tree and the document of a new user's
// settings file to write it into.
class DatabaseEntry : public ::testing::Test {
protected:
    testutil::MemEnv env;
    const std::u16string Temp = u"/tmp/t";
    const std::u16string Setup = Temp + u"/Setup/";
    CTreeContainer tree;
    IniDocument user{Temp + u"/Quorvel.ini", env};

    SDBIniItem Parse(const std::u16string& key, const std::u16string& value,
                     const std::u16string& baseDir) {
        return ::Parse(env, key, value, baseDir);
    }

    // The tree written into the DATABASES section of the user's document
    // (erased first), then the document's bytes.
    std::string Write() {
        databasesection::Write(tree, user, u"DATABASES", true);
        return user.Serialize();
    }

    // The lines of a section of the user's document, "key=value" each.
    std::vector<std::u16string> Lines(const std::u16string& section) {
        TStringList lines;
        user.ReadSectionValues(section, lines);
        std::vector<std::u16string> out;
        for (int i = 0; i < lines.Count(); ++i) {
            out.push_back(lines[i]);
        }
        return out;
    }
};

TEST_F(DatabaseEntry, WorkedExampleOfReading) {
    const SDBIniItem sales = Parse(u"0,Sales,0", u",0", Setup);
    EXPECT_EQ(sales.Kind, Folder);
    EXPECT_EQ(sales.Name, u"Sales");
    EXPECT_EQ(sales.Level, 0);
    EXPECT_EQ(sales.Path, u"");

    const SDBIniItem orders = Parse(u"1,Orders,1", u"\\data\\orders.mdb,Ledger,12,1", Setup);
    EXPECT_EQ(orders.Kind, Database);
    EXPECT_EQ(orders.Level, 1);
    EXPECT_EQ(orders.Path, Setup + u"data/orders.mdb");
    EXPECT_EQ(orders.Detail, u"Ledger");
    EXPECT_EQ(orders.Number, 12u);

    const SDBIniItem archive = Parse(u"1,Archive,2", u"archive,,1,2", Setup);
    EXPECT_EQ(archive.Kind, Directory);
    EXPECT_EQ(archive.Path, Setup + u"archive");
    EXPECT_TRUE(archive.Flag);
    EXPECT_EQ(archive.Detail, u"");

    const SDBIniItem local = Parse(u"0,Local", u"local.mdb,,x7,1", Setup);
    EXPECT_EQ(local.Kind, Database);
    EXPECT_EQ(local.Level, 0);
    EXPECT_EQ(local.Name, u"Local");
    EXPECT_EQ(local.Path, Setup + u"local.mdb");
    EXPECT_EQ(local.Detail, u"");
    EXPECT_EQ(local.Number, 0u);
}

TEST_F(DatabaseEntry, WorkedExampleOfWriting) {
    CNode* sales = tree.AddSibling(nullptr, u"Sales", Folder, u"", u"", 0, false);
    tree.AddChild(sales, u"Orders", Database, u"Ledger", Setup + u"data/orders.mdb", 12, false);
    CNode* archive = tree.AddChild(sales, u"Archive", Directory, u"", Setup + u"archive", 0, true);
    tree.AddChild(archive, u"Hidden", Database, u"", Setup + u"archive/h.mdb", 3, false);
    tree.AddSibling(nullptr, u"Local", Database, u"", Temp + u"/Data/local.mdb", 7, false);

    const std::string setup = U8(Setup);
    EXPECT_EQ(Write(), "[DATABASES]\n"
                       "0,Sales,0=,0\n"
                       "1,Orders,1=" +
                           setup +
                           "data/orders.mdb,Ledger,12,1\n"
                           "1,Archive,2=" +
                           setup +
                           "archive,,1,2\n"
                           "0,Local,3=" +
                           U8(Temp) + "/Data/local.mdb,,7,1\n");
}

// One line: key, value, base directory ("$" = the setup directory) and what
// it must give.
struct ParseCase {
    const char16_t* key;
    const char16_t* value;
    bool withBase;
    int32_t kind;
    int32_t level;
    const char16_t* path; // "$" prefix = the setup directory
    const char16_t* detail;
    uint32_t number;
    bool flag;
};

class DatabaseEntryParse : public DatabaseEntry, public ::testing::WithParamInterface<ParseCase> {};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << U8(c.key) << '=' << U8(c.value);
}

TEST_P(DatabaseEntryParse, Fields) {
    const ParseCase& c = GetParam();
    const SDBIniItem item = Parse(c.key, c.value, c.withBase ? Setup : u"");
    std::u16string path = c.path;
    if (!path.empty() && path.front() == u'$') {
        path = Setup + path.substr(1);
    }
    EXPECT_EQ(item.Kind, c.kind);
    EXPECT_EQ(item.Level, c.level);
    EXPECT_EQ(item.Path, path);
    EXPECT_EQ(item.Detail, std::u16string(c.detail));
    EXPECT_EQ(item.Number, c.number);
    EXPECT_EQ(item.Flag, c.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DatabaseEntryParse,
    ::testing::Values(
        // Short form: the kind decides; ",1" is a database without path.
        ParseCase{u"0,A", u",1", true, Database, 0, u"", u"", 0, false},
        ParseCase{u"0,A", u"ignored,0", true, Folder, 0, u"", u"", 0, false},
        ParseCase{u"0,A", u",", true, Folder, 0, u"", u"", 0, false},
        ParseCase{u"0,A", u",5", true, 5, 0, u"", u"", 0, false},
        // Long form: an empty or non-numeric kind makes a database.
        ParseCase{u"0,A", u"a.mdb,d,4,", true, Database, 0, u"$a.mdb", u"d", 4, false},
        ParseCase{u"0,A", u"a.mdb,d,4,one", true, Database, 0, u"$a.mdb", u"d", 4, false},
        ParseCase{u"0,A", u"a.mdb,d,4, 0x1", true, Database, 0, u"$a.mdb", u"d", 4, false},
        // Long form of another kind reads nothing more.
        ParseCase{u"0,A", u"a.mdb,d,4,0", true, Folder, 0, u"", u"", 0, false},
        ParseCase{u"0,A", u"a.mdb,d,4,7", true, 7, 0, u"", u"", 0, false},
        // Number: lenient unsigned prefix.
        ParseCase{u"0,A", u"a,,-1,1", true, Database, 0, u"$a", u"", 4294967295u, false},
        ParseCase{u"0,A", u"a,,42abc,1", true, Database, 0, u"$a", u"", 42, false},
        ParseCase{u"0,A", u"a,, 42,1", true, Database, 0, u"$a", u"", 42, false},
        ParseCase{u"0,A", u"a,,99999999999,1", true, Database, 0, u"$a", u"", 4294967295u, false},
        // Flag: an integer, true when not 0; the detail of a directory is not read.
        ParseCase{u"0,A", u"d,x,2,2", true, Directory, 0, u"$d", u"", 0, true},
        ParseCase{u"0,A", u"d,x,yes,2", true, Directory, 0, u"$d", u"", 0, false},
        ParseCase{u"0,A", u"d,x,$10,2", true, Directory, 0, u"$d", u"", 0, true},
        // Level: whole-text integer, default 0.
        ParseCase{u"x,A", u",0", true, Folder, 0, u"", u"", 0, false},
        ParseCase{u" -3,A", u",0", true, Folder, -3, u"", u"", 0, false},
        ParseCase{u"$A,A,9", u",0", true, Folder, 10, u"", u"", 0, false},
        ParseCase{u"2 ,A", u",0", true, Folder, 0, u"", u"", 0, false},
        // Leading separators: one goes, with either separator.
        ParseCase{u"0,A", u"/data/a.mdb,,1,1", true, Database, 0, u"$data/a.mdb", u"", 1, false},
        ParseCase{u"0,A", u"\\\\data\\a.mdb,,1,1", true, Database, 0, u"$data/a.mdb", u"", 1,
                  false},
        // An absolute path of the user's file reads back as it was written.
        ParseCase{u"0,A", u"/srv/db/a.mdb,,1,1", false, Database, 0, u"/srv/db/a.mdb", u"", 1,
                  false},
        // Neither form: kept for the loader, which stores the value text.
        ParseCase{u"4,Odd", u"a,b,c", true, Verbatim, 4, u"", u"", 0, false},
        ParseCase{u"0,Odd", u"/a,b.mdb,d,3,1", true, Verbatim, 0, u"", u"", 0, false}));

TEST(DatabaseEntryPaths, LeadingBackslashesBeforeExpansion) {
    testutil::MemEnv mem;
    RecordingEnv env(mem);

    // With a base directory one leading backslash goes, a second one stays.
    Parse(env, u"0,A", u"\\\\srv\\share\\a.mdb,,1,1", u"B\\");
    // A stored UNC path keeps both backslashes with an empty base directory.
    Parse(env, u"0,A", u"\\\\srv\\share\\a.mdb,,1,1", u"");
    // A rooted path with one backslash loses it, as before.
    Parse(env, u"0,A", u"\\rel\\a.mdb,,1,1", u"");
    // A POSIX absolute path keeps its root.
    Parse(env, u"0,A", u"/abs/a.mdb,,1,2", u"");
    // No separator: joined as plain text.
    Parse(env, u"0,A", u"rel.mdb,,1,1", u"B\\");
    EXPECT_EQ(env.FullPathCalls,
              (std::vector<std::u16string>{u"B\\\\srv\\share\\a.mdb", u"\\\\srv\\share\\a.mdb",
                                           u"rel\\a.mdb", u"/abs/a.mdb", u"B\\rel.mdb"}));
}

TEST_F(DatabaseEntry, QuotedFieldsReadBackAsWritten) {
    CNode* folder = tree.AddSibling(nullptr, u"Sales, North", Folder, u"", u"", 0, false);
    tree.AddChild(folder, u"\"Quoted\" name", Database, u"\"Ledger\", 2024",
                  Temp + u"/data/a,b.mdb", 12, false);
    tree.AddChild(folder, u"Plain \"inner\"", Database, u"say \"hi\"", Temp + u"/data/c.mdb", 13,
                  false);
    tree.AddSibling(nullptr, u"Arch,ive", Directory, u"", Temp + u"/arch,ive", 0, true);
    const std::string t = U8(Temp);
    const std::string bytes = Write();
    EXPECT_EQ(bytes, "[DATABASES]\n"
                     "0,\"Sales, North\",0=,0\n"
                     "1,\"\"\"Quoted\"\" name\",1=\"" +
                         t +
                         "/data/a,b.mdb\",\"\"\"Ledger\"\", 2024\",12,1\n"
                         "1,Plain \"inner\",2=" +
                         t +
                         "/data/c.mdb,say \"hi\",13,1\n"
                         "0,\"Arch,ive\",3=\"" +
                         t + "/arch,ive\",,1,2\n");

    // Read back from the bytes, as the next run reads the file.
    IniDocument written(user.Name(), bytes, env);
    CTreeContainer reader;
    databasesection::Load(written, u"DATABASES", reader, u"", env);
    const CNode* a = reader.GetFirstEntry();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Name, u"Sales, North");
    const CNode* b = a->GetFirstChild();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Name, u"\"Quoted\" name");
    EXPECT_EQ(b->Detail, u"\"Ledger\", 2024");
    EXPECT_EQ(b->Path, Temp + u"/data/a,b.mdb");
    EXPECT_EQ(b->Number, 12u);
    const CNode* c = b->GetNextSibling();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Name, u"Plain \"inner\"");
    EXPECT_EQ(c->Detail, u"say \"hi\"");
    const CNode* d = a->GetNextSibling();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Name, u"Arch,ive");
    EXPECT_EQ(d->Kind, Directory);
    EXPECT_EQ(d->Path, Temp + u"/arch,ive");
    EXPECT_TRUE(d->Flag);
}

TEST_F(DatabaseEntry, EqualsSignInNameIsWrittenAsUnderscore) {
    const CNode* node =
        tree.AddSibling(nullptr, u"a=b", Database, u"x=y", Temp + u"/p=q.mdb", 4, false);
    EXPECT_EQ(entryline::Key(*node, 0), u"0,a_b,0");
    EXPECT_EQ(entryline::Value(*node), Temp + u"/p=q.mdb,x=y,4,1");
    Write();
    EXPECT_EQ(Lines(u"DATABASES"),
              (std::vector<std::u16string>{u"0,a_b,0=" + Temp + u"/p=q.mdb,x=y,4,1"}));
}

TEST_F(DatabaseEntry, DatabaseWithoutPathBecomesLongFormThatNextReadJoins) {
    const CNode* node = tree.AddSibling(nullptr, Parse(u"0,Short", u",1", Setup));
    EXPECT_EQ(entryline::Value(*node), u",,0,1");
    Write();
    EXPECT_EQ(Lines(u"DATABASES"), (std::vector<std::u16string>{u"0,Short,0=,,0,1"}));
    EXPECT_EQ(Parse(u"0,Short,0", u",,0,1", Setup).Path, Setup);
}

} // namespace
