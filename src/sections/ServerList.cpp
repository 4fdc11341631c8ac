// Reading, merging and writing a "CloudServerItems" section (the rules are in
// ServerList.h).
//
// The merge's scan is replaced by two indexes (CFlatIndex), from the hash of
// Name and from the hash of Text1 and Text2 to the positions of the working
// records that have them (the second only of records that texts may match:
// none with the name of an installer record); the least position that either
// gives is the record the scan would find first. A record's name key moves
// when it is overwritten, and its texts key goes: it has an installer
// record's name from then on.
// Hash hits are confirmed on the texts, so the merge is linear in the two
// lists' sizes.
#include "sections/ServerList.h"

#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/Convert.h"
#include "base/Errors.h"
#include "sections/FlatIndex.h"
#include "sections/ServerLine.h"

using rtl::EIniFileException;

namespace serverlist {
namespace {

uint64_t NameHash(const Vek::CDataServerInfo& r) {
    return rtl::HashOf(r.Name);
}

uint64_t TextsHash(const Vek::CDataServerInfo& r) {
    const uint64_t first = rtl::HashOf(r.Text1);
    return first ^ (rtl::HashOf(r.Text2) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

// Looks a std::u16string up by any text, without making one.
struct STextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const {
        return std::hash<std::u16string_view>{}(text);
    }
};

// Raises EIniFileException naming `fileName` when a record has no form in a
// line.
void CheckRecords(const TCloudList& list, const std::u16string& fileName) {
    for (const Vek::CDataServerInfo& record : list) {
        if (!serverline::FitsInLine(record)) {
            throw EIniFileException(u"Unable to write to " + fileName,
                                    u"a server name with \"=\", or a text with a line break or "
                                    u"a NUL character");
        }
    }
}

// Replaces the section of `target` (a document, or a file whose document is
// read when the section is erased) with the records, checked before.
template <class Target>
void SaveChecked(Target& target, const std::u16string& section, const TCloudList& list) {
    target.EraseSection(section);
    int64_t position = 0;
    std::u16string key; // one buffer each for every line
    std::u16string value;
    for (const Vek::CDataServerInfo& record : list) {
        serverline::KeyInto(record, position, key);
        serverline::ValueInto(record, value);
        // The position makes every key new to the erased section.
        target.AddString(section, key, value);
        ++position;
    }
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
        return reader.ReadRecord(key, value);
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
    std::unordered_set<std::u16string, STextHash, std::equal_to<>> installerNames;
    for (const Vek::CDataServerInfo& record : installerList) {
        installerNames.insert(record.Name.str());
    }
    std::u16string name; // a record's name as UTF-16, to look up
    std::vector<Vek::CDataServerInfo*> at;
    at.reserve(working.size());
    CFlatIndex<size_t> byName;  // NameHash -> positions in the working list
    CFlatIndex<size_t> byTexts; // TextsHash -> positions of records that texts may match
    byName.Reserve(working.size());
    byTexts.Reserve(working.size());
    for (Vek::CDataServerInfo& record : working) {
        byName.Add(NameHash(record), at.size());
        if (!installerNames.contains(record.Name.View(name))) {
            byTexts.Add(TextsHash(record), at.size());
        }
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
        // A record that keeps its name's hash (one found by its name) keeps
        // its entry in byName: erasing and inserting it again would change
        // nothing that First finds.
        const bool sameNameHash = NameHash(record) == NameHash(installer);
        if (!sameNameHash) {
            byName.Erase(NameHash(record), match);
        }
        if (!installerNames.contains(record.Name.View(name))) {
            byTexts.Erase(TextsHash(record), match);
        }
        originals.try_emplace(match, record);
        // It now has an installer record's name: texts never match it again.
        record = installer;
        if (!sameNameHash) {
            byName.Insert(NameHash(record), match);
        }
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
