// The fixture of the black-box tests: the built tool run the way a setup
// program runs it, with a copy of the executable in a program folder beside a
// newdbs.ini, a private home, and a private session bus with a listener that
// counts the change broadcasts. DBINI_TOOL in the environment names another
// build of the tool to test instead.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BlackBox.h"
#include "support/TestUtil.h"

namespace blackbox {

namespace fs = std::filesystem;
using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

// The executable under test.
inline fs::path ToolPath() {
    const char* other = std::getenv("DBINI_TOOL");
    return other != nullptr && other[0] != '\0' ? fs::path(other) : fs::path(DBINI_TOOL_PATH);
}

constexpr char kMember[] = "VekDataViewModified";

// Relative database paths: resolved against the source directory.
constexpr char kInstallerDatabases[] = "[DATABASES]\n"
                                       "0,Setup,0=,0\n"
                                       "1,Alpha,1=data/alpha.qdb,First,5,1\n";
constexpr char kInstallerServer[] =
    "[CloudServerItems]\n"
    "0,Setup Cloud,0=\"setup.example\",\"t\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n";
// A server line whose value has too few fields: reading it ends the run.
constexpr char kBadServer[] = "[CloudServerItems]\n"
                              "0,Broken,0=\"x\"\n";

inline std::string UserFile(const std::string& layout) {
    return "; mine\n[INFO]\nDatabaseManager=" + layout +
           "\nLastUser=marta\n\n[DATABASES]\n"
           "0,Private,0=,0\n"
           "1,Notes,1=/srv/notes.qdb,,3,1\n";
}

// The lines of one section ("[NAME]" up to the next header), blank lines
// left out; nothing when there is no such header.
inline std::optional<std::vector<std::string>> Section(const std::string& text,
                                                       const std::string& name) {
    std::optional<std::vector<std::string>> lines;
    bool inside = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            inside = line == "[" + name + "]";
            if (inside && !lines) {
                lines.emplace();
            }
            continue;
        }
        if (inside && !line.empty()) {
            lines->push_back(line);
        }
    }
    return lines;
}

inline bool HasLineContaining(const std::optional<std::vector<std::string>>& lines,
                              const std::string& part) {
    if (!lines) {
        return false;
    }
    for (const auto& line : *lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The names in a folder, sorted (a run leaves no lock file behind).
inline std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The account the run works as: this process's own, for a run over files of
// its own ("alice (uid 1000, gid 1000)").
inline std::string AccountName() {
    const std::string ids = "gid " + std::to_string(::getegid());
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? std::string(entry->pw_name) + " (uid " + std::to_string(::geteuid()) +
                                  ", " + ids + ")"
                            : "uid " + std::to_string(::geteuid()) + " (" + ids + ")";
}

// The line of --verbose that names it; a root run says why it stays root's
// work on `settings`.
inline std::string AccountLine(const fs::path& settings) {
    return "Account: " + AccountName() +
           (::geteuid() == 0 ? ", as every part of " + settings.string() + " is root's" : "");
}

// A test name from argument texts: letters and digits kept, others spelled.
inline std::string CaseName(const std::vector<std::string>& parts) {
    std::string name;
    for (const auto& part : parts) {
        name += name.empty() ? "" : "_";
        if (part.empty()) {
            name += "empty";
        }
        for (const char c : part) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                name += c;
            } else if (c == '-') {
                name += "minus";
            } else if (c == '$') {
                name += "dollar";
            } else if (c == ' ') {
                name += "blank";
            } else {
                name += "x" + std::to_string(static_cast<unsigned char>(c));
            }
        }
    }
    return name.empty() ? "none" : name;
}

class ToolRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = std::make_unique<BusDaemon>(); }
    static void TearDownTestSuite() { bus_.reset(); }

    void SetUp() override {
        root_ = fs::canonical(tmp_.Path());
        prog_ = root_ / "prog";
        home_ = root_ / "home";
        fs::create_directories(prog_);
        fs::create_directories(Documents());
        fs::create_directories(root_ / "config");
        // The source folder the tests name as "src" (a run refuses one that
        // does not exist).
        fs::create_directories(root_ / "src");
        // A hard link is a copy as far as the tool can tell (it finds its
        // folder through the path it was started by); copy across devices.
        std::error_code linkError;
        fs::create_hard_link(ToolPath(), prog_ / "DBIniUpdater", linkError);
        if (linkError) {
            fs::copy_file(ToolPath(), prog_ / "DBIniUpdater");
        }
        WriteBytes(prog_ / "newdbs.ini", kInstallerDatabases);
        env_ = {
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"DBUS_SESSION_BUS_ADDRESS", bus_->Address()},
            {"PATH", "/usr/bin:/bin"},
        };
        listener_ = std::make_unique<SignalListener>(bus_->Address(), kMember);
    }

    RunResult Run(const std::vector<std::string>& args) { return RunIn(root_, args); }
    RunResult RunIn(const fs::path& cwd, const std::vector<std::string>& args) {
        return blackbox::RunProgram(prog_ / "DBIniUpdater", args, cwd, env_);
    }
    std::vector<Signal> Broadcasts() { return listener_->Drain(); }

    fs::path Documents() const { return home_ / "Documents"; }
    fs::path UserDir() const { return Documents() / "Quorvel"; }
    fs::path UserIni() const { return UserDir() / "Quorvel.ini"; }
    void SetUserIni(const std::string& bytes) {
        fs::create_directories(UserDir());
        WriteBytes(UserIni(), bytes);
    }
    std::string User() const { return ReadBytes(UserIni()); }

    inline static std::unique_ptr<BusDaemon> bus_;
    TempDir tmp_;
    fs::path root_, prog_, home_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<SignalListener> listener_;
};

} // namespace blackbox
