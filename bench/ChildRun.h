// Running the tool, or crudini and cp, as a child process with its resource
// use: shared by the benchmark programs that time whole runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace benchrun {

struct Usage {
    double cpu = 0;  // user + system, seconds
    double wall = 0; // seconds
    long maxRssKb = 0;
    int exitCode = -1;
};

// Runs `argv` in `cwd` with exactly `env`, standard input from `input` (or
// /dev/null), output and errors to `log`; waits and gives its resource use.
Usage RunChild(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::string>& env,
               const std::optional<std::filesystem::path>& input, const std::filesystem::path& log);

// The full path of `program` on PATH (raises std::runtime_error).
std::string Which(const std::string& program);

// Writes `bytes` to `file`, its folders made first (raises std::runtime_error).
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

// A new empty folder under the system's temporary folder.
std::filesystem::path MakeTempDir(const std::string& prefix);

} // namespace benchrun
