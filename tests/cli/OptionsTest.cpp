// The command line parser: a table of command lines and what they mean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Options.h"
#include "support/TestUtil.h"

namespace {

using Mode = SCommandLine::Action;
using testutil::U8;

// Tests how ParseCommandLine turns argument lists into an SCommandLine. Each row of the main table
// is built with Case, given the program's path by Parse, and checked for mode, positional
// arguments, flags and file fields, with Show making lists readable. A second table checks refused
// command lines by the start of their error message. A third test passes an isFile predicate so
// that a bare --check can take the next argument as its file. The last test checks that kUsageText
// names each option.
struct OptionsCase {
    // Parse puts the program's path in front, so the rows never hold it and it never shows up in
    // Positional.
    std::vector<std::u16string> Args; // after the program's path
    Mode ExpectedMode;
    std::vector<std::u16string> Positional;
    // The loop looks up each flag with find, so order and repeats do not matter: "nv" and "vn"
    // expect the same.
    std::string Flags; // 'n' dry run, 'v' verbose, 'b' backup, 'e' exit code, 's' silent
    // An empty value here means the option was not given, because the loop compares against the
    // default-constructed field.
    std::u16string Settings;
    std::u16string Installer;
    std::u16string Log;
    // Holds the file given to --check or --show, which is matched against cl.ModeFile.
    std::u16string ModeFile;
};

// Brackets each argument so that empty and blank-edged arguments stay visible: {u"", u"2"} becomes
// "[][2]". An empty list becomes "(none)", which differs from a list holding one empty argument
// ("[]").
std::string Show(const std::vector<std::u16string>& args) {
    std::string text;
    for (const auto& arg : args) {
        text += "[" + U8(arg) + "]";
    }
    return text.empty() ? "(none)" : text;
}

// The trailing parameters default to empty, so a row names only the fields it checks; their order
// follows OptionsCase.
OptionsCase Case(std::vector<std::u16string> args, Mode mode,
                 std::vector<std::u16string> positional = {}, std::string flags = "",
                 std::u16string settings = {}, std::u16string installer = {},
                 std::u16string log = {}, std::u16string modeFile = {}) {
    // Aggregate initialization fills the fields in declaration order, so this list must keep the
    // struct's field order.
    return {std::move(args),       mode,
            std::move(positional), std::move(flags),
            std::move(settings),   std::move(installer),
            std::move(log),        std::move(modeFile)};
}

// The argument vector is laid out like argv, with the program's path first, so that
// ParseCommandLine sees what a real start gives it.
SCommandLine Parse(std::vector<std::u16string> args) {
    args.insert(args.begin(), u"/opt/setup/DBIniUpdater");
    return ParseCommandLine(args);
}

// Every row must parse without error. This includes help and version rows that also carry an
// unknown option such as --bogus, so help and version are settled before unknown options are
// refused.
TEST(Options, TableOfCommandLines) {
    const std::vector<OptionsCase> cases = {
        // The positional arguments exactly as before there were options.
        Case({}, Mode::Run, {}),
        Case({u"src"}, Mode::Run, {u"src"}),
        Case({u"src", u"-1"}, Mode::Run, {u"src", u"-1"}),
        Case({u"-1"}, Mode::Run, {u"-1"}),
        Case({u"", u"2"}, Mode::Run, {u"", u"2"}),
        Case({u""}, Mode::Run, {u""}),
        Case({u"src", u"$2"}, Mode::Run, {u"src", u"$2"}),
        Case({u"src", u"0x2"}, Mode::Run, {u"src", u"0x2"}),
        Case({u"src", u" 1"}, Mode::Run, {u"src", u" 1"}),
        Case({u"a", u"b", u"c"}, Mode::Run, {u"a", u"b", u"c"}),
        Case({u"C:\\setup\\", u"2"}, Mode::Run, {u"C:\\setup\\", u"2"}),
        Case({u"-"}, Mode::Run, {u"-"}),
        Case({u"caf\u00e9 \u03a9", u"\xdcff"}, Mode::Run, {u"caf\u00e9 \u03a9", u"\xdcff"}),
        // Whatever a Windows file name holds: a lone surrogate, control characters.
        Case({u"a\xd800"
              u"b",
              u"\x01\x02\t"},
             Mode::Run,
             {u"a\xd800"
              u"b",
              u"\x01\x02\t"}),
        Case({u"--settings=\xdbff\u00e9", u"--check=\x01"}, Mode::Check, {}, "", u"\xdbff\u00e9",
             u"", u"", u"\x01"),
        // Options anywhere among them.
        Case({u"--dry-run"}, Mode::Run, {}, "n"),
        Case({u"-n"}, Mode::Run, {}, "n"),
        Case({u"-nv"}, Mode::Run, {}, "nv"),
        Case({u"src", u"--dry-run", u"2"}, Mode::Run, {u"src", u"2"}, "n"),
        Case({u"-v", u"src", u"-1", u"--backup"}, Mode::Run, {u"src", u"-1"}, "vb"),
        Case({u"--verbose", u"--exit-code"}, Mode::Run, {}, "ve"),
        Case({u"--dry-run", u"--dry-run"}, Mode::Run, {}, "n"),
        Case({u"--silent", u"src"}, Mode::Run, {u"src"}, "s"),
        // "--" ends them.
        Case({u"--", u"--dry-run", u"-h"}, Mode::Run, {u"--dry-run", u"-h"}),
        Case({u"-n", u"--", u"/?", u"--"}, Mode::Run, {u"/?", u"--"}, "n"),
        Case({u"--", u"-x"}, Mode::Run, {u"-x"}),
        Case({u"--", u""}, Mode::Run, {u""}),
        // Files.
        Case({u"--settings", u"s.ini"}, Mode::Run, {}, "", u"s.ini"),
        Case({u"--settings=s.ini", u"src"}, Mode::Run, {u"src"}, "", u"s.ini"),
        Case({u"--settings=a=b.ini"}, Mode::Run, {}, "", u"a=b.ini"),
        Case({u"--installer", u"../i.ini", u"src", u"1"}, Mode::Run, {u"src", u"1"}, "", u"",
             u"../i.ini"),
        Case({u"--installer=i.ini"}, Mode::Run, {}, "", u"", u"i.ini"),
        Case({u"--log", u"/var/log/dbini.log"}, Mode::Run, {}, "", u"", u"", u"/var/log/dbini.log"),
        Case({u"--log=\u00e9.log"}, Mode::Run, {}, "", u"", u"", u"\u00e9.log"),
        // --check and --show take a file only after "=".
        Case({u"--check"}, Mode::Check, {}),
        Case({u"--check=x.ini"}, Mode::Check, {}, "", u"", u"", u"", u"x.ini"),
        Case({u"--check", u"src"}, Mode::Check, {u"src"}),
        Case({u"src", u"--check=newdbs.ini"}, Mode::Check, {u"src"}, "", u"", u"", u"",
             u"newdbs.ini"),
        Case({u"--show"}, Mode::Show, {}),
        Case({u"--show=Q.ini", u"--settings", u"s.ini"}, Mode::Show, {}, "", u"s.ini", u"", u"",
             u"Q.ini"),
        Case({u"--show", u"Q.ini"}, Mode::Show, {u"Q.ini"}),
        // Help and version anywhere before "--", whatever else is there.
        Case({u"--help"}, Mode::Help),
        Case({u"-h"}, Mode::Help),
        Case({u"/?"}, Mode::Help),
        Case({u"src", u"--help", u"2"}, Mode::Help),
        Case({u"src", u"2", u"/?"}, Mode::Help),
        Case({u"--bogus", u"--help"}, Mode::Help),
        Case({u"--settings", u"-h"}, Mode::Help),
        Case({u"-vh"}, Mode::Help),
        Case({u"--version"}, Mode::Version),
        Case({u"src", u"--version", u"--bogus"}, Mode::Version),
        Case({u"--version", u"-h"}, Mode::Help),
    };
    for (const OptionsCase& c : cases) {
        // Labels any failure in this iteration with the row's arguments.
        SCOPED_TRACE(Show(c.Args));
        const SCommandLine cl = Parse(c.Args);
        EXPECT_EQ(U8(cl.Error), "");
        EXPECT_EQ(cl.Mode, c.ExpectedMode);
        // Help and Version rows check only the mode; the other fields are left uncompared for
        // them.
        if (c.ExpectedMode == Mode::Help || c.ExpectedMode == Mode::Version) {
            continue;
        }
        // Comparing through Show makes a failure print both lists as readable text.
        EXPECT_EQ(Show(cl.Positional), Show(c.Positional));
        EXPECT_EQ(cl.DryRun, c.Flags.find('n') != std::string::npos);
        EXPECT_EQ(cl.Verbose, c.Flags.find('v') != std::string::npos);
        EXPECT_EQ(cl.Backup, c.Flags.find('b') != std::string::npos);
        EXPECT_EQ(cl.ExitCode, c.Flags.find('e') != std::string::npos);
        EXPECT_EQ(cl.Silent, c.Flags.find('s') != std::string::npos);
        // U8 turns both sides into UTF-8, so a mismatch prints as text rather than as code units.
        EXPECT_EQ(U8(cl.SettingsFile), U8(c.Settings));
        EXPECT_EQ(U8(cl.InstallerFile), U8(c.Installer));
        EXPECT_EQ(U8(cl.LogFile), U8(c.Log));
        EXPECT_EQ(U8(cl.ModeFile), U8(c.ModeFile));
    }
}

// "-" counts as a value for --report both after "=" and as a separate argument. In the last call
// it is taken as the file, not as a positional argument, so only "src" stays positional.
TEST(Options, ReportTakesAFileOrStandardOutput) {
    EXPECT_EQ(U8(Parse({u"--report", u"r.json", u"src"}).ReportFile), "r.json");
    EXPECT_EQ(U8(Parse({u"--report=-", u"-n"}).ReportFile), "-");
    const SCommandLine cl = Parse({u"--report", u"-", u"src"});
    EXPECT_EQ(U8(cl.Error), "");
    EXPECT_EQ(U8(cl.ReportFile), "-");
    EXPECT_EQ(Show(cl.Positional), "[src]");
}

struct RefusedCase {
    std::vector<std::u16string> Args;
    // Only the start of the expected message; the rest of cl.Error is not pinned.
    std::string Error;
};

// Each row must give an error that starts with the listed text. Duplicates, empty values and
// clashing modes are refused as well as unknown options.
TEST(Options, CommandLinesThatCannotBeUsed) {
    const std::vector<RefusedCase> cases = {
        {{u"--bogus"}, "The following argument was not expected: --bogus"},
        {{u"src", u"--bogus=1", u"2"}, "The following argument was not expected: --bogus=1"},
        {{u"-x"}, "The following argument was not expected: -x"},
        {{u"-setup"}, "The following argument was not expected: -setup"}, // "--" first
        {{u"--Dry-Run"}, "The following argument was not expected: --Dry-Run"},
        {{u"--dry"}, "The following argument was not expected: --dry"},
        {{u"--dry-run=yes"}, "dry-run was given a disallowed flag override"},
        {{u"--settings"}, "--settings: "},
        {{u"--settings="}, "--settings needs a file name"},
        // An empty value never takes the next argument in its place.
        {{u"--settings=", u"--dry-run"}, "--settings needs a file name"},
        {{u"--installer=", u"x.ini"}, "--installer needs a file name"},
        {{u"--check="}, "--check needs a file name"},
        {{u"--show=", u"src"}, "--show needs a file name"},
        {{u"--report="}, "--report needs a file name"},
        {{u"--report", u""}, "--report needs a file name"},
        {{u"--installer", u""}, "--installer needs a file name"},
        {{u"--log="}, "--log needs a file name"},
        {{u"--log", u""}, "--log needs a file name"},
        {{u"--settings", u"a", u"--settings", u"b"}, "--settings: "},
        {{u"--check", u"--show"}, "--check and --show cannot be combined"},
        {{u"--report=r.json", u"--check"},
         "--report tells of a run: it cannot be combined with --check"},
        {{u"--show", u"--report", u"-"},
         "--report tells of a run: it cannot be combined with --show"},
        {{u"--check=a.ini", u"--check=b.ini"}, "--check can be given only once"},
        {{u"--check", u"--check"}, "--check can be given only once"},
        {{u"--show=a.ini", u"--show"}, "--show can be given only once"},
        {{u"--check", u"src", u"--check=b.ini"}, "--check can be given only once"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(Show(c.Args));
        const SCommandLine cl = Parse(c.Args);
        // rfind(prefix, 0) can only match at position 0, so the result is 0 exactly when cl.Error
        // starts with the prefix. "--settings: " therefore fixes only how the message for a
        // missing or repeated --settings begins.
        EXPECT_EQ(U8(cl.Error).rfind(c.Error, 0), 0u) << U8(cl.Error);
    }
}

// "--check PATH": the argument after a bare --check is its file when it names
// one, and stays SOURCE_DIR when it does not (a folder).
TEST(Options, CheckTakesTheNextArgumentWhenItNamesAFile) {
    // Answers whether an argument names a file. Only these three strings count, so "kit" is taken
    // for a folder and stays SOURCE_DIR.
    const auto isFile = [](const std::u16string& arg) {
        return arg == u"kit/newdbs.ini" || arg == u"-file.ini" || arg == u"2";
    };
    // ModeFile is the file the parse should give to --check; Positional is what remains.
    const struct {
        std::vector<std::u16string> Args;
        std::u16string ModeFile;
        std::vector<std::u16string> Positional;
    } cases[] = {
        {{u"--check", u"kit/newdbs.ini"}, u"kit/newdbs.ini", {}},
        {{u"--check", u"kit/newdbs.ini", u"src", u"2"}, u"kit/newdbs.ini", {u"src", u"2"}},
        {{u"src", u"--check", u"kit/newdbs.ini"}, u"kit/newdbs.ini", {u"src"}},
        {{u"--check", u"kit"}, u"", {u"kit"}},
        {{u"--check", u"kit", u"2"}, u"", {u"kit", u"2"}},
        {{u"--check=a.ini", u"kit/newdbs.ini"}, u"a.ini", {u"kit/newdbs.ini"}},
        {{u"--check", u"-file.ini"}, u"", {}}, // an option's place: refused below
        {{u"--", u"--check", u"kit/newdbs.ini"}, u"", {u"--check", u"kit/newdbs.ini"}},
        {{u"kit/newdbs.ini", u"--check"}, u"", {u"kit/newdbs.ini"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.Args));
        std::vector<std::u16string> args = c.Args;
        args.insert(args.begin(), u"/opt/setup/DBIniUpdater");
        // The two-argument form of ParseCommandLine uses the predicate to decide whether the
        // argument after a bare --check is its file.
        const SCommandLine cl = ParseCommandLine(args, isFile);
        // Indexing [1] relies on every row having at least two arguments. Only the "-file.ini" row
        // expects an error, and only its presence is checked, not its text.
        if (c.Args[1] == u"-file.ini") {
            EXPECT_NE(U8(cl.Error), "");
            continue;
        }
        EXPECT_EQ(U8(cl.Error), "");
        // After a leading "--", "--check" is a plain positional argument, so the mode stays Run.
        EXPECT_EQ(cl.Mode, c.Args[0] == u"--" ? Mode::Run : Mode::Check);
        EXPECT_EQ(U8(cl.ModeFile), U8(c.ModeFile));
        EXPECT_EQ(Show(cl.Positional), Show(c.Positional));
    }
}

// The usage text must start with the synopsis line and contain each spelling. "-n," and "-h,"
// include their comma so they match the short forms in the option list, and "  --  " with its
// blanks matches the bare "--" entry rather than any long option.
TEST(Options, UsageNamesEveryOption) {
    const std::string usage = U8(kUsageText);
    EXPECT_EQ(usage.rfind("Usage: DBIniUpdater [OPTION...] [SOURCE_DIR [LAYOUT]]\n", 0), 0u);
    for (const char* option :
         {"--dry-run", "-n,", "--check[=FILE]", "--show[=FILE]", "--verbose", "-v,",
          "--settings FILE", "--installer FILE", "--backup", "--log FILE", "--report FILE",
          "--silent", "--exit-code", "--help", "-h,", "/?", "--version", "  --  "}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

} // namespace
