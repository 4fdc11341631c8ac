// Long paths: the extended-length form the Windows backend gives its file
// calls, and the warning a run gives for a path that the desktop
// application's profile functions cannot open (Env::ProfilePathLimit).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/Encoding.h"
#include "cli/EntryPoint.h"
#include "platform/ExtendedPath.h"
#include "support/MemEnv.h"

namespace {

using testutil::MemEnv;

TEST(ExtendedLengthPath, DriveAndUncPathsTakeThePrefixAndEveryOtherPathStays) {
    const struct {
        std::u16string path;
        std::u16string expected;
    } cases[] = {
        {u"C:\\dir\\file.ini", u"\\\\?\\C:\\dir\\file.ini"},
        {u"z:\\", u"\\\\?\\z:\\"},
        {u"C:/dir/sub\\file", u"\\\\?\\C:\\dir\\sub\\file"},
        {u"\\\\server\\share\\dir\\file", u"\\\\?\\UNC\\server\\share\\dir\\file"},
        {u"//server/share/file", u"\\\\?\\UNC\\server\\share\\file"},
        // in that form already, a device, an NT path
        {u"\\\\?\\C:\\dir", u"\\\\?\\C:\\dir"},
        {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
        {u"\\\\.\\NUL", u"\\\\.\\NUL"},
        {u"\\??\\C:\\dir", u"\\??\\C:\\dir"},
        // no full path: no prefix makes it whole
        {u"dir\\file", u"dir\\file"},
        {u"\\dir\\file", u"\\dir\\file"},
        {u"C:dir", u"C:dir"},
        {u"\\\\\\dir", u"\\\\\\dir"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        // Both sides are compared after rtl::U8, and the input is streamed with the failure so the
        // message names the case that broke.
        EXPECT_EQ(rtl::U8(platform::ExtendedLengthPath(c.path)), rtl::U8(c.expected))
            << rtl::U8(c.path);
    }
}

// "/" followed by `fill` characters and `tail`, `length` characters in all.
std::u16string PathOfLength(size_t length, char16_t fill, const std::u16string& tail) {
    // Example: length 10 with tail "/a.ini" (6 units) gives "/", 10 - 1 - 6 = 3 fill units, then
    // the tail: 10 in all. The length must be at least tail.size() + 1.
    return u"/" + std::u16string(length - 1 - tail.size(), fill) + tail;
}

// Passed as the first argument, in the place of the program's own path.
const std::u16string kProgram = u"/setup/DBIniUpdater";
// Stripped from the settings path to get the Documents folder, so the run's settings file lands
// exactly on the path under test.
const std::u16string kSettingsTail = u"/Quorvel/Quorvel.ini";
// Stripped from Alpha's path to get the source folder, so "data/alpha.qdb" from the installer
// resolves to exactly that path.
const std::u16string kAlphaTail = u"/data/alpha.qdb";

// Two Databases with one path, and a Directory.
const std::string kInstallerText = "[DATABASES]\n"
                                   "0,Setup,0=,0\n"
                                   "1,Alpha,1=data/alpha.qdb,First,5,1\n"
                                   "1,Again,2=data/alpha.qdb,Same file,6,1\n"
                                   "1,Archive,3=archive,,1,2\n";

// The exact error line expected. The cases show that a path of 259 passes and one of 260 warns
// against a limit of 260, so any length at or above the limit warns.
std::string Warning(const std::u16string& path) {
    return "DBIniUpdater: warning: " + rtl::U8(path) +
           " is longer than 259 characters: the desktop application cannot open it";
}

TEST(LongPathWarning, OneLinePerPathTheProfileFunctionsCannotOpenAndTheRunStillWrites) {
    // Bit flags, so a case can expect any set of the three warnings. The expected lines are built
    // in Settings, Alpha, Archive order, and the run must emit them in that order.
    enum Warned { Settings = 1, Alpha = 2, Archive = 4 };
    const struct {
        const char* name;
        size_t limit;          // ProfilePathLimit()
        size_t settingsLength; // of the settings file's path; 0: a short one
        size_t alphaLength;    // of Alpha's stored path; 0: a short one
        const char* layout;    // "1" old, "2" current
        bool dryRun;
        int warned;
    } cases[] = {
        {"short paths", 260, 0, 0, "2", false, 0},
        {"settings file of 259", 260, 259, 0, "2", false, 0},
        {"settings file of 260", 260, 260, 0, "2", false, Settings},
        {"database of 259", 260, 0, 259, "2", false, 0},
        {"database of 260, its folder of 253", 260, 0, 260, "2", false, Alpha},
        {"all long, current layout", 260, 320, 330, "2", false, Settings | Alpha | Archive},
        {"all long, old layout", 260, 320, 330, "1", false, Settings | Alpha | Archive},
        {"all long, dry run", 260, 320, 330, "2", true, Settings | Alpha | Archive},
        {"no limit (POSIX)", 0, 320, 330, "2", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string settings = c.settingsLength == 0
                                            ? u"/home/u/Documents" + kSettingsTail
                                            : PathOfLength(c.settingsLength, u'd', kSettingsTail);
        const std::u16string alpha = c.alphaLength == 0
                                         ? u"/src" + kAlphaTail
                                         : PathOfLength(c.alphaLength, u's', kAlphaTail);
        // Worked numbers: the Alpha tail is 15 units, so an Alpha path of 260 leaves a source of
        // 245. "/archive" then makes 253, below 260, which is why that case expects no Archive
        // warning.
        const std::u16string source = alpha.substr(0, alpha.size() - kAlphaTail.size());
        const std::u16string documents = settings.substr(0, settings.size() - kSettingsTail.size());

        MemEnv env;
        env.PathLimit = c.limit;
        env.Documents = documents;
        env.AddDirectory(documents);
        env.AddDirectory(source);
        env.SetFile(u"/setup/newdbs.ini", kInstallerText);
        std::vector<std::u16string> args = {kProgram, source, rtl::Utf8ToUtf16(c.layout)};
        if (c.dryRun) {
            args.push_back(u"--dry-run");
        }
        // A run that only warns still exits with 0, in a dry run too.
        EXPECT_EQ(DBIniUpdaterMain(args, env), 0);

        std::vector<std::string> expected;
        if (c.warned & Settings) {
            expected.push_back(Warning(settings));
        }
        // Alpha and Again name the same file, yet only one Alpha line is expected: a path shared
        // by two databases warns once.
        if (c.warned & Alpha) {
            expected.push_back(Warning(alpha));
        }
        if (c.warned & Archive) {
            expected.push_back(Warning(source + u"/archive"));
        }
        std::vector<std::string> errors;
        for (const std::u16string& line : env.Errors) {
            errors.push_back(rtl::U8(line));
        }
        EXPECT_EQ(errors, expected);
        // Warnings go only to the error lines, never to the messages.
        EXPECT_TRUE(env.Messages.empty());
        const std::optional<std::string> written = env.File(settings);
        if (c.dryRun) {
            EXPECT_FALSE(written.has_value());
        } else {
            ASSERT_TRUE(written.has_value());
            // The settings file stores Alpha's full long path unchanged, even when that path drew
            // a warning.
            EXPECT_NE(written->find("=" + rtl::U8(alpha) + ","), std::string::npos) << *written;
        }
    }
}

} // namespace
