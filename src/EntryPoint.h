// The program's entry logic, apart from main() so that it can be tested.
#pragma once

#include <string>
#include <vector>

namespace platform {
class Env;
}

// Runs the tool for a command line (element 0: the executable's full path).
// Always returns 0.
int DBIniUpdaterMain(const std::vector<std::u16string>& args, platform::Env& env) noexcept;
