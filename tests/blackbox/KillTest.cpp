// The built tool killed with SIGKILL at random moments of its run, on a
// settings file of a few MB: after every kill the file is byte for byte the
// old one or the new one (what an undisturbed run makes of it), never a mix,
// never missing. Every other pair of runs makes a backup (--backup): after a
// kill Quorvel.ini.bak is missing or byte for byte the old file, never a
// part of it, and a lock file left behind is 0600. The moments are spread
// over the run's duration (measured first, for runs with and without a
// backup), half of them over its last stretch, where the commit happens. The
// next run removes the temporary files that killed runs left (the settings
// file's and the backup's) and their lock file.
//
// DBINI_KILL_TEST_KILLS sets the number of kills (default 200; 20 on a file
// of 0.5 MB in a sanitizer build); DBINI_KILL_TEST_SEED repeats the random moments of an
// earlier run (its seed is printed). DBINI_TOOL names another build to test,
// as for the other black-box tests.
#include <sys/stat.h>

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

#include "ToolRun.h"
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

constexpr char kTempPrefix[] = ".Quorvel.ini.dbini-";
constexpr char kBackupTempPrefix[] = ".Quorvel.ini.bak.dbini-";

// "<prefix><16 hex>.tmp"
bool IsTempFile(const std::string& name, const std::string& prefix) {
    const std::string suffix = ".tmp";
    if (name.size() != prefix.size() + 16 + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<long>(prefix.size()),
                       name.end() - static_cast<long>(suffix.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The temporary files of the settings file and of its backup.
std::vector<std::string> TempFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (IsTempFile(name, kTempPrefix) || IsTempFile(name, kBackupTempPrefix)) {
            names.push_back(name);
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
    const fs::path backupFile = userDir / "Quorvel.ini.bak";
    const fs::path lockFile = userDir / ".Quorvel.ini.lock";
    fs::create_directories(prog);
    fs::create_directories(userDir);
    fs::create_directories(root / "config");
    std::error_code linkError;
    fs::create_hard_link(blackbox::ToolPath(), prog / "DBIniUpdater", linkError);
    if (linkError) {
        fs::copy_file(blackbox::ToolPath(), prog / "DBIniUpdater");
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
    const auto run = [&](std::chrono::microseconds killAfter, bool* killed, bool backup) {
        return blackbox::RunProgramKilledAfter(prog / "DBIniUpdater",
                                               backup ? std::vector<std::string>{"--backup"}
                                                      : std::vector<std::string>{},
                                               root, env, killAfter, killed);
    };

    const std::string oldBytes = UserSettings();
    ASSERT_GT(oldBytes.size(), kMinimumSize);
    std::string newBytes; // what an undisturbed run makes of the old file

    // How long a run takes, with a backup and without: the median of the
    // last few runs of the kind that ended by themselves. The machine may be
    // shared, so the estimate follows it: runs that end before their signal
    // count, and every few kills an undisturbed run measures again.
    std::vector<std::chrono::microseconds> recent[2];
    const auto remember = [&recent](bool backup, std::chrono::microseconds took) {
        std::vector<std::chrono::microseconds>& kind = recent[backup ? 1 : 0];
        kind.push_back(took);
        if (kind.size() > 5) {
            kind.erase(kind.begin());
        }
    };
    const auto estimate = [&recent](bool backup) {
        std::vector<std::chrono::microseconds> sorted = recent[backup ? 1 : 0];
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    };
    const auto elapsedSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    };
    // An undisturbed run on the old file: it must make the new one (and,
    // with --backup, a backup of the old one).
    const auto measure = [&](bool backup) {
        WriteBytes(userIni, oldBytes);
        fs::remove(backupFile);
        bool killed = false;
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = run(kHangGuard, &killed, backup);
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
        if (backup) {
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(backupFile)));
            ASSERT_EQ(ReadBytes(backupFile), oldBytes);
        } else {
            ASSERT_FALSE(fs::exists(fs::symlink_status(backupFile)));
        }
        remember(backup, took);
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_NO_FATAL_FAILURE(measure(i % 2 == 1));
    }
    const std::chrono::microseconds firstEstimate = estimate(false);

    const int wanted = EnvInt("DBINI_KILL_TEST_KILLS", kDefaultKills);
    const unsigned seed = static_cast<unsigned>(
        EnvInt("DBINI_KILL_TEST_SEED", static_cast<int>(std::random_device{}())));
    std::mt19937 random(seed);
    int kills = 0;
    int leftOld = 0;
    int leftNew = 0;
    int endedFirst = 0; // runs that ended before their signal
    int leftTemp = 0;   // kills after which a temporary file lay beside the file
    int leftBackup = 0; // kills after which there was a backup
    int leftLock = 0;   // kills after which there was a lock file
    for (int attempt = 0; kills < wanted && attempt < 3 * wanted + 50; ++attempt) {
        if (attempt % 25 == 24) {
            ASSERT_NO_FATAL_FAILURE(measure(attempt / 25 % 2 == 1));
        }
        // Two runs with a backup, two without: each kind is killed anywhere
        // and in its last stretch.
        const bool backup = attempt / 2 % 2 == 1;
        // Half of the kills anywhere in the run; the other half in its last
        // stretch, where the tool writes the temporary file and renames it
        // (the few milliseconds that decide between the old and the new file).
        const int64_t duration = estimate(backup).count();
        const std::chrono::microseconds after(
            attempt % 2 == 0
                ? std::uniform_int_distribution<int64_t>(0, duration)(random)
                : std::uniform_int_distribution<int64_t>(duration * 85 / 100, duration)(random));
        WriteBytes(userIni, oldBytes);
        fs::remove(backupFile);
        bool killed = false;
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = run(after, &killed, backup);
        const auto took = elapsedSince(start);
        const std::string bytes = fs::exists(userIni) ? ReadBytes(userIni) : "<missing>";
        const bool isOld = bytes == oldBytes;
        const bool isNew = bytes == newBytes;
        const bool hasBackup = fs::exists(fs::symlink_status(backupFile));
        const std::string backupBytes = !hasBackup ? ""
                                        : fs::is_regular_file(fs::symlink_status(backupFile))
                                            ? ReadBytes(backupFile)
                                            : "<not a file>";
        if (!killed) {
            ++endedFirst;
            remember(backup, took);
            EXPECT_EQ(r.Err, "");
            EXPECT_TRUE(isNew) << "a run that ended by itself left another file";
            EXPECT_EQ(hasBackup, backup);
            continue;
        }
        ++kills;
        leftOld += isOld ? 1 : 0;
        leftNew += isNew ? 1 : 0;
        leftTemp += TempFiles(userDir).empty() ? 0 : 1;
        leftBackup += hasBackup ? 1 : 0;
        const std::string what = "kill " + std::to_string(kills) + " after " +
                                 std::to_string(after.count()) + " us (seed " +
                                 std::to_string(seed) + (backup ? ", --backup" : "") + ")";
        if (!isOld && !isNew) {
            ADD_FAILURE() << what << " left a file of " << bytes.size()
                          << " bytes that is neither old (" << oldBytes.size() << ") nor new ("
                          << newBytes.size() << "); it differs from the old at "
                          << FirstDifference(bytes, oldBytes) << ", from the new at "
                          << FirstDifference(bytes, newBytes);
            break;
        }
        if (hasBackup && (!backup || backupBytes != oldBytes)) {
            ADD_FAILURE() << what << " left a backup of " << backupBytes.size()
                          << " bytes that is not the old file (" << oldBytes.size()
                          << "); it differs at " << FirstDifference(backupBytes, oldBytes);
            break;
        }
        // A lock file left behind must be of no use to anyone else.
        struct stat lock {};
        if (::lstat(lockFile.c_str(), &lock) == 0) {
            ++leftLock;
            if (!S_ISREG(lock.st_mode) || (lock.st_mode & 07777) != 0600) {
                ADD_FAILURE() << what << " left a lock file of mode " << std::oct << lock.st_mode
                              << std::dec << ", not a 0600 file";
                break;
            }
        }
    }
    EXPECT_EQ(kills, wanted) << "too many runs ended before their signal";

    // The next undisturbed run removes what the killed runs left: temporary
    // files of both kinds and the lock file (one of each, if they left none).
    const size_t staleBefore = TempFiles(userDir).size();
    for (const std::string prefix : {kTempPrefix, kBackupTempPrefix}) {
        const auto stale = TempFiles(userDir);
        if (std::none_of(stale.begin(), stale.end(),
                         [&](const std::string& name) { return IsTempFile(name, prefix); })) {
            WriteBytes(userDir / (prefix + "0123456789abcdef.tmp"), "a killed run's");
        }
    }
    if (!fs::exists(fs::symlink_status(lockFile))) {
        WriteBytes(lockFile, "");
        fs::permissions(lockFile, fs::perms(0600));
    }
    WriteBytes(userIni, oldBytes);
    fs::remove(backupFile);
    bool killed = false;
    const RunResult last = run(kHangGuard, &killed, true);
    ASSERT_FALSE(killed);
    EXPECT_EQ(last.Err, "");
    EXPECT_EQ(ReadBytes(userIni), newBytes);
    EXPECT_EQ(Entries(userDir), (std::vector<std::string>{"Quorvel.ini", "Quorvel.ini.bak"}));
    if (fs::is_regular_file(fs::symlink_status(backupFile))) {
        EXPECT_EQ(ReadBytes(backupFile), oldBytes);
    }

    std::printf("[ KillTest ] %d kills over runs of %.3f s (at first; %.3f s at last, %.3f s with "
                "a backup) on %zu bytes (seed %u): %d left the old file, %d the new one; %d left "
                "a temporary file, %d a backup, %d a lock file; %d runs ended before their "
                "signal; %zu stale temporary files before the last run\n",
                kills, static_cast<double>(firstEstimate.count()) / 1e6,
                static_cast<double>(estimate(false).count()) / 1e6,
                static_cast<double>(estimate(true).count()) / 1e6, oldBytes.size(), seed, leftOld,
                leftNew, leftTemp, leftBackup, leftLock, endedFirst, staleBefore);
    ::testing::Test::RecordProperty("kills", kills);
    ::testing::Test::RecordProperty("old", leftOld);
    ::testing::Test::RecordProperty("new", leftNew);
    ::testing::Test::RecordProperty("backup", leftBackup);
}

} // namespace
