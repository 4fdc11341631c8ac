// The built tool killed with SIGKILL at random moments of its run, on a
// settings file of a few MB: after every kill the file is byte for byte the
// old one or the new one (what an undisturbed run makes of it), never a mix,
// never missing. The moments are spread over the run's duration (measured
// first), half of them over its last stretch, where the commit happens. The next run that holds the
// lock removes the temporary files that killed runs left.
//
// DBINI_KILL_TEST_KILLS sets the number of kills (default 200; 20 on a file
// of 0.5 MB in a sanitizer build); DBINI_KILL_TEST_SEED repeats the random moments of an
// earlier run (its seed is printed).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BlackBox.h"
#include "support/TestUtil.h"

namespace {

namespace fs = std::filesystem;
using blackbox::RunResult;
using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

#ifdef DBINI_SANITIZED
// A sanitized run is several times slower: fewer kills on a smaller file.
constexpr int kDefaultKills = 20;
constexpr int kFolders = 60; // 6,000 database lines
constexpr int kChangedFolders = 40;
constexpr size_t kMinimumSize = size_t{400} << 10;
#else
constexpr int kDefaultKills = 200;
constexpr int kFolders = 300; // 30,000 database lines
constexpr int kChangedFolders = 200;
constexpr size_t kMinimumSize = size_t{2} << 20;
#endif
constexpr int kDatabasesPerFolder = 100;
// kChangedFolders: one changed database in each of the first folders.
constexpr int kNewDatabases = 10;
// An undisturbed run that takes this long is taken for a hang.
constexpr auto kHangGuard = std::chrono::seconds(120);

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// The old layout, so that the whole DATABASES section is rewritten.
std::string UserSettings() {
    std::string out = "; Quorvel settings\n[INFO]\nDatabaseManager=0\nLastUser=marta\n\n"
                      "[DATABASES]\n";
    int index = 0;
    int number = 0;
    for (int f = 0; f < kFolders; ++f) {
        out += "0,Folder " + std::to_string(f) + "," + std::to_string(index++) + "=,0\n";
        for (int d = 0; d < kDatabasesPerFolder; ++d, ++number) {
            const std::string n = std::to_string(number);
            out += "1,Database " + n + "," + std::to_string(index++) + "=/srv/quorvel/folder-" +
                   std::to_string(f) + "/db-" + n + ".qdb,Detail " + n + "," +
                   std::to_string(number + 1) + ",1\n";
        }
    }
    out += "\n[CloudServerItems]\n";
    for (int s = 0; s < 10; ++s) {
        const std::string n = std::to_string(s);
        out += "0,Server " + n + "," + n + "=\"host" + n + ".example\",\"t" + n + "\",\"\",\"\"," +
               std::to_string(8000 + s) + ",\"\",\"\",\"\",\"\",0\n";
    }
    out += "\n[Window]\nLeft=10\nTop=20\n";
    return out;
}

// Changes one database (new path and detail, matched by its number) in each
// of the first folders, adds a folder of new databases, and brings servers
// (five of the user's, fifteen new).
std::string Installer() {
    std::string out = "[DATABASES]\n";
    int index = 0;
    for (int f = 0; f < kChangedFolders; ++f) {
        const int number = f * kDatabasesPerFolder + 7;
        const std::string n = std::to_string(number);
        out += "0,Folder " + std::to_string(f) + "," + std::to_string(index++) + "=,0\n";
        out += "1,Database " + n + "," + std::to_string(index++) + "=data/db-" + n +
               ".qdb,Detail " + n + " updated," + std::to_string(number + 1) + ",1\n";
    }
    out += "0,Setup," + std::to_string(index++) + "=,0\n";
    for (int k = 0; k < kNewDatabases; ++k) {
        const std::string n = std::to_string(k);
        out += "1,New " + n + "," + std::to_string(index++) + "=data/new-" + n + ".qdb,Fresh " + n +
               "," + std::to_string(90000 + k) + ",1\n";
    }
    out += "[CloudServerItems]\n";
    for (int s = 5; s < 25; ++s) {
        const std::string n = std::to_string(s);
        out += "0,Server " + n + "," + n + "=\"setup" + n + ".example\",\"u" + n + "\",\"\",\"\"," +
               std::to_string(9000 + s) + ",\"\",\"\",\"\",\"\",1\n";
    }
    return out;
}

// ".Quorvel.ini.dbini-<16 hex>.tmp"
bool IsTempFile(const std::string& name) {
    const std::string prefix = ".Quorvel.ini.dbini-";
    const std::string suffix = ".tmp";
    if (name.size() != prefix.size() + 16 + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<long>(prefix.size()),
                       name.end() - static_cast<long>(suffix.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> TempFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (IsTempFile(entry.path().filename().string())) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Where two texts first differ, for a failure message.
size_t FirstDifference(const std::string& a, const std::string& b) {
    return static_cast<size_t>(
        std::mismatch(a.begin(), a.begin() + static_cast<long>(std::min(a.size(), b.size())),
                      b.begin())
            .first -
        a.begin());
}

TEST(KillTest, SettingsFileIsOldOrNewAfterEveryKill) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.Path());
    const fs::path prog = root / "prog";
    const fs::path home = root / "home";
    const fs::path userDir = home / "Documents" / "Quorvel";
    const fs::path userIni = userDir / "Quorvel.ini";
    fs::create_directories(prog);
    fs::create_directories(userDir);
    fs::create_directories(root / "config");
    std::error_code linkError;
    fs::create_hard_link(DBINI_TOOL_PATH, prog / "DBIniUpdater", linkError);
    if (linkError) {
        fs::copy_file(DBINI_TOOL_PATH, prog / "DBIniUpdater");
    }
    WriteBytes(prog / "newdbs.ini", Installer());
    // The old layout never broadcasts; the address keeps any real bus out of
    // reach all the same.
    const std::map<std::string, std::string> env = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()},
        {"PATH", "/usr/bin:/bin"},
    };
    const auto run = [&](std::chrono::microseconds killAfter, bool* killed) {
        return blackbox::RunProgramKilledAfter(prog / "DBIniUpdater", {}, root, env, killAfter,
                                               killed);
    };

    const std::string oldBytes = UserSettings();
    ASSERT_GT(oldBytes.size(), kMinimumSize);
    std::string newBytes; // what an undisturbed run makes of the old file

    // How long a run takes: the median of the last few runs that ended by
    // themselves. The machine may be shared, so the estimate follows it: runs
    // that end before their signal count, and every few kills an undisturbed
    // run measures again.
    std::vector<std::chrono::microseconds> recent;
    const auto remember = [&recent](std::chrono::microseconds took) {
        recent.push_back(took);
        if (recent.size() > 5) {
            recent.erase(recent.begin());
        }
    };
    const auto estimate = [&recent] {
        std::vector<std::chrono::microseconds> sorted = recent;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    };
    const auto elapsedSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    };
    // An undisturbed run on the old file: it must make the new one.
    const auto measure = [&] {
        WriteBytes(userIni, oldBytes);
        bool killed = false;
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = run(kHangGuard, &killed);
        const auto took = elapsedSince(start);
        ASSERT_FALSE(killed) << "an undisturbed run did not end";
        ASSERT_EQ(r.ExitCode, 0);
        ASSERT_EQ(r.Err, "");
        const std::string bytes = ReadBytes(userIni);
        ASSERT_NE(bytes, oldBytes);
        if (newBytes.empty()) {
            newBytes = bytes;
        }
        ASSERT_EQ(bytes, newBytes) << "two undisturbed runs disagree";
        remember(took);
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(measure());
    }
    const std::chrono::microseconds firstEstimate = estimate();

    const int wanted = EnvInt("DBINI_KILL_TEST_KILLS", kDefaultKills);
    const unsigned seed = static_cast<unsigned>(
        EnvInt("DBINI_KILL_TEST_SEED", static_cast<int>(std::random_device{}())));
    std::mt19937 random(seed);
    int kills = 0;
    int leftOld = 0;
    int leftNew = 0;
    int endedFirst = 0; // runs that ended before their signal
    int leftTemp = 0;   // kills after which a temporary file lay beside the file
    for (int attempt = 0; kills < wanted && attempt < 3 * wanted + 50; ++attempt) {
        if (attempt % 25 == 24) {
            ASSERT_NO_FATAL_FAILURE(measure());
        }
        // Half of the kills anywhere in the run; the other half in its last
        // stretch, where the tool writes the temporary file and renames it
        // (the few milliseconds that decide between the old and the new file).
        const int64_t duration = estimate().count();
        const std::chrono::microseconds after(
            attempt % 2 == 0
                ? std::uniform_int_distribution<int64_t>(0, duration)(random)
                : std::uniform_int_distribution<int64_t>(duration * 85 / 100, duration)(random));
        WriteBytes(userIni, oldBytes);
        bool killed = false;
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = run(after, &killed);
        const auto took = elapsedSince(start);
        const std::string bytes = fs::exists(userIni) ? ReadBytes(userIni) : "<missing>";
        const bool isOld = bytes == oldBytes;
        const bool isNew = bytes == newBytes;
        if (!killed) {
            ++endedFirst;
            remember(took);
            EXPECT_EQ(r.Err, "");
            EXPECT_TRUE(isNew) << "a run that ended by itself left another file";
            continue;
        }
        ++kills;
        leftOld += isOld ? 1 : 0;
        leftNew += isNew ? 1 : 0;
        leftTemp += TempFiles(userDir).empty() ? 0 : 1;
        if (!isOld && !isNew) {
            ADD_FAILURE() << "kill " << kills << " after " << after.count() << " us (seed " << seed
                          << ") left a file of " << bytes.size() << " bytes that is neither old ("
                          << oldBytes.size() << ") nor new (" << newBytes.size()
                          << "); it differs from the old at " << FirstDifference(bytes, oldBytes)
                          << ", from the new at " << FirstDifference(bytes, newBytes);
            break;
        }
    }
    EXPECT_EQ(kills, wanted) << "too many runs ended before their signal";

    // The next undisturbed run removes what the killed runs left.
    const size_t staleBefore = TempFiles(userDir).size();
    if (staleBefore == 0) {
        WriteBytes(userDir / ".Quorvel.ini.dbini-0123456789abcdef.tmp", "a killed run's");
    }
    WriteBytes(userIni, oldBytes);
    bool killed = false;
    const RunResult last = run(kHangGuard, &killed);
    ASSERT_FALSE(killed);
    EXPECT_EQ(last.Err, "");
    EXPECT_EQ(ReadBytes(userIni), newBytes);
    EXPECT_EQ(Entries(userDir), std::vector<std::string>{"Quorvel.ini"});

    std::printf("[ KillTest ] %d kills over runs of %.3f s (at first; %.3f s at last) on %zu "
                "bytes (seed %u): %d left the old file, %d the new one; %d left a temporary "
                "file; %d runs ended before their signal; %zu stale temporary files before "
                "the last run\n",
                kills, static_cast<double>(firstEstimate.count()) / 1e6,
                static_cast<double>(estimate().count()) / 1e6, oldBytes.size(), seed, leftOld,
                leftNew, leftTemp, endedFirst, staleBefore);
    ::testing::Test::RecordProperty("kills", kills);
    ::testing::Test::RecordProperty("old", leftOld);
    ::testing::Test::RecordProperty("new", leftNew);
}

} // namespace
