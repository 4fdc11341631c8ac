// --report: what a run did, as one JSON document for scripts. The format is
// versioned ("version"); README.md, "The report", describes every field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/RunRecord.h"

namespace platform {
class Env;
}

// What the entry point knows of a run besides the updater's report.
struct SRunFacts {
    bool DryRun = false;
    std::u16string Installer;
    std::u16string SourceFolder;
    std::u16string Settings; // empty: the run did not get as far as finding it
    std::u16string Account;
    int32_t LayoutArgument = 0;
    bool Backup = false;
    // The error lines and message texts the run showed, and its warnings.
    std::vector<std::u16string> Errors;
    std::vector<std::u16string> Warnings;
};

inline constexpr int kReportVersion = 1;

// The report of a run whose updater ended with `report` (its Preview taken
// when the run got that far), as UTF-8 JSON ending in a line end.
std::string FormatRunReport(const SRunFacts& facts, const SRunReport& report, platform::Env& env);
