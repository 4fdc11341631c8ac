// --check: the lines of an installer INI that a run would pass over, stop
// at, or read otherwise than they look.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CDBIniUpdater;

struct SCheckFinding {
    size_t Line = 0; // 1-based; 0 for the file as a whole
    bool Error = false;
    std::u16string Text;
};

// Checks the installer INI at updater.InstallerIniPath, resolving relative
// database paths against updater.SourceDir as a run does. The findings come
// in line order. Raises what reading the file raises (a file that exists but
// cannot be read).
//
// [DATABASES] (errors: the entry never reaches the settings file):
// - a key with fewer than 2 fields, a value with neither 2 nor 4 fields: both
//   ways of reading the section pass the line over;
// - a kind that is a number other than 0, 1 and 2: the old layout's merge
//   passes it over, the current layout loads it but never writes it;
// - a level that the old layout cannot place (negative, no folder above it,
//   or more than one below the folder it would go in), which the merge passes
//   over, or that the current layout puts under a directory, whose subtree is
//   never written.
// Warnings: the level, kind, number or directory flag is no number and is
// read as the default; the current layout writes the entry at another level
// than it declares, or under a database instead of a folder; a name that is
// already in the same folder; a database file or directory that does not
// exist under the source folder.
// The placement is worked out for a settings file that does not hold the
// installer's entries yet (a run into one that does may match an entry that
// could not be placed otherwise).
//
// [CloudServerItems] (errors: the first such line ends the run's server step):
// a value with fewer than 10 fields, a port or last number that is no integer,
// a key with fewer than 2 fields. Warnings: a port or last number outside
// 0..65535 (a run keeps its low 16 bits), a name or pair of host texts that
// an earlier line has already.
std::vector<SCheckFinding> CheckInstaller(CDBIniUpdater& updater);

// The findings as "FILE:LINE: error: text" lines (editors jump to them), then
// "N errors, M warnings".
std::u16string FormatFindings(const std::u16string& fileName,
                              const std::vector<SCheckFinding>& findings);
