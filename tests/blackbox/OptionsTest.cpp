// The built tool's options, run the way an administrator or a setup author
// runs them: a preview, a check, a look at the files, other files, a backup,
// a log, an exit code that tells.
#include <sys/stat.h>

#include "ToolRun.h"
#include "base/Encoding.h"

namespace {

using namespace blackbox;

// Fixture for the option tests. On top of ToolRun it gives the installer text the tests write, the
// installer's path in the tool's folder prog_, and a way to run the system patch program with the
// same environment env_ the tool gets. That last one lets a dry run's diff be applied the way a
// user would apply it.
class Options : public ToolRun {
protected:
    // The database part comes first, then the server part, as one installer file. The verbose test
    // counts on this text adding two database lines (a folder and Alpha) and one server.
    std::string Installer() const { return std::string(kInstallerDatabases) + kInstallerServer; }
    fs::path NewDbs() const { return prog_ / "newdbs.ini"; }
    // Tests pass root_ as cwd to patch a copy by name, and "/" to apply the diff with -p1 at the
    // settings file's absolute path.
    RunResult Patch(const fs::path& cwd, const std::vector<std::string>& args) {
        return RunProgram("/usr/bin/patch", args, cwd, env_);
    }
};

// Every name in a folder, hidden ones (a lock file) included.
std::vector<std::string> AllEntries(const fs::path& dir) {
    // The result is empty when the folder does not exist. Without that, directory_iterator would
    // throw in the "no folder" dry-run case instead of comparing two empty lists.
    std::vector<std::string> names;
    if (fs::exists(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
    }
    // Sorted, so a before/after comparison does not depend on the order the directory yields its
    // entries.
    std::sort(names.begin(), names.end());
    return names;
}

// Whether `text` starts with a time stamp of the log, "2024-05-17T09:03:07.250Z ".
bool StartsWithTimeStamp(std::string_view text) {
    // 'd' matches any digit and every other character must match exactly. With the trailing space
    // the form is 25 characters long, which is why the log tests skip 25 characters (substr(start
    // + 25)) to reach a message.
    constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd.dddZ ";
    // Text shorter than the form cannot hold a stamp, and this check also keeps the loop's text[i]
    // in range.
    if (text.size() < form.size()) {
        return false;
    }
    for (size_t i = 0; i < form.size(); ++i) {
        // The cast to unsigned char keeps a byte above 0x7f from reaching isdigit as a negative
        // value, which is undefined for it.
        const bool ok = form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                       : text[i] == form[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

unsigned ModeOf(const fs::path& file) {
    struct stat st {};
    // Keeps the permission bits plus the setuid, setgid and sticky bits, and drops the file type.
    // stat follows a symlink. A failed stat gives 0, so a missing backup compares unequal to 0640.
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Crlf(const std::string& text) {
    // Puts a '\r' before every '\n' and leaves other bytes alone: "a\nb" becomes "a\r\nb". A text
    // without a final line end stays without one. Text that already has CRLF would get "\r\r\n".
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string Utf16Le(const std::string& utf8) {
    // The output is the byte order mark FF FE, then each UTF-16 code unit low byte first. 'A'
    // (0x0041) becomes 41 00. A character outside the BMP arrives as two code units, and each is
    // written the same way.
    const std::u16string text = rtl::Utf8ToUtf16(utf8);
    std::string bytes = "\xff\xfe";
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xff);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// ---- the command line ------------------------------------------------------------

TEST_F(Options, AnUnknownOptionIsAUsageErrorAndTouchesNothing) {
    // Every form here must be a usage error: unknown options, a value attached to an option that
    // takes none ("--dry-run=1", "--version=2"), empty values, "--settings" with nothing after it,
    // "--check" with "--show", and single-dash long names.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},          {"src", "-x", "2"}, {"--dry-run=1"}, {"--check", "--show"},
        {"--settings"},       {"--log="},         {"-setup"},      {"--installer", ""},
        {"--Help-me", "src"}, {"--version=2"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(CaseName(args));
        const RunResult r = Run(args);
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_EQ(r.Out, "");
        // rfind(prefix, 0) == 0 is a starts-with test: the message must begin with the program
        // name.
        EXPECT_EQ(r.Err.rfind("DBIniUpdater: ", 0), 0u) << r.Err;
        EXPECT_NE(r.Err.find("\nTry 'DBIniUpdater --help' for more information.\n"),
                  std::string::npos)
            << r.Err;
    }
    // One case gets its full text pinned. The loop checks only the prefix and the closing hint,
    // because the middle of the message differs from case to case.
    EXPECT_EQ(Run({"--bogus"}).Err, "DBIniUpdater: The following argument was not expected: "
                                    "--bogus\nTry 'DBIniUpdater --help' for more information.\n");
    // Checked after all the runs: none of the usage errors created the settings folder or sent a
    // broadcast.
    EXPECT_FALSE(fs::exists(UserDir()));
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(Options, HelpAndVersionWinAnywhereBeforeTheEndOfTheOptions) {
    // Each list mixes help with text that would otherwise fail: a stray positional, an unknown
    // option before it, a version request before it. Help must still print usage on stdout and
    // exit 0.
    const std::vector<std::vector<std::string>> help = {
        {"src", "--help", "2"}, {"--bogus", "-h"}, {"-n", "/?"}, {"--version", "--help"}};
    for (const auto& args : help) {
        SCOPED_TRACE(CaseName(args));
        const RunResult r = Run(args);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.Out.rfind("Usage: DBIniUpdater [OPTION...] [SOURCE_DIR [LAYOUT]]\n", 0), 0u);
        EXPECT_NE(r.Out.find("--exit-code"), std::string::npos);
    }
    // Version comes before an unknown option, and the run still exits 0. So version and help are
    // looked for among all options before an unknown one becomes a usage error.
    const RunResult version = Run({"src", "--version", "--bogus"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, std::string("DBIniUpdater ") + DBINI_VERSION + "\n");
    EXPECT_FALSE(fs::exists(UserDir()));

    // After "--" it is a folder's name like any other.
    fs::create_directories(root_ / "--help");
    // With "--" first, "--help" is the SOURCE_DIR. The expected path shows the relative name
    // resolved under root_, into which alpha.qdb goes.
    const RunResult r = Run({"--", "--help"});
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(HasLineContaining(Section(User(), "DATABASES"),
                                  "=" + (root_ / "--help/data/alpha.qdb").string() + ","));
}

TEST_F(Options, ThePositionalArgumentsStayAsTheyWereAmongOptions) {
    SetUserIni(UserFile("5")); // read: unsupported; forced: as forced
    // "." is prog_ here, because the run starts there. "-1" begins with a dash but follows
    // SOURCE_DIR and must not be taken as an option. The result, a DATABASES_ADDITIONS section and
    // one broadcast, shows it was used as LAYOUT.
    const RunResult r = RunIn(prog_, {"--verbose", ".", "-1"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(HasLineContaining(Section(User(), "DATABASES_ADDITIONS"), "alpha.qdb"));
    EXPECT_EQ(Broadcasts().size(), 1u);

    fs::create_directories(root_ / "-x");
    // "-n" before "--" still makes a dry run: the diff on stdout carries the added line for the
    // folder named "-x".
    const RunResult dash = Run({"-n", "--", "-x", "1"});
    EXPECT_EQ(dash.Err, "");
    EXPECT_NE(dash.Out.find("=" + (root_ / "-x/data/alpha.qdb").string() + ",First,5,1\n"),
              std::string::npos)
        << dash.Out;
}

// ---- --dry-run ---------------------------------------------------------------------

struct DryRunCase {
    // Case label, used only as the SCOPED_TRACE text.
    const char* Name;
    // Written with SetUserIni and then back-dated. Without it, the dry run's diff must start from
    // /dev/null.
    std::optional<std::string> Settings; // nothing: no settings file
    // False only together with no Settings: the Quorvel folder is removed and not recreated before
    // the dry run.
    bool Folder = true;                  // the Quorvel folder exists
};

TEST_F(Options, DryRunChangesNothingAndItsDiffGivesWhatTheRunWrites) {
    // UserFile("0") without its last byte, so the file ends without a line end.
    const std::string noEnd = UserFile("0").substr(0, UserFile("0").size() - 1);
    const std::vector<DryRunCase> cases = {
        {"LF", UserFile("0")},
        {"CRLF", Crlf(UserFile("0"))},
        {"no last line end", noEnd},
        {"UTF-8 mark", "\xef\xbb\xbf" + UserFile("0")},
        {"current layout", UserFile("1")},
        {"CRLF current layout without last line end", Crlf(UserFile("1")) + "[Tail]\r\nk=v"},
        {"empty file", ""},
        {"no file", std::nullopt},
        {"no folder", std::nullopt, false},
    };
    // One installer serves all cases. Each case rebuilds only the user folder.
    WriteBytes(NewDbs(), Installer());
    // Every settings file is dated 48 hours back. A dry run that rewrote the file, even with the
    // same bytes, would show up as a newer modification time.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const DryRunCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(UserDir());
        if (c.Folder) {
            fs::create_directories(UserDir());
        }
        if (c.Settings) {
            SetUserIni(*c.Settings);
            fs::last_write_time(UserIni(), old);
        }
        // Listed after setup, so a lock file or temporary file that the dry run left shows as a
        // difference.
        const std::vector<std::string> before = AllEntries(UserDir());

        const RunResult dry = Run({"--dry-run"});
        EXPECT_EQ(dry.ExitCode, 0);
        EXPECT_EQ(dry.Err, "");
        // The absolute path without its leading '/'. The headers read "a/" + label and "b/" +
        // label, so patch -p1 run from "/" strips "a/" and finds the file at its own absolute
        // path.
        const std::string label = UserIni().string().substr(1);
        // With no settings file, the diff must start at "--- /dev/null" so that patch creates the
        // file.
        EXPECT_EQ(dry.Out.rfind((c.Settings ? "--- a/" + label : std::string("--- /dev/null")) +
                                    "\n+++ b/" + label + "\n@@ -",
                                0),
                  0u)
            << dry.Out;
        EXPECT_EQ(AllEntries(UserDir()), before); // no lock file, no temporary file
        EXPECT_EQ(fs::exists(UserDir()), c.Folder);
        if (c.Settings) {
            EXPECT_EQ(User(), *c.Settings);
            EXPECT_EQ(fs::last_write_time(UserIni()), old);
        }
        EXPECT_TRUE(Broadcasts().empty());

        // patch FILE < diff, on a copy.
        const fs::path copy = root_ / "copy.ini";
        // Removed first, so in the no-file cases patch must create the copy from /dev/null.
        // Passing the copy's name makes patch ignore the names in the headers.
        fs::remove(copy);
        if (c.Settings) {
            WriteBytes(copy, *c.Settings);
        }
        WriteBytes(root_ / "dry.diff", dry.Out);
        // Run from root_, which is why "-i dry.diff" can be relative.
        const RunResult patched =
            Patch(root_, {"--batch", "--quiet", copy.string(), "-i", "dry.diff"});
        EXPECT_EQ(patched.ExitCode, 0) << patched.Out << patched.Err;

        // The real run.
        fs::create_directories(UserDir());
        // Runs after the folder is made in every case. What it writes must equal the patched copy
        // byte for byte.
        const RunResult real = Run({});
        EXPECT_EQ(real.Err, "");
        const std::string written = User();
        EXPECT_EQ(ReadBytes(copy), written);

        // patch -p1 from the root, on the settings file itself.
        if (c.Settings) {
            // Back to the state before the dry run: the old bytes, or no folder at all for the
            // cases without a settings file. Patch must then rebuild the written file at its real
            // path.
            WriteBytes(UserIni(), *c.Settings);
        } else {
            fs::remove_all(UserDir());
        }
        const RunResult p1 =
            Patch("/", {"--batch", "--quiet", "-p1", "-i", (root_ / "dry.diff").string()});
        EXPECT_EQ(p1.ExitCode, 0) << p1.Out << p1.Err;
        EXPECT_EQ(User(), written);
        // The result is unused. The next case expects Broadcasts() to be empty after its dry run,
        // so this call must not leave this case's real run's broadcast behind.
        Broadcasts();
    }
}

TEST_F(Options, DryRunWithNothingToChangeSaysSo) {
    SetUserIni(UserFile("0"));
    // The first real run brings the file up to date, so the dry run that follows has nothing left
    // to change.
    EXPECT_EQ(Run({}).Err, "");
    const RunResult r = Run({"-n"});
    EXPECT_EQ(r.ExitCode, 0);
    // Still exit 0, with the note on stderr so that stdout stays a usable (empty) patch.
    EXPECT_EQ(r.Out, ""); // an empty patch
    EXPECT_EQ(r.Err, "No changes to " + UserIni().string() + "\n");
}

TEST_F(Options, DryRunOfAUtf16FileShowsItsTextAndSaysSo) {
    // The file is UTF-16LE with its byte order mark and CRLF line ends.
    const std::string before = Utf16Le(Crlf(UserFile("0")));
    SetUserIni(before);
    const RunResult r = Run({"--dry-run"});
    EXPECT_EQ(r.ExitCode, 0);
    const std::string label = UserIni().string().substr(1);
    // A '#' line comes first and says patch cannot apply the diff, because the diff's text is
    // UTF-8 while the file is UTF-16.
    EXPECT_EQ(r.Out.rfind("# " + UserIni().string() +
                              " is UTF-16LE text: below is the diff of its text in UTF-8, to "
                              "read; patch cannot apply it\n--- a/" +
                              label + "\n+++ b/" + label + "\n@@ -",
                          0),
              0u)
        << r.Out;
    // The added line still ends in "\r\n": the diff keeps the file's CRLF line ends and changes
    // only the encoding.
    EXPECT_NE(r.Out.find("\n+1,Alpha,3=" + (prog_ / "data/alpha.qdb").string() + ",First,5,1\r\n"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(User(), before);
}

TEST_F(Options, DryRunEndsWhereARunEnds) {
    // No installer: the message, and not even the settings folder.
    fs::remove(NewDbs());
    // Without an installer a dry run ends like a real run: no diff on stdout, the message on
    // stderr, and no settings folder created.
    const RunResult missing = Run({"-n"});
    EXPECT_EQ(missing.Out, "");
    EXPECT_EQ(missing.Err, "Error! Could not locate file: " + NewDbs().string() + "\n");
    EXPECT_FALSE(fs::exists(UserDir()));

    // A server line that ends the run: what the database step would write,
    // then the error.
    WriteBytes(NewDbs(), std::string(kInstallerDatabases) + kBadServer);
    SetUserIni(UserFile("0"));
    // The database step's additions appear in the diff, but nothing of CloudServerItems does. The
    // run stops at the bad server line, and the settings file keeps its bytes.
    const RunResult bad = Run({"-n"});
    EXPECT_NE(bad.Out.find("+1,Alpha,"), std::string::npos);
    EXPECT_EQ(bad.Out.find("CloudServerItems"), std::string::npos);
    EXPECT_EQ(bad.Err, "DBIniUpdater: List index out of bounds (1) (" + NewDbs().string() +
                           ", [CloudServerItems], line 5)\n");
    EXPECT_EQ(User(), UserFile("0"));
}

// ---- --check -------------------------------------------------------------------------

struct CheckCase {
    const char* Name;
    std::string Installer;
    // Each finding's ": error: " or ": warning: " decides whether it counts as an error or a
    // warning. Any error makes --check exit 1.
    std::vector<std::string> Findings = {}; // "LINE: error: text", without the file name
    // Names a run never writes: in the old layout, in the current layout.
    std::vector<std::string> LostOld = {};
    std::vector<std::string> LostCurrent = {};
    std::string RunError = {}; // what a run says on standard error
};

constexpr char kDbHead[] = "[DATABASES]\n0,Sales,0=,0\n"; // line 2: a folder of level 0
constexpr char kServerHead[] =
    "[CloudServerItems]\n0,Good,0=\"h\",\"t\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n";

TEST_F(Options, CheckFindsTheLinesARunPassesOverOrStopsAt) {
    // The two database files and the archive folder exist, so only the cases that name other paths
    // get a "does not exist" warning.
    fs::create_directories(prog_ / "data");
    fs::create_directories(prog_ / "archive");
    WriteBytes(prog_ / "data/a.qdb", "");
    WriteBytes(prog_ / "data/b.qdb", "");
    // prog_ with a trailing slash: the form in which the missing-file findings print a full path.
    const std::string p = prog_.string() + "/";
    // Worked example from the "port too large" case: 70000 does not fit 0..65535, and 70000 -
    // 65536 = 4464 is the port a run keeps. Cases that have only warnings expect exit 0.
    const std::vector<CheckCase> cases = {
        {"clean",
         std::string(kDbHead) + "1,A,1=data/a.qdb,Detail,5,1\n1,Arch,2=archive,,1,2\n" +
             "[CloudServerItems]\n0,Good,0=\"h\",\"t\",\"\",\"\",443,\"\",\"\",\"\",\"\",1\n"},
        {"three value fields",
         std::string(kDbHead) + "1,Broken,1=a,b,c\n",
         {"3: error: the value has 3 fields, neither 2 (,kind) nor 4 (path,detail,number,kind): a "
          "run passes the line over"},
         {"Broken"},
         {"Broken"}},
        {"one key field",
         std::string(kDbHead) + "Lonely=,0\n",
         {"3: error: the key has 1 field, a database line needs level,name,index: a run passes "
          "the line over"},
         {"Lonely"},
         {"Lonely"}},
        {"unknown kind",
         std::string(kDbHead) + "1,Five,1=,5\n",
         {"3: error: the kind 5 is none of 0 (folder), 1 (database), 2 (directory): a run never "
          "writes the line"},
         {"Five"},
         {"Five"}},
        {"two levels deeper",
         std::string(kDbHead) + "3,Deep,1=,0\n",
         {"3: error: the level 3 is more than one below the folder it would go in (line 2, level "
          "0): the old layout passes the line over, the current layout writes it at level 1"},
         {"Deep"}},
        {"first line not on top",
         "[DATABASES]\n1,First,0=,0\n",
         {"2: error: the level 1 has no folder above it: the old layout passes the line over, the "
          "current layout writes it at level 0"},
         {"First"}},
        {"negative level",
         std::string(kDbHead) + "-1,Neg,1=,0\n",
         {"3: error: the level -1 is negative: the old layout passes the line over, the current "
          "layout writes it at level 0"},
         {"Neg"}},
        {"under a directory",
         std::string(kDbHead) + "1,A,1=,0\n2,Dir,2=archive,,1,2\n3,Under,3=data/a.qdb,,5,1\n",
         {"5: error: the level 3 is more than one below the folder it would go in (line 3, level "
          "1): the old layout passes the line over, the current layout puts it under the "
          "directory on line 4 and never writes it"},
         {"Under"},
         {"Under"}},
        {"after a top-level database",
         std::string(kDbHead) + "0,Top,1=data/a.qdb,,5,1\n1,Child,2=data/b.qdb,,6,1\n",
         {"4: warning: the current layout puts it at level 1 under the database on line 3, the "
          "old layout into the folder on line 2"}},
        {"level no number",
         std::string(kDbHead) + "x,Top,1=,0\n",
         {"3: warning: the level 'x' is no number: a run reads it as 0"}},
        {"number no number",
         std::string(kDbHead) + "1,Num,1=data/a.qdb,,12a,1\n",
         {"3: warning: the number '12a' is no number: a run reads it as 12"}},
        {"kind no number",
         std::string(kDbHead) + "1,KindX,1=,abc\n",
         {"3: warning: the kind 'abc' is no number: a run reads it as 0 (folder)"}},
        {"flag no number",
         std::string(kDbHead) + "1,Arch,1=archive,,yes,2\n",
         {"3: warning: the flag 'yes' is no number: a run reads it as 0"}},
        {"missing database",
         std::string(kDbHead) + "1,Missing,1=data/missing.qdb,,14,1\n",
         {"3: warning: the database 'data/missing.qdb' does not exist under the source folder: "
          "no file " +
          p + "data/missing.qdb"}},
        {"missing directory",
         std::string(kDbHead) + "1,Gone,1=\\gone,,0,2\n",
         {"3: warning: the directory '\\gone' does not exist under the source folder: no folder " +
          p + "gone"}},
        {"same name twice",
         std::string(kDbHead) + "1,Dup,1=data/a.qdb,,5,1\n1,dup,2=data/b.qdb,,6,1\n",
         {"4: warning: the name 'dup' is already on line 3 in the same folder"}},
        {"same folder twice",
         std::string(kDbHead) + "0,sales,1=,0\n",
         {"3: warning: the name 'sales' is already on line 2 in the same folder: the old layout "
          "merges the two folders"}},
        {"short server value",
         std::string(kServerHead) + "0,Short,1=\"x\"\n",
         {"3: error: the value has 1 field, a server line needs 10: a run stops here (List index "
          "out of bounds (1))"},
         {},
         {},
         "List index out of bounds (1)"},
        {"bad port",
         std::string(kServerHead) + "0,Port,1=\"h2\",\"t\",\"\",\"\",80x,\"\",\"\",\"\",\"\",1\n",
         {"3: error: the port '80x' is no integer: a run stops here ('80x' is not a valid integer "
          "value)"},
         {},
         {},
         "'80x' is not a valid integer value"},
        {"bad last number",
         std::string(kServerHead) + "0,Last,1=\"h2\",\"t\",\"\",\"\",80,\"\",\"\",\"\",\"\",z\n",
         {"3: error: the last number 'z' is no integer: a run stops here ('z' is not a valid "
          "integer value)"},
         {},
         {},
         "'z' is not a valid integer value"},
        {"server key without a name",
         std::string(kServerHead) + "NoName=\"h2\",\"t\",\"\",\"\",80,\"\",\"\",\"\",\"\",1\n",
         {"3: error: the key has 1 field, a server line needs 0,name,index: a run stops here "
          "(List index out of bounds (1))"},
         {},
         {},
         "List index out of bounds (1)"},
        {"port too large",
         std::string(kServerHead) + "0,Big,1=\"h2\",\"t\",\"\",\"\",70000,\"\",\"\",\"\",\"\",1\n",
         {"3: warning: the port 70000 does not fit 0..65535: a run keeps 4464"}},
        {"server name twice",
         std::string(kServerHead) + "0,Good,1=\"h2\",\"t\",\"\",\"\",80,\"\",\"\",\"\",\"\",1\n",
         {"3: error: the server name 'Good' is already on line 2: a run overwrites that server "
          "with this one (a second run at the latest)"}},
        {"lines that are no key lines",
         std::string(kDbHead) + "1,NoSign\n=,0\n",
         {"3: error: the line has no \"=\" (key=value): a run passes it over",
          "4: error: the line has no key before its \"=\": a run passes it over"}},
        {"two databases with one number",
         std::string(kDbHead) + "1,First,1=data/a.qdb,,5,1\n1,Second,2=data/b.qdb,,5,1\n",
         {"4: error: the number 5 is already on line 3: the old layout updates that database "
          "instead of adding one, and keeps one of the two"},
         {"First"}},
        {"server hosts twice",
         std::string(kServerHead) + "0,Other,1=\"h\",\"t\",\"\",\"\",80,\"\",\"\",\"\",\"\",1\n",
         {"3: warning: the host texts 'h', 't' are already on line 2"}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(NewDbs(), c.Installer);
        fs::remove_all(UserDir());
        const RunResult r = Run({"--check"});
        std::string expected;
        int errors = 0;
        int warnings = 0;
        for (const std::string& f : c.Findings) {
            // Each finding is prefixed with the installer's path and ":", so "3: error: ..."
            // becomes "<path>:3: error: ...".
            expected += NewDbs().string() + ":" + f + "\n";
            (f.find(": error: ") != std::string::npos ? errors : warnings) += 1;
        }
        // The summary uses singular for exactly one: one error and no warnings gives "<path>: 1
        // error, 0 warnings".
        expected += NewDbs().string() + ": " + std::to_string(errors) +
                    (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) +
                    (warnings == 1 ? " warning\n" : " warnings\n");
        EXPECT_EQ(r.Out, expected);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.ExitCode, errors > 0 ? 1 : 0);
        // The user folder was removed before the check and must still be missing: --check neither
        // writes nor reads the settings file.
        EXPECT_FALSE(fs::exists(UserDir())); // nothing written, nothing needed

        // What the check says of a run is what a run does.
        for (const auto& [layout, lost] :
             {std::pair{std::string("1"), c.LostOld}, std::pair{std::string("2"), c.LostCurrent}}) {
            fs::remove_all(UserDir());
            // prog_ is given as SOURCE_DIR so that the relative database paths resolve where the
            // check found them, with layout "1" and then "2".
            const RunResult run = Run({prog_.string(), layout});
            // The bad server line is line 3 in every case that has one.
            EXPECT_EQ(run.Err, c.RunError.empty()
                                   ? ""
                                   : "DBIniUpdater: " + c.RunError + " (" + NewDbs().string() +
                                         ", [CloudServerItems], line 3)\n");
            // No settings file counts as empty text, so every lost name is trivially absent.
            const std::string user = fs::exists(UserIni()) ? User() : std::string();
            for (const std::string& name : lost) {
                EXPECT_EQ(user.find("," + name + ","), std::string::npos) << layout << "\n" << user;
            }
        }
        // The result is unused; this leaves no broadcast from this case's runs for the next case.
        Broadcasts();
    }
}

TEST_F(Options, CheckNamesTheFileAsGivenAndKeepsAFollowingFolder) {
    fs::create_directories(root_ / "kit/data");
    WriteBytes(root_ / "kit/data/alpha.qdb", "");
    WriteBytes(root_ / "kit/other.ini", "[DATABASES]\n0,Setup,0=,0\n1,Alpha,1=data/alpha.qdb,,5,1\n"
                                        "1,Bad,2=x\n");
    // A relative HOME gives no Documents folder; the check must still succeed.
    env_["HOME"] = "relative-home"; // no Documents folder: the check does not need one
    const RunResult r = Run({"--check=kit/other.ini"});
    EXPECT_EQ(r.Out,
              "kit/other.ini:4: error: the value has 1 field, neither 2 (,kind) nor 4 "
              "(path,detail,number,kind): a run passes the line over\nkit/other.ini: 1 error, 0 "
              "warnings\n");
    EXPECT_EQ(r.ExitCode, 1);
    // "--check FILE" with a space: FILE when it is a file.
    const RunResult spaced = Run({"--check", "kit/other.ini"});
    EXPECT_EQ(spaced.Out, r.Out);
    EXPECT_EQ(spaced.ExitCode, 1);
    // Given twice: the command line cannot be used.
    const RunResult twice = Run({"--check=kit/other.ini", "--check"});
    EXPECT_EQ(twice.Out, "");
    EXPECT_EQ(twice.Err, "DBIniUpdater: --check can be given only once\n"
                         "Try 'DBIniUpdater --help' for more information.\n");
    EXPECT_EQ(twice.ExitCode, 2);

    // "--check DIR": DIR is the source folder, not the file.
    WriteBytes(NewDbs(), kInstallerDatabases);
    // The default installer is checked, and data/alpha.qdb does not exist under prog_. That gives
    // only a warning, so exit is 0.
    const RunResult beside = Run({"--check"});
    EXPECT_NE(beside.Out.find("no file " + (prog_ / "data/alpha.qdb").string()), std::string::npos);
    EXPECT_EQ(beside.ExitCode, 0);
    // "kit" is a folder, so it becomes the source folder and kit/data/alpha.qdb exists. The
    // checked file is still NewDbs().
    const RunResult withDir = Run({"--check", "kit"});
    EXPECT_EQ(withDir.Out, NewDbs().string() + ": 0 errors, 0 warnings\n");
    EXPECT_EQ(withDir.ExitCode, 0);

    fs::remove(NewDbs());
    // A missing installer is one error (exit 1). A file with neither section is one warning (exit
    // 0).
    const RunResult missing = Run({"--check"});
    EXPECT_EQ(missing.Out,
              NewDbs().string() +
                  ": error: no such file: a run stops with \"Could not locate file\"\n" +
                  NewDbs().string() + ": 1 error, 0 warnings\n");
    EXPECT_EQ(missing.ExitCode, 1);
    WriteBytes(NewDbs(), "[Other]\nx=1\n");
    const RunResult empty = Run({"--check"});
    EXPECT_EQ(empty.Out, NewDbs().string() +
                             ": warning: no line in [DATABASES] or [CloudServerItems]: a run adds "
                             "nothing\n" +
                             NewDbs().string() + ": 0 errors, 1 warning\n");
    EXPECT_EQ(empty.ExitCode, 0);
}

// ---- --show ----------------------------------------------------------------------------

TEST_F(Options, ShowPrintsTheTreesAsARunReadsThem) {
    // Besides UserFile("0"), the file has three kinds of additions line: a directory, a database
    // under that directory, and a line with three value fields. It also has a server.
    SetUserIni(
        UserFile("0") +
        "\n[DATABASES_ADDITIONS]\n0,Shared,0=/srv/shared,,1,2\n1,Hidden,1=/srv/shared/h.qdb,,4,"
        "1\n0,Odd,2=a,b,c\n"
        "\n[CloudServerItems]\n0,Office,0=\"office.local\",\"o2\",\"\",\"\",8080,\"\",\"\","
        "\"\",\"\",0\n");
    const std::string before = User();
    const RunResult r = Run({"--show"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out,
              "Settings file " + UserIni().string() +
                  "\n"
                  "Layout: old, DATABASES (DatabaseManager=0 in [INFO])\n"
                  "[DATABASES]\n"
                  "  Private/\n"
                  "    Notes: database /srv/notes.qdb, number 3\n"
                  "[DATABASES_ADDITIONS]\n"
                  "  Shared: directory /srv/shared, flag 1\n"
                  "    Hidden: database /srv/shared/h.qdb, number 4 (under a directory: never "
                  "written)\n"
                  "  Odd: kept as read: a,b,c\n"
                  "[CloudServerItems]\n"
                  "  Office: office.local, o2, port 8080\n");
    // --show leaves the bytes alone and adds no entry to the folder, such as a lock file.
    EXPECT_EQ(User(), before);
    EXPECT_EQ(AllEntries(UserDir()), std::vector<std::string>{"Quorvel.ini"});

    // A line of neither form: passed over, as a run passes it over.
    WriteBytes(NewDbs(), std::string(kInstallerDatabases) + "1,Odd,2=a,b,c\n" + kInstallerServer);
    // "newdbs.ini" resolves against the run's folder prog_. The installer's relative paths print
    // under prog_, and its three-field "Odd" line is missing from the output.
    const RunResult installer = RunIn(prog_, {"--show=newdbs.ini"});
    EXPECT_EQ(installer.Out, "Installer " + NewDbs().string() + " (paths under " + prog_.string() +
                                 "/)\n"
                                 "[DATABASES]\n"
                                 "  Setup/\n"
                                 "    Alpha: database " +
                                 (prog_ / "data/alpha.qdb").string() +
                                 ", number 5, detail \"First\"\n"
                                 "[DATABASES_ADDITIONS]\n"
                                 "  (none)\n"
                                 "[CloudServerItems]\n"
                                 "  Setup Cloud: setup.example, t, port 443\n");
    EXPECT_EQ(installer.Err, "");
}

TEST_F(Options, ShowOfAMissingOrBrokenFile) {
    // Exit 0, and the settings folder is not created just to look.
    const RunResult none = Run({"--show"});
    EXPECT_EQ(none.Out, "Settings file " + UserIni().string() + ": no such file\n");
    EXPECT_EQ(none.ExitCode, 0);
    EXPECT_FALSE(fs::exists(UserDir()));

    SetUserIni("[CloudServerItems]\n0,Bad,0=\"x\"\n");
    // With --exit-code, a section that cannot be read makes the exit code 1. The reason, with
    // file, section and line, goes into the output, and one line goes to stderr.
    const RunResult bad = Run({"--show", "--exit-code"});
    EXPECT_NE(bad.Out.find("[CloudServerItems]\n  cannot be read: List index out of bounds (1) (" +
                           UserIni().string() + ", [CloudServerItems], line 2)\n"),
              std::string::npos)
        << bad.Out;
    EXPECT_EQ(bad.Err,
              "DBIniUpdater: Unable to read every section of " + UserIni().string() + "\n");
    EXPECT_EQ(bad.ExitCode, 1);
}

// ---- --settings and --installer ------------------------------------------------------------

TEST_F(Options, OtherFilesGivenAsRelativePaths) {
    fs::create_directories(root_ / "profiles");
    fs::create_directories(root_ / "kit");
    WriteBytes(root_ / "profiles/other.ini", UserFile("0"));
    WriteBytes(root_ / "kit/setup.ini", kInstallerDatabases);
    // Both relative paths resolve under root_, where Run starts the tool. No SOURCE_DIR is given,
    // so paths resolve under the installer's folder kit.
    const RunResult r = Run({"--settings", "profiles/other.ini", "--installer=kit/setup.ini"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    // The source folder is the installer's folder.
    EXPECT_TRUE(HasLineContaining(Section(ReadBytes(root_ / "profiles/other.ini"), "DATABASES"),
                                  "=" + (root_ / "kit/data/alpha.qdb").string() + ","));
    EXPECT_FALSE(fs::exists(UserDir()));
    EXPECT_TRUE(Broadcasts().empty());

    // With SOURCE_DIR and a new settings file in the current layout.
    const RunResult r2 =
        Run({"--settings=profiles/new.ini", "--installer", "kit/setup.ini", "src", "2"});
    EXPECT_EQ(r2.Err, "");
    EXPECT_TRUE(
        HasLineContaining(Section(ReadBytes(root_ / "profiles/new.ini"), "DATABASES_ADDITIONS"),
                          "=" + (root_ / "src/data/alpha.qdb").string() + ","));
    EXPECT_EQ(Broadcasts().size(), 1u);

    // The named installer must be there; its folder is never created.
    const RunResult missing = Run({"--installer", "kit/none.ini"});
    EXPECT_EQ(missing.Err,
              "Error! Could not locate file: " + (root_ / "kit/none.ini").string() + "\n");
    // The lock file ".x.ini.lock" goes beside the settings file, in a folder that does not exist.
    // The run fails on the lock and must not create the folder.
    const RunResult noFolder = Run({"--settings", "nowhere/x.ini", "--installer=kit/setup.ini"});
    EXPECT_EQ(noFolder.Err.rfind(
                  "DBIniUpdater: Unable to lock " + (root_ / "nowhere/.x.ini.lock").string(), 0),
              0u)
        << noFolder.Err;
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

// ---- --backup ------------------------------------------------------------------------------

TEST_F(Options, BackupKeepsThePreviousBytesWithTheirPermissions) {
    const std::string before = Crlf(UserFile("0"));
    // CRLF text and mode 0640: the backup must keep both the exact bytes and the permissions.
    SetUserIni(before);
    ::chmod(UserIni().c_str(), 0640);
    const fs::path bak = UserDir() / "Quorvel.ini.bak";
    EXPECT_EQ(Run({"--backup"}).Err, "");
    EXPECT_NE(User(), before);
    EXPECT_EQ(ReadBytes(bak), before);
    EXPECT_EQ(ModeOf(bak), 0640u);

    // A run that changes nothing leaves the backup alone.
    const std::string after = User();
    // Nothing changes, so the backup still holds the first old bytes, not the current file.
    EXPECT_EQ(Run({"--backup"}).Err, "");
    EXPECT_EQ(User(), after);
    EXPECT_EQ(ReadBytes(bak), before);

    // Nothing to back up: no file before, or a dry run.
    fs::remove_all(UserDir());
    // With no settings file before the run there is nothing to back up. A dry run makes no backup
    // either.
    EXPECT_EQ(Run({"--backup"}).Err, "");
    EXPECT_FALSE(fs::exists(bak));
    SetUserIni(before);
    EXPECT_EQ(Run({"--backup", "-n"}).Err, "");
    EXPECT_FALSE(fs::exists(bak));
    EXPECT_EQ(User(), before);
}

// ---- --log, --verbose, --exit-code ----------------------------------------------------------

TEST_F(Options, LogAppendsEveryDiagnosticWithItsTime) {
    fs::remove(NewDbs());
    const std::string message = "Error! Could not locate file: " + NewDbs().string();
    // Without --exit-code, the missing installer still gives exit 0.
    const RunResult r = Run({"--log", "run.log"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, message + "\n");
    std::string log = ReadBytes(root_ / "run.log");
    EXPECT_TRUE(StartsWithTimeStamp(log)) << log;
    // Every run appends a summary line with the settings path, how far it got, and the error
    // count.
    const std::string summary =
        "Summary: " + UserIni().string() + ": ended before the commit; 1 error";
    // Each log line starts with a 25-character stamp. The first holds the stderr message, the
    // second the summary.
    EXPECT_EQ(log.substr(25, message.size() + 1), message + "\n");
    EXPECT_EQ(log.substr(log.find('\n') + 1 + 25), summary + "\n");

    WriteBytes(NewDbs(), std::string(kInstallerDatabases) + kBadServer);
    // Appends to the same log, so the first run's two lines must stay first.
    Run({"--log=run.log", "--verbose"});
    log = ReadBytes(root_ / "run.log");
    std::vector<std::string> lines;
    for (size_t start = 0; start < log.size();) {
        const size_t end = log.find('\n', start);
        // Every line must start with a stamp. end comes from find('\n'), so the log's last line
        // must end in '\n' as well.
        EXPECT_TRUE(StartsWithTimeStamp(std::string_view(log).substr(start))) << log;
        lines.push_back(log.substr(start + 25, end - start - 25));
        start = end + 1;
    }
    // The --verbose lines go to the log too. "Written" comes before the server error: the database
    // changes were committed even though the run then ended on the error.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  message,
                  summary,
                  "Installer: " + NewDbs().string() + " (source folder " + prog_.string() + "/)",
                  "Settings file: " + UserIni().string() +
                      " (old layout, from DatabaseManager in [INFO])",
                  AccountLine(UserIni()),
                  "[DATABASES] 2 added, 0 updated, 0 removed, 0 kept",
                  "  added 0,Setup,0=,0",
                  "  added 1,Alpha,1=" + (prog_ / "data/alpha.qdb").string() + ",First,5,1",
                  "[CloudServerItems] 0 added, 0 updated, 0 kept",
                  "Broadcast: none (the old layout has none)",
                  "Written",
                  "DBIniUpdater: List index out of bounds (1) (" + NewDbs().string() +
                      ", [CloudServerItems], line 5)",
                  "Summary: " + UserIni().string() + ": written; 1 error",
              }));
}

TEST_F(Options, ALogThatCannotBeWrittenChangesNothingButOneLine) {
    fs::create_directories(root_ / "log-is-a-folder");
    SetUserIni(UserFile("0"));
    // A folder given as the log makes the log unwritable. Only the run's diagnostics suffer.
    const RunResult r = Run({"--log", "log-is-a-folder"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err.rfind("DBIniUpdater: Unable to write to " +
                              (root_ / "log-is-a-folder").string() + " (",
                          0),
              0u)
        << r.Err;
    // Exactly one line on stderr, and the settings file is still updated.
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1);
    EXPECT_TRUE(HasLineContaining(Section(User(), "DATABASES"), "alpha.qdb"));
}

TEST_F(Options, VerboseTellsTheFileTheLayoutAndTheCounts) {
    WriteBytes(NewDbs(), Installer());
    SetUserIni(UserFile("1"));
    // Verbose output goes to stderr only, and stdout stays empty.
    const RunResult r = Run({"-v"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "Installer: " + NewDbs().string() + " (source folder " + prog_.string() +
                         "/)\n"
                         "Settings file: " +
                         UserIni().string() +
                         " (current layout, from DatabaseManager in [INFO])\n" +
                         AccountLine(UserIni()) +
                         "\n"
                         "[DATABASES_ADDITIONS] 2 added, 0 updated, 0 kept\n"
                         "  added 0,Setup,0=,0\n"
                         "  added 1,Alpha,1=" +
                         (prog_ / "data/alpha.qdb").string() +
                         ",First,5,1\n"
                         "[CloudServerItems] 1 added, 0 updated, 0 kept\n"
                         "  added " +
                         std::string(kInstallerServer).substr(19) +
                         "Broadcast: VekDataViewModified sent\n"
                         "Written\n");
    // LAYOUT 1 forces the old layout on a file in the current layout, and the source folder
    // becomes root_/src. The old layout sends no broadcast.
    const RunResult again = Run({"src", "1", "--verbose"});
    EXPECT_EQ(again.Err, "Installer: " + NewDbs().string() + " (source folder " + root_.string() +
                             "/src/)\n"
                             "Settings file: " +
                             UserIni().string() + " (old layout, forced by LAYOUT 1)\n" +
                             AccountLine(UserIni()) +
                             "\n"
                             "[DATABASES] 2 added, 0 updated, 0 removed, 2 kept\n"
                             "  added 0,Setup,2=,0\n"
                             "  added 1,Alpha,3=" +
                             (root_ / "src/data/alpha.qdb").string() +
                             ",First,5,1\n"
                             "[CloudServerItems] 0 added, 0 updated, 1 kept\n"
                             "Broadcast: none (the old layout has none)\n"
                             "Written\n");
}

struct ExitCase {
    const char* Name;
    // Runs after the environment is reset and the installer is rewritten, so it can change either
    // one.
    std::function<void()> Prepare;
    std::vector<std::string> Args;
    // The exit code expected with --exit-code. Without the flag, every case must exit 0.
    int WithFlag;
};

TEST_F(Options, ExitCodeTellsARunThatEndedOnAnError) {
    const std::vector<ExitCase> cases = {
        {"success", [] {}, {}, 0},
        {"no bus: a silent send failure",
         [this] { env_.erase("DBUS_SESSION_BUS_ADDRESS"); },
         {"src", "2"},
         0},
        {"no installer", [this] { fs::remove(NewDbs()); }, {}, 1},
        {"unsupported layout", [this] { SetUserIni(UserFile("7")); }, {}, 1},
        {"no Documents folder", [this] { env_["HOME"] = "relative"; }, {}, 1},
        {"a server line that ends the run",
         [this] { WriteBytes(NewDbs(), std::string(kInstallerDatabases) + kBadServer); },
         {},
         1},
        {"an empty source folder", [] {}, {""}, 1},
        {"a dry run that ends on an error", [this] { fs::remove(NewDbs()); }, {"-n"}, 1},
    };
    // Copied once. It is restored before each run and at the end, so one case's HOME or bus change
    // does not reach the next.
    const auto env = env_;
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const bool flag : {false, true}) {
            env_ = env;
            fs::remove_all(UserDir());
            WriteBytes(NewDbs(), kInstallerDatabases);
            c.Prepare();
            std::vector<std::string> args = c.Args;
            if (flag) {
                // --exit-code goes first, so that a case's "-n" or empty SOURCE_DIR keep their own
                // positions.
                args.insert(args.begin(), "--exit-code");
            }
            EXPECT_EQ(Run(args).ExitCode, flag ? c.WithFlag : 0) << flag;
        }
    }
    env_ = env;
    // The result is unused. This takes up the broadcasts from the "no bus" case's LAYOUT 2 run.
    Broadcasts();
}

} // namespace
