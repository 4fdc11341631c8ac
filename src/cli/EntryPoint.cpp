#include "cli/EntryPoint.h"

#include <exception>
#include <new>

#include "base/Convert.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "cli/Diagnostics.h"
#include "cli/Modes.h"
#include "cli/Options.h"
#include "cli/RunChannel.h"
#include "cli/RunReport.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "updater/DBIniUpdater.h"

using rtl::EInOutError;

std::u16string DescribeError(const std::exception_ptr& error) {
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

namespace {

constexpr char16_t kInstallerName[] = u"newdbs.ini";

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
        ui.ReportError(rtl::UnableToWrite(s.Subject().empty() ? path : s.Subject()) + u" (" +
                       s.Reason() + u")");
    }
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
    // The modes, by what the command line asks for.
    static constexpr struct {
        Action Mode;
        SModeEnd (*Run)(const SModeRun&);
    } kModes[] = {{Action::Run, RunMode}, {Action::Check, CheckMode}, {Action::Show, ShowMode}};
    SRunEnd end;
    std::string report;
    try {
        for (const auto& mode : kModes) {
            if (mode.Mode == cl.Mode) {
                SModeEnd done = mode.Run({updater, cl, forcedLayout, account, env, ui});
                end.Status = done.Status;
                end.Changes = done.Changes;
                end.Summary = std::move(done.Summary);
                report = std::move(done.Report);
            }
        }
    } catch (...) {
        ui.ReportError(DescribeError(std::current_exception()));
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
            if (cl.Mode == Action::Run) {
                updater.ReadInstaller();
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
        ui.ReportError(DescribeError(std::current_exception()));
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
            ui.WriteError(u"DBIniUpdater: " + DescribeError(std::current_exception()));
        } catch (...) {
            // Nothing is left to report with.
        }
    }
    return 0;
}
