// The whole run on inputs shaped to find cost that grows faster than the
// input: every shape at two sizes, n and 4n, as a setup program runs the tool
// (child process, HOME and XDG_CONFIG_HOME in a temporary folder, no session
// bus). It prints the CPU time (user + system) and the peak memory (ru_maxrss)
// of each size, their growth from n to 4n (4 is linear, 16 quadratic), and
// whether the peak stays within kPeakPerByte times the bytes of the files
// read plus 32 MB (a tree node and a line record are worth more than their
// short line; what must not come back is a blow-up).
//
//   dbini_adversarial [--tool PATH] [--only TEXT]... [--scale F] [--write DIR]
//
// --scale   multiplies every n (e.g. 0.25 to measure a build that is slow on
//           these shapes).
// --only    runs the shapes whose name contains TEXT.
// --tool    the executable to run (default: the one built with this program).
// --write DIR  only writes the files of each shape at size n into DIR/<shape>.
//
// The shapes:
// - dup-line: one database line repeated n times in the user's [DATABASES]
//   (all with one path and one number); the installer brings it with a new
//   detail, so that every copy is updated.
// - shared-number: n user databases, each with its own path, all with the
//   number of the installer's one database; all but one are removed.
// - servers-S: n user and n installer servers, all named S.
// - check-deep: --check of an installer whose lines go n levels deep.
// - show-deep: --show of the same installer.
// - headers: a settings file of n "[a]" section headers (4 bytes each).
// - old-all, servers: the benchmark shapes of dbini_shapes (BenchInputs.h)
//   with n user lines.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchInputs.h"
#include "ChildRun.h"

namespace fs = std::filesystem;
using benchrun::Usage;

namespace {

// The bound of a run's peak memory: this many times the bytes read, plus 32 MB.
constexpr double kPeakPerByte = 24;

const std::string kSource = benchinputs::kSourceDir;

struct Files {
    std::string user;      // Quorvel.ini
    std::string installer; // newdbs.ini
    enum class Mode { Run, Check, Show } mode = Mode::Run;
};

std::string Info() {
    return "[INFO]\nDatabaseManager=0\nVersion=7.3.1\n\n";
}

Files DupLine(int64_t n) {
    Files f;
    f.user = Info() + "[DATABASES]\n0,Ledgers,0=,0\n";
    const std::string line = "1,Ledger,1=" + kSource + "data/ledger.qdb,Sales,7,1\n";
    f.user.reserve(f.user.size() + line.size() * static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        f.user += line;
    }
    f.installer = "[DATABASES]\n0,Ledgers,0=,0\n1,Ledger,1=data\\ledger.qdb,Sales v2,7,1\n";
    return f;
}

Files SharedNumber(int64_t n) {
    Files f;
    f.user = Info() + "[DATABASES]\n0,Ledgers,0=,0\n";
    for (int64_t i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        f.user += "1,Ledger " + id + "," + std::to_string(i + 1) + "=" + kSource + "data/l" + id +
                  ".qdb,Sales,7,1\n";
    }
    f.installer = "[DATABASES]\n0,Ledgers,0=,0\n1,Ledger new,1=data\\new.qdb,New,7,1\n";
    return f;
}

std::string Server(int64_t i, const std::string& host) {
    return "0,S," + std::to_string(i) + "=\"" + host + std::to_string(i) + ".example.net\",\"db" +
           std::to_string(i) + "\",\"user\",\"\",5432,\"Europe\",\"\",\"\",\"\",0\n";
}

Files ServersS(int64_t n) {
    Files f;
    f.user = Info() + "[DATABASES]\n0,Ledgers,0=,0\n\n[CloudServerItems]\n";
    f.installer = "[DATABASES]\n0,Ledgers,0=,0\n\n[CloudServerItems]\n";
    for (int64_t i = 0; i < n; ++i) {
        f.user += Server(i, "host");
        f.installer += Server(i, "new");
    }
    return f;
}

Files Deep(int64_t n, Files::Mode mode) {
    Files f;
    f.user = Info() + "[DATABASES]\n0,Ledgers,0=,0\n";
    f.installer = "[DATABASES]\n";
    for (int64_t i = 0; i < n; ++i) {
        f.installer += std::to_string(i) + ",F," + std::to_string(i) + "=,0\n";
    }
    f.mode = mode;
    return f;
}

Files Headers(int64_t n) {
    Files f;
    f.user = Info();
    f.user.reserve(f.user.size() + 4 * static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        f.user += "[a]\n";
    }
    f.installer = "[DATABASES]\n0,Ledgers,0=,0\n1,Ledger,1=data\\ledger.qdb,Sales,7,1\n";
    return f;
}

Files FromBench(const benchinputs::Inputs& in) {
    return {in.user, in.installer};
}

struct Shape {
    std::string name;
    int64_t n = 0;
    std::function<Files(int64_t)> make;
};

std::vector<Shape> Shapes() {
    return {
        {"dup-line", 25'000, DupLine},
        {"shared-number", 25'000, SharedNumber},
        {"servers-S", 25'000, ServersS},
        {"check-deep", 50'000, [](int64_t n) { return Deep(n, Files::Mode::Check); }},
        {"show-deep", 25'000, [](int64_t n) { return Deep(n, Files::Mode::Show); }},
        {"headers", 2'500'000, Headers},
        {"old-all", 25'000,
         [](int64_t n) {
             return FromBench(
                 benchinputs::Make(benchinputs::DatabaseShape{n, benchinputs::Layout::Old, true}));
         }},
        {"servers", 25'000,
         [](int64_t n) { return FromBench(benchinputs::Make(benchinputs::ServerShape{n})); }},
    };
}

std::string Fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

struct Measured {
    double fileBytes = 0;
    Usage usage;
    uintmax_t outputBytes = 0;
};

Measured RunOnce(const Files& files, const fs::path& tool) {
    const fs::path dir = benchrun::MakeTempDir("dbini-adversarial");
    const fs::path prog = dir / "prog";
    const fs::path user = dir / "home" / "Documents" / "Quorvel" / "Quorvel.ini";
    const fs::path installer = prog / "newdbs.ini";
    const fs::path log = dir / "log.txt";
    fs::create_directories(prog);
    fs::copy_file(tool, prog / "DBIniUpdater");
    benchrun::WriteFile(user, files.user);
    benchrun::WriteFile(installer, files.installer);
    std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                    "XDG_CONFIG_HOME=" + (dir / "home" / ".config").string(),
                                    "XDG_RUNTIME_DIR=" + (dir / "run").string()};
    for (const char* name : {"PATH", "LANG", "LC_ALL"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    std::vector<std::string> argv = {(prog / "DBIniUpdater").string()};
    Measured m;
    switch (files.mode) {
    case Files::Mode::Run:
        m.fileBytes = static_cast<double>(files.user.size() + files.installer.size());
        break;
    case Files::Mode::Check:
        argv.push_back("--check");
        m.fileBytes = static_cast<double>(files.installer.size());
        break;
    case Files::Mode::Show:
        argv.push_back("--show=" + installer.string());
        m.fileBytes = static_cast<double>(files.installer.size());
        break;
    }
    argv.push_back(kSource);
    m.usage = benchrun::RunChild(argv, prog, env, std::nullopt, log);
    std::error_code ec;
    m.outputBytes = fs::file_size(log, ec);
    if (m.usage.exitCode != 0 && files.mode == Files::Mode::Run) {
        std::ifstream in(log);
        std::ostringstream text;
        text << in.rdbuf();
        std::cerr << "exit code " << m.usage.exitCode << ": " << text.str().substr(0, 400) << "\n";
    }
    fs::remove_all(dir, ec);
    return m;
}

std::string Mb(double bytes) {
    return Fixed(bytes / (1024.0 * 1024.0), 1);
}

} // namespace

int main(int argc, char** argv) {
    benchinputs::MakeSourceDir();
    fs::path tool = DBINI_TOOL_PATH;
    double scale = 1;
    std::vector<std::string> only;
    std::optional<fs::path> writeTo;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tool" && i + 1 < argc) {
            tool = fs::absolute(argv[++i]);
        } else if (arg == "--scale" && i + 1 < argc) {
            scale = std::stod(argv[++i]);
        } else if (arg == "--only" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (arg == "--write" && i + 1 < argc) {
            writeTo = argv[++i];
        } else {
            std::cerr << "usage: " << argv[0]
                      << " [--tool PATH] [--only TEXT]... [--scale F] [--write DIR]\n";
            return 2;
        }
    }
    if (!writeTo) {
        std::cout << "| shape | n | files MB | CPU s | peak MB | output MB | 4n files MB | CPU s "
                     "| peak MB | output MB | CPU growth | peak growth | peak within 24 x files "
                     "+ 32 MB |\n"
                     "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    }
    for (const Shape& shape : Shapes()) {
        bool selected = only.empty();
        for (const std::string& text : only) {
            selected = selected || shape.name.find(text) != std::string::npos;
        }
        if (!selected) {
            continue;
        }
        const int64_t n = std::max<int64_t>(1, std::llround(static_cast<double>(shape.n) * scale));
        if (writeTo) {
            const Files f = shape.make(n);
            benchrun::WriteFile(*writeTo / shape.name / "Quorvel.ini", f.user);
            benchrun::WriteFile(*writeTo / shape.name / "newdbs.ini", f.installer);
            continue;
        }
        const Measured small = RunOnce(shape.make(n), tool);
        const Measured large = RunOnce(shape.make(4 * n), tool);
        auto peak = [](const Measured& m) { return m.usage.maxRssKb * 1024.0; };
        const bool within = peak(small) <= kPeakPerByte * small.fileBytes + 32.0 * 1024 * 1024 &&
                            peak(large) <= kPeakPerByte * large.fileBytes + 32.0 * 1024 * 1024;
        std::cout << "| " << shape.name << " | " << n << " | " << Mb(small.fileBytes) << " | "
                  << Fixed(small.usage.cpu, 3) << " | " << Mb(peak(small)) << " | "
                  << Mb(static_cast<double>(small.outputBytes)) << " | " << Mb(large.fileBytes)
                  << " | " << Fixed(large.usage.cpu, 3) << " | " << Mb(peak(large)) << " | "
                  << Mb(static_cast<double>(large.outputBytes)) << " | "
                  << Fixed(large.usage.cpu / std::max(small.usage.cpu, 1e-3), 1) << " | "
                  << Fixed(peak(large) / peak(small), 1) << " | " << (within ? "yes" : "no") << " |"
                  << std::endl;
    }
    return 0;
}
