/*
 * Compares one section's key lines in two versions of a settings file. Entries parses each side
 * into Entry records, and Pair matches still-unused entries across the sides by one field at a
 * time. PairLines runs these passes in a fixed order: the whole line (kept), then identity, then
 * Secondary, then Number (updated). Unpaired "after" entries count as added, and unpaired "before"
 * entries count as removed only for Merged sections. CountSectionChanges and ListSectionChanges
 * both rest on PairLines, so the counts and the lists always agree.
 */
#include "cli/RunSummary.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/Convert.h"
#include "ini/IniDocument.h"
#include "sections/EntryLine.h"
#include "sections/ServerLine.h"

namespace {

// Used marks an entry already claimed by some pairing pass; later passes skip it.
struct Entry {
    std::u16string Identity;  // the key without its index
    std::u16string Line;      // identity "=" value
    std::u16string Text;      // the line as the file has it: key "=" value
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
            // The identity drops the text after the last comma, the running index. For example,
            // key "1,Sales,2" gives identity "1,Sales", so renumbering alone does not change a
            // line's Line.
            const size_t comma = key.rfind(u',');
            entry.Identity =
                std::u16string(comma == std::u16string_view::npos ? key : key.substr(0, comma));
            entry.Line = entry.Identity + u"=" + std::u16string(value);
            entry.Text = std::u16string(key) + u"=" + std::u16string(value);
            split.Split(key, value);
            const rtl::TStringList& fields = split.Values;
            // In a Merged section the path is Secondary. The number is kept only when
            // StrToUIntPrefix reads it as nonzero, so number 0 never pairs two entries.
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
// has the same text under `field`; returns how many were paired. Each pair
// goes to *pairs when given.
template <class Field>
size_t Pair(std::vector<Entry>& before, std::vector<Entry>& after, Field field,
            std::vector<std::pair<const Entry*, const Entry*>>* pairs = nullptr) {
    // A multimap keeps duplicate field texts from "before"; find takes one of them, and erasing it
    // lets a second equal "after" entry take the next.
    std::multimap<std::u16string, Entry*> open;
    for (Entry& b : before) {
        // Entries with an empty field are never offered, so an empty path or number cannot match
        // every other empty one.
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
            if (pairs != nullptr) {
                pairs->emplace_back(it->second, &a);
            }
            // Erasing the match makes each "before" entry pair at most once per pass; Used keeps
            // it out of later passes.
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
    // Removed is present only for Merged sections, so server and additions counts skip the
    // "removed" part.
    if (counts.Removed) {
        text += rtl::IntToStr(static_cast<int64_t>(*counts.Removed)) + u" removed, ";
    }
    return text + rtl::IntToStr(static_cast<int64_t>(counts.Kept)) + u" kept";
}

namespace {

// The lines before and after, paired: kept ones first, then those whose
// identity, path or host texts, or number stayed.
struct Paired {
    std::vector<Entry> Was;
    std::vector<Entry> Is;
    size_t Kept = 0;
    std::vector<std::pair<const Entry*, const Entry*>> Updated;
};

Paired PairLines(std::u16string_view section, std::string_view before, std::string_view after,
                 SectionKind kind, rtl::TextSystem& system) {
    Paired p;
    p.Was = Entries(section, before, kind, system);
    p.Is = Entries(section, after, kind, system);
    // Order matters. Unchanged lines are claimed first as kept, so they never count as updated.
    // For example, "1,A,1=x" against "1,A,2=x" has the same Line and is kept. "1,A,1=x" against
    // "1,A,1=y" fails that pass and pairs by identity as updated. Later passes only see what
    // earlier ones left.
    p.Kept = Pair(p.Was, p.Is, [](const Entry& e) -> const std::u16string& { return e.Line; });
    Pair(
        p.Was, p.Is, [](const Entry& e) -> const std::u16string& { return e.Identity; },
        &p.Updated);
    Pair(
        p.Was, p.Is, [](const Entry& e) -> const std::u16string& { return e.Secondary; },
        &p.Updated);
    Pair(
        p.Was, p.Is, [](const Entry& e) -> const std::u16string& { return e.Number; }, &p.Updated);
    return p;
}

} // namespace

SSectionCounts CountSectionChanges(std::u16string_view section, std::string_view before,
                                   std::string_view after, SectionKind kind,
                                   rtl::TextSystem& system) {
    const Paired p = PairLines(section, before, after, kind, system);
    const std::vector<Entry>& was = p.Was;
    const std::vector<Entry>& is = p.Is;
    SSectionCounts counts;
    counts.Section = std::u16string(section);
    counts.Kept = p.Kept;
    counts.Updated = p.Updated.size();
    for (const Entry& e : is) {
        // Every "after" entry that no pass claimed is a new entry.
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

std::vector<SEntryChange> ListSectionChanges(std::u16string_view section, std::string_view before,
                                             std::string_view after, SectionKind kind,
                                             rtl::TextSystem& system) {
    Paired p = PairLines(section, before, after, kind, system);
    // The pairs are pointers into p.Is, one vector, so sorting by address restores the order of
    // `after` across all three updating passes.
    std::sort(p.Updated.begin(), p.Updated.end(),
              [](const auto& x, const auto& y) { return x.second < y.second; });
    std::vector<SEntryChange> changes;
    for (const auto& [was, is] : p.Updated) {
        changes.push_back({SEntryChange::Kind::Updated, was->Text, is->Text});
    }
    for (const Entry& e : p.Is) {
        if (!e.Used) {
            changes.push_back({SEntryChange::Kind::Added, {}, e.Text});
        }
    }
    if (kind == SectionKind::Merged) {
        for (const Entry& e : p.Was) {
            if (!e.Used) {
                changes.push_back({SEntryChange::Kind::Removed, e.Text, {}});
            }
        }
    }
    return changes;
}

// The Removed case breaks to the final return, which also handles any value outside the enum.
std::u16string FormatEntryChange(const SEntryChange& change) {
    switch (change.What) {
    case SEntryChange::Kind::Added:
        return u"added " + change.After;
    case SEntryChange::Kind::Updated:
        return u"updated " + change.After + u" (was " + change.Before + u")";
    case SEntryChange::Kind::Removed:
        break;
    }
    return u"removed " + change.Before;
}
