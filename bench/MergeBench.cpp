// The merges alone, in this process, on the generated shapes (BenchInputs.h):
// MergeSection on a loaded user tree (it reads the installer's section too),
// and MergeServerLists on loaded lists. Ten times the input should cost about
// ten times the time.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "BenchInputs.h"
#include "base/Encoding.h"
#include "updater/DBIniUpdater.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder with the installer written as newdbs.ini and the user's file as Quorvel.ini.
// The destructor removes the folder and ignores any error.
struct Files {
    fs::path dir;
    std::u16string prog;
    std::u16string user;

    explicit Files(const benchinputs::Inputs& in) {
        std::string pattern = (fs::temp_directory_path() / "dbini-merge-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir = pattern;
        Write(dir / "newdbs.ini", in.installer);
        Write(dir / "Quorvel.ini", in.user);
        // The trailing "/" is needed because the CDBIniUpdater constructor appends the installer's
        // name to ProgramDir with no separator, so the installer resolves to "<dir>/newdbs.ini".
        prog = rtl::U16(dir.string() + "/");
        user = rtl::U16((dir / "Quorvel.ini").string());
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static void Write(const fs::path& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Makes a fresh updater on each call. UserIniPath is set directly, so LocateUserSettings and
    // Run are never involved.
    std::unique_ptr<CDBIniUpdater> Updater() const {
        auto updater = std::make_unique<CDBIniUpdater>(
            prog, rtl::U16(benchinputs::kSourceDir), u"newdbs.ini", platform::Services::Default());
        updater->UserIniPath = user;
        return updater;
    }
};

// Generates and writes each shape's files once per key, and later benchmark arguments reuse them.
// The static map keeps the folders until the program exits.
template <class Shape> const Files& TheFiles(const Shape& shape, int64_t key) {
    static std::map<int64_t, std::unique_ptr<Files>> files;
    auto& f = files[key];
    if (!f) {
        f = std::make_unique<Files>(benchinputs::Make(shape));
    }
    return *f;
}

void MergeDatabases(benchmark::State& state, bool allPresent) {
    const int64_t lines = state.range(0);
    // Database keys are lines * 2 plus the presence bit (10000 none gives 20000, 10000 all gives
    // 20001). Server keys are negative, so the two kinds never collide.
    const Files& files =
        TheFiles(benchinputs::DatabaseShape{lines, benchinputs::Layout::Old, allPresent},
                 lines * 2 + (allPresent ? 1 : 0));
    // MergeSection changes Tree, so each iteration needs a new updater and a fresh load. Both
    // happen with timing paused, and so does destroying the updater, so only the merge is
    // measured.
    for (auto _ : state) {
        state.PauseTiming();
        auto updater = files.Updater();
        updater->LoadSection(u"DATABASES", updater->UserIniPath, u"");
        state.ResumeTiming();
        updater->MergeSection();
        state.PauseTiming();
        updater.reset();
        state.ResumeTiming();
    }
    // Items are the shape's lines per iteration, so the items per second of the 10k and 100k runs
    // can be compared directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lines);
}

void BM_MergeSectionNonePresent(benchmark::State& state) {
    MergeDatabases(state, false);
}
BENCHMARK(BM_MergeSectionNonePresent)
    ->Unit(benchmark::kMillisecond)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(5);

void BM_MergeSectionAllPresent(benchmark::State& state) {
    MergeDatabases(state, true);
}
BENCHMARK(BM_MergeSectionAllPresent)
    ->Unit(benchmark::kMillisecond)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(5);

void BM_MergeServerLists(benchmark::State& state) {
    const int64_t servers = state.range(0);
    const Files& files = TheFiles(benchinputs::ServerShape{servers}, -servers);
    // Both lists are loaded once, outside the loop. MergeServerLists takes its arguments by value,
    // so each timed call copies the two const lists before merging.
    auto updater = files.Updater();
    const TCloudList user = updater->LoadServerList(u"CloudServerItems", updater->UserIniPath);
    const TCloudList installer =
        updater->LoadServerList(u"CloudServerItems", updater->InstallerIniPath);
    for (auto _ : state) {
        benchmark::DoNotOptimize(updater->MergeServerLists(user, installer));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * servers);
}
BENCHMARK(BM_MergeServerLists)->Unit(benchmark::kMillisecond)->Arg(10'000)->Arg(100'000);

} // namespace
