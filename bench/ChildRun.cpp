/*
 * Starts a child process with a fixed argument list, environment, working folder and redirected
 * standard streams, then waits for it and reads its CPU time, peak memory and exit status through
 * wait4. Helpers find a program on PATH, make a unique temporary folder and write a file after
 * creating its folders.
 */
#include "ChildRun.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace benchrun {

Usage RunChild(const std::vector<std::string>& argv, const fs::path& cwd,
               const std::vector<std::string>& env, const std::optional<fs::path>& input,
               const fs::path& log) {
    // execve takes null-terminated arrays of char*; these pointers refer into the caller's
    // strings.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    // Built before fork, like both arrays, so the child only opens, redirects and executes.
    const std::string in = input ? input->string() : "/dev/null";

    // Wall time is counted from before fork, so it includes process creation and exec.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int inFd = ::open(in.c_str(), O_RDONLY);
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Exit code 126 marks a failed redirection or chdir and 127 a failed execve; args[0] is
        // used as a path, with no PATH search.
        if (inFd < 0 || logFd < 0 || ::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(inFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    // wait4 reaps this child and fills ru with its own resource use only.
    if (::wait4(pid, &status, 0, &ru) != pid) {
        throw std::runtime_error("wait4 failed");
    }
    Usage u;
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Seconds and microseconds are summed separately: 1 s 500,000 µs user and 0 s 700,000 µs
    // system give 1 + 1,200,000 / 1e6 = 2.2.
    u.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    u.maxRssKb = ru.ru_maxrss;
    // A child ended by a signal reports -1.
    u.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return u;
}

std::string Which(const std::string& program) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to /usr/bin:/bin; the first folder holding an executable match
    // wins.
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    throw std::runtime_error(program + " not found on PATH");
}

fs::path MakeTempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp fills in the XXXXXX in place, so pattern then names the new folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream failed, so this single check covers both opening and
    // writing.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace benchrun
