// Splitting a Windows command line (GetCommandLineW) into arguments.
//
// The tool's arguments are folder names and a number, and a Windows file name
// cannot hold a double quote. So a quote is only ever a quoting mark, never
// text, and a backslash is always text. This is on purpose not the rule of
// CommandLineToArgvW and the C run-time, where `\"` is an escaped quote: setup
// scripts pass their own folder as "%~dp0", which ends in a backslash, and
// `"C:\Setup Files\" 2` must give `C:\Setup Files\` and `2`.
//
// Portable (no system calls), so that it is built and tested on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The arguments of `line`, element 0 (the program) included, by these rules:
// - Blanks are space and tab; every other character, a backslash or a line
//   break included, is text.
// - Outside quotes a run of blanks ends the current argument; blanks before
//   the first argument and after the last one make no argument.
// - A double quote toggles quoting and is dropped. Inside quotes blanks are
//   text. An argument is made by any text or quote in it, so `""` is one
//   empty argument, `a""b` is `ab`, and `a" "b` is `a b`.
// - A quote left open runs to the end of the line.
// An empty line or one of blanks only gives no arguments.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

} // namespace platform
