// The user interface a run is given: the system's, plus a count of the
// errors the run reported and, with --log, a copy of every diagnostic in a
// log file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

// "2024-05-17T09:03:07.250Z": the time in UTC, ISO 8601, to the millisecond.
std::u16string FormatUtcTime(uint64_t microsSince1970);

class CDiagnostics : public platform::UserInterface {
public:
    // Shows everything on `base`; `env` gives the clock, the line end and
    // the log file.
    CDiagnostics(platform::UserInterface& base, platform::Env& env);
    ~CDiagnostics() override;

    // Appends every line written to standard error from now on (error lines,
    // the text of every message box with its "Error! ", the --verbose
    // summary) to `path`, each after its UTC time. A log that cannot be
    // opened or written is reported once on standard error and then left
    // alone; the run goes on as it would without it. A run with more
    // rights than a user's opens it only on a path that nobody else can
    // change (Env::CheckAdministratorPath).
    void OpenLog(const std::u16string& path);
    // The log `path` of a run that works as another account: its entries go
    // to `channel`, whose receiver appends them to the log (AppendLogEntry).
    void LogTo(const std::u16string& path, std::unique_ptr<platform::WritableFile> channel) {
        logPath_ = path;
        log_ = std::move(channel);
    }
    // Appends an entry as another run made it (its time and line end in
    // it); nothing without a log.
    void AppendLogEntry(std::string_view entry);

    // --silent: a message box's text goes to standard error (and the log)
    // as "Error! <text>", and no box is shown.
    void SetSilent(bool silent) { silent_ = silent; }

    // An error that ends the run: one line "DBIniUpdater: <text>".
    void ReportError(const std::u16string& text);
    // How many errors were reported: message boxes and ReportError lines.
    int Errors() const { return errors_; }
    // Their texts, in order, for the report.
    const std::vector<std::u16string>& ErrorTexts() const { return errorTexts_; }

    // Standard output; the first write that fails is reported as an error
    // ("Unable to write to standard output (...)"), once.
    void WriteOutput(std::u16string_view text) override;
    void WriteOutputBytes(std::string_view bytes) override;
    platform::Status OutputError() const override { return base_.OutputError(); }
    void WriteError(std::u16string_view line) override;
    void ShowMessage(const std::u16string& text) override;
    // A line for the log alone (after its time); nothing without a log.
    void LogOnly(std::u16string_view line) { Log(line); }

private:
    void Log(std::u16string_view line);
    void Append(std::string_view entry);
    void LogFailed(const std::u16string& reason);
    void CheckOutput();

    platform::UserInterface& base_;
    platform::Env& env_;
    std::u16string logPath_;
    std::unique_ptr<platform::WritableFile> log_;
    int errors_ = 0;
    bool silent_ = false;
    bool outputFailed_ = false;
    std::vector<std::u16string> errorTexts_;
};
