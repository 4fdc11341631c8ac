// Reading, merging and writing a "CloudServerItems" section (the rules are in
// ServerList.h).
//
// The merge's scan is replaced by two indexes, from Name and from Text1 and
// Text2 to the positions of the working records that have them (the second
// only of records that texts may match: none with the name of an installer
// record); the least position that either gives is the record the scan would
// find first. A record's name key moves when it is overwritten, and its texts
// key goes: it has an installer record's name from then on.
#include "sections/ServerList.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/Convert.h"
#include "base/Errors.h"
#include "sections/ServerLine.h"

using rtl::EIniFileException;

namespace serverlist {
namespace {

// Positions of records by the hash of a key of theirs, their name or their
// first two texts: a look-up checks the records it finds.
using CIndex = std::unordered_map<size_t, std::set<size_t>>;

size_t NameKey(const std::u16string& name) {
    return std::hash<std::u16string>{}(name);
}
size_t TextsKey(const Vek::CDataServerInfo& r) {
    const std::hash<std::u16string> hash;
    return hash(r.Text1) * 31 + hash(r.Text2);
}
bool SameTexts(const Vek::CDataServerInfo& a, const Vek::CDataServerInfo& b) {
    return a.Text1 == b.Text1 && a.Text2 == b.Text2;
}

// Takes `position` out of the positions of `key`.
template <class Index, class Key> void Take(Index& index, const Key& key, size_t position) {
    const auto found = index.find(key);
    if (found != index.end()) {
        found->second.erase(position);
        if (found->second.empty()) {
            index.erase(found);
        }
    }
}

// The least position under `key` below `bound` whose record passes `same`;
// `bound` when there is none.
template <class Same>
size_t Least(const CIndex& index, size_t key, size_t bound,
             const std::vector<Vek::CDataServerInfo*>& at, Same same) {
    if (const auto found = index.find(key); found != index.end()) {
        for (const size_t position : found->second) {
            if (position >= bound) {
                break;
            }
            if (same(*at[position])) {
                return position;
            }
        }
    }
    return bound;
}

// Raises EIniFileException naming `fileName` when a record has no form in a
// line.
void CheckRecords(const TCloudList& list, const std::u16string& fileName) {
    for (const Vek::CDataServerInfo& record : list) {
        if (!serverline::FitsInLine(record)) {
            throw EIniFileException(rtl::UnableToWrite(fileName),
                                    u"a server name with \"=\", or a text with a line break or "
                                    u"a NUL character");
        }
    }
}

// Replaces the section of `target` (a document, or a file whose document is
// read when the section is replaced) with the records, checked before.
template <class Target>
void SaveChecked(Target& target, const std::u16string& section, const TCloudList& list) {
    int64_t position = 0;
    std::u16string key; // one buffer each for every line
    std::u16string value;
    rtl::KeyValueLines lines;
    for (const Vek::CDataServerInfo& record : list) {
        serverline::KeyInto(record, position, key);
        serverline::ValueInto(record, value);
        lines.emplace_back(key, value);
        ++position;
    }
    target.ReplaceSection(section, std::move(lines));
}

// Where a line stands, for an error that names it: "<file>, [<section>],
// line <n>".
std::u16string Where(const rtl::IniDocument& document, std::u16string_view section,
                     size_t lineNumber) {
    return document.Name() + u", [" + std::u16string(section) + u"], line " +
           rtl::IntToStr(static_cast<int64_t>(lineNumber));
}

} // namespace

Vek::CDataServerInfo ReadLine(serverline::CReader& reader, const rtl::IniDocument& document,
                              std::u16string_view section, std::u16string_view key,
                              std::u16string_view value, size_t lineNumber) {
    try {
        return reader.Read(key, value);
    } catch (const rtl::EStringListError& e) {
        throw rtl::EStringListError(e.Message(), Where(document, section, lineNumber));
    } catch (const rtl::EConvertError& e) {
        throw rtl::EConvertError(e.Message(), Where(document, section, lineNumber));
    }
}

TCloudList Load(rtl::IniDocument& document, std::u16string_view section,
                CServerObserver* observer) {
    serverline::CReader reader;
    TCloudList records;
    document.ForEachKeyLine(
        section, [&](std::u16string_view key, std::u16string_view value, size_t lineNumber) {
            records.push_back(ReadLine(reader, document, section, key, value, lineNumber));
            if (observer != nullptr) {
                observer->LineRead(lineNumber, records.back());
            }
        });
    return records;
}

TCloudList Merge(TCloudList userList, TCloudList installerList, SMergeReport::SServers& report) {
    report = {};
    TCloudList working = std::move(userList);
    // A record with the name of an installer record is that record's to
    // match by name: no other one takes it by its texts.
    std::unordered_set<std::u16string> installerNames;
    std::unordered_set<size_t> installerTexts;
    installerNames.reserve(installerList.size());
    installerTexts.reserve(installerList.size());
    for (const Vek::CDataServerInfo& record : installerList) {
        installerNames.insert(record.Name);
        installerTexts.insert(TextsKey(record));
    }
    std::vector<Vek::CDataServerInfo*> at;
    // Only a user record with an installer record's name or texts can be
    // matched (a record matched takes an installer record's name): the
    // others stay out of the indexes.
    CIndex byName;  // positions in the working list
    CIndex byTexts; // positions of records that texts may match
    at.reserve(working.size());
    for (Vek::CDataServerInfo& record : working) {
        if (installerNames.contains(record.Name)) {
            byName[NameKey(record.Name)].insert(at.size());
        } else if (installerTexts.contains(TextsKey(record))) {
            byTexts[TextsKey(record)].insert(at.size());
        }
        at.push_back(&record);
    }
    // A user record's fields before the first installer record overwrote it.
    std::unordered_map<size_t, Vek::CDataServerInfo> originals;

    for (auto it = installerList.begin(); it != installerList.end();) {
        const Vek::CDataServerInfo& installer = *it;
        const size_t byItsName =
            Least(byName, NameKey(installer.Name), at.size(), at,
                  [&](const Vek::CDataServerInfo& r) { return r.Name == installer.Name; });
        const size_t match =
            Least(byTexts, TextsKey(installer), byItsName, at,
                  [&](const Vek::CDataServerInfo& r) { return SameTexts(r, installer); });
        if (match == at.size()) {
            ++it;
            continue;
        }
        Vek::CDataServerInfo& record = *at[match];
        if (record.Name != installer.Name) {
            Take(byName, NameKey(record.Name), match);
            byName[NameKey(installer.Name)].insert(match);
        }
        if (!installerNames.contains(record.Name)) {
            Take(byTexts, TextsKey(record), match);
        }
        originals.try_emplace(match, record);
        // It now has an installer record's name: texts never match it again.
        record = installer;
        it = installerList.erase(it);
    }

    for (const auto& [position, original] : originals) {
        if (*at[position] != original) {
            ++report.Updated;
        }
    }
    report.Kept = static_cast<int64_t>(at.size()) - report.Updated;
    report.Added = static_cast<int64_t>(installerList.size());
    working.splice(working.end(), installerList);
    return working;
}

void Save(rtl::IniDocument& document, std::u16string_view section, const TCloudList& list) {
    CheckRecords(list, document.Name());
    SaveChecked(document, std::u16string(section), list);
}

void Save(rtl::TIniFile& file, std::u16string_view section, const TCloudList& list) {
    CheckRecords(list, file.FileName());
    SaveChecked(file, std::u16string(section), list);
}

} // namespace serverlist
