// The cloud server list: reading, merging and writing a "CloudServerItems" section.
// The line format is described in DataServerInfo.h.
//
// Matching for the merge: an installer record matches a working record by exact
// Name, or by exact Text1 and Text2. Each installer record scans the working list
// from its start and takes the first record that satisfies either half, so the
// scan order decides; unmatched installer records are appended only after the
// walk, so they are never matched against each other.
//
// SaveServerList checks every record before it erases anything: a record that
// has no form in a line raises EIniFileException ("Unable to write to %s") and
// leaves the file as it was, instead of writing a line that every later read of
// the section would misread or fail on.

#include <string_view>

#include "DBIniUpdater.h"
#include "platform/Platform.h"
#include "rtl/Convert.h"
#include "rtl/Errors.h"
#include "rtl/IniFile.h"
#include "rtl/StringList.h"

namespace {

constexpr std::u16string_view kServerValueFormat =
    u"\"%s\",\"%s\",\"%s\",\"%s\",%d,\"%s\",\"%s\",\"%s\",\"%s\",%d";

std::u16string DoubleQuotes(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        out.push_back(c);
        if (c == u'"') {
            out.push_back(u'"');
        }
    }
    return out;
}

std::u16string KeyField(const std::u16string& name) {
    if (name.find(u',') == std::u16string::npos && (name.empty() || name.front() != u'"')) {
        return name;
    }
    return u"\"" + DoubleQuotes(name) + u"\"";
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

std::u16string ServerKey(const Vek::CDataServerInfo& r, int64_t position) {
    return rtl::Format(u"0,%s,%d", {KeyField(r.Name), position});
}

std::u16string ServerValue(const Vek::CDataServerInfo& r) {
    return rtl::Format(kServerValueFormat,
                       {DoubleQuotes(r.Text1), DoubleQuotes(r.Text2), DoubleQuotes(r.Text3),
                        DoubleQuotes(r.Text4), int64_t{r.Port}, DoubleQuotes(r.Text6),
                        DoubleQuotes(r.Text7), DoubleQuotes(r.Text8), DoubleQuotes(r.Text9),
                        int64_t{r.Number10}});
}

bool Matches(const Vek::CDataServerInfo& installer, const Vek::CDataServerInfo& user) {
    return installer.Name == user.Name ||
           (installer.Text1 == user.Text1 && installer.Text2 == user.Text2);
}

} // namespace

Vek::CDataServerInfo CDBIniUpdater::ParseServerInfo(const TStrings& fields) {
    // Strictly ascending indexes: the first fault in that order decides the error.
    Vek::CDataServerInfo r;
    r.Text1 = fields[0];
    r.Text2 = fields[1];
    r.Text3 = fields[2];
    r.Text4 = fields[3];
    r.Port = static_cast<uint16_t>(rtl::StrToInt(fields[4]));
    r.Text6 = fields[5];
    r.Text7 = fields[6];
    r.Text8 = fields[7];
    r.Text9 = fields[8];
    r.Number10 = static_cast<uint16_t>(rtl::StrToInt(fields[9]));
    return r;
}

TCloudList CDBIniUpdater::LoadServerList(const std::u16string& section,
                                         const std::u16string& file) {
    TStringList keyFields;
    TStringList valueFields;
    for (TStringList* splitter : {&keyFields, &valueFields}) {
        splitter->StrictDelimiter = true;
        splitter->Delimiter = u',';
        splitter->QuoteChar = u'"';
    }

    TIniFile& ini = Ini(file);
    TStringList lines;
    ini.ReadSectionValues(section, lines);

    TCloudList result;
    for (int i = 0; i < lines.Count(); ++i) {
        keyFields.SetDelimitedText(lines.Names(i));
        valueFields.SetDelimitedText(lines.ValueFromIndex(i));
        Vek::CDataServerInfo record = ParseServerInfo(valueFields);
        record.Name = keyFields[1];
        result.push_back(std::move(record));
    }
    return result;
}

TCloudList CDBIniUpdater::MergeServerLists(const TCloudList& userList, TCloudList installerList) {
    TCloudList working = userList;
    for (auto it = installerList.begin(); it != installerList.end();) {
        auto match = working.begin();
        while (match != working.end() && !Matches(*it, *match)) {
            ++match;
        }
        if (match != working.end()) {
            *match = *it;
            it = installerList.erase(it);
        } else {
            ++it;
        }
    }
    working.splice(working.end(), installerList);
    return working;
}

void CDBIniUpdater::SaveServerList(const std::u16string& section, const std::u16string& file,
                                   const TCloudList& list) {
    for (const Vek::CDataServerInfo& record : list) {
        if (!FitsInLine(record)) {
            throw EIniFileException(u"Unable to write to " + file,
                                    u"a server name with \"=\", or a text with a line break or "
                                    u"a NUL character");
        }
    }
    TIniFile& ini = Ini(file);
    ini.EraseSection(section);
    int64_t position = 0;
    for (const Vek::CDataServerInfo& record : list) {
        ini.WriteString(section, ServerKey(record, position), ServerValue(record));
        ++position;
    }
}
