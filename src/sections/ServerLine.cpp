/*
 * Converts one CloudServerItems line to a record and back: CReader splits key and value with the
 * shared field settings and ParseValue picks fields by position, while KeyInto and ValueInto
 * rebuild the text in a buffer the caller reuses; FitsInLine is the check run before writing.
 */
#include "sections/ServerLine.h"

#include "base/Convert.h"
#include "ini/IniFile.h"
#include "sections/LineFields.h"

namespace serverline {

// ParseValue reads field 9 last; the assert breaks the build if kValueFields and kNumber10Field
// drift apart.
static_assert(kNumber10Field + 1 == kValueFields);

Vek::CDataServerInfo ParseValue(const rtl::TStrings& fields) {
    Vek::CDataServerInfo r;
    r.Text1 = fields[kText1Field];
    r.Text2 = fields[kText2Field];
    r.Text3 = fields[2];
    r.Text4 = fields[3];
    // Only the low 16 bits of StrToInt's result are kept: "65537" gives port 1.
    r.Port = static_cast<uint16_t>(rtl::StrToInt(fields[kPortField]));
    r.Text6 = fields[5];
    r.Text7 = fields[6];
    r.Text8 = fields[7];
    r.Text9 = fields[8];
    r.Number10 = static_cast<uint16_t>(rtl::StrToInt(fields[kNumber10Field]));
    return r;
}

CReader::CReader() {
    linefields::SetUpSplitter(Keys);
    linefields::SetUpSplitter(Values);
}

Vek::CDataServerInfo CReader::Read(std::u16string_view key, std::u16string_view value) {
    Keys.SetDelimitedText(key);
    Values.SetDelimitedText(value);
    // The value is parsed before the key is read, so a short value line raises before a short key
    // does.
    Vek::CDataServerInfo record = ParseValue(Values);
    record.Name = Keys[kNameField];
    return record;
}

void KeyInto(const Vek::CDataServerInfo& record, int64_t position, std::u16string& out) {
    // As Format(u"0,%s,%d") of the name as a field and the position.
    out.assign(u"0,");
    // A name with a comma or a leading quote is quoted; any other name goes in bare.
    linefields::AppendField(out, record.Name);
    out += u',';
    rtl::AppendFormatD(out, position);
}

void ValueInto(const Vek::CDataServerInfo& r, std::u16string& out) {
    // As Format(u"%s,%s,%s,%s,%d,%s,%s,%s,%s,%d") of the texts quoted.
    using linefields::AppendQuoted;
    out.clear();
    // These texts are always quoted, even empty ones, which become a pair of quotes.
    for (const std::u16string* text : {&r.Text1, &r.Text2, &r.Text3, &r.Text4}) {
        AppendQuoted(out, *text);
        out += u',';
    }
    rtl::AppendFormatD(out, int64_t{r.Port});
    for (const std::u16string* text : {&r.Text6, &r.Text7, &r.Text8, &r.Text9}) {
        out += u',';
        AppendQuoted(out, *text);
    }
    out += u',';
    rtl::AppendFormatD(out, int64_t{r.Number10});
}

std::u16string Key(const Vek::CDataServerInfo& record, int64_t position) {
    std::u16string out;
    KeyInto(record, position, out);
    return out;
}

std::u16string Value(const Vek::CDataServerInfo& r) {
    std::u16string out;
    ValueInto(r, out);
    return out;
}

bool FitsInLine(const Vek::CDataServerInfo& r) {
    if (r.Name.find(u'=') != std::u16string_view::npos) {
        return false;
    }
    for (const std::u16string* text : {&r.Name, &r.Text1, &r.Text2, &r.Text3, &r.Text4, &r.Text6,
                                       &r.Text7, &r.Text8, &r.Text9}) {
        if (!rtl::IsLineText(*text)) {
            return false;
        }
    }
    return true;
}

} // namespace serverline
