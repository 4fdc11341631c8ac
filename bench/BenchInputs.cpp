/*
 * Builds the benchmark settings files and installers as strings from fixed loops with no
 * randomness. UserTree walks an endless tree of regions, groups and subfolders and hands each
 * entry to a callback that decides when to stop. The two installer trees either reuse a prefix of
 * that tree with changed letter case and detail, or invent new Setup folders. Line turns each
 * Entry into an INI line, and Make assembles the user file from the fixed head, the [DATABASES]
 * lines, any earlier additions, servers and the tail, and the installer from its own lines. The
 * number in each key is the line's position within its section, so user and installer numbering
 * each start at zero.
 */
#include "BenchInputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

namespace benchinputs {
namespace {

// One tree line before it becomes text; level is its depth (0 region, 1 group, 2 and 3 below).
struct Entry {
    int level = 0;
    std::string name;
    int kind = 0;     // 0 folder, 1 database, 2 directory
    std::string path; // relative to the source folder, with backslashes
    std::string detail;
    uint64_t number = 0;
};

// Left-pads with zeros up to `width` and leaves longer text as it is: Pad(42, 6) is "000042",
// while Pad(1234567, 6) stays "1234567".
std::string Pad(uint64_t value, size_t width) {
    std::string text = std::to_string(value);
    return text.size() >= width ? text : std::string(width - text.size(), '0') + text;
}

std::string Upper(std::string text) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Calls `sink` for the entries of the user's tree in document order until it
// returns false. Every region has ten groups; a group has 16 databases, an
// "Older" subfolder with 4 more, and every fourth group a Directory.
void UserTree(const std::function<bool(const Entry&)>& sink) {
    // id runs across all regions, so database 1 is the first ledger of Region 0, and every group
    // adds 20.
    uint64_t id = 0;
    // There is no end condition, so only the sink's false return ends the walk.
    for (int r = 0;; ++r) {
        if (!sink({0, "Region " + std::to_string(r), 0, "", "", 0})) {
            return;
        }
        for (int g = 0; g < 10; ++g) {
            if (!sink({1, "Group " + std::to_string(g), 0, "", "", 0})) {
                return;
            }
            const std::string folder =
                "data\\r" + std::to_string(r) + "\\g" + std::to_string(g) + "\\";
            auto database = [&](int level) {
                ++id;
                // The detail year cycles through 2000 to 2024 by id; id 1 gives "Ledger 000001", a
                // path ending "ledger000001.qdb" and "Sales ledger 2001".
                return sink({level, "Ledger " + Pad(id, 6), 1,
                             folder + "ledger" + Pad(id, 6) + ".qdb",
                             "Sales ledger " + std::to_string(2000 + id % 25), id});
            };
            for (int d = 0; d < 16; ++d) {
                if (!database(2)) {
                    return;
                }
            }
            if (!sink({2, "Older", 0, "", "", 0})) {
                return;
            }
            for (int d = 0; d < 4; ++d) {
                if (!database(3)) {
                    return;
                }
            }
            // Groups 3 and 7 of each region end with a Directory (kind 2, number 1), so a region
            // yields 1 + 10 × 22 + 2 = 223 entries.
            if (g % 4 == 3 &&
                !sink({2, "Shared " + std::to_string(g), 2,
                       "shared\\r" + std::to_string(r) + "\\g" + std::to_string(g), "", 1})) {
                return;
            }
        }
    }
}

// The installer's tree for "all present": the start of the user's tree, every
// odd region's name and every seventh path in capitals, a new detail.
void PresentInstallerTree(int64_t lines, const std::function<void(const Entry&)>& sink) {
    int64_t count = 0;
    // Returning false for the entry after the first `lines` ends UserTree, so exactly the first
    // `lines` user entries are passed on, and none when lines is 0.
    UserTree([&](const Entry& user) {
        if (count++ >= lines) {
            return false;
        }
        Entry e = user;
        // The last character of "Region N" is N's last digit, which has the same parity as N, so
        // Region 1, 3 and 13 become capitals.
        if (e.level == 0 && (e.name.back() - '0') % 2 == 1) {
            e.name = Upper(e.name);
        }
        if (e.kind == 1) {
            e.detail += " v2";
            // Only database numbers divisible by 7 get a capitalised path, so one database in
            // seven differs from the user's line in the case of its path as well.
            if (e.number % 7 == 0) {
                e.path = Upper(e.path);
            }
        }
        sink(e);
        return true;
    });
}

// The installer's tree for "none present": two new group folders with 20 new
// databases each in every region, from the first region on.
void NewInstallerTree(int64_t lines, const std::function<void(const Entry&)>& sink) {
    int64_t count = 0;
    uint64_t id = 0;
    // Counts emitted lines and refuses once `lines` have gone out, which unwinds the nested loops
    // below.
    auto emit = [&](const Entry& e) {
        if (count >= lines) {
            return false;
        }
        ++count;
        sink(e);
        return true;
    };
    for (int r = 0;; ++r) {
        const std::string region = "Region " + std::to_string(r);
        // Region names match the user's, with odd ones in capitals as in PresentInstallerTree, so
        // the Setup folders belong to regions the user already has.
        if (!emit({0, r % 2 == 1 ? Upper(region) : region, 0, "", "", 0})) {
            return;
        }
        for (int s = 0; s < 2; ++s) {
            if (!emit({1, "Setup " + std::to_string(s), 0, "", "", 0})) {
                return;
            }
            for (int d = 0; d < 20; ++d) {
                ++id;
                // Numbers start at 500,000,001, far above the user tree's, which count databases
                // from 1.
                if (!emit({2, "Setup db " + Pad(id, 6), 1,
                           "setup\\r" + std::to_string(r) + "\\s" + std::to_string(s) + "\\db" +
                               Pad(id, 6) + ".qdb",
                           "Setup pack", 500'000'000 + id})) {
                    return;
                }
            }
        }
    }
}

std::string Absolute(const std::string& relative) {
    // Prefixes kSourceDir and turns backslashes into slashes: "data\r0\g1\ledger000021.qdb"
    // becomes "/tmp/dbini-bench-source/data/r0/g1/ledger000021.qdb".
    std::string path = kSourceDir + relative;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// One entry line as the tool writes it (absolute paths) or as an installer
// holds it (paths relative to the source folder).
std::string Line(const Entry& e, int64_t index, bool absolute) {
    // The key is level, name and index; the user file's first database, at index 2, reads
    // "2,Ledger 000001,2=<path>,Sales ledger 2001,1,1".
    std::string key = std::to_string(e.level) + "," + e.name + "," + std::to_string(index);
    const std::string path = absolute ? Absolute(e.path) : e.path;
    switch (e.kind) {
    case 1:
        return key + "=" + path + "," + e.detail + "," + std::to_string(e.number) + ",1\n";
    case 2:
        // A Directory leaves the detail empty between its path and number, and has kind 2 as its
        // last field.
        return key + "=" + path + ",," + std::to_string(e.number) + ",2\n";
    default:
        return key + "=,0\n";
    }
}

std::string UserDatabases(int64_t lines) {
    std::string out;
    // Reserves about 90 bytes a line up front, so the string rarely has to grow while lines are
    // appended.
    out.reserve(static_cast<size_t>(lines) * 90);
    int64_t index = 0;
    UserTree([&](const Entry& e) {
        if (index >= lines) {
            return false;
        }
        out += Line(e, index++, true);
        return true;
    });
    return out;
}

// `layout` becomes DatabaseManager: 0 for the old layout, 1 for the current one.
std::string Head(int layout) {
    return "; Quorvel settings\n"
           "[INFO]\n"
           "DatabaseManager=" +
           std::to_string(layout) +
           "\n"
           "Version=7.3.1\n"
           "\n"
           "[Window]\n"
           "Left=10\n"
           "Top=20\n"
           "Width=1280\n"
           "Height=800\n"
           "Maximized=0\n"
           "\n";
}

std::string Tail() {
    std::string out = "\n[Recent]\n";
    for (int i = 0; i < 20; ++i) {
        out += "File" + std::to_string(i) + "=/home/user/reports/report" + std::to_string(i) +
               ".qrp\n";
    }
    return out;
}

struct Server {
    std::string name, text1, text2, text3;
    int port = 5432;
    int number10 = 0;
};

std::string ServerLine(const Server& s, int64_t position) {
    return "0," + s.name + "," + std::to_string(position) + "=\"" + s.text1 + "\",\"" + s.text2 +
           "\",\"" + s.text3 + "\",\"\"," + std::to_string(s.port) + ",\"Europe\",\"\",\"\",\"\"," +
           std::to_string(s.number10) + "\n";
}

Server UserServer(int64_t k) {
    return {"Server " + Pad(static_cast<uint64_t>(k), 6),
            "host" + std::to_string(k) + ".example.net",
            "db" + std::to_string(k),
            "user" + std::to_string(k % 50),
            5432,
            static_cast<int>(k % 3)};
}

std::string UserServers(int64_t count) {
    std::string out = "[CloudServerItems]\n";
    for (int64_t k = 0; k < count; ++k) {
        out += ServerLine(UserServer(k), k);
    }
    return out;
}

} // namespace

Inputs Make(const DatabaseShape& shape) {
    // A tenth of the user's lines, rounded down, so fewer than 10 user lines give an empty
    // installer section.
    const int64_t installerLines = shape.userLines / 10;
    std::string installerLinesText;
    std::string additions; // what an earlier run of this installer left (current layout)
    int64_t index = 0;
    auto add = [&](const Entry& e) {
        installerLinesText += Line(e, index, false);
        // Only the current layout with all databases present needs earlier additions: the same
        // line with absolute paths and the " v2" that PresentInstallerTree appends to every
        // database detail swapped for " v1", under the installer line's index.
        if (shape.layout == Layout::Current && shape.allPresent) {
            Entry earlier = e;
            if (earlier.kind == 1) {
                earlier.detail = earlier.detail.substr(0, earlier.detail.size() - 3) + " v1";
            }
            additions += Line(earlier, index, true);
        }
        ++index;
    };
    if (shape.allPresent) {
        PresentInstallerTree(installerLines, add);
    } else {
        NewInstallerTree(installerLines, add);
    }

    Inputs in;
    const bool old = shape.layout == Layout::Old;
    in.user = Head(old ? 0 : 1) + "[DATABASES]\n" + UserDatabases(shape.userLines);
    // additions is empty for every other shape, so the [DATABASES_ADDITIONS] header appears only
    // when it has lines.
    if (!additions.empty()) {
        in.user += "\n[DATABASES_ADDITIONS]\n" + additions;
    }
    in.user += "\n" + UserServers(10) + Tail();
    in.installer = "[DATABASES]\n" + installerLinesText;
    in.sectionName = old ? "DATABASES" : "DATABASES_ADDITIONS";
    in.installerSection = installerLinesText;
    return in;
}

Inputs Make(const ServerShape& shape) {
    const int64_t installerCount = shape.userServers / 10;
    std::string servers;
    for (int64_t j = 0; j < installerCount; ++j) {
        Server s;
        // Picks user servers 7 apart starting at 3, wrapping at userServers; the loop only runs
        // when userServers is at least 10, so the modulus is never zero. With 25,000 servers, j =
        // 4 takes user 31.
        const int64_t user = (j * 7 + 3) % shape.userServers;
        switch (j % 3) {
        case 0: // the name of a user server, new texts
            s = UserServer(user);
            s.text1 = "moved" + std::to_string(j) + ".example.net";
            break;
        case 1: // another name, the first two texts of a user server
            s = UserServer(user);
            s.name = "Cloud " + Pad(static_cast<uint64_t>(j), 6);
            break;
        default: // new
            s = {"New " + Pad(static_cast<uint64_t>(j), 6),
                 "new" + std::to_string(j) + ".example.net", "db" + std::to_string(j), "setup"};
            break;
        }
        // Every installer server gets port 6543 instead of the user's 5432, so even matched
        // servers differ from their user line.
        s.port = 6543;
        servers += ServerLine(s, j);
    }

    Inputs in;
    in.user = Head(0) + "[DATABASES]\n" + UserDatabases(100) + "\n" +
              UserServers(shape.userServers) + Tail();
    std::string installerDatabases;
    int64_t index = 0;
    // The installer also carries ten database lines from the start of the user tree with " v2"
    // details, but installerSection holds only its servers.
    PresentInstallerTree(10,
                         [&](const Entry& e) { installerDatabases += Line(e, index++, false); });
    in.installer = "[DATABASES]\n" + installerDatabases + "\n[CloudServerItems]\n" + servers;
    in.sectionName = "CloudServerItems";
    in.installerSection = servers;
    return in;
}

void MakeSourceDir() {
    // Creating a folder that already exists is not an error here.
    std::filesystem::create_directories(kSourceDir);
}

} // namespace benchinputs
