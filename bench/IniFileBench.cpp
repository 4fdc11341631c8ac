// TIniFile on a 100,000-line file (50,000 lines in 250 small sections, then
// one section of 50,000 keys), through the system's Env and a real file in a
// temporary folder: parse, read the big section, erase it and write 50,000
// keys, commit. Every step must stay linear in the file's size.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "rtl/Encoding.h"
#include "rtl/IniFile.h"

namespace {

constexpr int kSmallSections = 250;
constexpr int kLinesPerSmallSection = 199;
constexpr int kBigKeys = 50000;

std::string Key(int i) {
    return "0," + std::to_string(i) + ",Database " + std::to_string(i);
}
std::string Value(int i, int version) {
    return "\"/srv/data/db" + std::to_string(i) + ".qdb\",1," + std::to_string(version) +
           ",Remote,Server " + std::to_string(i % 97);
}

std::string MakeFile() {
    std::string text;
    for (int s = 0; s < kSmallSections; ++s) {
        text += "[Section" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < kLinesPerSmallSection; ++k) {
            text += "key" + std::to_string(k) + "=value " + std::to_string(k) + "\r\n";
        }
    }
    text += "[DATABASES_ADDITIONS]\r\n";
    for (int i = 0; i < kBigKeys - 1; ++i) {
        text += Key(i) + "=" + Value(i, 1) + "\r\n";
    }
    text += Key(kBigKeys - 1) + "=" + Value(kBigKeys - 1, 1) + "\r\n";
    return text;
}

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path file;
    std::u16string name;
    std::string content = MakeFile();

    Fixture() {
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

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

const std::u16string kSection = u"DATABASES_ADDITIONS";

void BM_Parse(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) {
        TIniFile ini(f.name);
        benchmark::DoNotOptimize(ini.ReadString(u"nosuch", u"key", u""));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.content.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_ReadSectionValues(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        TIniFile ini(f.name);
        ini.ReadString(u"nosuch", u"key", u"");
        TStringList lines;
        state.ResumeTiming();
        ini.ReadSectionValues(kSection, lines);
        if (lines.Count() != kBigKeys) {
            state.SkipWithError("wrong count");
        }
    }
}
BENCHMARK(BM_ReadSectionValues)->Unit(benchmark::kMillisecond);

// Erase the big section, write 50,000 keys (`version` 2: every value changes)
// and commit. The file is restored outside the timing.
void EraseWriteCommit(benchmark::State& state, int version) {
    Fixture& f = TheFixture();
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    for (int i = 0; i < kBigKeys; ++i) {
        keys.emplace_back(rtl::U16(Key(i)), rtl::U16(Value(i, version)));
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.Restore();
        TIniFile ini(f.name);
        ini.ReadString(u"nosuch", u"key", u"");
        state.ResumeTiming();
        ini.EraseSection(kSection);
        for (const auto& [k, v] : keys) {
            ini.WriteString(kSection, k, v);
        }
        ini.UpdateFile();
    }
}

void BM_EraseWrite50kCommit(benchmark::State& state) {
    EraseWriteCommit(state, 2);
}
BENCHMARK(BM_EraseWrite50kCommit)->Unit(benchmark::kMillisecond);

// The second run of the tool: the same lines again, so nothing is written.
void BM_EraseWrite50kUnchanged(benchmark::State& state) {
    EraseWriteCommit(state, 1);
}
BENCHMARK(BM_EraseWrite50kUnchanged)->Unit(benchmark::kMillisecond);

// Without an erase: 50,000 writes over existing keys (the key index).
void BM_Overwrite50kCommit(benchmark::State& state) {
    Fixture& f = TheFixture();
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    for (int i = 0; i < kBigKeys; ++i) {
        keys.emplace_back(rtl::U16(Key(i)), rtl::U16(Value(i, 3)));
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.Restore();
        TIniFile ini(f.name);
        ini.ReadString(u"nosuch", u"key", u"");
        state.ResumeTiming();
        for (const auto& [k, v] : keys) {
            ini.WriteString(kSection, k, v);
        }
        ini.UpdateFile();
    }
}
BENCHMARK(BM_Overwrite50kCommit)->Unit(benchmark::kMillisecond);

// Everything one operation does, from construction to commit.
void BM_WholeOperation(benchmark::State& state) {
    Fixture& f = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.Restore();
        state.ResumeTiming();
        TIniFile ini(f.name);
        TStringList lines;
        ini.ReadSectionValues(kSection, lines);
        ini.EraseSection(kSection);
        for (int i = 0; i < lines.Count(); ++i) {
            ini.WriteString(kSection, lines.Names(i), lines.ValueFromIndex(i) + u"x");
        }
        ini.UpdateFile();
    }
}
BENCHMARK(BM_WholeOperation)->Unit(benchmark::kMillisecond);

} // namespace
