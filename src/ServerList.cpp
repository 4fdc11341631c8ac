// The cloud server list: reading, merging and writing a "CloudServerItems"
// section (the line is in ServerLine.h, the record in DataServerInfo.h).
//
// Matching for the merge: an installer record matches a working record by exact
// Name, or by exact Text1 and Text2. Each installer record takes the first
// record of the working list that satisfies either half, as a scan from the
// list's start would, so list order decides; unmatched installer records are
// appended only after all of them, so they are never matched against each
// other. A record overwritten by an earlier installer record is matched by
// its new values.
//
// The scan is replaced by two indexes (CFlatIndex), from the hash of Name and
// from the hash of Text1 and Text2 to the positions of the working records
// that have them; the least position that either gives is the record the
// scan would find first. A record's keys move when it is overwritten. Hash
// hits are confirmed on the texts, so the merge is linear in the two lists'
// sizes.
//
// SaveServerList checks every record before it erases anything: a record that
// has no form in a line raises EIniFileException ("Unable to write to %s") and
// leaves the file as it was, instead of writing a line that every later read of
// the section would misread or fail on.

#include <functional>
#include <unordered_map>
#include <vector>

#include "DBIniUpdater.h"
#include "FlatIndex.h"
#include "LineFields.h"
#include "ServerLine.h"
#include "platform/Platform.h"
#include "rtl/Errors.h"
#include "rtl/IniFile.h"
#include "rtl/StringList.h"

namespace {

// Reads the lines of one section into records, one call of Line per line.
class CServerLoader {
public:
    CServerLoader() {
        linefields::SetUpSplitter(keyFields_);
        linefields::SetUpSplitter(valueFields_);
    }

    // Raises EStringListError for too few value or key fields (value first)
    // and EConvertError for a number that does not convert.
    void Line(std::u16string_view key, std::u16string_view value) {
        keyFields_.SetDelimitedText(key);
        valueFields_.SetDelimitedText(value);
        Vek::CDataServerInfo record = serverline::ParseValue(valueFields_);
        record.Name = keyFields_[1];
        Records.push_back(std::move(record));
    }

    TCloudList Records;

private:
    rtl::TStringList keyFields_;
    rtl::TStringList valueFields_;
};

uint64_t NameHash(const Vek::CDataServerInfo& r) {
    return std::hash<std::u16string>{}(r.Name);
}

uint64_t TextsHash(const Vek::CDataServerInfo& r) {
    const uint64_t first = std::hash<std::u16string>{}(r.Text1);
    return first ^ (std::hash<std::u16string>{}(r.Text2) + 0x9e3779b97f4a7c15ULL + (first << 6) +
                    (first >> 2));
}

} // namespace

Vek::CDataServerInfo CDBIniUpdater::ParseServerInfo(const rtl::TStrings& fields) {
    return serverline::ParseValue(fields);
}

TCloudList CDBIniUpdater::LoadServerList(const std::u16string& section,
                                         const std::u16string& file) {
    CServerLoader loader;
    Ini(file).Document().ForEachKeyLine(section,
                                        [&](std::u16string_view key, std::u16string_view value,
                                            size_t) { loader.Line(key, value); });
    return std::move(loader.Records);
}

TCloudList CDBIniUpdater::MergeServerLists(TCloudList userList, TCloudList installerList) {
    LastMerge.Servers = {};
    TCloudList working = std::move(userList);
    std::vector<Vek::CDataServerInfo*> at;
    at.reserve(working.size());
    CFlatIndex<size_t> byName;  // NameHash -> positions in the working list
    CFlatIndex<size_t> byTexts; // TextsHash -> positions
    byName.Reserve(working.size());
    byTexts.Reserve(working.size());
    for (Vek::CDataServerInfo& record : working) {
        byName.Add(NameHash(record), at.size());
        byTexts.Add(TextsHash(record), at.size());
        at.push_back(&record);
    }
    byName.Seal();
    byTexts.Seal();
    // A user record's fields before the first installer record overwrote it.
    std::unordered_map<size_t, Vek::CDataServerInfo> originals;

    for (auto it = installerList.begin(); it != installerList.end();) {
        const Vek::CDataServerInfo& installer = *it;
        size_t match = at.size();
        byName.First(NameHash(installer), match,
                     [&](size_t p) { return at[p]->Name == installer.Name; });
        byTexts.First(TextsHash(installer), match, [&](size_t p) {
            return at[p]->Text1 == installer.Text1 && at[p]->Text2 == installer.Text2;
        });
        if (match == at.size()) {
            ++it;
            continue;
        }
        Vek::CDataServerInfo& record = *at[match];
        byName.Erase(NameHash(record), match);
        byTexts.Erase(TextsHash(record), match);
        originals.try_emplace(match, record);
        record = installer;
        byName.Insert(NameHash(record), match);
        byTexts.Insert(TextsHash(record), match);
        it = installerList.erase(it);
    }

    for (const auto& [position, original] : originals) {
        if (*at[position] != original) {
            ++LastMerge.Servers.Updated;
        }
    }
    LastMerge.Servers.Kept = static_cast<int64_t>(at.size()) - LastMerge.Servers.Updated;
    LastMerge.Servers.Added = static_cast<int64_t>(installerList.size());
    working.splice(working.end(), installerList);
    return working;
}

void CDBIniUpdater::SaveServerList(const std::u16string& section, const std::u16string& file,
                                   const TCloudList& list) {
    for (const Vek::CDataServerInfo& record : list) {
        if (!serverline::FitsInLine(record)) {
            throw EIniFileException(u"Unable to write to " + file,
                                    u"a server name with \"=\", or a text with a line break or "
                                    u"a NUL character");
        }
    }
    TIniFile& ini = Ini(file);
    ini.EraseSection(section);
    int64_t position = 0;
    for (const Vek::CDataServerInfo& record : list) {
        ini.WriteString(section, serverline::Key(record, position), serverline::Value(record));
        ++position;
    }
}
