// The cloud server list (ServerLine.h, ServerList.h) over documents in
// memory: the server line and its reader, then one table per operation
// (Load, Save, Save refused, Merge and the merge's report). The server step
// of a run is in updater/ServerRunTest.cpp.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "base/StringList.h"
#include "ini/IniDocument.h"
#include "ini/IniFile.h"
#include "sections/DataServerInfo.h"
#include "sections/ServerLine.h"
#include "sections/ServerList.h"
#include "support/MemEnv.h"
#include "support/PlainText.h"
#include "support/TestUtil.h"

using rtl::EConvertError;
using rtl::EIniFileException;
using rtl::EInOutError;
using rtl::EStringListError;

using rtl::TStringList;

using testutil::U16;
using testutil::U8;
using Vek::CDataServerInfo;

namespace {

// The section every test here reads and writes.
const std::u16string kSection = u"CloudServerItems";
// The document path; a refused save names it in the message "Unable to write to
// /home/u/Quorvel.ini".
const std::u16string kUser = u"/home/u/Quorvel.ini";

// Every field, Extra included, so a comparison shows what differs.
std::string Describe(const CDataServerInfo& r) {
    std::ostringstream out;
    out << "{" << U8(r.Name) << "|" << U8(r.Text1) << "|" << U8(r.Text2) << "|" << U8(r.Text3)
        << "|" << U8(r.Text4) << "|" << r.Port << "|" << U8(r.Text6) << "|" << r.Extra << "|"
        << U8(r.Text7) << "|" << U8(r.Text8) << "|" << U8(r.Text9) << "|" << r.Number10 << "}";
    return out.str();
}

// One description per record, in list order, so comparing these vectors also checks order.
std::vector<std::string> Describe(const TCloudList& list) {
    std::vector<std::string> out;
    for (const CDataServerInfo& r : list) {
        out.push_back(Describe(r));
    }
    return out;
}

// Port defaults to 80, the value a default-constructed record is saved with in the Save table, so
// a record made here differs from a blank one only in what is passed.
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

// Key fields: 0, the name, and the record's position in its list, 2 when saved third; then ten
// value fields, Text1 to Text4, Port, Text6 to Text9 and Number10, texts quoted and numbers bare.
const std::string kOfficeLine =
    R"(0,Office,2="alpha","beta","","gamma",8080,"delta","","","epsilon",1)";

// A test name of a row's description.
std::string TestName(const char* what) {
    std::string name;
    for (const char* p = what; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

// ---- the server line ---------------------------------------------------------

struct ValueCase {
    const char* what;
    std::u16string value;
    // Expected: the error's type name, or the record's fields.
    const char* error;
    std::u16string errorText;
    // Fields checked after a successful parse; rows that expect one leave error null.
    uint16_t port = 0;
    uint16_t number10 = 0;
    std::u16string text1, text2, text9;
};

class ServerValueFields : public ::testing::TestWithParam<ValueCase> {};

// Makes gtest name a row by its description in failure output.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.what;
}

// Splits the value with SetDelimitedText, which takes commas as separators and quotes as field
// bounds as the last rows show, then parses the fields. The two error types are caught and named;
// any other exception escapes and fails the test. A successful parse leaves Name empty and Extra
// 0, as only the value is read.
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

// A row expecting success; the text defaults "a", "b" and "h" are Text1, Text2 and Text9 of the
// usual value.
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
// A row expecting an error of the named type; an empty errorText leaves the message unchecked.
ValueCase Fails(const char* what, std::u16string value, const char* error,
                std::u16string errorText = u"") {
    return {what, std::move(value), error, std::move(errorText), 0, 0, u"", u"", u""};
}

// Worked numbers: nine fields fail at index 9 and an empty value at index 0. Ports accept a
// leading blank, "$50" and "0x50" (both 80) and quotes, but not a trailing blank, a letter or
// nothing. Large numbers keep their low 16 bits: 70000 − 65536 = 4464, and −1 becomes 65535. A
// blank before a quote keeps the quotes in the field; inside quotes a comma stays and a doubled
// quote becomes one.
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
    [](const ::testing::TestParamInfo<ValueCase>& info) { return TestName(info.param.what); });

// ---- the record and the reader ------------------------------------------------

TEST(ServerRecord, EqualityComparesEveryField) {
    const CDataServerInfo office = Office();
    EXPECT_EQ(office, Office());
    // Twelve lambdas, one per field, each changing a single field of a fresh Office record; every
    // change must make the records unequal.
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
    // The reader keeps the key and value fields of the last line it read.
    serverline::CReader reader;
    const std::u16string line = U16(kOfficeLine);
    // Key and value are split at the first '=', as a loaded line is.
    const size_t eq = line.find(u'=');
    EXPECT_EQ(reader.Read(line.substr(0, eq), line.substr(eq + 1)), Office());
    try {
        reader.Read(u"0,Bad,1", uR"("h","t","","",8O,"","","","",1)");
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'8O' is not a valid integer value");
    }
    // After the failed read the reader still holds that line's fields: three key fields and all
    // value fields, with "8O" at the port's index.
    EXPECT_EQ(reader.Keys.Count(), 3);
    ASSERT_EQ(reader.Values.Count(), serverline::kValueFields);
    EXPECT_EQ(reader.Values[serverline::kPortField], u"8O");
    // A key without a comma has no second field, where the name is read, so the read fails with an
    // index error.
    EXPECT_THROW(reader.Read(u"NoName", uR"("h","t","","",80,"","","","",1)"), EStringListError);
}

// ---- Load --------------------------------------------------------------------

// Lines read, as the observer hears them.
class LineRecorder : public CServerObserver {
public:
    // Pairs of document line number and record name, one per record read.
    std::vector<std::pair<size_t, std::string>> Lines;
    void LineRead(size_t lineNumber, const CDataServerInfo& record) override {
        Lines.emplace_back(lineNumber, U8(record.Name));
    }
};

struct LoadCase {
    const char* what;
    std::string bytes;                   // the document
    std::vector<std::string> expected;   // the records read (Describe)
    const char* error = nullptr;         // or the error's type
    std::string errorText = "";          // and its message, when checked
    std::vector<std::string> saved = {}; // the section's lines when saved again, when checked
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.what;
}

class ServerLoad : public ::testing::TestWithParam<LoadCase> {};

// Catches the two error types the reader throws; on success, when saved is given, the list is
// written into an empty document and its section lines compared, showing how the values read are
// written back.
TEST_P(ServerLoad, ReadsTheSection) {
    const LoadCase& c = GetParam();
    testutil::PlainText text;
    rtl::IniDocument document(u"in.ini", c.bytes, text);
    TCloudList list;
    std::string error;
    std::u16string errorText;
    try {
        list = serverlist::Load(document, kSection);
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
            EXPECT_EQ(U8(errorText), c.errorText);
        }
        return;
    }
    ASSERT_EQ(error, "") << U8(errorText);
    EXPECT_EQ(Describe(list), c.expected);
    if (!c.saved.empty()) {
        rtl::IniDocument out(u"out.ini", "", text);
        serverlist::Save(out, kSection, list);
        EXPECT_EQ(testutil::SectionLines(out.Serialize(), "[CloudServerItems]"), c.saved);
    }
}

// The usual value, '=' included, appended to keys built in the table.
const std::string kValue = R"(="a","b","c","d",80,"e","f","g","h",0)";

// Rows show: records in file order with duplicate names kept apart; only the second key field
// counts, so "7,Office,99" reads like "0,Office", "0,,5" gives an empty name and a quoted key
// field yields a,"b; a value is read whole past a later '='; a key without a comma fails at index
// 1, but a bad value on such a line reports the value's error first; no document, no section and
// an empty section each give an empty list.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerLoad,
    ::testing::Values(
        LoadCase{"the worked example line",
                 "[CloudServerItems]\n" + kOfficeLine + "\n",
                 {Describe(Office())}},
        LoadCase{
            "file order and duplicate names",
            "[Other]\nx=1\n[CloudServerItems]\n"
            "0,South,0=\"a\",\"b\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
            "0,North,1=\"c\",\"d\",\"\",\"\",81,\"\",\"\",\"\",\"\",1\n"
            "0,South,2=\"e\",\"f\",\"\",\"\",82,\"\",\"\",\"\",\"\",2\n",
            {"{South|a|b|||80||0||||0}", "{North|c|d|||81||0||||1}", "{South|e|f|||82||0||||2}"}},
        LoadCase{"the second key field is the name",
                 "[CloudServerItems]\n0,Office" + kValue + "\n7,Office,99" + kValue + "\n0,,5" +
                     kValue + "\n" + R"(0,"a,""b",1)" + kValue + "\n",
                 {"{Office|a|b|c|d|80|e|0|f|g|h|0}", "{Office|a|b|c|d|80|e|0|f|g|h|0}",
                  "{|a|b|c|d|80|e|0|f|g|h|0}", R"({a,"b|a|b|c|d|80|e|0|f|g|h|0})"}},
        LoadCase{"a value with an equals sign is read whole",
                 "[CloudServerItems]\n" +
                     std::string(R"(0,Office,0="a=1","b","c","d",80,"e","f","g","h",0)") + "\n",
                 {"{Office|a=1|b|c|d|80|e|0|f|g|h|0}"}},
        LoadCase{"numbers keep their low sixteen bits and are written back so",
                 "[CloudServerItems]\n" + std::string(R"(0,N,0=a,b,c,d,70000,e,f,g,h,-1)") + "\n",
                 {"{N|a|b|c|d|4464|e|0|f|g|h|65535}"},
                 nullptr,
                 "",
                 {R"(0,N,0="a","b","c","d",4464,"e","f","g","h",65535)"}},
        LoadCase{"a key without a comma fails",
                 "[CloudServerItems]\n" +
                     std::string(R"(Office="a","b","c","d",80,"e","f","g","h",0)") + "\n",
                 {},
                 "EStringListError",
                 "List index out of bounds (1)"},
        LoadCase{"the value's error before the key's: a bad port",
                 "[CloudServerItems]\n" +
                     std::string(R"(Office="a","b","c","d",8O,"e","f","g","h",0)") + "\n",
                 {},
                 "EConvertError"},
        LoadCase{"the value's error before the key's: nine fields",
                 "[CloudServerItems]\n" +
                     std::string(R"(Office="a","b","c","d",80,"e","f","g","h")") + "\n",
                 {},
                 "EStringListError",
                 "List index out of bounds (9)"},
        LoadCase{"no document", "", {}}, LoadCase{"no section", "[DATABASES]\n0,1=x\n", {}},
        LoadCase{"an empty section", "[CloudServerItems]\n[DATABASES]\n0,1=x\n", {}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return TestName(info.param.what); });

TEST(ServerList, LoadTellsEachLineAndStopsAtTheFirstThatDoesNotRead) {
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

// ---- Save --------------------------------------------------------------------

CDataServerInfo Quoted() {
    CDataServerInfo r = Office();
    r.Text1 = uR"(say "hi")";
    r.Text2 = uR"(")";
    r.Text3 = uR"("lead)";
    r.Text9 = uR"(a,"b",c)";
    return r;
}

// Numbers high in the unsigned range, written bare as 65535 and 4464.
CDataServerInfo HighNumbers() {
    CDataServerInfo r;
    r.Port = 65535;
    r.Number10 = 4464;
    return r;
}

struct SaveCase {
    const char* what;
    std::string before; // the document
    TCloudList list;
    std::string after; // the document afterwards
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.what;
}

class ServerSave : public ::testing::TestWithParam<SaveCase> {};

// Save must produce exactly the expected document, and loading that document must give back the
// same list, so every row is also a round trip.
TEST_P(ServerSave, ReplacesTheSectionWithLinesThatReadBack) {
    const SaveCase& c = GetParam();
    testutil::PlainText text;
    rtl::IniDocument document(kUser, c.before, text);
    serverlist::Save(document, kSection, c.list);
    EXPECT_EQ(document.Serialize(), c.after);
    rtl::IniDocument again(kUser, document.Serialize(), text);
    EXPECT_EQ(Describe(serverlist::Load(again, kSection)), Describe(c.list));
}

// Rows show: the third key field is the record's position, so duplicate names still get distinct
// keys; empty texts are written as two quotes; names are quoted only for a comma or a leading
// quote, while an inner quote or outer blanks leave them bare; other sections, comments, CRLF line
// ends and the blank line after the section stay as they were, and all the old section's lines are
// replaced; an empty list removes the header too.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerSave,
    ::testing::Values(
        SaveCase{"the worked example line is written exactly",
                 "",
                 {Server("First"), Server("Second"), Office()},
                 "[CloudServerItems]\n"
                 R"(0,First,0="","","","",80,"","","","",0)"
                 "\n"
                 R"(0,Second,1="","","","",80,"","","","",0)"
                 "\n" +
                     kOfficeLine + "\n"},
        SaveCase{"records that share names are numbered by position",
                 "",
                 {Server("South", "a"), Server("North", "b"), Server("South", "c")},
                 "[CloudServerItems]\n"
                 R"(0,South,0="a","","","",80,"","","","",0)"
                 "\n"
                 R"(0,North,1="b","","","",80,"","","","",0)"
                 "\n"
                 R"(0,South,2="c","","","",80,"","","","",0)"
                 "\n"},
        SaveCase{"empty texts as adjacent quotes and numbers unsigned",
                 "",
                 {CDataServerInfo{}, HighNumbers()},
                 "[CloudServerItems]\n"
                 R"(0,,0="","","","",80,"","","","",0)"
                 "\n"
                 R"(0,,1="","","","",65535,"","","","",4464)"
                 "\n"},
        SaveCase{"quotes in texts are doubled",
                 "",
                 {Quoted()},
                 "[CloudServerItems]\n"
                 R"(0,Office,0="say ""hi""","""","""lead","gamma",8080,"delta","","","a,""b"",c",1)"
                 "\n"},
        SaveCase{"names with a comma or a leading quote are quoted key fields",
                 "",
                 {Server("a,b"), Server(R"("Q)"), Server(R"(a"b)"), Server(R"(x,"y")"),
                  Server(" spaced ")},
                 "[CloudServerItems]\n"
                 R"(0,"a,b",0="","","","",80,"","","","",0)"
                 "\n"
                 R"(0,"""Q",1="","","","",80,"","","","",0)"
                 "\n"
                 R"(0,a"b,2="","","","",80,"","","","",0)"
                 "\n"
                 R"(0,"x,""y""",3="","","","",80,"","","","",0)"
                 "\n"
                 R"(0, spaced ,4="","","","",80,"","","","",0)"
                 "\n"},
        SaveCase{"the other sections stay as they were",
                 "[A]\nx=1\n[CloudServerItems]\n0,Old,0=o,p,,,80,,,,,0\n[B]\ny=2\n",
                 {Server("First", "a"), Office()},
                 "[A]\nx=1\n[CloudServerItems]\n"
                 "0,First,0=\"a\",\"\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
                 "0,Office,1=\"alpha\",\"beta\",\"\",\"gamma\",8080,\"delta\","
                 "\"\",\"\",\"epsilon\",1\n"
                 "[B]\ny=2\n"},
        SaveCase{"the rest is left byte for byte",
                 "; settings\r\n[INFO]\r\nDatabaseManager=0\r\n\r\n"
                 "[DATABASES]\r\n0,0=\"Top\",0,\"\",\"\",0,0\r\n\r\n"
                 "[CloudServerItems]\r\n"
                 "0,Old,7=\"o\",\"o\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\r\n"
                 "0,Keep,0=\"k\",\"k\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\r\n\r\n"
                 "[DATABASES_ADDITIONS]\r\n0,0=\"x\"\r\n; end\r\n",
                 {Server("Keep", "n")},
                 "; settings\r\n[INFO]\r\nDatabaseManager=0\r\n\r\n"
                 "[DATABASES]\r\n0,0=\"Top\",0,\"\",\"\",0,0\r\n\r\n"
                 "[CloudServerItems]\r\n"
                 "0,Keep,0=\"n\",\"\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\r\n\r\n"
                 "[DATABASES_ADDITIONS]\r\n0,0=\"x\"\r\n; end\r\n"},
        SaveCase{"an empty list removes the section",
                 "[INFO]\nDatabaseManager=0\n[CloudServerItems]\n0,Old,7=x\n",
                 {},
                 "[INFO]\nDatabaseManager=0\n"}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return TestName(info.param.what); });

// Save checks every record before it writes one: a record with no form in a
// line leaves the document as it was.
struct RefusedCase {
    const char* what;
    CDataServerInfo bad;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.what;
}

class ServerSaveRefused : public ::testing::TestWithParam<RefusedCase> {};

// The good record comes first, so passing means Save checked every record before writing any: the
// error names the document path, Modified stays false and the text is unchanged.
TEST_P(ServerSaveRefused, RaisesAndChangesNothing) {
    const RefusedCase& c = GetParam();
    testutil::PlainText text;
    const std::string before = "[A]\nx=1\n[CloudServerItems]\n0,Old,0=o,p,,,80,,,,,0\n[B]\ny=2\n";
    rtl::IniDocument document(kUser, before, text);
    try {
        serverlist::Save(document, kSection, {Server("Good"), c.bad});
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), u"Unable to write to /home/u/Quorvel.ini");
    }
    EXPECT_FALSE(document.Modified());
    EXPECT_EQ(document.Serialize(), before);
}

// A record whose only unusual field is Text7.
CDataServerInfo WithText7(std::u16string text) {
    CDataServerInfo r = Server("Fine");
    r.Text7 = std::move(text);
    return r;
}

// A record whose only unusual field is Text2.
CDataServerInfo WithText2(std::u16string text) {
    CDataServerInfo r = Server("Fine");
    r.Text2 = std::move(text);
    return r;
}

// Each row puts one character in one field: an '=' in a name would move the split between key and
// value, and a line break would split the line in two.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerSaveRefused,
    ::testing::Values(RefusedCase{"an equals sign in a name", Server("Bad=Name")},
                      RefusedCase{"a carriage return in a name", Server("line\rbreak")},
                      RefusedCase{"a line feed in a text", WithText7(u"two\nlines")},
                      // A NUL can come from a UTF-16 file; cut there, the line
                      // would have two fields and every later read of the
                      // section would fail.
                      RefusedCase{"a NUL in a text", WithText2(std::u16string(u"a\0b", 3))}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return TestName(info.param.what); });

// The file is set to fail on read. A record with a line feed is refused before the file is read,
// so Loaded stays false; a good record then gets as far as the read and fails with EInOutError,
// which shows the check comes first.
TEST(ServerList, SaveIntoAFileChecksBeforeItReads) {
    testutil::MemEnv env;
    env.SetFile(kUser, "[CloudServerItems]\n");
    env.SetFailing(testutil::MemEnv::Step::ReadFile, true);
    rtl::TIniFile file(kUser, env);
    try {
        serverlist::Save(file, kSection, {Server("Bad\nName")});
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), u"Unable to write to /home/u/Quorvel.ini");
    }
    EXPECT_FALSE(file.Loaded());
    EXPECT_THROW(serverlist::Save(file, kSection, {Server("Good")}), EInOutError);
}

// ---- Merge -------------------------------------------------------------------

struct MergeCase {
    // A user list, an installer list and the merged list expected from them.
    const char* what;
    TCloudList user;
    TCloudList installer;
    TCloudList expected;
};

class ServerMerge : public ::testing::TestWithParam<MergeCase> {};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.what;
}

// Only the merged list is compared; counts are checked in the report table. Two rules show in the
// rows: texts skip a user record that any installer record names (Beta takes Mine, not Alpha), and
// a record overwritten through its texts is not found by them again, so a second installer record
// with the same texts is appended.
TEST_P(ServerMerge, Merge) {
    const MergeCase& c = GetParam();
    SMergeReport::SServers report;
    EXPECT_EQ(Describe(serverlist::Merge(c.user, c.installer, report)), Describe(c.expected));
}

// Installer records replace a matched user record in place; unmatched ones are appended in
// installer order. A match needs the same name, case counted, or equal Text1 and Text2, blanks
// counted; the first user record matching either way wins, so North, matched by texts, is taken
// before South by name. Only the first user record of a name is taken. Several installer records
// hitting one user record leave the last; two unmatched records of one name are both appended.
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
    [](const ::testing::TestParamInfo<MergeCase>& info) { return TestName(info.param.what); });

// The user record has every field set and the installer's Text3 is empty; the merged record must
// equal the installer's in all twelve fields, the empty Text3 and Extra included.
TEST(ServerList, MergeOverwritesAllTwelveFields) {
    CDataServerInfo user = Server("Same", "u1", "u2", "u3", 1);
    user.Text4 = u"u4";
    user.Text6 = u"u6";
    user.Text7 = u"u7";
    user.Text8 = u"u8";
    user.Text9 = u"u9";
    user.Number10 = 11;
    CDataServerInfo installer = Server("Same", "i1", "i2", "", 2);
    installer.Extra = 5; // never set by the tool itself; assignment still carries it
    SMergeReport::SServers report;
    const TCloudList merged = serverlist::Merge({user}, {installer}, report);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(Describe(merged.front()), Describe(installer));
}

// ---- the merge's report ------------------------------------------------------

struct ReportCase {
    const char* what;
    TCloudList user;
    TCloudList installer;
    SMergeReport::SServers expected; // added, updated, kept
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.what;
}

class ServerMergeReport : public ::testing::TestWithParam<ReportCase> {};

// Added counts appended installer records, Updated the user records whose values changed, Kept the
// user records left alone or overwritten with equal values.
TEST_P(ServerMergeReport, CountsWhatTheMergeDid) {
    const ReportCase& c = GetParam();
    SMergeReport::SServers report{7, 7, 7}; // set by the merge
    serverlist::Merge(c.user, c.installer, report);
    EXPECT_EQ(report.Added, c.expected.Added);
    EXPECT_EQ(report.Updated, c.expected.Updated);
    EXPECT_EQ(report.Kept, c.expected.Kept);
}

// Worked: overwriting North with identical values counts as kept, not updated; two installer
// records hitting one West give Updated 1, not 2.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerMergeReport,
    ::testing::Values(ReportCase{"empty user list", {}, {Server("A"), Server("B")}, {2, 0, 0}},
                      ReportCase{"one overwritten, one new, one kept",
                                 {Server("North", "n1", "n2"), Server("South", "s1", "s2")},
                                 {Server("South", "x1", "x2"), Server("East", "e1", "e2")},
                                 {1, 1, 1}},
                      ReportCase{"overwritten with the same values",
                                 {Server("North", "n1", "n2", "u1")},
                                 {Server("North", "n1", "n2", "u1")},
                                 {0, 0, 1}},
                      ReportCase{"overwritten twice counts once",
                                 {Server("West", "u", "v")},
                                 {Server("West", "a", "b"), Server("West", "c", "d")},
                                 {0, 1, 0}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return TestName(info.param.what); });

} // namespace
