// --show in process (SettingsView.h): ShowFile over an in-memory system.
#include <gtest/gtest.h>

#include <string>

#include "cli/SettingsView.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"

namespace {

using testutil::U8;

constexpr char16_t kSettings[] = u"/home/u/Documents/Quorvel/Quorvel.ini";

TEST(SettingsView, ShowsTheTreesAndServersAsARunReadsThem) {
    testutil::MemEnv env;
    env.SetFile(kSettings,
                "[DATABASES]\n"
                "0,Private,0=,0\n"
                "1,Notes,1=/srv/notes.qdb,My notes,3,1\n"
                "1,Other,2=,7\n"
                "[DATABASES_ADDITIONS]\n"
                "0,Shared,0=/srv/shared,,1,2\n"
                "1,Hidden,1=/srv/shared/h.qdb,,4,1\n"
                "0,Odd,2=a,b,c\n"
                "[CloudServerItems]\n"
                "0,Office,0=\"office.local\",\"o2\",\"\",\"\",8080,\"\",\"\",\"\",\"\",0\n");
    int errors = 0;
    EXPECT_EQ(U8(ShowFile(env, kSettings, u"", &errors)),
              "Settings file /home/u/Documents/Quorvel/Quorvel.ini\n"
              "Layout: old, DATABASES (no DatabaseManager in [INFO])\n"
              "[DATABASES]\n"
              "  Private/\n"
              "    Notes: database /srv/notes.qdb, number 3, detail \"My notes\"\n"
              "    Other: kept as read: ,7\n"
              "[DATABASES_ADDITIONS]\n"
              "  Shared: directory /srv/shared, flag 1\n"
              "    Hidden: database /srv/shared/h.qdb, number 4 (under a directory: never "
              "written)\n"
              "  Odd: kept as read: a,b,c\n"
              "[CloudServerItems]\n"
              "  Office: office.local, o2, port 8080\n");
    EXPECT_EQ(errors, 0);
}

TEST(SettingsView, ShowsAnInstallerWithItsPathsResolved) {
    testutil::MemEnv env;
    env.SetFile(u"/kit/newdbs.ini", "[DATABASES]\n"
                                    "0,Setup,0=,0\n"
                                    "1,Alpha,1=data\\alpha.qdb,First,5,1\n"
                                    "1,Odd,2=a,b,c\n"
                                    "1,Five,3=,5\n"
                                    "1,NoPath,4=,1\n");
    int errors = 0;
    EXPECT_EQ(U8(ShowFile(env, u"/kit/newdbs.ini", u"/src/", &errors)),
              "Installer /kit/newdbs.ini (paths under /src/)\n"
              "[DATABASES]\n"
              "  Setup/\n"
              "    Alpha: database /src/data/alpha.qdb, number 5, detail \"First\"\n"
              "    Five: kind 5, never written\n"
              "    NoPath: database (no path), number 0\n"
              "[DATABASES_ADDITIONS]\n"
              "  (none)\n"
              "[CloudServerItems]\n"
              "  (none)\n");
    EXPECT_EQ(errors, 0);
}

TEST(SettingsView, AFileOrSectionThatCannotBeReadSaysWhyAndCounts) {
    testutil::MemEnv env;
    int errors = 0;
    EXPECT_EQ(U8(ShowFile(env, kSettings, u"", &errors)),
              "Settings file /home/u/Documents/Quorvel/Quorvel.ini: no such file\n");
    EXPECT_EQ(errors, 0);

    env.SetFile(kSettings, "[DATABASES]\n0,A,0=,0\n[CloudServerItems]\n0,Bad,0=\"x\"\n");
    EXPECT_EQ(U8(ShowFile(env, kSettings, u"", &errors)),
              "Settings file /home/u/Documents/Quorvel/Quorvel.ini\n"
              "Layout: old, DATABASES (no DatabaseManager in [INFO])\n"
              "[DATABASES]\n"
              "  A/\n"
              "[DATABASES_ADDITIONS]\n"
              "  (none)\n"
              "[CloudServerItems]\n"
              "  cannot be read: List index out of bounds (1) "
              "(/home/u/Documents/Quorvel/Quorvel.ini, [CloudServerItems], line 4)\n");
    EXPECT_EQ(errors, 1);

    env.SetFailing(testutil::MemEnv::Step::ReadFile, true);
    EXPECT_EQ(U8(ShowFile(env, kSettings, u"", &errors)),
              "Settings file /home/u/Documents/Quorvel/Quorvel.ini: cannot be read: Unable to "
              "read /home/u/Documents/Quorvel/Quorvel.ini (Input/output error)\n");
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(env.FilePaths().size(), 1u); // nothing written
}

} // namespace
