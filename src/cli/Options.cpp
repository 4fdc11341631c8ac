// The option parser is CLI11 (Debian: libcli11-dev, header only), chosen
// after trying it and cxxopts on the arguments this tool must keep as they
// were before it had options:
// - a LAYOUT of "-1" (it forces the current layout): CLI11 takes a "-"
//   followed by a digit as positional when no option has that name; cxxopts
//   refuses it as an unknown option "-1", which rules it out;
// - an empty SOURCE_DIR, "$2" and "0x2", and any text after "--": both keep
//   them;
// - "--check[=FILE]" with its value only after "=": CLI11 gives a flag a value
//   that way ("--check{default}"), and leaves a following argument alone;
// - "/?": neither knows it (CLI11's Windows-style options would also take
//   "/path" arguments as options), so it is looked for before the parser runs,
//   as are the other requests for help and the version, which must win over
//   any other argument.
// Arguments reach the parser in a form that keeps every code unit (ASCII as
// it is, anything else escaped), so that every argument comes back exactly
// as given, a lone surrogate of a Windows file name included.
#include "cli/Options.h"

#include <CLI/CLI.hpp>

#include <cstddef>

const char16_t kUsageText[] =
    u"Usage: DBIniUpdater [OPTION...] [SOURCE_DIR [LAYOUT]]\n"
    u"\n"
    u"Brings the Quorvel settings file (Documents/Quorvel/Quorvel.ini) up to date\n"
    u"with newdbs.ini from the directory of this program.\n"
    u"\n"
    u"  SOURCE_DIR  directory that relative database paths in newdbs.ini are\n"
    u"              resolved against (default: the directory of newdbs.ini)\n"
    u"  LAYOUT      0 or absent: read the layout from INFO/DatabaseManager;\n"
    u"              1: old layout (merge into DATABASES);\n"
    u"              any other number: current layout (DATABASES_ADDITIONS,\n"
    u"              then the VekDataViewModified broadcast)\n"
    u"\n"
    u"Options:\n"
    u"  -n, --dry-run        do the whole run in memory and print what it would\n"
    u"                       change as a unified diff (or \"No changes\"); nothing\n"
    u"                       is written, created or broadcast\n"
    u"  --check[=FILE]       check an installer INI (default: the newdbs.ini the run\n"
    u"                       would use; also --check FILE when FILE is a file) and\n"
    u"                       report every line a run would pass over or stop at, as\n"
    u"                       FILE:LINE: error|warning: text; exit code 1 when there\n"
    u"                       are errors\n"
    u"  --show[=FILE]        print the database trees and servers of a settings file\n"
    u"                       or an installer INI (default: the settings file the run\n"
    u"                       would use)\n"
    u"  -v, --verbose        after the run, print the files and layout it used and\n"
    u"                       what it did to each section (on standard error)\n"
    u"  --settings FILE      update FILE instead of Documents/Quorvel/Quorvel.ini\n"
    u"  --installer FILE     read FILE instead of newdbs.ini beside the program; the\n"
    u"                       source folder then defaults to FILE's folder\n"
    u"  --backup             before changing the settings file, keep its previous\n"
    u"                       content as <settings file>.bak\n"
    u"  --log FILE           append every error message and the --verbose lines to\n"
    u"                       FILE, each with its UTC time\n"
    u"  --report FILE        write what the run did (or, with --dry-run, would do)\n"
    u"                       as one JSON document to FILE (\"-\": standard output)\n"
    u"  --silent             never show a message box: errors go to standard error\n"
    u"                       (and the log) only; for unattended installs\n"
    u"  --exit-code          exit with 1 when the run ends on an error; a dry run\n"
    u"                       exits with 3 when the run would change the file\n"
    u"  -h, --help, /?       print this help\n"
    u"  --version            print the version\n"
    u"  --                   end of the options: what follows is SOURCE_DIR, LAYOUT\n"
    u"\n"
    u"Without --exit-code the exit code of a run is always 0; problems are\n"
    u"reported on standard error. With --exit-code: 0 success (a dry run: nothing\n"
    u"would change), 1 an error, 3 a dry run that would change the file. A\n"
    u"command line that cannot be used exits with 2.\n";

namespace {

// The value CLI11 gives --check and --show when no "=FILE" follows; in the
// parser's form no argument holds a control character like this one.
constexpr char kNoValue[] = "\x01";

// The parser's form of an argument: printable ASCII as it is, every other
// code unit as an escape character (a control character, so never one of an
// argument's own) and four hex digits. The parser cuts arguments only at
// ASCII characters, so every piece it gives back turns into the original.
constexpr char kEscape = '\x02';

std::string ToParser(const std::u16string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back(kEscape);
        for (int shift = 12; shift >= 0; shift -= 4) {
            out.push_back(kHex[(c >> shift) & 0xf]);
        }
    }
    return out;
}

std::u16string FromParser(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kEscape && i + 4 < text.size()) {
            char16_t c = 0;
            for (size_t k = 1; k <= 4; ++k) {
                const char h = text[i + k];
                c = static_cast<char16_t>(c << 4 | (h <= '9' ? h - '0' : h - 'a' + 10));
            }
            out.push_back(c);
            i += 4;
            continue;
        }
        out.push_back(static_cast<unsigned char>(text[i]));
    }
    return out;
}

bool AsksFor(const std::vector<std::u16string>& args,
             std::initializer_list<std::u16string_view> names) {
    for (size_t i = 1; i < args.size() && args[i] != u"--"; ++i) {
        for (const std::u16string_view name : names) {
            if (args[i] == name) {
                return true;
            }
        }
    }
    return false;
}

// "--check PATH" as people type it: the argument after a bare "--check" is
// its file when it names one (`namesFile`), and is left to be SOURCE_DIR
// otherwise (a folder, as before). Returns the arguments with the two made
// one "--check=PATH".
std::vector<std::u16string>
JoinCheckFile(const std::vector<std::u16string>& args,
              const std::function<bool(const std::u16string&)>& namesFile) {
    std::vector<std::u16string> out(args);
    if (!namesFile) {
        return out;
    }
    for (size_t i = 1; i + 1 < out.size() && out[i] != u"--"; ++i) {
        const std::u16string& next = out[i + 1];
        if (out[i] == u"--check" && !next.empty() && next.front() != u'-' && namesFile(next)) {
            out[i] = u"--check=" + next;
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            break;
        }
    }
    return out;
}

} // namespace

SCommandLine ParseCommandLine(const std::vector<std::u16string>& givenArgs,
                              const std::function<bool(const std::u16string&)>& namesFile) {
    const std::vector<std::u16string> args = JoinCheckFile(givenArgs, namesFile);
    SCommandLine result;
    if (AsksFor(args, {u"--help", u"-h", u"/?"})) {
        result.Mode = SCommandLine::Action::Help;
        return result;
    }
    if (AsksFor(args, {u"--version"})) {
        result.Mode = SCommandLine::Action::Version;
        return result;
    }

    // "--settings=" with nothing after it: the parser would take the next
    // argument as its value ("--settings= --dry-run" names a file "--dry-run").
    for (size_t i = 1; i < args.size() && args[i] != u"--"; ++i) {
        for (const std::u16string_view name :
             {u"--settings=", u"--installer=", u"--log=", u"--report=", u"--check=", u"--show="}) {
            if (args[i] == name) {
                result.Error =
                    std::u16string(name.substr(0, name.size() - 1)) + u" needs a file name";
                return result;
            }
        }
    }

    CLI::App app("DBIniUpdater", "DBIniUpdater");
    app.set_help_flag();
    app.allow_windows_style_options(false);
    bool help = false;
    bool version = false;
    std::string settings;
    std::string installer;
    std::string log;
    std::string report;
    std::string check;
    std::string show;
    std::vector<std::string> positional;
    app.add_flag("-h,--help", help)->disable_flag_override();
    app.add_flag("--version", version)->disable_flag_override();
    app.add_flag("-n,--dry-run", result.DryRun)->disable_flag_override();
    app.add_flag("-v,--verbose", result.Verbose)->disable_flag_override();
    app.add_flag("--backup", result.Backup)->disable_flag_override();
    app.add_flag("--exit-code", result.ExitCode)->disable_flag_override();
    app.add_flag("--silent", result.Silent)->disable_flag_override();
    CLI::Option* checkOption = app.add_flag(std::string("--check{") + kNoValue + "}", check);
    CLI::Option* showOption = app.add_flag(std::string("--show{") + kNoValue + "}", show);
    CLI::Option* settingsOption = app.add_option("--settings", settings);
    CLI::Option* installerOption = app.add_option("--installer", installer);
    CLI::Option* logOption = app.add_option("--log", log);
    CLI::Option* reportOption = app.add_option("--report", report);
    app.add_option("args", positional);

    std::vector<std::string> utf8;
    utf8.reserve(args.size());
    for (const std::u16string& arg : args) {
        utf8.push_back(ToParser(arg));
    }
    if (utf8.empty()) {
        utf8.emplace_back("DBIniUpdater");
    }
    std::vector<const char*> argv;
    for (const std::string& arg : utf8) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        result.Error = FromParser(e.what());
        return result;
    }
    if (help) { // in a group of short options, e.g. "-nh"
        result.Mode = SCommandLine::Action::Help;
        return result;
    }

    for (const std::string& arg : positional) {
        result.Positional.push_back(FromParser(arg));
    }
    const struct {
        CLI::Option* option;
        const std::string& value;
        std::u16string* into;
    } files[] = {
        {settingsOption, settings, &result.SettingsFile},
        {installerOption, installer, &result.InstallerFile},
        {logOption, log, &result.LogFile},
        {reportOption, report, &result.ReportFile},
    };
    for (const auto& file : files) {
        if (file.option->count() > 0 && file.value.empty()) {
            result.Error = FromParser(file.option->get_name()) + u" needs a file name";
            return result;
        }
        *file.into = FromParser(file.value);
    }
    if (checkOption->count() > 1) {
        result.Error = u"--check can be given only once";
        return result;
    }
    if (showOption->count() > 1) {
        result.Error = u"--show can be given only once";
        return result;
    }
    if (checkOption->count() > 0 && showOption->count() > 0) {
        result.Error = u"--check and --show cannot be combined";
        return result;
    }
    if (checkOption->count() > 0 || showOption->count() > 0) {
        const bool isCheck = checkOption->count() > 0;
        result.Mode = isCheck ? SCommandLine::Action::Check : SCommandLine::Action::Show;
        const std::string& value = isCheck ? check : show;
        if (value != kNoValue) {
            result.ModeFile = FromParser(value);
        }
        if (!result.ReportFile.empty()) {
            result.Error = u"--report tells of a run: it cannot be combined with " +
                           std::u16string(isCheck ? u"--check" : u"--show");
            return result;
        }
    }
    return result;
}
