// --check: the lines of an installer INI that a run would pass over, stop
// at, or read otherwise than they look.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {
class Env;
}

struct SCheckFinding {
    size_t Line = 0; // 1-based; 0 for the file as a whole
    bool Error = false;
    std::u16string Text;
};

// Checks the installer INI at `installerPath`, resolving relative database
// paths against `sourceDir` (not empty, ending in a separator) as a run does.
// The findings come in line order. Raises what reading the file raises (a
// file that exists but cannot be read).
//
// A file with NUL bytes and no UTF-16 byte-order mark (UTF-16 without its
// mark, or no text at all) is one error, at the line of its first NUL byte:
// a run reads nothing from it.
//
// [DATABASES] goes through the run's own code: the loader of the current
// layout (databasesection::Load) and the merge of the old one
// (databasesection::Merge, into an empty tree: a settings file that does not
// hold the installer's entries yet), each telling its verdict on every line
// (SectionObserver.h). Errors (the entry never reaches the settings file, or
// a second run with the same installer changes it again):
// - a line without "=" or with nothing before it, a key with fewer than 2
//   fields, a value with neither 2 nor 4 fields: both layouts pass the line
//   over;
// - a double quote that is never closed in the key or the value; an empty
//   name;
// - a kind that is a number other than 0, 1 and 2: the merge passes it over,
//   the loader loads it but the writer never writes it;
// - a level the merge has no place for (negative, no folder above it, or
//   more than one below the folder it would go in), whether the merge passes
//   the line over or finds its entry in the list it searched instead; a line
//   the loader puts under a directory, whose subtree is never written;
// - a database whose number an earlier one has (the merge updates that one
//   instead, or removes it as a duplicate): one of the two is lost;
// - a database and a directory with one path.
// Warnings: the level, kind, number or directory flag is no number and is
// read as the default; the current layout writes the entry at another level
// than it declares, or under a database instead of a folder; a name that is
// already in the same folder (two folders: the merge makes them one); a
// database that the merge finds as the entry of an earlier line by its path
// or in its directory instead of adding it; an earlier database that the
// merge updates (the same path) as a duplicate; a database file or directory
// that does not exist under the source folder.
//
// [CloudServerItems], every line through the reader the run's loader uses
// (serverline::CReader); errors: the first such line ends the run's server
// step: a value with fewer than 10 fields, a port or last number that is no
// integer, a key with fewer than 2 fields; also a line without "=" (passed
// over), a double quote never closed, an empty name, and a name an earlier
// line has (a run overwrites that server with this one, at the latest on a
// second run). Warnings: a port or last number outside 0..65535 (a run keeps
// its low 16 bits), a pair of host texts that an earlier line has already.
std::vector<SCheckFinding> CheckInstaller(platform::Env& env, const std::u16string& installerPath,
                                          const std::u16string& sourceDir);

// The findings as "FILE:LINE: error: text" lines (editors jump to them), then
// "FILE: N errors, M warnings".
std::u16string FormatFindings(const std::u16string& fileName,
                              const std::vector<SCheckFinding>& findings);
