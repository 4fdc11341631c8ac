#include "cli/RunSummary.h"

#include <map>

#include "base/Convert.h"
#include "ini/IniDocument.h"
#include "sections/EntryLine.h"
#include "sections/ServerLine.h"

namespace {

struct Entry {
    std::u16string Identity;  // the key without its index
    std::u16string Line;      // identity "=" value
    std::u16string Secondary; // the path, or the two host texts; or empty
    std::u16string Number;    // a database's number; or empty
    bool Used = false;
};

std::vector<Entry> Entries(std::u16string_view section, std::string_view bytes, SectionKind kind,
                           rtl::TextSystem& system) {
    rtl::IniDocument document(u"settings", std::string(bytes), system);
    entryline::CSplitter split;
    std::vector<Entry> entries;
    document.ForEachKeyLine(
        section, [&](std::u16string_view key, std::u16string_view value, size_t) {
            Entry entry;
            const size_t comma = key.rfind(u',');
            entry.Identity =
                std::u16string(comma == std::u16string_view::npos ? key : key.substr(0, comma));
            entry.Line = entry.Identity + u"=" + std::u16string(value);
            split.Split(key, value);
            const rtl::TStringList& fields = split.Values;
            if (kind == SectionKind::Merged) {
                // A long-form line's path and number as they stand.
                const entryline::STexts texts = entryline::Texts(split.Keys, fields);
                entry.Secondary = texts.Path;
                if (rtl::StrToUIntPrefix(texts.Number) != 0) {
                    entry.Number = texts.Number;
                }
            } else if (fields.Count() >= 2) {
                entry.Secondary = fields[serverline::kText1Field] + u"," +
                                  fields[serverline::kText2Field]; // the first two fields
            }
            entries.push_back(std::move(entry));
        });
    return entries;
}

// Pairs each unused entry of `after` with an unused entry of `before` that
// has the same text under `field`; returns how many were paired.
template <class Field>
size_t Pair(std::vector<Entry>& before, std::vector<Entry>& after, Field field) {
    std::multimap<std::u16string, Entry*> open;
    for (Entry& b : before) {
        if (!b.Used && !field(b).empty()) {
            open.emplace(field(b), &b);
        }
    }
    size_t paired = 0;
    for (Entry& a : after) {
        if (a.Used || field(a).empty()) {
            continue;
        }
        const auto it = open.find(field(a));
        if (it != open.end()) {
            it->second->Used = true;
            a.Used = true;
            open.erase(it);
            ++paired;
        }
    }
    return paired;
}

} // namespace

std::u16string FormatSectionCounts(const SSectionCounts& counts) {
    std::u16string text = u"[" + counts.Section + u"] " +
                          rtl::IntToStr(static_cast<int64_t>(counts.Added)) + u" added, " +
                          rtl::IntToStr(static_cast<int64_t>(counts.Updated)) + u" updated, ";
    if (counts.Removed) {
        text += rtl::IntToStr(static_cast<int64_t>(*counts.Removed)) + u" removed, ";
    }
    return text + rtl::IntToStr(static_cast<int64_t>(counts.Kept)) + u" kept";
}

SSectionCounts CountSectionChanges(std::u16string_view section, std::string_view before,
                                   std::string_view after, SectionKind kind,
                                   rtl::TextSystem& system) {
    std::vector<Entry> was = Entries(section, before, kind, system);
    std::vector<Entry> is = Entries(section, after, kind, system);
    SSectionCounts counts;
    counts.Section = std::u16string(section);
    counts.Kept = Pair(was, is, [](const Entry& e) -> const std::u16string& { return e.Line; });
    counts.Updated =
        Pair(was, is, [](const Entry& e) -> const std::u16string& { return e.Identity; });
    counts.Updated +=
        Pair(was, is, [](const Entry& e) -> const std::u16string& { return e.Secondary; });
    counts.Updated +=
        Pair(was, is, [](const Entry& e) -> const std::u16string& { return e.Number; });
    for (const Entry& e : is) {
        counts.Added += e.Used ? 0 : 1;
    }
    if (kind == SectionKind::Merged) {
        size_t removed = 0;
        for (const Entry& e : was) {
            removed += e.Used ? 0 : 1;
        }
        counts.Removed = removed;
    }
    return counts;
}
