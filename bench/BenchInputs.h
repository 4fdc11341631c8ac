// Deterministic settings files and installers for the benchmarks: the same
// arguments always give the same bytes.
//
// Database shapes: a user [DATABASES] section of `userLines` lines (about 85
// bytes each) in region folders, group folders and "Older" subfolders, with
// a Directory in every fourth group; an installer [DATABASES] section of a
// tenth of that. "None present": the installer brings new databases into new
// group folders of existing regions. "All present": the installer brings
// databases the user already has (same paths, some in another letter case,
// same numbers) with a new detail, in the user's folders. In the current
// layout the installer's tree goes to [DATABASES_ADDITIONS]; "all present"
// then means the section already holds that tree with the older detail.
//
// Server shapes: a user [CloudServerItems] section of `userServers` lines and
// an installer section of a tenth of that: a third match a user server by
// name, a third by their first two texts, a third are new.
//
// Every line is written as the tool writes it, so that a second run finds
// nothing to change. Database paths lie under kSourceDir, which the tool gets
// as its source folder: a fixed folder (the results' hashes depend on it),
// which MakeSourceDir creates, as the tool refuses a source folder that does
// not exist.
#pragma once

#include <cstdint>
#include <string>

namespace benchinputs {

inline constexpr char kSourceDir[] = "/tmp/dbini-bench-source/";
void MakeSourceDir();

enum class Layout { Old, Current };

struct DatabaseShape {
    int64_t userLines = 0;
    Layout layout = Layout::Old;
    bool allPresent = false;
};

struct ServerShape {
    int64_t userServers = 0;
};

struct Inputs {
    std::string user;             // Quorvel.ini
    std::string installer;        // newdbs.ini
    std::string sectionName;      // the user's section the run changes
    std::string installerSection; // the installer's lines of it, without header
};

Inputs Make(const DatabaseShape& shape);
Inputs Make(const ServerShape& shape);

} // namespace benchinputs
