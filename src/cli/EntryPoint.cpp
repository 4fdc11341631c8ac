#include "cli/EntryPoint.h"

#include <exception>
#include <new>

#include "base/Convert.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "cli/Diagnostics.h"
#include "cli/InstallerCheck.h"
#include "cli/Options.h"
#include "cli/RunChannel.h"
#include "cli/RunReport.h"
#include "cli/RunSummary.h"
#include "cli/SettingsView.h"
#include "cli/UnifiedDiff.h"
#include "ini/IniDocument.h"
#include "ini/TextCodec.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "sections/EntryLine.h"
#include "updater/DBIniUpdater.h"

using rtl::EInOutError;
using rtl::TIniFile;

namespace {

constexpr char16_t kInstallerName[] = u"newdbs.ini";

std::u16string Describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const rtl::Exception& e) {
        return e.Describe();
    } catch (const std::bad_alloc&) {
        return u"Out of memory";
    } catch (const std::exception& e) {
        return rtl::Utf8ToUtf16(e.what());
    } catch (...) {
        return u"Unknown error";
    }
}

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
            {u"DATABASES", static_cast<size_t>(d.Added), static_cast<size_t>(d.Updated),
             static_cast<size_t>(d.Removed), static_cast<size_t>(d.Kept)}));
        listChanges(u"DATABASES", SectionKind::Merged);
    } else {
        ui.WriteError(FormatSectionCounts(CountSectionChanges(u"DATABASES_ADDITIONS", p.Before,
                                                              p.After, SectionKind::Written, env)));
        listChanges(u"DATABASES_ADDITIONS", SectionKind::Written);
    }
    // A server step that failed shows what its merge counted (nothing, when
    // a line did not read).
    if (report.Servers == ServerStep::Merged || report.Servers == ServerStep::Failed) {
        const SMergeReport::SServers& v = updater.Report.Merge.Servers;
        ui.WriteError(FormatSectionCounts({u"CloudServerItems", static_cast<size_t>(v.Added),
                                           static_cast<size_t>(v.Updated), std::nullopt,
                                           static_cast<size_t>(v.Kept)}));
        listChanges(u"CloudServerItems", SectionKind::Written);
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

// ---- the modes ------------------------------------------------------------------

// "/srv/x", "\\\\server\\share", "C:\\x" and "C:/x": a path that needs no folder.
bool IsFullPath(std::u16string_view path, platform::Env& env) {
    if (!path.empty() && env.IsSeparator(path[0])) {
        return true;
    }
    return path.size() >= 3 && path[1] == u':' && env.IsSeparator(path[2]) &&
           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

int CheckMode(CDBIniUpdater& updater, const SCommandLine& cl, platform::Env& env,
              CDiagnostics& ui) {
    const std::u16string shown = cl.ModeFile.empty() ? updater.InstallerIniPath : cl.ModeFile;
    const std::vector<SCheckFinding> findings =
        CheckInstaller(env, updater.InstallerIniPath, updater.SourceDir);
    ui.WriteOutput(FormatFindings(shown, findings));
    for (const SCheckFinding& f : findings) {
        if (f.Error) {
            return 1;
        }
    }
    return ui.Errors() > 0 ? 1 : 0; // standard output could not be written
}

// Whether a file that is not the run's own installer INI reads as one: it has
// no [INFO] and no [DATABASES_ADDITIONS] (which only a settings file has),
// and a database or directory line of its [DATABASES] has a relative path
// (a settings file holds full paths). Anything else is shown as a settings
// file, its paths as they stand.
bool LooksLikeInstaller(platform::Env& env, const std::u16string& file) {
    if (!env.FileExists(file)) {
        return false;
    }
    TIniFile ini(file, env);
    rtl::IniDocument* document = nullptr;
    try {
        document = &ini.Document();
    } catch (const rtl::Exception&) {
        return false; // ShowFile says why it cannot be read
    }
    if (document->SectionExists(u"INFO") || document->SectionExists(u"DATABASES_ADDITIONS")) {
        return false;
    }
    bool relative = false;
    entryline::CSplitter split;
    document->ForEachKeyLine(
        u"DATABASES", [&](std::u16string_view key, std::u16string_view value, size_t) {
            if (relative || split.Split(key, value) != entryline::Form::Long) {
                return;
            }
            const std::u16string_view path = entryline::Texts(split.Keys, split.Values).Path;
            relative = !path.empty() && !IsFullPath(path, env);
        });
    return relative;
}

void ShowMode(CDBIniUpdater& updater, const SCommandLine& cl, platform::Env& env,
              CDiagnostics& ui) {
    std::u16string file;
    if (!cl.ModeFile.empty()) {
        file = env.FullPath(cl.ModeFile);
    } else if (updater.LocateUserSettings()) {
        file = updater.UserIniPath;
    } else {
        return; // the message is out
    }
    const bool installer = file == updater.InstallerIniPath || LooksLikeInstaller(env, file);
    std::u16string baseDir;
    if (installer) {
        baseDir = cl.Positional.empty() ? platform::DirectoryOf(env, file) : updater.SourceDir;
    }
    int errors = 0;
    ShowFile(env, file, baseDir, &errors, [&](std::u16string_view text) { ui.WriteOutput(text); });
    if (errors > 0) {
        ui.ReportError(u"Unable to read every section of " + file);
    }
}

// Writes the --report document: to standard output for "-", else to its file
// (a new file renamed over it, as the settings file), on a path that nobody
// but the account that runs the tool can change when it has more rights than
// a user's.
void WriteReport(const SCommandLine& cl, std::string_view json, platform::Env& env,
                 CDiagnostics& ui) {
    if (cl.ReportFile == u"-") {
        ui.WriteOutputBytes(json);
        return;
    }
    const std::u16string path = env.FullPath(cl.ReportFile);
    platform::Status s = env.CheckAdministratorPath(path);
    if (s.ok()) {
        s = platform::WriteFileAtomically(env, path, json);
    }
    if (!s.ok()) {
        ui.ReportError(u"Unable to write to " + (s.Subject().empty() ? path : s.Subject()) + u" (" +
                       s.Reason() + u")");
    }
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
    facts.Warnings = ui.WarningLines();
    return facts;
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

// Returns whether the run changed the file (a dry run: would change it);
// *report is the --report document when one is asked for.
bool RunMode(CDBIniUpdater& updater, const SCommandLine& cl, int32_t forcedLayout,
             const platform::Account& account, platform::Env& env, CDiagnostics& ui,
             std::string* report) {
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
        PrintSummary(updater, cl, forcedLayout, AccountText(account), env, ui);
    }
    if (error) {
        ui.ReportError(Describe(error));
    }
    if (!cl.ReportFile.empty()) {
        SRunFacts facts = Facts(cl, updater.InstallerIniPath, updater.SourceDir, ui);
        facts.Settings = updater.UserIniPath;
        facts.Account = account.Description;
        facts.LayoutArgument = forcedLayout;
        *report = FormatRunReport(facts, updater.Report, env);
    }
    return updater.Report.Committed && updater.Report.Changed;
}

// The options of the run that the command line asks for.
SRunOptions RunOptions(const SCommandLine& cl, const std::u16string& installer,
                       platform::Env& env) {
    SRunOptions options;
    options.InstallerPath = installer;
    options.DryRun = cl.DryRun || cl.Mode != SCommandLine::Action::Run;
    options.Backup = cl.Backup;
    options.KeepPreview = cl.Verbose || !cl.ReportFile.empty();
    if (!cl.SettingsFile.empty()) {
        options.SettingsPath = env.FullPath(cl.SettingsFile);
    }
    return options;
}

// The log of the account's part: each entry becomes a frame on the channel.
class CChannelLog final : public platform::WritableFile {
public:
    explicit CChannelLog(platform::WritableFile& channel) : channel_(channel) {}
    platform::Status Append(std::string_view entry) override {
        return channel_.Append(Frame(FrameKind::Log, entry));
    }
    platform::Status Sync() override { return platform::Status::OK(); }
    platform::Status Close() override { return platform::Status::OK(); }

private:
    platform::WritableFile& channel_;
};

// The user interface the updater is made with: the administrator's part's
// diagnostics, then those of the account's part while it works.
class CRelayUI final : public platform::UserInterface {
public:
    explicit CRelayUI(platform::UserInterface& to) : to_(&to) {}
    // Relays to `to` while the object lives.
    class CScope {
    public:
        CScope(CRelayUI& relay, platform::UserInterface& to) : relay_(relay), was_(relay.to_) {
            relay.to_ = &to;
        }
        ~CScope() { relay_.to_ = was_; }
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

    private:
        CRelayUI& relay_;
        platform::UserInterface* was_;
    };

    void WriteOutput(std::u16string_view text) override { to_->WriteOutput(text); }
    void WriteOutputBytes(std::string_view bytes) override { to_->WriteOutputBytes(bytes); }
    void WriteError(std::u16string_view line) override { to_->WriteError(line); }
    void ShowMessage(const std::u16string& text) override { to_->ShowMessage(text); }
    platform::Status OutputError() const override { return to_->OutputError(); }

private:
    platform::UserInterface* to_;
};

// The account's part of a run, on the updater that the administrator's part
// made: the mode, with diagnostics of its own whose log entries go to
// `channel`, followed by the report and how it ended.
void Work(CDBIniUpdater& updater, CRelayUI& relay, const SCommandLine& cl, int32_t forcedLayout,
          const platform::Account& account, platform::Env& env, platform::UserInterface& base,
          const std::u16string& logPath, platform::WritableFile& channel) {
    using Action = SCommandLine::Action;
    CDiagnostics ui(base, env);
    ui.SetSilent(cl.Silent);
    ui.LogTo(logPath, std::make_unique<CChannelLog>(channel));
    const CRelayUI::CScope relayed(relay, ui);
    SRunEnd end;
    std::string report;
    try {
        switch (cl.Mode) {
        case Action::Check:
            end.Status = CheckMode(updater, cl, env, ui);
            end.Summary = u"Summary: checked " + updater.InstallerIniPath;
            break;
        case Action::Show:
            ShowMode(updater, cl, env, ui);
            end.Summary = u"Summary: shown";
            break;
        default:
            end.Changes = RunMode(updater, cl, forcedLayout, account, env, ui, &report);
            end.Summary = u"Summary: " + RunOutcome(updater, cl);
            break;
        }
    } catch (...) {
        ui.ReportError(Describe(std::current_exception()));
        if (cl.Mode == Action::Check) {
            end.Status = 1;
        }
    }
    end.Errors = ui.Errors();
    if (!report.empty()) {
        (void)channel.Append(Frame(FrameKind::Report, report));
    }
    (void)channel.Append(Frame(FrameKind::End, end.Encode()));
}

// The administrator's part of a run: the command line, the log, the
// installer, the account; then the account's part (Work), as that account
// where it is another one (platform::Env::RunAs), and what it hands back:
// the log's entries, the report, the exit status.
int Execute(const std::vector<std::u16string>& args, const SCommandLine& cl,
            const platform::Services& system, CDiagnostics& ui) {
    using Action = SCommandLine::Action;
    platform::Env& env = system.System;
    ui.SetSilent(cl.Silent);
    std::u16string logPath;
    if (!cl.LogFile.empty()) {
        logPath = env.FullPath(cl.LogFile);
        ui.OpenLog(logPath);
    }
    SRunEnd end;
    std::u16string installer;
    std::u16string sourceDir;
    try {
        const std::u16string exePath = args.empty() ? std::u16string() : args[0];
        const std::u16string programDir = env.FullPath(platform::DirectoryOf(env, exePath));
        installer =
            cl.InstallerFile.empty() ? programDir + kInstallerName : env.FullPath(cl.InstallerFile);
        if (cl.Mode == Action::Check && !cl.ModeFile.empty()) {
            installer = env.FullPath(cl.ModeFile);
        }
        sourceDir = !cl.Positional.empty() ? env.FullPath(cl.Positional[0])
                                           : platform::DirectoryOf(env, installer);
        // A stray word ("/help") must not become the folder whose paths go
        // into the user's settings.
        if (!cl.Positional.empty() && !sourceDir.empty() && !env.DirectoryExists(sourceDir)) {
            throw rtl::Exception(u"The source directory " + sourceDir +
                                 u" does not exist or is no folder");
        }
        CRelayUI relay(ui);
        CDBIniUpdater updater(programDir, sourceDir, kInstallerName,
                              platform::Services(env, relay, system.Notify),
                              RunOptions(cl, installer, env));
        const int32_t forcedLayout =
            cl.Positional.size() >= 2 ? rtl::StrToIntDef(cl.Positional[1], 0) : 0;

        // The installer is read with the rights the tool was started with;
        // the settings are worked on as the account whose they are, decided
        // once here from their path (--check touches none).
        platform::Account account;
        if (cl.Mode != Action::Check) {
            if (cl.Mode == Action::Run && env.FileExists(installer)) {
                TIniFile& ini = updater.Ini(installer);
                ini.MustExist(); // gone since a moment ago: an error, not an empty installer
                (void)ini.Document();
            }
            const std::u16string settings = cl.Mode == Action::Show && !cl.ModeFile.empty()
                                                ? env.FullPath(cl.ModeFile)
                                                : updater.Options.SettingsPath;
            const platform::Status s = env.DecideAccount(settings, &account);
            if (!s.ok()) {
                throw EInOutError(u"Unable to work as the owner of " + s.Subject(), s.Reason());
            }
        }

        CFrameReader reader;
        bool understood = true;
        bool ended = false;
        std::string report;
        const platform::Status s = env.RunAs(
            account,
            [&](platform::WritableFile& channel) {
                Work(updater, relay, cl, forcedLayout, account, env, system.UI, logPath, channel);
            },
            [&](std::string_view bytes) {
                understood = reader.Feed(bytes, [&](FrameKind kind, std::string_view payload) {
                    if (kind == FrameKind::Log) {
                        ui.AppendLogEntry(payload);
                    } else if (kind == FrameKind::Report) {
                        report.assign(payload);
                    } else {
                        ended = SRunEnd::Decode(payload, &end);
                    }
                }) && understood;
            });
        if (s.ok() && ended && understood && !reader.Pending()) {
            if (!report.empty()) {
                WriteReport(cl, report, env, ui);
            }
        } else {
            ui.ReportError(!s.ok() ? s.Reason()
                                   : u"The run as " + account.Description +
                                         u" ended without saying how it went");
            end = SRunEnd{};
            end.Status = cl.Mode == Action::Check ? 1 : 0;
            end.Summary = u"Summary: the run as " + account.Description + u" failed";
            if (cl.Mode == Action::Run && !cl.ReportFile.empty()) {
                SRunFacts facts = Facts(cl, installer, sourceDir, ui);
                facts.Account = account.Description;
                WriteReport(cl, FormatRunReport(facts, SRunReport{}, env), env, ui);
            }
        }
    } catch (...) {
        ui.ReportError(Describe(std::current_exception()));
        end = SRunEnd{};
        if (cl.Mode == Action::Check) {
            end.Status = 1;
        }
        if (cl.Mode == Action::Run) {
            end.Summary = u"Summary: ended before the run";
            // A run that ended before it began has its report all the same.
            if (!cl.ReportFile.empty()) {
                WriteReport(cl,
                            FormatRunReport(Facts(cl, installer, sourceDir, ui), SRunReport{}, env),
                            env, ui);
            }
        }
    }
    const int errors = ui.Errors() + end.Errors;
    if (!end.Summary.empty()) {
        ui.LogOnly(end.Summary + u"; " + rtl::IntToStr(errors) +
                   (errors == 1 ? u" error" : u" errors"));
    }
    int status = end.Status;
    if (cl.Mode == Action::Check && errors > 0) {
        status = 1;
    }
    if (cl.ExitCode && errors > 0) {
        status = 1;
    } else if (cl.ExitCode && cl.DryRun && cl.Mode == Action::Run && end.Changes) {
        status = 3;
    }
    return status;
}

} // namespace

int DBIniUpdaterMain(const std::vector<std::u16string>& args, platform::Services system) noexcept {
    platform::UserInterface& ui = system.UI;
    try {
        const SCommandLine cl = ParseCommandLine(args, [&](const std::u16string& arg) {
            return system.System.FileExists(system.System.FullPath(arg));
        });
        if (!cl.Error.empty()) {
            ui.WriteError(u"DBIniUpdater: " + cl.Error);
            ui.WriteError(u"Try 'DBIniUpdater --help' for more information.");
            return 2;
        }
        if (cl.Mode == SCommandLine::Action::Help) {
            ui.WriteOutput(kUsageText);
            return 0;
        }
        if (cl.Mode == SCommandLine::Action::Version) {
            ui.WriteOutput(u"DBIniUpdater " + rtl::Utf8ToUtf16(DBINI_VERSION) + u"\n");
            return 0;
        }
        CDiagnostics diagnostics(ui, system.System);
        return Execute(args, cl, system, diagnostics);
    } catch (...) {
        try {
            ui.WriteError(u"DBIniUpdater: " + Describe(std::current_exception()));
        } catch (...) {
            // Nothing is left to report with.
        }
    }
    return 0;
}
