// TIniFile on a 100,000-line file (50,000 lines in 250 small sections, then
// one section of 50,000 keys), through the system's Env and a real file in a
// temporary folder: parse, read the big section, erase it and write 50,000
// keys, commit. Every step must stay linear in the file's size.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "base/Encoding.h"
#include "ini/IniFile.h"

using rtl::TIniFile;

using rtl::TStringList;

namespace {

// The file for `bigKeys` keys: 2 * bigKeys lines, half of them in sections of
// 200 lines. The benchmarks run at 50,000 (the 100,000-line file) and at a
// quarter of it, so that the figures show the growth is linear.
constexpr int kLinesPerSmallSection = 199;

std::string Key(int i) {
    return "0," + std::to_string(i) + ",Database " + std::to_string(i);
}
std::string Value(int i, int version) {
    return "\"/srv/data/db" + std::to_string(i) + ".qdb\",1," + std::to_string(version) +
           ",Remote,Server " + std::to_string(i % 97);
}

std::string MakeFile(int bigKeys) {
    std::string text;
    for (int s = 0; s < bigKeys / (kLinesPerSmallSection + 1); ++s) {
        text += "[Section" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < kLinesPerSmallSection; ++k) {
            text += "key" + std::to_string(k) + "=value " + std::to_string(k) + "\r\n";
        }
    }
    text += "[DATABASES_ADDITIONS]\r\n";
    for (int i = 0; i < bigKeys; ++i) {
        text += Key(i) + "=" + Value(i, 1) + "\r\n";
    }
    return text;
}

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path file;
    std::u16string name;
    std::string content;

    explicit Fixture(int bigKeys) : content(MakeFile(bigKeys)) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "dbini-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir = pattern;
        file = dir / "Quorvel.ini";
        name = rtl::U16(file.string());
        Restore();
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void Restore() const {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
};

Fixture& TheFixture(int bigKeys) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[bigKeys];
    if (!f) {
        f = std::make_unique<Fixture>(bigKeys);
    }
    return *f;
}

const std::u16string kSection = u"DATABASES_ADDITIONS";

void BM_Parse(benchmark::State& state) {
    const int bigKeys = static_cast<int>(state.range(0));
    Fixture& f = TheFixture(bigKeys);
    for (auto _ : state) {
        TIniFile ini(f.name, platform::Env::Default());
        benchmark::DoNotOptimize(ini.ReadString(u"nosuch", u"key", u""));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.content.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->Arg(12500)->Arg(50000);

void BM_ReadSectionValues(benchmark::State& state) {
    const int bigKeys = static_cast<int>(state.range(0));
    Fixture& f = TheFixture(bigKeys);
    for (auto _ : state) {
        state.PauseTiming();
        TIniFile ini(f.name, platform::Env::Default());
        ini.ReadString(u"nosuch", u"key", u"");
        TStringList lines;
        state.ResumeTiming();
        ini.ReadSectionValues(kSection, lines);
        if (lines.Count() != bigKeys) {
            state.SkipWithError("wrong count");
        }
    }
}
BENCHMARK(BM_ReadSectionValues)->Unit(benchmark::kMillisecond)->Arg(12500)->Arg(50000);

// Writes 50,000 keys (`version` 2 and 3 change every value, 1 writes them
// again unchanged) and commits; with `erase` as one replaced section.
// The file is restored outside the timing.
void WriteCommit(benchmark::State& state, int version, bool erase) {
    const int bigKeys = static_cast<int>(state.range(0));
    Fixture& f = TheFixture(bigKeys);
    rtl::KeyValueLines keys;
    for (int i = 0; i < bigKeys; ++i) {
        keys.emplace_back(rtl::U16(Key(i)), rtl::U16(Value(i, version)));
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.Restore();
        TIniFile ini(f.name, platform::Env::Default());
        ini.ReadString(u"nosuch", u"key", u"");
        state.ResumeTiming();
        if (erase) {
            ini.ReplaceSection(kSection, keys);
        } else {
            ini.WriteStrings(kSection, keys); // as the current layout writes its section
        }
        ini.UpdateFile();
    }
}

void BM_EraseWrite50kCommit(benchmark::State& state) {
    WriteCommit(state, 2, true);
}
BENCHMARK(BM_EraseWrite50kCommit)->Unit(benchmark::kMillisecond)->Arg(12500)->Arg(50000);

// The second run of the tool: the same lines again, so nothing is written.
void BM_EraseWrite50kUnchanged(benchmark::State& state) {
    WriteCommit(state, 1, true);
}
BENCHMARK(BM_EraseWrite50kUnchanged)->Unit(benchmark::kMillisecond)->Arg(12500)->Arg(50000);

// Without an erase: 50,000 writes over existing keys (the key index).
void BM_Overwrite50kCommit(benchmark::State& state) {
    WriteCommit(state, 3, false);
}
BENCHMARK(BM_Overwrite50kCommit)->Unit(benchmark::kMillisecond)->Arg(12500)->Arg(50000);

// Everything one operation does, from construction to commit.
void BM_WholeOperation(benchmark::State& state) {
    const int bigKeys = static_cast<int>(state.range(0));
    Fixture& f = TheFixture(bigKeys);
    for (auto _ : state) {
        state.PauseTiming();
        f.Restore();
        state.ResumeTiming();
        TIniFile ini(f.name, platform::Env::Default());
        TStringList lines;
        ini.ReadSectionValues(kSection, lines);
        rtl::KeyValueLines changed;
        for (int i = 0; i < lines.Count(); ++i) {
            changed.emplace_back(lines.Names(i), lines.ValueFromIndex(i) + u"x");
        }
        ini.ReplaceSection(kSection, changed);
        ini.UpdateFile();
    }
}
BENCHMARK(BM_WholeOperation)->Unit(benchmark::kMillisecond)->Arg(12500)->Arg(50000);

} // namespace
