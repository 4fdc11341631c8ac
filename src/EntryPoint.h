// The program's entry logic, apart from main() so that it can be tested.
#pragma once

#include <string>
#include <vector>

namespace platform {
class Env;
}

// Runs the tool for a command line (element 0: the executable's full path).
//
// The program directory is the directory part of element 0 (up to and
// including its last separator; a colon counts only as the drive delimiter of
// "X:name"), made absolute. Element 1, when present, is the source directory
// (made absolute as well); element 2, when present, the forced layout version
// (an integer text, 0 when it does not convert); later elements are ignored.
// "--help", "-h", "/?" or "--version" as the only argument prints usage or
// version on standard output and touches nothing.
//
// Every error that ends the run is caught here and reported as one line
// "DBIniUpdater: <message>" on standard error, without a message box.
// Always returns 0: the setup programs that run the tool rely on it.
int DBIniUpdaterMain(const std::vector<std::u16string>& args, platform::Env& env) noexcept;
