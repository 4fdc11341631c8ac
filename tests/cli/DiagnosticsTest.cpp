// The run's diagnostics: the log's time stamps, what goes into the log, a
// log that cannot be written, the error count (the --verbose counts are in
// RunSummaryTest.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Diagnostics.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"

namespace {

using testutil::MemEnv;
using testutil::U16;
using testutil::U8;

// FormatUtcTime takes microseconds since the epoch and keeps only whole milliseconds, truncating
// rather than rounding: 999 µs still prints .000, and 951'782'400'123'456 prints .123. The cases
// also cover the epoch itself, a leap day and the last millisecond of 2099.
TEST(Diagnostics, UtcTimeInIso8601) {
    const struct {
        uint64_t micros;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {999, "1970-01-01T00:00:00.000Z"},
        {1'700'000'000'000'000, "2023-11-14T22:13:20.000Z"},
        {951'782'400'123'456, "2000-02-29T00:00:00.123Z"},
        {4'102'444'799'999'999, "2099-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(FormatUtcTime(c.micros)), c.text) << c.micros;
    }
}

// One MemEnv serves as both of CDiagnostics' environments. OpenLog appends after the file's
// "earlier" line and ends each line with mem.LineEnd. ShowMessage and ReportError each add 1 to
// Errors(), but WriteError does not, so the count is 2. Only ReportError adds "DBIniUpdater: " on
// the error stream, and only ShowMessage gets "Error! " in the log. Adding 1500 µs to the clock
// moves the stamp from .000 to .001 because of truncation.
TEST(Diagnostics, LogGetsEveryErrorLineAndMessageWithItsTime) {
    MemEnv mem;
    mem.LineEnd = u"\r\n";
    mem.SetFile(u"/var/log/dbini.log", "earlier\r\n");
    CDiagnostics env(mem, mem);
    env.OpenLog(u"/var/log/dbini.log");
    env.ShowMessage(u"Could not locate file: /p/newdbs.ini");
    mem.Clock += 1500;
    env.ReportError(u"Unable to write to /q.ini (read-only)");
    env.WriteError(u"Written");
    EXPECT_EQ(env.Errors(), 2);
    EXPECT_EQ(mem.Messages, std::vector<std::u16string>{u"Could not locate file: /p/newdbs.ini"});
    EXPECT_EQ(mem.Errors, (std::vector<std::u16string>{
                              u"DBIniUpdater: Unable to write to /q.ini (read-only)", u"Written"}));
    EXPECT_EQ(*mem.File(u"/var/log/dbini.log"),
              "earlier\r\n"
              "2023-11-14T22:13:20.000Z Error! Could not locate file: /p/newdbs.ini\r\n"
              "2023-11-14T22:13:20.001Z DBIniUpdater: Unable to write to /q.ini (read-only)\r\n"
              "2023-11-14T22:13:20.001Z Written\r\n");
}

// The loop fails either the creation of the log file or the append to it. The failure shows as one
// error-stream line, ahead of "two", and the run goes on. Errors() stays at 3, one for each call,
// so the failure line is not counted. Messages still reach the box.
TEST(Diagnostics, ALogThatCannotBeWrittenIsReportedOnceAndChangesNothingElse) {
    for (const MemEnv::Step step : {MemEnv::Step::NewAppendableFile, MemEnv::Step::Append}) {
        MemEnv mem;
        mem.SetFailing(step, true);
        CDiagnostics env(mem, mem);
        env.OpenLog(u"/log.txt");
        env.ShowMessage(u"one");
        env.ReportError(u"two");
        env.ShowMessage(u"three");
        EXPECT_EQ(env.Errors(), 3);
        EXPECT_EQ(mem.Messages, (std::vector<std::u16string>{u"one", u"three"}));
        EXPECT_EQ(mem.Errors,
                  (std::vector<std::u16string>{u"DBIniUpdater: Unable to write to /log.txt "
                                               u"(Input/output error); the run goes on without "
                                               u"the log",
                                               u"DBIniUpdater: two"}));
    }
}

// Without OpenLog, no file is created at all, yet ReportError is still counted.
TEST(Diagnostics, WithoutALogNothingIsWritten) {
    MemEnv mem;
    CDiagnostics env(mem, mem);
    env.ReportError(u"x");
    EXPECT_TRUE(mem.FilePaths().empty());
    EXPECT_EQ(env.Errors(), 1);
}

} // namespace

// Silent mode only changes where a message shows: the box when not silent, an "Error! " line on
// the error stream when silent, without the "DBIniUpdater: " prefix. Both modes count it and log
// it with the default "\n" line end.
TEST(Diagnostics, SilentShowsNoMessageBoxButKeepsItsTextAndCount) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        MemEnv mem;
        mem.SetFile(u"/var/log/dbini.log", "");
        CDiagnostics env(mem, mem);
        env.SetSilent(silent);
        env.OpenLog(u"/var/log/dbini.log");
        env.ShowMessage(u"Could not register message notification!");
        EXPECT_EQ(mem.Messages.size(), silent ? 0u : 1u); // the box
        EXPECT_EQ(env.Errors(), 1);
        // MemEnv's box writes nothing itself; the silent one is a line.
        EXPECT_EQ(mem.Errors.size(), silent ? 1u : 0u);
        if (silent) {
            EXPECT_EQ(U8(mem.Errors[0]), "Error! Could not register message notification!");
        }
        EXPECT_NE(mem.File(u"/var/log/dbini.log")
                      ->find("Error! Could not register message notification!\n"),
                  std::string::npos);
    }
}

// A user interface whose standard output fails after `good` writes.
class FailingOutput : public MemEnv {
public:
    // Good is the number of writes still allowed. The post-decrement lets exactly Good writes
    // through, so 1 lets only the first write pass.
    int Good = 1;
    void WriteOutput(std::u16string_view text) override {
        if (Good-- > 0) {
            MemEnv::WriteOutput(text);
        } else {
            // Every write after that leaves the output unwritten and keeps the failing status for
            // OutputError to return.
            failed_ = platform::Status::IOError(u"No space left on device");
        }
    }
    platform::Status OutputError() const override { return failed_; }

private:
    platform::Status failed_;
};

// The first write passes, so the count is 0. The second and third both fail, but only one error is
// recorded. ErrorTexts keeps that error's text without the "DBIniUpdater: " prefix that the error
// stream shows.
TEST(Diagnostics, OutputThatCannotBeWrittenIsOneError) {
    FailingOutput mem;
    CDiagnostics env(mem, mem);
    env.WriteOutput(u"first\n");
    EXPECT_EQ(env.Errors(), 0);
    env.WriteOutput(u"second\n");
    env.WriteOutput(u"third\n");
    EXPECT_EQ(env.Errors(), 1);
    ASSERT_EQ(mem.Errors.size(), 1u);
    EXPECT_EQ(U8(mem.Errors[0]),
              "DBIniUpdater: Unable to write to standard output (No space left on device)");
    EXPECT_EQ(U8(env.ErrorTexts().at(0)),
              "Unable to write to standard output (No space left on device)");
}
