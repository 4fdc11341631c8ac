/*
 * Wraps the system's user interface so that a run counts its errors and, while a log is open,
 * copies each standard-error line into it after a UTC time. ReportError and ShowMessage both count
 * the error and keep its text. WriteError passes its line on to the log. Output writes check the
 * backend's output status and report the first failure once. A log that fails to open or append is
 * dropped and one line about it goes straight to standard error, so later lines skip the log.
 */
#include "cli/Diagnostics.h"

#include <chrono>
#include <cstdio>

#include "base/Encoding.h"
#include "base/Errors.h"

std::u16string FormatUtcTime(uint64_t microsSince1970) {
    using namespace std::chrono;
    const sys_time<microseconds> time{microseconds{microsSince1970}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    // The time since midnight, floored to milliseconds; for example 90061250000 microseconds gives
    // 1970-01-02T01:01:01.250Z.
    const hh_mm_ss<milliseconds> clock{floor<milliseconds>(time - day)};
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return rtl::Utf8ToUtf16(text);
}

CDiagnostics::CDiagnostics(platform::UserInterface& base, platform::Env& env)
    : base_(base), env_(env) {}

CDiagnostics::~CDiagnostics() {
    if (log_) {
        (void)log_->Close();
    }
}

void CDiagnostics::OpenLog(const std::u16string& path) {
    // Kept before any check so that LogFailed can name the path even when opening fails.
    logPath_ = path;
    platform::Status s = env_.CheckAdministratorPath(path);
    if (s.ok()) {
        s = env_.NewAppendableFile(path, &log_);
    }
    if (!s.ok()) {
        // Resetting leaves no log, so Log and AppendLogEntry do nothing from here on.
        log_.reset();
        LogFailed(s.Reason());
    }
}

void CDiagnostics::ReportError(const std::u16string& text) {
    ++errors_;
    errorTexts_.push_back(text);
    WriteError(u"DBIniUpdater: " + text);
}

void CDiagnostics::WriteOutput(std::u16string_view text) {
    base_.WriteOutput(text);
    CheckOutput();
}

void CDiagnostics::WriteOutputBytes(std::string_view bytes) {
    base_.WriteOutputBytes(bytes);
    CheckOutput();
}

void CDiagnostics::CheckOutput() {
    const platform::Status s = base_.OutputError();
    // outputFailed_ limits the report to once; ReportError writes to standard error, not output,
    // so this does not recurse.
    if (!s.ok() && !outputFailed_) {
        outputFailed_ = true;
        ReportError(rtl::UnableToWrite(u"standard output") + u" (" + s.Reason() + u")");
    }
}

void CDiagnostics::WriteError(std::u16string_view line) {
    base_.WriteError(line);
    Log(line);
}

void CDiagnostics::ShowMessage(const std::u16string& text) {
    ++errors_;
    errorTexts_.push_back(text);
    // Silent mode counts the error like a box but only writes the line, which WriteError also
    // logs.
    if (silent_) {
        WriteError(u"Error! " + text);
        return;
    }
    // The backend writes "Error! <text>" to standard error itself; the log
    // gets the same line.
    Log(u"Error! " + text);
    base_.ShowMessage(text);
}

void CDiagnostics::Log(std::u16string_view line) {
    if (!log_) {
        return;
    }
    std::u16string entry = FormatUtcTime(env_.NowMicros());
    entry += u' ';
    entry += line;
    entry += env_.NewFileLineEnd();
    // The log holds UTF-8 with the new-file line end.
    Append(rtl::Utf16ToUtf8(entry));
}

void CDiagnostics::AppendLogEntry(std::string_view entry) {
    if (log_) {
        Append(entry);
    }
}

void CDiagnostics::Append(std::string_view entry) {
    const platform::Status s = log_->Append(entry);
    if (!s.ok()) {
        log_.reset();
        LogFailed(s.Reason());
    }
}

void CDiagnostics::LogFailed(const std::u16string& reason) {
    // Straight to the system's standard error: this line is about the log.
    base_.WriteError(u"DBIniUpdater: " + rtl::UnableToWrite(logPath_) + u" (" + reason +
                     u"); the run goes on without the log");
}
