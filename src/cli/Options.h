// The command line: options and the two positional arguments.
//
//   DBIniUpdater [OPTION...] [SOURCE_DIR [LAYOUT]]
//
// Every argument that is not an option is positional, in order; "--" ends
// the options (everything after it is positional, whatever it looks like). A
// "-" followed by a digit is positional too ("-1" is a LAYOUT), and so is an
// empty argument. Options with a value take it as the next argument or after
// "=" (--settings FILE, --settings=FILE); --check and --show take theirs
// after "=", and --check also as the next argument when that names a file
// (see ParseCommandLine), so that "--check DIR" keeps DIR as the source
// folder.
// An option given an empty value ("--settings=", "--log ''") cannot be used.
// "--help", "-h", "/?" or "--version" anywhere before "--" asks for help or
// the version whatever else is given (help first); with no other argument
// this is the tool's behaviour from its first version on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SCommandLine {
    enum class Action { Run, Help, Version, Check, Show };
    Action Mode = Action::Run;

    // Not empty: the command line cannot be used, for this reason (the exit
    // code is then 2).
    std::u16string Error;

    // The positional arguments in order: SOURCE_DIR, LAYOUT, then any more
    // (which change nothing).
    std::vector<std::u16string> Positional;

    bool DryRun = false;          // -n, --dry-run
    bool Verbose = false;         // -v, --verbose
    bool Backup = false;          // --backup
    bool ExitCode = false;        // --exit-code
    bool Silent = false;          // --silent: never a message box
    std::u16string SettingsFile;  // --settings FILE; empty: the usual one
    std::u16string InstallerFile; // --installer FILE; empty: newdbs.ini beside the program
    std::u16string LogFile;       // --log FILE; empty: no log
    std::u16string ReportFile;    // --report FILE ("-": standard output); empty: none
    // The file of --check=FILE or --show=FILE; empty: the one the run uses.
    std::u16string ModeFile;
};

// Parses the arguments after the program's own path (args[0] is skipped).
// `namesFile`, when given, tells whether an argument names an existing file:
// the argument after a bare "--check" is then taken as its FILE ("--check
// PATH"), else it stays positional ("--check DIR" keeps DIR as SOURCE_DIR).
// A second --check is an error.
SCommandLine ParseCommandLine(const std::vector<std::u16string>& args,
                              const std::function<bool(const std::u16string&)>& namesFile = {});

// The text that --help prints.
extern const char16_t kUsageText[];
