// The modes of a run (run, check, show), each in a file of its own: what the
// account whose settings they are does of a run (EntryPoint.cpp), on the
// updater that the administrator's part made.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "cli/Diagnostics.h"
#include "cli/Options.h"
#include "cli/RunReport.h"

class CDBIniUpdater;

// What a mode works with.
struct SModeRun {
    CDBIniUpdater& Updater;
    const SCommandLine& Cl;
    int32_t ForcedLayout;
    const platform::Account& Account;
    platform::Env& env;
    CDiagnostics& ui;
};

// How a mode ended, for the administrator's part.
struct SModeEnd {
    int Status = 0;         // the exit status it asks for
    bool Changes = false;   // the settings file changed (a dry run: would)
    std::u16string Summary; // the log's closing line, without the error count
    std::string Report;     // the --report document, when one is asked for
};

// The update (RunMode.cpp): the run, its preview, its summary and its report.
SModeEnd RunMode(const SModeRun& run);
// --check (CheckMode.cpp).
SModeEnd CheckMode(const SModeRun& run);
// --show (ShowMode.cpp).
SModeEnd ShowMode(const SModeRun& run);

// What the report tells of every run, however far it got.
SRunFacts Facts(const SCommandLine& cl, const std::u16string& installer,
                const std::u16string& sourceDir, const CDiagnostics& ui);

// The text of an error that ended a step.
std::u16string DescribeError(const std::exception_ptr& error);
