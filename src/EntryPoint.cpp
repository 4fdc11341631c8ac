/*
 * Turns a command line into one run of the updater. A lone help or version argument prints text
 * and stops. Otherwise the program directory comes from element 0, the source directory and forced
 * layout come from elements 1 and 2, and a CDBIniUpdater built from them runs. DirectoryPart cuts
 * a path down to its directory. Describe turns whatever was thrown into one message line, so every
 * failure ends as a single report on standard error.
 */
#include "EntryPoint.h"

#include <exception>
#include <new>

#include "DBIniUpdater.h"
#include "platform/Platform.h"
#include "rtl/Convert.h"
#include "rtl/Encoding.h"
#include "rtl/Errors.h"

namespace {

// Printed by the help arguments; DBIniUpdaterMain returns 0 on every path, as the last line of
// this text says.
constexpr char16_t kUsage[] =
    u"Usage: DBIniUpdater [SOURCE_DIR [LAYOUT]]\n"
    u"\n"
    u"Brings the Quorvel settings file (Documents/Quorvel/Quorvel.ini) up to date\n"
    u"with newdbs.ini from the directory of this program.\n"
    u"\n"
    u"  SOURCE_DIR  directory that relative database paths in newdbs.ini are\n"
    u"              resolved against (default: the directory of this program)\n"
    u"  LAYOUT      0 or absent: read the layout from INFO/DatabaseManager;\n"
    u"              1: old layout (merge into DATABASES);\n"
    u"              any other number: current layout (DATABASES_ADDITIONS,\n"
    u"              then the VekDataViewModified broadcast)\n"
    u"\n"
    u"The exit code is always 0; problems are reported on standard error.\n";

// Everything up to and including the last separator; a colon ends the
// directory part only as the drive delimiter of "X:name" (elsewhere it is an
// ordinary file-name character).
std::u16string DirectoryPart(const std::u16string& path, const platform::Env& env) {
    // Scans from the end so that the last separator wins; with separators at positions 3 and 7,
    // the result is the first 8 characters, separator kept.
    for (size_t i = path.size(); i > 0; --i) {
        if (env.IsSeparator(path[i - 1])) {
            return path.substr(0, i);
        }
    }
    // Reached only when there is no separator: "C:tool.exe" gives "C:", while a bare "tool.exe" or
    // an empty element 0 gives an empty string.
    const bool driveLetter =
        path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    return driveLetter ? path.substr(0, 2) : std::u16string();
}

// Rethrowing is how the type held by an exception_ptr is found. Catch order matters: bad_alloc is
// a std::exception and would otherwise be reported through what().
std::u16string Describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const rtl::Exception& e) {
        return e.Describe();
    } catch (const std::bad_alloc&) {
        return u"Out of memory";
    } catch (const std::exception& e) {
        return rtl::Utf8ToUtf16(e.what());
    } catch (...) {
        return u"Unknown error";
    }
}

} // namespace

int DBIniUpdaterMain(const std::vector<std::u16string>& args, platform::Env& env) noexcept {
    try {
        // Help and version are recognised only as the single argument, so "-h" followed by a
        // layout is taken as a source directory.
        if (args.size() == 2) {
            const std::u16string& only = args[1];
            if (only == u"--help" || only == u"-h" || only == u"/?") {
                env.WriteOutput(kUsage);
                return 0;
            }
            if (only == u"--version") {
                env.WriteOutput(u"DBIniUpdater " + rtl::Utf8ToUtf16(DBINI_VERSION) + u"\n");
                return 0;
            }
        }

        const std::u16string exePath = args.empty() ? std::u16string() : args[0];
        const std::u16string programDir = env.FullPath(DirectoryPart(exePath, env));
        const std::u16string sourceDir = args.size() >= 2 ? env.FullPath(args[1]) : programDir;
        CDBIniUpdater updater(programDir, sourceDir, u"newdbs.ini", env);
        // StrToIntDef gives 0 for text that does not convert, which means reading the layout from
        // the settings, the same as having no third argument.
        const int32_t forcedLayoutVersion = args.size() >= 3 ? rtl::StrToIntDef(args[2], 0) : 0;
        updater.Run(forcedLayoutVersion);
    } catch (...) {
        // Reporting can itself throw while building or writing the text, so it is wrapped again to
        // keep the noexcept promise; an escaping exception would terminate the program.
        try {
            env.WriteError(u"DBIniUpdater: " + Describe(std::current_exception()));
        } catch (...) {
            // Nothing is left to report with.
        }
    }
    return 0;
}
