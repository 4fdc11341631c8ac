// The run's diagnostics: the log's time stamps, what goes into the log, a
// log that cannot be written, the error count; and the --verbose counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Diagnostics.h"
#include "cli/RunSummary.h"
#include "support/MemEnv.h"
#include "support/PlainText.h"
#include "support/TestUtil.h"

namespace {

using testutil::MemEnv;
using testutil::U16;
using testutil::U8;

// FormatUtcTime turns microseconds since the Unix epoch into an ISO 8601 UTC stamp with
// milliseconds. The part below a millisecond is dropped, not rounded, so 999 gives .000 and
// ...123456 gives .123. A leap day and the last microsecond of a year both come out whole.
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

// ShowMessage goes to the message list and to the log, behind "Error! ". ReportError goes to the
// error stream and the log, behind "DBIniUpdater: ". WriteError goes to both as it is, and the
// Errors() count of 2 shows that it is not counted.
TEST(Diagnostics, LogGetsEveryErrorLineAndMessageWithItsTime) {
    MemEnv mem;
    // The log's lines end with the environment's line end, here CRLF.
    mem.LineEnd = u"\r\n";
    // The log is appended to, so the earlier line stays first.
    mem.SetFile(u"/var/log/dbini.log", "earlier\r\n");
    CDiagnostics env(mem, mem);
    env.OpenLog(u"/var/log/dbini.log");
    env.ShowMessage(u"Could not locate file: /p/newdbs.ini");
    // 1500 microseconds later the stamps read .001, because the half millisecond is cut off.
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

// This covers a failure either to create the log file or to append to it. The failure is reported
// once, as an error that names the path and the system's reason, and messages still go out. The
// report itself adds nothing to Errors(), so three calls give 3.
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

// Without OpenLog no file is made, yet errors are still counted.
TEST(Diagnostics, WithoutALogNothingIsWritten) {
    MemEnv mem;
    CDiagnostics env(mem, mem);
    env.ReportError(u"x");
    EXPECT_TRUE(mem.FilePaths().empty());
    EXPECT_EQ(env.Errors(), 1);
}

// Databases selects database-section counting. With false the summary has no removed count, as the
// server case shows.
struct CountCase {
    const char* Name;
    std::string Before;
    std::string After;
    bool Databases;
    const char* Expected;
};

// Lines are paired by their content apart from the index, so moved indexes count as kept. A line
// whose name or value changed while its number or path stayed is one update. Only section S
// counts, and servers are paired by name first, then by hosts.
TEST(RunSummary, CountsReadOffTheLines) {
    const std::vector<CountCase> cases = {
        {"nothing", "", "", true, "[S] 0 added, 0 updated, 0 removed, 0 kept"},
        {"new section", "", "[S]\n0,F,0=,0\n1,A,1=/a,,5,1\n", true,
         "[S] 2 added, 0 updated, 0 removed, 0 kept"},
        {"indexes move, lines stay", "[S]\n0,F,0=,0\n0,G,1=,0\n",
         "[S]\n0,N,0=,0\n0,F,1=,0\n0,G,2=,0\n", true, "[S] 1 added, 0 updated, 0 removed, 2 kept"},
        {"same name, new value", "[S]\n1,A,0=/a,old,5,1\n", "[S]\n1,A,0=/a,new,5,1\n", true,
         "[S] 0 added, 1 updated, 0 removed, 0 kept"},
        {"renamed, same path", "[S]\n1,A,0=/a,,5,1\n", "[S]\n1,B,0=/a,,6,1\n", true,
         "[S] 0 added, 1 updated, 0 removed, 0 kept"},
        {"renamed and moved, same number", "[S]\n1,A,0=/a,,5,1\n", "[S]\n1,B,0=/b,,5,1\n", true,
         "[S] 0 added, 1 updated, 0 removed, 0 kept"},
        {"a duplicate goes", "[S]\n0,A,0=/a,,5,1\n0,A2,1=/x,,5,1\n", "[S]\n0,A,0=/a,,5,1\n", true,
         "[S] 0 added, 0 updated, 1 removed, 1 kept"},
        {"other sections do not count", "[T]\na=1\n[S]\n0,F,0=,0\n", "[T]\na=2\n[S]\n0,F,0=,0\n",
         true, "[S] 0 added, 0 updated, 0 removed, 1 kept"},
        {"servers: by name, then by hosts",
         "[S]\n0,N,0=\"h1\",\"h2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
         "0,M,1=\"m1\",\"m2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n",
         "[S]\n0,N,0=\"h1\",\"h2\",\"\",\"\",443,\"\",\"\",\"\",\"\",0\n"
         "0,M2,1=\"m1\",\"m2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
         "0,O,2=\"o1\",\"o2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n",
         false, "[S] 1 added, 2 updated, 0 kept"},
    };
    testutil::PlainText text;
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(U8(FormatSectionCounts(
                      CountSectionChanges(u"S", c.Before, c.After, c.Databases, text))),
                  c.Expected);
    }
}

} // namespace
