// The program's entry logic, apart from main() so that it can be tested.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

// Runs the tool for a command line (element 0: the executable's full path);
// Options.h tells how the rest is read.
//
// The program directory is the directory part of element 0 (up to and
// including its last separator; a colon counts only as the drive delimiter of
// "X:name"), made absolute. The installer INI is newdbs.ini there, or the file
// of --installer. SOURCE_DIR, when given, is the source directory (made
// absolute; an empty one ends the run with an error before anything is
// looked at); otherwise it is the installer INI's folder. LAYOUT, when given,
// is the forced layout version (an integer text, 0 when it does not convert).
//
// Every error that ends the run is caught here and reported as one line
// "DBIniUpdater: <message>" on standard error, without a message box.
//
// The exit code: 0, whatever happened in the run, unless --exit-code asks for
// 1 after a run that showed an error message or ended on an error; with
// --check 1 when the installer INI has errors; 2 for a command line that
// cannot be used.
int DBIniUpdaterMain(const std::vector<std::u16string>& args, platform::Services system) noexcept;
