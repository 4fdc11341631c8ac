// The cloud server list (ServerLine.h, ServerList.h): the server line, the
// record, reading, merging and writing a "CloudServerItems" section in a
// document, then the updater's members and the server step of a run on real
// files.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "base/StringList.h"
#include "ini/IniDocument.h"
#include "platform/Platform.h"
#include "sections/DataServerInfo.h"
#include "sections/ServerLine.h"
#include "sections/ServerList.h"
#include "support/MemEnv.h"
#include "support/PlainText.h"
#include "support/TestUtil.h"
#include "updater/DBIniUpdater.h"

using rtl::EConvertError;
using rtl::EIniFileException;
using rtl::EInOutError;
using rtl::EStringListError;

using rtl::TStringList;

using testutil::ReadBytes;
using testutil::SectionLines;
using testutil::TempDir;
using testutil::U16;
using testutil::U8;
using testutil::WriteBytes;
using Vek::CDataServerInfo;

namespace {

const std::u16string kSection = u"CloudServerItems";

// Every field, Extra included, so a comparison shows what differs.
std::string Describe(const CDataServerInfo& r) {
    std::ostringstream out;
    out << "{" << U8(r.Name) << "|" << U8(r.Text1) << "|" << U8(r.Text2) << "|" << U8(r.Text3)
        << "|" << U8(r.Text4) << "|" << r.Port << "|" << U8(r.Text6) << "|" << r.Extra << "|"
        << U8(r.Text7) << "|" << U8(r.Text8) << "|" << U8(r.Text9) << "|" << r.Number10 << "}";
    return out.str();
}

std::vector<std::string> Describe(const TCloudList& list) {
    std::vector<std::string> out;
    for (const CDataServerInfo& r : list) {
        out.push_back(Describe(r));
    }
    return out;
}

CDataServerInfo Server(const std::string& name, const std::string& text1 = "",
                       const std::string& text2 = "", const std::string& tag = "",
                       uint16_t port = 80) {
    CDataServerInfo r;
    r.Name = U16(name);
    r.Text1 = U16(text1);
    r.Text2 = U16(text2);
    r.Text3 = U16(tag); // tells records apart in the merge cases
    r.Port = port;
    return r;
}

// The record of the worked example line.
CDataServerInfo Office() {
    CDataServerInfo r;
    r.Name = u"Office";
    r.Text1 = u"alpha";
    r.Text2 = u"beta";
    r.Text4 = u"gamma";
    r.Port = 8080;
    r.Text6 = u"delta";
    r.Text9 = u"epsilon";
    r.Number10 = 1;
    return r;
}

const char kOfficeLine[] = R"(0,Office,2="alpha","beta","","gamma",8080,"delta","","","epsilon",1)";

// The key=value lines of one section in a file, blank lines left out.

// An updater on a temporary folder: the installer INI and the user's settings
// file both live there.
class ServerList : public ::testing::Test {
protected:
    ServerList()
        : updater(U16(dir.Path().string() + "/"), U16(dir.Path().string() + "/"), u"newdbs.ini",
                  platform::Services::Default()) {
        updater.UserIniPath = U16(userIni.string());
    }

    std::u16string File(const std::string& name) const { return U16((dir / name).string()); }

    TCloudList LoadLine(const std::string& line) {
        WriteBytes(dir / "one.ini", "[CloudServerItems]\n" + line + "\n");
        updater.Commit(); // the file is read anew
        return updater.LoadServerList(kSection, File("one.ini"));
    }

    std::vector<std::string> SaveAndReadLines(const TCloudList& list) {
        updater.SaveServerList(kSection, File("out.ini"), list);
        updater.Commit();
        return SectionLines(ReadBytes(dir / "out.ini"), "[CloudServerItems]");
    }

    // The server step of a run, as the run sequences it.
    void ServerStep() {
        TCloudList installer = updater.LoadServerList(kSection, updater.InstallerIniPath);
        if (installer.empty()) {
            return;
        }
        TCloudList user = updater.LoadServerList(kSection, updater.UserIniPath);
        updater.SaveServerList(kSection, updater.UserIniPath,
                               updater.MergeServerLists(user, installer));
        updater.Commit();
    }

    TempDir dir;
    std::filesystem::path installerIni = dir / "newdbs.ini";
    std::filesystem::path userIni = dir / "Quorvel.ini";
    CDBIniUpdater updater;
};

// ---- the server line ---------------------------------------------------------

TEST_F(ServerList, WorkedExampleLineIsWrittenExactly) {
    const TCloudList list{Server("First"), Server("Second"), Office()};
    const std::vector<std::string> lines = SaveAndReadLines(list);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], kOfficeLine);
}

TEST_F(ServerList, WorkedExampleLineReadsBackAsTheRecord) {
    const TCloudList list = LoadLine(kOfficeLine);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Describe(list.front()), Describe(Office()));
    EXPECT_EQ(list.front().Extra, 0u);
}

struct ValueCase {
    const char* what;
    std::u16string value;
    // Expected: the error's type name, or the record's fields.
    const char* error;
    std::u16string errorText;
    uint16_t port = 0;
    uint16_t number10 = 0;
    std::u16string text1, text2, text9;
};

class ServerValueFields : public ::testing::TestWithParam<ValueCase> {};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.what;
}

TEST_P(ServerValueFields, ParseValue) {
    const ValueCase& c = GetParam();
    TStringList fields;
    fields.SetDelimitedText(c.value);
    std::optional<CDataServerInfo> r;
    std::string error;
    std::u16string errorText;
    try {
        r = serverline::ParseValue(fields);
    } catch (const EStringListError& e) {
        error = "EStringListError";
        errorText = e.Message();
    } catch (const EConvertError& e) {
        error = "EConvertError";
        errorText = e.Message();
    }
    if (c.error != nullptr) {
        EXPECT_EQ(error, c.error);
        if (!c.errorText.empty()) {
            EXPECT_EQ(U8(errorText), U8(c.errorText));
        }
        return;
    }
    ASSERT_TRUE(r) << error << ": " << U8(errorText);
    EXPECT_EQ(r->Port, c.port);
    EXPECT_EQ(r->Number10, c.number10);
    EXPECT_EQ(U8(r->Text1), U8(c.text1));
    EXPECT_EQ(U8(r->Text2), U8(c.text2));
    EXPECT_EQ(U8(r->Text9), U8(c.text9));
    EXPECT_TRUE(r->Name.empty());
    EXPECT_EQ(r->Extra, 0u);
}

ValueCase Reads(const char* what, std::u16string value, uint16_t port, uint16_t number10 = 0,
                std::u16string text1 = u"a", std::u16string text2 = u"b",
                std::u16string text9 = u"h") {
    return {what,
            std::move(value),
            nullptr,
            u"",
            port,
            number10,
            std::move(text1),
            std::move(text2),
            std::move(text9)};
}
ValueCase Fails(const char* what, std::u16string value, const char* error,
                std::u16string errorText = u"") {
    return {what, std::move(value), error, std::move(errorText), 0, 0, u"", u"", u""};
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerValueFields,
    ::testing::Values(
        Reads("ten quoted fields", uR"("a","b","c","d",80,"e","f","g","h",0)", 80),
        Reads("eleventh field ignored", uR"("a","b","c","d",80,"e","f","g","h",7,"x")", 80, 7),
        Fails("nine fields", uR"("a","b","c","d",80,"e","f","g","h")", "EStringListError",
              u"List index out of bounds (9)"),
        Fails("empty value", u"", "EStringListError", u"List index out of bounds (0)"),
        Fails("port 8O", uR"("a","b","c","d",8O,"e","f","g","h",0)", "EConvertError"),
        Fails("port with trailing blank", uR"("a","b","c","d",80 ,"e","f","g","h",0)",
              "EConvertError"),
        Fails("empty port", uR"("a","b","c","d",,"e","f","g","h",0)", "EConvertError"),
        Fails("number10 not a number", uR"("a","b","c","d",80,"e","f","g","h",1x)",
              "EConvertError"),
        // Ascending order: a bad port is met before the missing tenth field.
        Fails("bad port and nine fields", uR"("a","b","c","d",x,"e","f","g","h")", "EConvertError"),
        Reads("port with leading blank", uR"("a","b","c","d", 80,"e","f","g","h",0)", 80),
        Reads("port $50", uR"("a","b","c","d",$50,"e","f","g","h",0)", 80),
        Reads("port 0x50", uR"("a","b","c","d",0x50,"e","f","g","h",0)", 80),
        Reads("port in quotes", uR"("a","b","c","d","80","e","f","g","h",0)", 80),
        Reads("port 70000 keeps low 16 bits", uR"("a","b","c","d",70000,"e","f","g","h",0)", 4464),
        Reads("port -1", uR"("a","b","c","d",-1,"e","f","g","h",0)", 65535),
        Reads("number10 70000", uR"("a","b","c","d",80,"e","f","g","h",70000)", 80, 4464),
        Reads("texts without quotes", u"a,b,c,d,80,e,f,g,h,0", 80),
        Reads("blank before a quote", uR"("a", "b","c","d",80,"e","f","g","h",0)", 80, 0, u"a",
              uR"( "b")"),
        Reads("comma and doubled quote inside quotes",
              uR"("a,1","b""2","c","d",80,"e","f","g","h""",0)", 80, 0, u"a,1", uR"(b"2)",
              uR"(h")")),
    [](const ::testing::TestParamInfo<ValueCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p != '\0'; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

// ---- the record, the reader and the section in a document ---------------------

TEST(ServerRecord, EqualityComparesEveryField) {
    const CDataServerInfo office = Office();
    EXPECT_EQ(office, Office());
    for (auto change : std::vector<void (*)(CDataServerInfo&)>{
             [](CDataServerInfo& r) { r.Name += u"x"; },
             [](CDataServerInfo& r) { r.Text1 += u"x"; },
             [](CDataServerInfo& r) { r.Text2 += u"x"; },
             [](CDataServerInfo& r) { r.Text3 += u"x"; },
             [](CDataServerInfo& r) { r.Text4 += u"x"; },
             [](CDataServerInfo& r) { ++r.Port; },
             [](CDataServerInfo& r) { r.Text6 += u"x"; },
             [](CDataServerInfo& r) { ++r.Extra; },
             [](CDataServerInfo& r) { r.Text7 += u"x"; },
             [](CDataServerInfo& r) { r.Text8 += u"x"; },
             [](CDataServerInfo& r) { r.Text9 += u"x"; },
             [](CDataServerInfo& r) { ++r.Number10; },
         }) {
        CDataServerInfo other = Office();
        change(other);
        EXPECT_NE(other, office) << Describe(other);
    }
}

TEST(ServerReader, ReadsALineAndKeepsTheFieldsOfOneThatDoesNot) {
    serverline::CReader reader;
    const std::u16string line = U16(kOfficeLine);
    const size_t eq = line.find(u'=');
    EXPECT_EQ(reader.Read(line.substr(0, eq), line.substr(eq + 1)), Office());
    try {
        reader.Read(u"0,Bad,1", uR"("h","t","","",8O,"","","","",1)");
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'8O' is not a valid integer value");
    }
    EXPECT_EQ(reader.Keys.Count(), 3);
    ASSERT_EQ(reader.Values.Count(), serverline::kValueFields);
    EXPECT_EQ(reader.Values[serverline::kPortField], u"8O");
    EXPECT_THROW(reader.Read(u"NoName", uR"("h","t","","",80,"","","","",1)"), EStringListError);
}

// Lines read, as the observer hears them.
class LineRecorder : public CServerObserver {
public:
    std::vector<std::pair<size_t, std::string>> Lines;
    void LineRead(size_t lineNumber, const CDataServerInfo& record) override {
        Lines.emplace_back(lineNumber, U8(record.Name));
    }
};

TEST(ServerListDocument, LoadTellsEachLineAndStopsAtTheFirstThatDoesNotRead) {
    testutil::PlainText text;
    rtl::IniDocument document(u"in.ini",
                              "[CloudServerItems]\n"
                              "0,South,0=\"a\",\"b\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
                              "; a comment\n"
                              "0,North,1=c,d,,,81,,,,,1\n"
                              "[Other]\nx=1\n",
                              text);
    LineRecorder recorder;
    const TCloudList list = serverlist::Load(document, kSection, &recorder);
    EXPECT_EQ(Describe(list),
              (std::vector<std::string>{"{South|a|b|||80||0||||0}", "{North|c|d|||81||0||||1}"}));
    EXPECT_EQ(recorder.Lines,
              (std::vector<std::pair<size_t, std::string>>{{2, "South"}, {4, "North"}}));

    rtl::IniDocument bad(
        u"bad.ini", "[CloudServerItems]\n0,A,0=a,b,,,80,,,,,0\n0,B,1=x\n0,C,2=c,d,,,80,,,,,0\n",
        text);
    LineRecorder before;
    EXPECT_THROW(serverlist::Load(bad, kSection, &before), EStringListError);
    EXPECT_EQ(before.Lines, (std::vector<std::pair<size_t, std::string>>{{2, "A"}}));
}

TEST(ServerListDocument, MergeReportsWhatItDid) {
    SMergeReport::SServers report{7, 7, 7};
    const TCloudList merged =
        serverlist::Merge({Server("North", "n1", "n2"), Server("South", "s1", "s2")},
                          {Server("South", "x1", "x2"), Server("East", "e1", "e2")}, report);
    EXPECT_EQ(Describe(merged),
              Describe(TCloudList{Server("North", "n1", "n2"), Server("South", "x1", "x2"),
                                  Server("East", "e1", "e2")}));
    EXPECT_EQ(report.Added, 1);
    EXPECT_EQ(report.Updated, 1);
    EXPECT_EQ(report.Kept, 1);
}

TEST(ServerListDocument, SaveReplacesTheSectionOrChangesNothing) {
    testutil::PlainText text;
    const std::string before = "[A]\nx=1\n[CloudServerItems]\n0,Old,0=o,p,,,80,,,,,0\n[B]\ny=2\n";
    rtl::IniDocument document(u"/home/u/Quorvel.ini", before, text);
    CDataServerInfo bad = Server("Bad=Name");
    EXPECT_THROW(serverlist::Save(document, kSection, {Server("Good"), bad}), EIniFileException);
    EXPECT_FALSE(document.Modified());
    serverlist::Save(document, kSection, {Server("First", "a"), Office()});
    EXPECT_EQ(document.Serialize(), "[A]\nx=1\n[CloudServerItems]\n"
                                    "0,First,0=\"a\",\"\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
                                    "0,Office,1=\"alpha\",\"beta\",\"\",\"gamma\",8080,\"delta\","
                                    "\"\",\"\",\"epsilon\",1\n"
                                    "[B]\ny=2\n");
}

TEST(ServerListDocument, SaveIntoAFileChecksBeforeItReads) {
    testutil::MemEnv env;
    env.SetFile(u"/home/u/Quorvel.ini", "[CloudServerItems]\n");
    env.SetFailing(testutil::MemEnv::Step::ReadFile, true);
    rtl::TIniFile file(u"/home/u/Quorvel.ini", env);
    try {
        serverlist::Save(file, kSection, {Server("Bad\nName")});
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), u"Unable to write to /home/u/Quorvel.ini");
    }
    EXPECT_FALSE(file.Loaded());
    EXPECT_THROW(serverlist::Save(file, kSection, {Server("Good")}), EInOutError);
}

// ---- reading a section -------------------------------------------------------

TEST_F(ServerList, LoadKeepsFileOrderAndDuplicateNames) {
    WriteBytes(dir / "in.ini", "[Other]\nx=1\n[CloudServerItems]\n"
                               "0,South,0=\"a\",\"b\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
                               "0,North,1=\"c\",\"d\",\"\",\"\",81,\"\",\"\",\"\",\"\",1\n"
                               "0,South,2=\"e\",\"f\",\"\",\"\",82,\"\",\"\",\"\",\"\",2\n");
    const TCloudList list = updater.LoadServerList(kSection, File("in.ini"));
    std::vector<std::string> names;
    for (const CDataServerInfo& r : list) {
        names.push_back(U8(r.Name) + ":" + U8(r.Text1) + ":" + std::to_string(r.Port));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"South:a:80", "North:c:81", "South:e:82"}));
}

TEST_F(ServerList, LoadTakesTheSecondKeyFieldAsName) {
    const std::string value = R"(="a","b","c","d",80,"e","f","g","h",0)";
    EXPECT_EQ(U8(LoadLine("0,Office" + value).front().Name), "Office");
    EXPECT_EQ(U8(LoadLine("7,Office,99" + value).front().Name), "Office");
    EXPECT_EQ(U8(LoadLine("0,,5" + value).front().Name), "");
    EXPECT_EQ(U8(LoadLine(R"(0,"a,""b",1)" + value).front().Name), R"(a,"b)");
}

TEST_F(ServerList, LoadReadsAValueWithEqualsSignWhole) {
    const TCloudList list = LoadLine(R"(0,Office,0="a=1","b","c","d",80,"e","f","g","h",0)");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(U8(list.front().Text1), "a=1");
}

TEST_F(ServerList, LoadKeyWithoutCommaFails) {
    try {
        LoadLine(R"(Office="a","b","c","d",80,"e","f","g","h",0)");
        FAIL() << "no error";
    } catch (const EStringListError& e) {
        EXPECT_EQ(U8(e.Message()), "List index out of bounds (1)");
    }
}

TEST_F(ServerList, LoadReportsTheValueErrorBeforeTheKeyError) {
    EXPECT_THROW(LoadLine(R"(Office="a","b","c","d",8O,"e","f","g","h",0)"), EConvertError);
    try {
        LoadLine(R"(Office="a","b","c","d",80,"e","f","g","h")");
        FAIL() << "no error";
    } catch (const EStringListError& e) {
        EXPECT_EQ(U8(e.Message()), "List index out of bounds (9)");
    }
}

TEST_F(ServerList, LoadGivesAnEmptyListWithoutTheSection) {
    EXPECT_TRUE(updater.LoadServerList(kSection, File("missing.ini")).empty());
    WriteBytes(dir / "other.ini", "[DATABASES]\n0,1=x\n");
    EXPECT_TRUE(updater.LoadServerList(kSection, File("other.ini")).empty());
    WriteBytes(dir / "empty.ini", "[CloudServerItems]\n[DATABASES]\n0,1=x\n");
    EXPECT_TRUE(updater.LoadServerList(kSection, File("empty.ini")).empty());
}

// ---- merging -----------------------------------------------------------------

struct MergeCase {
    const char* what;
    TCloudList user;
    TCloudList installer;
    TCloudList expected;
};

class ServerMerge : public ::testing::TestWithParam<MergeCase> {};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.what;
}

TEST_P(ServerMerge, Merge) {
    const MergeCase& c = GetParam();
    SMergeReport::SServers report;
    EXPECT_EQ(Describe(serverlist::Merge(c.user, c.installer, report)), Describe(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerMerge,
    ::testing::Values(
        MergeCase{"empty user list",
                  {},
                  {Server("B", "", "", "i1"), Server("A", "", "", "i2")},
                  {Server("B", "", "", "i1"), Server("A", "", "", "i2")}},
        MergeCase{"match by name",
                  {Server("North", "n1", "n2", "u1"), Server("South", "s1", "s2", "u2", 1)},
                  {Server("South", "x1", "x2", "i1", 2), Server("East", "e1", "e2", "i2")},
                  {Server("North", "n1", "n2", "u1"), Server("South", "x1", "x2", "i1", 2),
                   Server("East", "e1", "e2", "i2")}},
        MergeCase{"match by the two texts takes the installer's name",
                  {Server("Mine", "p", "q", "u1"), Server("Other", "p", "r", "u2")},
                  {Server("Theirs", "p", "q", "i1")},
                  {Server("Theirs", "p", "q", "i1"), Server("Other", "p", "r", "u2")}},
        MergeCase{"one text alone does not match",
                  {Server("Mine", "p", "q", "u1")},
                  {Server("Theirs", "p", "z", "i1"), Server("Third", "z", "q", "i2")},
                  {Server("Mine", "p", "q", "u1"), Server("Theirs", "p", "z", "i1"),
                   Server("Third", "z", "q", "i2")}},
        MergeCase{"first match wins over a later name match",
                  {Server("North", "p", "q", "u1"), Server("South", "s1", "s2", "u2")},
                  {Server("South", "p", "q", "i1")},
                  {Server("South", "p", "q", "i1"), Server("South", "s1", "s2", "u2")}},
        MergeCase{
            "empty texts match the first record with empty texts",
            {Server("A", "x", "", "u1"), Server("B", "", "", "u2"), Server("C", "", "", "u3")},
            {Server("Z", "", "", "i1")},
            {Server("A", "x", "", "u1"), Server("Z", "", "", "i1"), Server("C", "", "", "u3")}},
        MergeCase{"only the first of two user records with the name",
                  {Server("West", "a", "b", "u1"), Server("West", "c", "d", "u2")},
                  {Server("West", "e", "f", "i1")},
                  {Server("West", "e", "f", "i1"), Server("West", "c", "d", "u2")}},
        MergeCase{"two installer records with one name and a user match",
                  {Server("West", "u", "v", "u1")},
                  {Server("West", "a", "b", "i1"), Server("West", "c", "d", "i2")},
                  {Server("West", "c", "d", "i2")}},
        MergeCase{"two installer records with one name and no user match",
                  {Server("North", "n1", "n2", "u1")},
                  {Server("West", "a", "b", "i1"), Server("West", "a", "b", "i2")},
                  {Server("North", "n1", "n2", "u1"), Server("West", "a", "b", "i1"),
                   Server("West", "a", "b", "i2")}},
        MergeCase{
            "a second merge keeps two installer records that share their texts",
            {Server("Alpha", "host", "tenant", "i1"), Server("Beta", "host", "tenant", "i2")},
            {Server("Alpha", "host", "tenant", "i1"), Server("Beta", "host", "tenant", "i2")},
            {Server("Alpha", "host", "tenant", "i1"), Server("Beta", "host", "tenant", "i2")}},
        MergeCase{"texts do not take a record that an installer record names",
                  {Server("Alpha", "h", "t", "u1"), Server("Mine", "h", "t", "u2")},
                  {Server("Beta", "h", "t", "i1"), Server("Alpha", "x", "y", "i2")},
                  {Server("Alpha", "x", "y", "i2"), Server("Beta", "h", "t", "i1")}},
        MergeCase{"a record overwritten by its texts is matched by its new name only",
                  {Server("Mine", "h", "t", "u1")},
                  {Server("Alpha", "h", "t", "i1"), Server("Beta", "h", "t", "i2")},
                  {Server("Alpha", "h", "t", "i1"), Server("Beta", "h", "t", "i2")}},
        MergeCase{"names differing in case do not match",
                  {Server("Office", "a", "b", "u1")},
                  {Server("office", "c", "d", "i1")},
                  {Server("Office", "a", "b", "u1"), Server("office", "c", "d", "i1")}},
        MergeCase{"texts differing in blanks do not match",
                  {Server("A", "p", "q", "u1")},
                  {Server("B", "p ", "q", "i1")},
                  {Server("A", "p", "q", "u1"), Server("B", "p ", "q", "i1")}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p != '\0'; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

TEST_F(ServerList, MergeOverwritesAllTwelveFields) {
    CDataServerInfo user = Server("Same", "u1", "u2", "u3", 1);
    user.Text4 = u"u4";
    user.Text6 = u"u6";
    user.Text7 = u"u7";
    user.Text8 = u"u8";
    user.Text9 = u"u9";
    user.Number10 = 11;
    CDataServerInfo installer = Server("Same", "i1", "i2", "", 2);
    installer.Extra = 5; // never set by the tool itself; assignment still carries it
    const TCloudList merged = updater.MergeServerLists({user}, {installer});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(Describe(merged.front()), Describe(installer));
}

TEST_F(ServerList, MergeReportCountsAddedUpdatedKept) {
    const struct {
        const char* what;
        TCloudList user;
        TCloudList installer;
        SMergeReport::SServers expected; // added, updated, kept
    } cases[] = {
        {"empty user list", {}, {Server("A"), Server("B")}, {2, 0, 0}},
        {"one overwritten, one new, one kept",
         {Server("North", "n1", "n2"), Server("South", "s1", "s2")},
         {Server("South", "x1", "x2"), Server("East", "e1", "e2")},
         {1, 1, 1}},
        {"overwritten with the same values",
         {Server("North", "n1", "n2", "u1")},
         {Server("North", "n1", "n2", "u1")},
         {0, 0, 1}},
        {"overwritten twice counts once",
         {Server("West", "u", "v")},
         {Server("West", "a", "b"), Server("West", "c", "d")},
         {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        updater.Report.Merge.Servers.Kept = 99; // reset by the merge
        updater.MergeServerLists(c.user, c.installer);
        EXPECT_EQ(updater.Report.Merge.Servers.Added, c.expected.Added);
        EXPECT_EQ(updater.Report.Merge.Servers.Updated, c.expected.Updated);
        EXPECT_EQ(updater.Report.Merge.Servers.Kept, c.expected.Kept);
    }
}

// ---- writing -----------------------------------------------------------------

TEST_F(ServerList, SaveNumbersRecordsThatShareNames) {
    const std::vector<std::string> lines =
        SaveAndReadLines({Server("South", "a"), Server("North", "b"), Server("South", "c")});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"(0,South,0="a","","","",80,"","","","",0)",
                         R"(0,North,1="b","","","",80,"","","","",0)",
                         R"(0,South,2="c","","","",80,"","","","",0)",
                     }));
}

TEST_F(ServerList, SaveWritesEmptyTextsAsAdjacentQuotesAndNumbersUnsigned) {
    CDataServerInfo high;
    high.Port = 65535;
    high.Number10 = 4464;
    EXPECT_EQ(SaveAndReadLines({CDataServerInfo{}, high}),
              (std::vector<std::string>{R"(0,,0="","","","",80,"","","","",0)",
                                        R"(0,,1="","","","",65535,"","","","",4464)"}));
}

TEST_F(ServerList, SaveReplacesTheSectionAndLeavesTheRestByteForByte) {
    const std::string before = "; settings\r\n[INFO]\r\nDatabaseManager=0\r\n\r\n"
                               "[DATABASES]\r\n0,0=\"Top\",0,\"\",\"\",0,0\r\n\r\n";
    const std::string after = "[DATABASES_ADDITIONS]\r\n0,0=\"x\"\r\n; end\r\n";
    WriteBytes(userIni, before +
                            "[CloudServerItems]\r\n"
                            "0,Old,7=\"o\",\"o\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\r\n"
                            "0,Keep,0=\"k\",\"k\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\r\n\r\n" +
                            after);
    updater.SaveServerList(kSection, updater.UserIniPath, {Server("Keep", "n")});
    updater.Commit();
    const std::string bytes = ReadBytes(userIni);
    EXPECT_EQ(SectionLines(bytes, "[CloudServerItems]"),
              (std::vector<std::string>{R"(0,Keep,0="n","","","",80,"","","","",0)"}));
    EXPECT_EQ(bytes.substr(0, before.size()), before);
    ASSERT_GE(bytes.size(), after.size());
    EXPECT_EQ(bytes.substr(bytes.size() - after.size()), after);
    EXPECT_EQ(bytes.find("0,Old,7"), std::string::npos);
}

TEST_F(ServerList, SaveOfAnEmptyListRemovesTheSection) {
    WriteBytes(userIni, "[INFO]\nDatabaseManager=0\n[CloudServerItems]\n0,Old,7=x\n");
    updater.SaveServerList(kSection, updater.UserIniPath, {});
    updater.Commit();
    EXPECT_EQ(ReadBytes(userIni), "[INFO]\nDatabaseManager=0\n");
}

TEST_F(ServerList, ReadNumbersAreWrittenBackLowSixteenBits) {
    const TCloudList list = LoadLine(R"(0,N,0=a,b,c,d,70000,e,f,g,h,-1)");
    EXPECT_EQ(SaveAndReadLines(list),
              (std::vector<std::string>{R"(0,N,0="a","b","c","d",4464,"e","f","g","h",65535)"}));
}

// ---- texts that the plain line format cannot hold ----------------------------

TEST_F(ServerList, QuotesInTextsAreDoubledAndReadBack) {
    CDataServerInfo r = Office();
    r.Text1 = uR"(say "hi")";
    r.Text2 = uR"(")";
    r.Text3 = uR"("lead)";
    r.Text9 = uR"(a,"b",c)";
    const std::vector<std::string> lines = SaveAndReadLines({r});
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            R"(0,Office,0="say ""hi""","""","""lead","gamma",8080,"delta","","","a,""b"",c",1)"}));
    const TCloudList back = updater.LoadServerList(kSection, File("out.ini"));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(Describe(back.front()), Describe(r));
}

TEST_F(ServerList, NamesWithCommaOrLeadingQuoteAreQuotedKeyFields) {
    const TCloudList list{Server("a,b"), Server(R"("Q)"), Server(R"(a"b)"), Server(R"(x,"y")"),
                          Server(" spaced ")};
    EXPECT_EQ(SaveAndReadLines(list), (std::vector<std::string>{
                                          R"(0,"a,b",0="","","","",80,"","","","",0)",
                                          R"(0,"""Q",1="","","","",80,"","","","",0)",
                                          R"(0,a"b,2="","","","",80,"","","","",0)",
                                          R"(0,"x,""y""",3="","","","",80,"","","","",0)",
                                          R"(0, spaced ,4="","","","",80,"","","","",0)",
                                      }));
    EXPECT_EQ(Describe(updater.LoadServerList(kSection, File("out.ini"))), Describe(list));
}

TEST_F(ServerList, UnwritableRecordLeavesTheFileAsItWas) {
    const std::string original = "[CloudServerItems]\n0,Old,0=a,b,c,d,80,e,f,g,h,0\n";
    CDataServerInfo withBreak = Server("Fine");
    withBreak.Text7 = u"two\nlines";
    // A NUL can come from a UTF-16 file; cut there, the line would have two
    // fields and every later read of the section would fail.
    CDataServerInfo withNul = Server("Fine");
    withNul.Text2 = std::u16string(u"a\0b", 3);
    for (const CDataServerInfo& bad : {Server("a=b"), Server("line\rbreak"), withBreak, withNul}) {
        WriteBytes(userIni, original);
        EXPECT_THROW(updater.SaveServerList(kSection, updater.UserIniPath, {Server("Good"), bad}),
                     EIniFileException)
            << Describe(bad);
        EXPECT_EQ(ReadBytes(userIni), original);
    }
}

// ---- the server step of a run ------------------------------------------------

const std::string kUserFile = "[INFO]\nDatabaseManager=0\n"
                              "[CloudServerItems]\n"
                              "0,North,0=\"n1\",\"n2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
                              "0,South,1=\"s1\",\"s2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
                              "[DATABASES]\n0,0=\"Top\",0,\"\",\"\",0,0\n";

TEST_F(ServerList, StepMergesTheInstallersServersIntoTheUsersSection) {
    WriteBytes(userIni, kUserFile);
    WriteBytes(installerIni, "[CloudServerItems]\n"
                             "0,South,0=\"x1\",\"x2\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n"
                             "0,East,1=\"e1\",\"e2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n");
    const std::string installerBefore = ReadBytes(installerIni);
    ServerStep();
    const std::string bytes = ReadBytes(userIni);
    EXPECT_EQ(SectionLines(bytes, "[CloudServerItems]"),
              (std::vector<std::string>{
                  R"(0,North,0="n1","n2","","",80,"","","","",0)",
                  R"(0,South,1="x1","x2","","",443,"","","","",1)",
                  R"(0,East,2="e1","e2","","",80,"","","","",0)",
              }));
    EXPECT_EQ(SectionLines(bytes, "[DATABASES]"),
              (std::vector<std::string>{R"(0,0="Top",0,"","",0,0)"}));
    EXPECT_EQ(ReadBytes(installerIni), installerBefore);

    // A second step with the same files changes nothing.
    ServerStep();
    EXPECT_EQ(ReadBytes(userIni), bytes);
}

TEST_F(ServerList, StepWithoutInstallerServersTouchesNothing) {
    WriteBytes(userIni, kUserFile);
    for (const std::string& installer : {std::string("[DATABASES]\n0,0=\"New\",0,\"\",\"\",0,0\n"),
                                         std::string("[CloudServerItems]\n[DATABASES]\n")}) {
        WriteBytes(installerIni, installer);
        ServerStep();
        EXPECT_EQ(ReadBytes(userIni), kUserFile);
    }
    std::filesystem::remove(installerIni);
    ServerStep();
    EXPECT_EQ(ReadBytes(userIni), kUserFile);
}

TEST_F(ServerList, StepWithABadThirdLineLeavesTheUsersFileAsItWas) {
    const std::string good = "\"a\",\"b\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n";
    const std::string bad = "\"a\",\"b\",\"\",\"\",80,\"\",\"\",\"\",\"\"\n"; // nine fields
    const std::string section =
        "[CloudServerItems]\n0,A,0=" + good + "0,B,1=" + good + "0,C,2=" + bad;

    // In the installer's section.
    WriteBytes(userIni, kUserFile);
    WriteBytes(installerIni, section);
    EXPECT_THROW(ServerStep(), EStringListError);
    EXPECT_EQ(ReadBytes(userIni), kUserFile);

    // In the user's own section.
    const std::string userFile = "[INFO]\nDatabaseManager=0\n" + section + "[DATABASES]\n";
    WriteBytes(userIni, userFile);
    WriteBytes(installerIni, "[CloudServerItems]\n0,New,0=" + good);
    EXPECT_THROW(ServerStep(), EStringListError);
    EXPECT_EQ(ReadBytes(userIni), userFile);
}

} // namespace
