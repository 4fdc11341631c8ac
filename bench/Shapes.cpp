// The whole run on generated files of every benchmark shape (BenchInputs.h).
//
//   dbini_shapes [--tool PATH] [--big] [--only TEXT] [--compare] [--phases]
//
// For every shape it writes the settings file and the installer into a fresh
// temporary folder and runs the tool twice as a setup program does (HOME and
// XDG_CONFIG_HOME in that folder, no session bus): the first run on the
// generated file, the second on what the first left, which must find nothing
// to change. It prints a Markdown table of the CPU time (user + system) and
// the peak memory (ru_maxrss) of each run, the peak memory over the file's
// size, and a hash of the settings file after the first run (two builds that
// merge alike print the same hashes).
//
// --compare adds `crudini --merge` of the same section with the installer's
//           lines on a fresh copy of the file, and a plain `cp` of the file,
//           with the ratios.
// --phases  runs the updater's steps in this process instead, one CPU time
//           per step (first run).
// --big     adds the 1,000,000-line shapes.
// --only    runs the shapes whose name contains TEXT.
// --tool    the executable to run (default: the one built with this program).
// --write DIR  only writes the files of the selected shapes into DIR/<shape>
//           (Quorvel.ini, newdbs.ini, section.ini), to look at or time by hand.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchInputs.h"
#include "ChildRun.h"
#include "base/Encoding.h"
#include "ini/IniFile.h"
#include "updater/DBIniUpdater.h"

using rtl::TIniFile;

using rtl::TStringList;

namespace fs = std::filesystem;
using benchinputs::Inputs;
using benchrun::RunChild;
using benchrun::Usage;
using benchrun::Which;

namespace {

struct Shape {
    std::string name;
    std::function<Inputs()> make;
    bool big = false;
};

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    const std::pair<int64_t, const char*> sizes[] = {
        {1'000, "1k"}, {10'000, "10k"}, {100'000, "100k"}, {1'000'000, "1M"}};
    for (const auto& [lines, label] : sizes) {
        for (const auto layout : {benchinputs::Layout::Old, benchinputs::Layout::Current}) {
            for (const bool present : {false, true}) {
                const std::string name =
                    std::string(layout == benchinputs::Layout::Old ? "old" : "current") +
                    (present ? " all " : " none ") + label;
                const benchinputs::DatabaseShape shape{lines, layout, present};
                shapes.push_back(
                    {name, [shape] { return benchinputs::Make(shape); }, lines >= 1'000'000});
            }
        }
    }
    for (const auto& [servers, label] :
         {std::pair<int64_t, const char*>{10'000, "10k"}, {100'000, "100k"}}) {
        const benchinputs::ServerShape shape{servers};
        shapes.push_back(
            {std::string("servers ") + label, [shape] { return benchinputs::Make(shape); }, false});
    }
    return shapes;
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

uint64_t Hash(const std::string& bytes) { // FNV-1a
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// A temporary folder laid out as a setup program leaves it.
struct Scene {
    fs::path dir;
    fs::path prog;
    fs::path userFile;
    fs::path installerFile;
    fs::path sectionFile; // the installer's lines for crudini
    fs::path log;
    Inputs inputs;

    Scene(Inputs in, const fs::path& tool) : inputs(std::move(in)) {
        std::string pattern = (fs::temp_directory_path() / "dbini-shapes-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir = pattern;
        prog = dir / "prog";
        userFile = dir / "home" / "Documents" / "Quorvel" / "Quorvel.ini";
        installerFile = prog / "newdbs.ini";
        sectionFile = dir / "section.ini";
        log = dir / "log.txt";
        fs::create_directories(prog);
        if (!tool.empty()) {
            fs::copy_file(tool, prog / "DBIniUpdater");
        }
        benchrun::WriteFile(installerFile, inputs.installer);
        benchrun::WriteFile(sectionFile, inputs.installerSection);
        Restore();
    }
    ~Scene() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Restore() const { benchrun::WriteFile(userFile, inputs.user); }

    std::vector<std::string> Env() const {
        std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                        "XDG_CONFIG_HOME=" + (dir / "home" / ".config").string(),
                                        "XDG_RUNTIME_DIR=" + (dir / "run").string()};
        for (const char* name : {"PATH", "LANG", "LC_ALL"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        return env;
    }

    Usage RunTool() const {
        return RunChild({(prog / "DBIniUpdater").string(), benchinputs::kSourceDir}, prog, Env(),
                        std::nullopt, log);
    }
};

std::string Fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

// a / b with two significant digits at least; CPU times below a millisecond
// count as one.
std::string Ratio(double a, double b) {
    const double ratio = a / std::max(b, 1e-3);
    return Fixed(ratio, ratio < 1 ? 3 : ratio < 10 ? 1 : 0);
}

std::string Mb(double bytes) {
    return Fixed(bytes / (1024.0 * 1024.0), 1);
}

std::string HexHash(uint64_t h) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
    return std::string(buffer).substr(0, 12);
}

void CheckExit(const Usage& u, const Scene& scene, const std::string& what) {
    const std::string log = ReadFile(scene.log);
    if (u.exitCode != 0 || !log.empty()) {
        std::cerr << what << ": exit code " << u.exitCode << "\n" << log << "\n";
    }
    fs::remove(scene.log);
}

void RunShapeInChildren(const Shape& shape, const fs::path& tool, bool compare) {
    Scene scene(shape.make(), tool);
    const double size = static_cast<double>(scene.inputs.user.size());
    const Usage first = scene.RunTool();
    CheckExit(first, scene, shape.name + " first run");
    const std::string once = ReadFile(scene.userFile);
    const Usage second = scene.RunTool();
    CheckExit(second, scene, shape.name + " second run");
    const bool stable = ReadFile(scene.userFile) == once;

    std::cout << "| " << shape.name << " | " << Mb(size) << " | " << Fixed(first.cpu, 3) << " | "
              << Mb(first.maxRssKb * 1024.0) << " | " << Fixed(second.cpu, 3) << " | "
              << Mb(second.maxRssKb * 1024.0) << " | " << Fixed(first.maxRssKb * 1024.0 / size, 1)
              << " | " << HexHash(Hash(once)) << (stable ? "" : " (second run changed it)");
    if (compare) {
        scene.Restore();
        const Usage crudini = RunChild(
            {Which("crudini"), "--merge", scene.userFile.string(), scene.inputs.sectionName},
            scene.dir, scene.Env(), scene.sectionFile, scene.log);
        CheckExit(crudini, scene, shape.name + " crudini");
        scene.Restore();
        const Usage copy =
            RunChild({Which("cp"), scene.userFile.string(), (scene.dir / "copy.ini").string()},
                     scene.dir, scene.Env(), std::nullopt, scene.log);
        CheckExit(copy, scene, shape.name + " cp");
        std::cout << " | " << Fixed(crudini.cpu, 3) << " | " << Mb(crudini.maxRssKb * 1024.0)
                  << " | " << Ratio(crudini.cpu, first.cpu) << " | " << Fixed(copy.cpu, 3) << " | "
                  << Ratio(first.cpu, copy.cpu);
    }
    std::cout << " |" << std::endl;
}

double ProcessCpu() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The steps of a run in this process, each with its CPU time. To tell the INI
// layer's part from the rest, the installer's and the user's DATABASES
// sections are also read on their own (TIniFile: parse, ReadSectionValues),
// and the lines of the written tree are also made without an INI file.
void RunShapeInProcess(const Shape& shape) {
    Scene scene(shape.make(), fs::path());
    const std::u16string prog = rtl::U16(scene.prog.string() + "/");
    const std::u16string user = rtl::U16(scene.userFile.string());
    std::vector<std::pair<std::string, double>> steps;
    auto timed = [&](const std::string& name, const std::function<void()>& step) {
        const double start = ProcessCpu();
        step();
        steps.emplace_back(name, ProcessCpu() - start);
    };
    for (const std::u16string& file : {rtl::U16(scene.installerFile.string()), user}) {
        TStringList lines;
        timed("read section", [&] {
            TIniFile ini(file, platform::Env::Default());
            ini.ReadSectionValues(u"DATABASES", lines);
        });
    }
    CDBIniUpdater updater(prog, rtl::U16(benchinputs::kSourceDir), u"newdbs.ini",
                          platform::Services::Default());
    updater.UserIniPath = user;
    if (scene.inputs.sectionName != "DATABASES_ADDITIONS") {
        timed("load", [&] { updater.LoadSection(u"DATABASES", user, u""); });
        timed("merge", [&] { updater.MergeSection(); });
        timed("write", [&] {
            updater.WriteSection(u"DATABASES", true);
            updater.Commit();
        });
    } else {
        timed("load", [&] {
            updater.LoadSection(u"DATABASES", updater.InstallerIniPath, updater.SourceDir);
        });
        timed("merge", [] {});
        timed("write", [&] {
            updater.WriteSection(u"DATABASES_ADDITIONS", false);
            updater.Commit();
        });
    }
    timed("make the lines", [&] {
        int64_t index = 0;
        size_t bytes = 0;
        for (const CNode* node = updater.Tree.GetFirstEntry(); node != nullptr; ++index) {
            if (std::optional<std::u16string> value = entryline::Value(*node)) {
                bytes += entryline::Key(*node, index).size() + value->size();
            }
            node = node->Kind == Directory ? node->GetNextSkippingChildren() : node->GetNext();
        }
        if (bytes == 0 && updater.Tree.GetFirstEntry() != nullptr) {
            std::cerr << "no lines made\n"; // also keeps the work
        }
    });
    TCloudList installer;
    TCloudList userList;
    TCloudList merged;
    timed("servers: load installer's", [&] {
        installer = updater.LoadServerList(u"CloudServerItems", updater.InstallerIniPath);
    });
    timed("load user's", [&] {
        if (!installer.empty()) {
            userList = updater.LoadServerList(u"CloudServerItems", user);
        }
    });
    timed("merge", [&] {
        if (!installer.empty()) {
            merged = updater.MergeServerLists(userList, installer);
        }
    });
    timed("save", [&] {
        if (!installer.empty()) {
            updater.SaveServerList(u"CloudServerItems", user, merged);
        }
    });
    std::cout << "| " << shape.name;
    for (const auto& [name, cpu] : steps) {
        std::cout << " | " << Fixed(cpu, 3);
    }
    std::cout << " |" << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    benchinputs::MakeSourceDir();
    fs::path tool = DBINI_TOOL_PATH;
    bool big = false;
    bool compare = false;
    bool phases = false;
    std::vector<std::string> only;
    std::optional<fs::path> writeTo;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tool" && i + 1 < argc) {
            tool = fs::absolute(argv[++i]);
        } else if (arg == "--big") {
            big = true;
        } else if (arg == "--compare") {
            compare = true;
        } else if (arg == "--phases") {
            phases = true;
        } else if (arg == "--write" && i + 1 < argc) {
            writeTo = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else {
            std::cerr
                << "usage: " << argv[0]
                << " [--tool PATH] [--big] [--only TEXT]... [--compare] [--phases] [--write DIR]\n";
            return 2;
        }
    }
    if (writeTo) {
        // files only
    } else if (phases) {
        std::cout << "| shape | INI: read installer's DATABASES | INI: read user's DATABASES "
                     "| load | merge | write | of it, making the lines | servers: load "
                     "installer's | load user's | merge | save |\n"
                     "|---|---|---|---|---|---|---|---|---|---|---|\n";
    } else {
        std::cout
            << "| shape | file MB | 1st run CPU s | 1st peak MB | 2nd run CPU s | 2nd peak MB "
               "| peak / file | result hash |";
        if (compare) {
            std::cout
                << " crudini CPU s | crudini peak MB | crudini / tool | cp CPU s | tool / cp |";
        }
        std::cout << "\n|---|---|---|---|---|---|---|---|"
                  << (compare ? "---|---|---|---|---|" : "") << "\n";
    }
    for (const Shape& shape : Shapes()) {
        if (shape.big && !big) {
            continue;
        }
        bool selected = only.empty();
        for (const std::string& text : only) {
            selected = selected || shape.name.find(text) != std::string::npos;
        }
        if (!selected) {
            continue;
        }
        if (writeTo) {
            const Inputs in = shape.make();
            fs::path folder = *writeTo / shape.name;
            benchrun::WriteFile(folder / "Quorvel.ini", in.user);
            benchrun::WriteFile(folder / "newdbs.ini", in.installer);
            benchrun::WriteFile(folder / "section.ini", in.installerSection);
        } else if (phases) {
            RunShapeInProcess(shape);
        } else {
            RunShapeInChildren(shape, tool, compare);
        }
    }
    return 0;
}
