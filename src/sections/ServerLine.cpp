#include "sections/ServerLine.h"

#include "base/Convert.h"
#include "ini/IniFile.h"
#include "sections/LineFields.h"

namespace serverline {

static_assert(kNumber10Field + 1 == kValueFields);

Vek::CDataServerInfo ParseValue(const rtl::TStrings& fields) {
    Vek::CDataServerInfo r;
    r.Text1 = fields[kText1Field];
    r.Text2 = fields[kText2Field];
    r.Text3 = fields[2];
    r.Text4 = fields[3];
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
    Vek::CDataServerInfo record = ParseValue(Values);
    record.Name = Keys[kNameField];
    return record;
}

std::u16string Key(const Vek::CDataServerInfo& record, int64_t position) {
    return rtl::Format(u"0,%s,%d", {linefields::Field(record.Name), position});
}

std::u16string Value(const Vek::CDataServerInfo& r) {
    using linefields::Quoted;
    return rtl::Format(u"%s,%s,%s,%s,%d,%s,%s,%s,%s,%d",
                       {Quoted(r.Text1), Quoted(r.Text2), Quoted(r.Text3), Quoted(r.Text4),
                        int64_t{r.Port}, Quoted(r.Text6), Quoted(r.Text7), Quoted(r.Text8),
                        Quoted(r.Text9), int64_t{r.Number10}});
}

bool FitsInLine(const Vek::CDataServerInfo& r) {
    if (r.Name.find(u'=') != std::u16string::npos) {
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
