// The case folders of tests/cases (their README has the format): each one a
// run of the built tool, with the installer, the settings file before and
// after, the arguments and what the run prints. tests/wine/run.sh runs the
// same folders under Wine.
#include <set>

#include "ToolRun.h"

namespace {

using namespace blackbox;

// The cases root is whatever path the DBINI_CASES_DIR macro expands to, so that macro must be
// defined when this file is compiled.
fs::path CasesDir() {
    return DBINI_CASES_DIR;
}

// Only subfolders count as cases, so loose files in the root are ignored; sorting gives a fixed
// case order, since directory_iterator's own order is unspecified.
std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(CasesDir())) {
        if (entry.is_directory()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "{SETUP}", "{WORK}", "{SETTINGS}", and "{SETUP/data/x.mdb}": the folder,
// then the rest of the path (each "/" the system's separator, here "/").
std::string Substitute(const std::string& text, const std::map<std::string, fs::path>& places) {
    // Each name is replaced by its path; an unknown "{NAME}" is copied unchanged. With SETUP =
    // /tmp/p, "x {SETUP/data/x.mdb} y" becomes "x /tmp/p/data/x.mdb y".
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        const size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) {
            break;
        }
        const std::string inside = text.substr(open + 1, close - open - 1);
        const size_t slash = inside.find('/');
        // Without a slash, substr(0, npos) takes the whole name.
        const auto place = places.find(inside.substr(0, slash));
        // The literal text before the brace goes out first, whichever branch follows.
        out += text.substr(at, open - at);
        if (place == places.end()) {
            out += text.substr(open, close + 1 - open);
        } else {
            out += place->second.string();
            if (slash != std::string::npos) {
                out += inside.substr(slash);
            }
        }
        at = close + 1;
    }
    return out + text.substr(std::min(at, text.size()));
}

// Splits on "\n" and strips one trailing "\r" per line, so CRLF files read the same as LF ones.
// "a\r\nb\n" gives {"a", "b"}: a final newline adds no empty line, but "a\n\nb" keeps the empty
// middle one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

class CaseFolders : public ToolRun, public ::testing::WithParamInterface<std::string> {
protected:
    // Every file name is looked up inside the folder of the current parameter.
    fs::path Case(const std::string& name) const { return CasesDir() / GetParam() / name; }
    bool Has(const std::string& name) const { return fs::exists(Case(name)); }
    // A file of the case with its places filled in; `otherwise` when there
    // is no such file.
    std::string Text(const std::string& name, const std::string& otherwise = "") const {
        // It reads places_, so the test must fill places_ before its first call to Text.
        return fs::is_regular_file(Case(name)) ? Substitute(ReadBytes(Case(name)), places_)
                                               : otherwise;
    }

    // Placeholder names ("SETUP", "WORK", "SETTINGS") mapped to this run's paths.
    std::map<std::string, fs::path> places_;
};

TEST_P(CaseFolders, RunTwiceGivesTheExpectedFileAndOutput) {
    // A misspelled case file fails the test instead of being silently ignored.
    const std::set<std::string> known{"newdbs.ini", "before.ini", "args", "after.ini",
                                      "stdout",     "stderr",     "exit", "no-folder"};
    for (const auto& entry : fs::directory_iterator(CasesDir() / GetParam())) {
        ASSERT_TRUE(known.count(entry.path().filename().string()))
            << "unknown file in the case folder: " << entry.path();
    }
    places_ = {{"SETUP", prog_}, {"WORK", root_}, {"SETTINGS", UserIni()}};

    // This leaves the case's own newdbs.ini as the only one in prog_ for the run.
    fs::remove(prog_ / "newdbs.ini");
    if (Has("newdbs.ini")) {
        fs::copy_file(Case("newdbs.ini"), prog_ / "newdbs.ini");
    }
    // A before.ini folder makes the settings path a directory rather than a file.
    if (fs::is_directory(Case("before.ini"))) {
        fs::create_directories(UserIni());
    } else if (Has("before.ini")) {
        SetUserIni(Text("before.ini"));
    }
    ASSERT_FALSE(Has("no-folder") && Has("before.ini")) << "no-folder goes with no before.ini";
    std::vector<std::string> args;
    if (Has("args")) {
        args = Lines(Text("args"));
    }
    // A missing exit file means 0 is expected; std::stoi throws if the file does not start with a
    // number.
    const int exitCode = std::stoi(Text("exit", "0"));
    const std::string out = Text("stdout");
    const std::string err = Text("stderr");
    const std::string after = Text("after.ini");

    // The second run finds the files as the first left them: nothing changes.
    for (const char* run : {"first run", "second run"}) {
        SCOPED_TRACE(run);
        const RunResult r = Run(args);
        EXPECT_EQ(r.ExitCode, exitCode);
        EXPECT_EQ(r.Out, out);
        EXPECT_EQ(r.Err, err);
        // For no-folder cases the tool must not create the user folder, and the folder checks
        // below are skipped.
        if (Has("no-folder")) {
            EXPECT_FALSE(fs::exists(UserDir()));
            continue;
        }
        // Nothing beside the settings file: no lock, temporary file or backup.
        ASSERT_TRUE(fs::is_directory(UserDir()));
        EXPECT_EQ(Entries(UserDir()), Has("after.ini") ? std::vector<std::string>{"Quorvel.ini"}
                                                       : std::vector<std::string>{});
        // A folder named after.ini means the settings path must still be a directory after the
        // run.
        if (fs::is_directory(Case("after.ini"))) {
            EXPECT_TRUE(fs::is_directory(UserIni()));
        } else if (Has("after.ini")) {
            EXPECT_EQ(User(), after);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseFolders, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may only hold letters, digits and "_", so
                             // "crlf-input.v2" becomes "crlf_input_v2".
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });

} // namespace
