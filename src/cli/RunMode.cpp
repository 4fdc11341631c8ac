#include <exception>
#include <string>

#include "base/Convert.h"
#include "base/Encoding.h"
#include "cli/Modes.h"
#include "cli/RunSummary.h"
#include "cli/UnifiedDiff.h"
#include "ini/TextCodec.h"
#include "sections/SectionNames.h"
#include "updater/DBIniUpdater.h"

namespace {

// ---- --dry-run: the preview -------------------------------------------------

// "a/<path>": the path with "/" between its parts, without a drive letter
// and without leading separators, so that `patch -p1` run from the root
// folder (of the drive, on Windows) finds the file.
std::string DiffLabel(std::u16string path, const platform::Env& env) {
    for (char16_t& c : path) {
        if (env.IsSeparator(c)) {
            c = u'/';
        }
    }
    size_t start = 0;
    if (path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
        start = 2;
    }
    while (start < path.size() && path[start] == u'/') {
        ++start;
    }
    return rtl::Utf16ToUtf8(path.substr(start));
}

const char* EncodingName(rtl::FileEncoding encoding) {
    return encoding == rtl::FileEncoding::Utf16BE ? "UTF-16BE" : "UTF-16LE";
}

bool IsUtf16(rtl::FileEncoding encoding) {
    return encoding == rtl::FileEncoding::Utf16LE || encoding == rtl::FileEncoding::Utf16BE;
}

// The text of a file as UTF-8, its line ends kept, its byte-order mark left
// out (a stray last byte of a UTF-16 file too).
std::string AsUtf8(std::string_view bytes, rtl::TextSystem& system) {
    const rtl::TextCodec codec = rtl::TextCodec::Detect(bytes, system);
    std::string_view body = bytes.substr(codec.Bom().size());
    body = body.substr(0, body.size() - body.size() % codec.UnitWidth());
    std::string text;
    codec.SplitLines(body, [&](std::string_view raw, rtl::Eol eol) {
        text += rtl::Utf16ToUtf8(codec.Decode(raw));
        text += eol == rtl::Eol::LF     ? "\n"
                : eol == rtl::Eol::CRLF ? "\r\n"
                : eol == rtl::Eol::CR   ? "\r"
                                        : "";
    });
    return text;
}

// The settings file's change as a unified diff, or "No changes to <file>".
// A UTF-16 file (before or after) is shown as the diff of its text in UTF-8,
// after a line that says so: patch cannot apply that one to the file.
void PrintPreview(const CDBIniUpdater& updater, platform::Env& env, platform::UserInterface& ui) {
    const SPreview& p = updater.Report.Preview;
    if (p.Before == p.After) {
        // Standard output stays empty: an empty patch.
        ui.WriteError(u"No changes to " + updater.UserIniPath);
        return;
    }
    const std::string label = DiffLabel(updater.UserIniPath, env);
    const std::string from = p.Existed ? "a/" + label : "/dev/null";
    const std::string to = "b/" + label;
    const auto write = [&ui](std::string_view bytes) { ui.WriteOutputBytes(bytes); };
    const rtl::FileEncoding before = rtl::TextCodec::Detect(p.Before, env).Encoding();
    const rtl::FileEncoding after = rtl::TextCodec::Detect(p.After, env).Encoding();
    if ((p.Existed && IsUtf16(before)) || IsUtf16(after)) {
        std::string note = "# " + rtl::Utf16ToUtf8(updater.UserIniPath);
        if (!p.Existed) {
            note += std::string(" is new, ") + EncodingName(after) + " text";
        } else if (!IsUtf16(before)) {
            note += std::string(" becomes ") + EncodingName(after) + " text";
        } else {
            note += std::string(" is ") + EncodingName(before) + " text";
            if (after != before) {
                note += std::string(", becoming ") + EncodingName(after);
            }
        }
        note += ": below is the diff of its text in UTF-8, to read; patch cannot apply it\n";
        ui.WriteOutputBytes(note);
        diff::UnifiedDiff(AsUtf8(p.Before, env), AsUtf8(p.After, env), from, to, write);
        return;
    }
    diff::UnifiedDiff(p.Before, p.After, from, to, write);
}

// ---- --verbose: the summary ---------------------------------------------------

// The file and layout the run used, the account it worked as, what it did to
// each section it touched and whether it wrote the file: lines on standard
// error (and in the log). The merges count what they do
// (CDBIniUpdater::Report.Merge); the section the current layout writes without
// a merge has its counts read off the lines (RunSummary.h).
void PrintSummary(CDBIniUpdater& updater, const SCommandLine& cl, int32_t forcedLayout,
                  const std::u16string& account, platform::Env& env, platform::UserInterface& ui) {
    const SRunReport& report = updater.Report;
    const SPreview& p = report.Preview;
    const bool old = report.ChosenLayout == Layout::Old;
    std::u16string layout = old ? u"old layout" : u"current layout";
    layout += LayoutFromArgument(forcedLayout) == LayoutChoice::FromSettings
                  ? u", from DatabaseManager in [INFO]"
                  : u", forced by LAYOUT " + rtl::IntToStr(forcedLayout);
    ui.WriteError(u"Installer: " + updater.InstallerIniPath + u" (source folder " +
                  updater.SourceDir + u")");
    ui.WriteError(u"Settings file: " + updater.UserIniPath + u" (" + layout + u")");
    ui.WriteError(u"Account: " + account);
    // Each section's counts, then each entry it added, updated or removed.
    const auto listChanges = [&](std::u16string_view section, SectionKind kind) {
        for (const SEntryChange& c : ListSectionChanges(section, p.Before, p.After, kind, env)) {
            ui.WriteError(u"  " + FormatEntryChange(c));
        }
    };
    if (old) {
        const SMergeReport::SDatabases& d = updater.Report.Merge.Databases;
        ui.WriteError(FormatSectionCounts(
            {section::kDatabases, static_cast<size_t>(d.Added), static_cast<size_t>(d.Updated),
             static_cast<size_t>(d.Removed), static_cast<size_t>(d.Kept)}));
        listChanges(section::kDatabases, SectionKind::Merged);
    } else {
        ui.WriteError(FormatSectionCounts(CountSectionChanges(section::kDatabaseAdditions, p.Before,
                                                              p.After, SectionKind::Written, env)));
        listChanges(section::kDatabaseAdditions, SectionKind::Written);
    }
    // A server step that failed shows what its merge counted (nothing, when
    // a line did not read).
    if (report.Servers == ServerStep::Merged || report.Servers == ServerStep::Failed) {
        const SMergeReport::SServers& v = updater.Report.Merge.Servers;
        ui.WriteError(FormatSectionCounts({section::kServers, static_cast<size_t>(v.Added),
                                           static_cast<size_t>(v.Updated), std::nullopt,
                                           static_cast<size_t>(v.Kept)}));
        listChanges(section::kServers, SectionKind::Written);
    }
    if (old) {
        ui.WriteError(u"Broadcast: none (the old layout has none)");
    } else if (cl.DryRun) {
        ui.WriteError(u"Broadcast: none (dry run; a run sends VekDataViewModified)");
    } else if (report.Broadcast == platform::BroadcastResult::Sent) {
        ui.WriteError(u"Broadcast: VekDataViewModified sent");
    } else if (report.Broadcast == platform::BroadcastResult::SendFailed) {
        ui.WriteError(u"Broadcast: VekDataViewModified not delivered (no message bus or no "
                      u"listener)");
    } else if (report.Broadcast == platform::BroadcastResult::RegisterFailed) {
        ui.WriteError(u"Broadcast: VekDataViewModified could not be registered");
    }
    if (cl.DryRun) {
        ui.WriteError(u"Dry run: nothing written");
    } else if (p.Before == p.After) {
        ui.WriteError(u"No changes: nothing written");
    } else if (cl.Backup && p.Existed) {
        ui.WriteError(u"Written; the previous content is in " + updater.UserIniPath + u".bak");
    } else {
        ui.WriteError(u"Written");
    }
}

// What a run did, as one line for the log: the settings file and its fate.
std::u16string RunOutcome(const CDBIniUpdater& updater, const SCommandLine& cl) {
    const SRunReport& report = updater.Report;
    const std::u16string file =
        updater.UserIniPath.empty() ? u"(no settings file)" : updater.UserIniPath;
    if (!report.Committed) {
        return file + u": ended before the commit";
    }
    const bool changes = report.Changed;
    if (cl.DryRun) {
        return file + (changes ? u": dry run, would change" : u": dry run, no changes");
    }
    return file + (changes ? u": written" : u": no changes");
}

// "alice (uid 1001, gid 1001), the owner of /home/alice": the account and
// what decided it.
std::u16string AccountText(const platform::Account& account) {
    return account.DecidedBy.empty() ? account.Description
                                     : account.Description + u", " + account.DecidedBy;
}

} // namespace

SModeEnd RunMode(const SModeRun& run) {
    CDBIniUpdater& updater = run.Updater;
    const SCommandLine& cl = run.Cl;
    const int32_t forcedLayout = run.ForcedLayout;
    platform::Env& env = run.env;
    CDiagnostics& ui = run.ui;
    std::exception_ptr error;
    try {
        updater.Run(forcedLayout);
    } catch (...) {
        error = std::current_exception();
    }
    const SPreview& p = updater.Report.Preview;
    // With the report on standard output, the report says what would change.
    if (cl.DryRun && p.Taken && cl.ReportFile != u"-") {
        PrintPreview(updater, env, ui);
    }
    if (cl.Verbose && p.Taken) {
        PrintSummary(updater, cl, forcedLayout, AccountText(run.Account), env, ui);
    }
    if (error) {
        ui.ReportError(DescribeError(error));
    }
    SModeEnd end;
    end.Changes = updater.Report.Committed && updater.Report.Changed;
    end.Summary = u"Summary: " + RunOutcome(updater, cl);
    if (!cl.ReportFile.empty()) {
        SRunFacts facts = Facts(cl, updater.InstallerIniPath, updater.SourceDir, ui);
        facts.Settings = updater.UserIniPath;
        facts.Account = run.Account.Description;
        facts.LayoutArgument = forcedLayout;
        facts.Warnings = updater.Report.Warnings;
        end.Report = FormatRunReport(facts, updater.Report, env);
    }
    return end;
}

// What the report tells of every run, however far it got.
SRunFacts Facts(const SCommandLine& cl, const std::u16string& installer,
                const std::u16string& sourceDir, const CDiagnostics& ui) {
    SRunFacts facts;
    facts.DryRun = cl.DryRun;
    facts.Installer = installer;
    facts.SourceFolder = sourceDir;
    facts.Backup = cl.Backup;
    facts.Errors = ui.ErrorTexts();
    return facts;
}
