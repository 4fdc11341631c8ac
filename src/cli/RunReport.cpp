/*
 * Builds the --report JSON document from what the entry point knows of a run (SRunFacts) and what
 * the updater returned (SRunReport). FormatRunReport writes the top-level facts first, then flags
 * derived from the preview's Taken, Before and After. Each section's changes come from
 * ListSectionChanges and are re-split field by field by DatabaseLine or ServerLine. The
 * passed-over lines, the broadcast outcome, the errors and the warnings follow. The whole document
 * is dumped as indented UTF-8.
 */
#include "cli/RunReport.h"

#include <nlohmann/json.hpp>

#include "base/Convert.h"
#include "base/Encoding.h"
#include "cli/RunSummary.h"
#include "ini/IniDocument.h"
#include "platform/Platform.h"
#include "sections/EntryLine.h"
#include "sections/SectionNames.h"
#include "sections/ServerLine.h"

namespace {

using nlohmann::json;

std::string U8(std::u16string_view text) {
    return rtl::Utf16ToUtf8(std::u16string(text));
}

// An empty text becomes JSON null rather than "", so a settings path the run never found reads as
// null in the report.
json TextOrNull(const std::u16string& text) {
    return text.empty() ? json(nullptr) : json(U8(text));
}

// A number field as a number when it reads as one, else its text.
json NumberField(std::u16string_view text) {
    // A field that parses as an integer is written as a JSON number; any other text is kept as a
    // string, so no field is lost when it is malformed.
    if (const std::optional<int32_t> value = rtl::TryStrToInt(text)) {
        return *value;
    }
    return U8(text);
}

// A key line ("key=value") split into its comma fields.
void SplitLine(const std::u16string& line, entryline::CSplitter& split) {
    const std::u16string_view text = line;
    // With no "=", substr(0, npos) keeps the whole line as the key and the value is an empty view,
    // so the splitter still gets both halves.
    const size_t eq = text.find(u'=');
    split.Split(text.substr(0, eq),
                eq == std::u16string_view::npos ? std::u16string_view() : text.substr(eq + 1));
}

// A database line, split into what it holds.
json DatabaseLine(const std::u16string& line) {
    entryline::CSplitter split;
    SplitLine(line, split);
    const entryline::STexts t = entryline::Texts(split.Keys, split.Values);
    json entry;
    entry["line"] = U8(line);
    entry["level"] = NumberField(t.Level);
    entry["name"] = U8(t.Name);
    // A kind that is not a number reads as -1. A kind matching none of the three known values is
    // written as its own raw text instead of a name.
    const int32_t kind = rtl::StrToIntDef(t.Kind, -1);
    entry["kind"] = kind == Folder      ? json("folder")
                    : kind == Database  ? json("database")
                    : kind == Directory ? json("directory")
                                        : json(U8(t.Kind));
    // Only a four-field value carries a path, a detail and a number; a shorter value reports just
    // level, name and kind.
    if (split.Values.Count() == 4) {
        entry["path"] = U8(t.Path);
        entry["detail"] = U8(t.Detail);
        entry["number"] = NumberField(t.Number);
    }
    return entry;
}

json ServerLine(const std::u16string& line) {
    entryline::CSplitter split;
    SplitLine(line, split);
    json server;
    server["line"] = U8(line);
    // Each field is checked against the field count first, so a short line yields null for what it
    // lacks instead of indexing past the list.
    server["name"] = split.Keys.Count() > serverline::kNameField
                         ? json(U8(split.Keys[serverline::kNameField]))
                         : json(nullptr);
    server["text1"] = split.Values.Count() > serverline::kText1Field
                          ? json(U8(split.Values[serverline::kText1Field]))
                          : json(nullptr);
    server["text2"] = split.Values.Count() > serverline::kText2Field
                          ? json(U8(split.Values[serverline::kText2Field]))
                          : json(nullptr);
    return server;
}

// Lists one section's added, updated and removed entries between the preview's before and after
// bytes. `servers` chooses how each key line is broken into fields.
json Changes(std::u16string_view section, const SPreview& p, SectionKind kind, bool servers,
             platform::Env& env) {
    json out = {{"section", U8(section)},
                {"added", json::array()},
                {"updated", json::array()},
                {"removed", json::array()}};
    const auto describe = [&](const std::u16string& line) {
        return servers ? ServerLine(line) : DatabaseLine(line);
    };
    // The changes arrive in ListSectionChanges' order: updated, then added, then removed. Each
    // goes to its own array.
    for (const SEntryChange& c : ListSectionChanges(section, p.Before, p.After, kind, env)) {
        switch (c.What) {
        case SEntryChange::Kind::Added:
            out["added"].push_back(describe(c.After));
            break;
        case SEntryChange::Kind::Updated:
            out["updated"].push_back(
                {{"before", describe(c.Before)}, {"after", describe(c.After)}});
            break;
        case SEntryChange::Kind::Removed:
            out["removed"].push_back(describe(c.Before));
            break;
        }
    }
    return out;
}

// A passed-over line's reason: its code in the report, and what it means.
struct SReason {
    const char* Code;
    const char* Text;
};

// The fallback after the switch covers a value outside the listed reasons.
SReason Describe(PassReason reason) {
    switch (reason) {
    case PassReason::NoKey:
        return {"no-key", "no key line: no \"=\", or nothing before it"};
    case PassReason::Unusable:
        return {"unusable", "fewer than two key fields or fewer than two value fields"};
    case PassReason::NeitherForm:
        return {"neither-form", "a value of neither 2 nor 4 fields"};
    case PassReason::UnknownKind:
        return {"unknown-kind", "a kind that is never written, and no entry it matches"};
    case PassReason::NoPlace:
        return {"no-place", "no entry it matches, and its level has no place in the tree"};
    }
    return {"unknown", ""};
}

const char* StepName(ServerStep step) {
    switch (step) {
    case ServerStep::NotReached:
        return "not-reached";
    case ServerStep::NoServers:
        return "no-servers";
    case ServerStep::Failed:
        return "failed";
    case ServerStep::Merged:
        return "merged";
    }
    return "unknown";
}

} // namespace

std::string FormatRunReport(const SRunFacts& facts, const SRunReport& report, platform::Env& env) {
    json doc;
    doc["format"] = "DBIniUpdater report";
    doc["version"] = kReportVersion;
    doc["tool"] = {{"name", "DBIniUpdater"}, {"version", DBINI_VERSION}};
    doc["dryRun"] = facts.DryRun;
    doc["installer"] = U8(facts.Installer);
    doc["sourceFolder"] = U8(facts.SourceFolder);
    doc["settings"] = TextOrNull(facts.Settings);
    doc["account"] = TextOrNull(facts.Account);
    // The parsed argument is used only to say where the layout came from; the layout itself comes
    // from the report.
    const LayoutChoice choice = LayoutFromArgument(facts.LayoutArgument);
    // Null when the updater chose no layout, for example when it stopped before reading the
    // settings file.
    doc["layout"] = !report.ChosenLayout                  ? json(nullptr)
                    : *report.ChosenLayout == Layout::Old ? json("old")
                                                          : json("current");
    doc["layoutFrom"] = choice == LayoutChoice::FromSettings ? "settings" : "argument";

    const SPreview& p = report.Preview;
    doc["reachedCommit"] = p.Taken;
    // Each of these three flags needs the preview to have been taken and the bytes to differ. For
    // example, a dry run that would change the file gives changed true, written false and backup
    // null.
    doc["changed"] = p.Taken && p.Before != p.After;
    doc["written"] = p.Taken && !facts.DryRun && p.Before != p.After;
    // A backup path is reported only when a file existed to back up, backups are on, and the file
    // was really rewritten. The path is the settings path with ".bak" appended.
    doc["backup"] = p.Taken && !facts.DryRun && facts.Backup && p.Existed && p.Before != p.After
                        ? json(U8(facts.Settings + u".bak"))
                        : json(nullptr);
    // The old layout compares DATABASES as a merged section, so its removed entries are listed.
    // The current layout compares DATABASES_ADDITIONS as written over, so it has no removals.
    // Servers are always compared as Written.
    if (p.Taken && report.ChosenLayout) {
        const bool old = *report.ChosenLayout == Layout::Old;
        doc["databases"] = Changes(old ? section::kDatabases : section::kDatabaseAdditions, p,
                                   old ? SectionKind::Merged : SectionKind::Written, false, env);
        doc["servers"] = Changes(section::kServers, p, SectionKind::Written, true, env);
    } else {
        doc["databases"] = nullptr;
        doc["servers"] = nullptr;
    }
    doc["serverStep"] = StepName(report.Servers);

    json passed = json::array();
    for (const SPassedOver& line : report.PassedOver) {
        // Every passed-over line is attributed to the installer file and its DATABASES section.
        // The reason's code and text are both taken from Describe.
        passed.push_back({{"file", U8(facts.Installer)},
                          {"section", "DATABASES"},
                          {"line", line.Line},
                          {"reason", Describe(line.Reason).Code},
                          {"text", Describe(line.Reason).Text}});
    }
    doc["passedOver"] = std::move(passed);

    json broadcast = {{"message", "VekDataViewModified"}};
    // Comparing the optional to Layout::Current is false when no layout was chosen, so `due` is
    // then false as well.
    const bool due = report.ChosenLayout == Layout::Current && !facts.DryRun && p.Taken;
    broadcast["due"] = due;
    // The result is null when no broadcast was attempted; otherwise each platform result maps to
    // its own code.
    if (!report.Broadcast) {
        broadcast["result"] = nullptr;
    } else {
        switch (*report.Broadcast) {
        case platform::BroadcastResult::Sent:
            broadcast["result"] = "sent";
            break;
        case platform::BroadcastResult::SendFailed:
            broadcast["result"] = "send-failed";
            break;
        case platform::BroadcastResult::RegisterFailed:
            broadcast["result"] = "register-failed";
            break;
        }
    }
    doc["broadcast"] = std::move(broadcast);

    json errors = json::array();
    for (const std::u16string& e : facts.Errors) {
        errors.push_back({{"message", U8(e)}});
    }
    doc["errors"] = std::move(errors);
    json warnings = json::array();
    for (const std::u16string& w : facts.Warnings) {
        warnings.push_back({{"message", U8(w)}});
    }
    doc["warnings"] = std::move(warnings);
    // The dump uses two-space indent and keeps non-ASCII as UTF-8 (ensure_ascii false). Invalid
    // UTF-8 is replaced instead of throwing. The trailing newline ends the output with a line end.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
