// --show in process (SettingsView.h): ShowFile over an in-memory system.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/SettingsView.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"

namespace {

using testutil::U8;

// Tests ShowFile, which reads a settings or installer file through an environment object (an
// in-memory MemEnv here) and renders its layout, its DATABASES tree, DATABASES_ADDITIONS and
// CloudServerItems as text. An empty third argument shows a settings file. A folder there shows an
// installer, whose relative paths are resolved under it. ShowFile adds to *errors for each file or
// section that cannot be read, and an optional callback receives the text in pieces of whole
// lines. The tests pin the exact text, the indent cap at level 32, error counting and linear
// growth for deep trees.
constexpr char16_t kSettings[] = u"/home/u/Documents/Quorvel/Quorvel.ini";

// Shows how each kind of line renders. Level-0 "=,0" lines become folders ("Private/"), and
// database lines show path, number and detail. Lines that fit no shape appear "kept as read" with
// their raw value, and entries below a directory are marked never written.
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
    // Lines shown as kept as read do not count as errors; errors stays 0.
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

// With "/src/" as the folder, "data\alpha.qdb" becomes "/src/data/alpha.qdb", with the backslash
// turned into a slash. Empty sections are listed as "(none)".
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

// Errors accumulate across calls: a missing file adds nothing, an unreadable section adds 1, and a
// failed read adds another.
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

    // ReadFile is made to fail, so the whole file reports a read error instead of its contents.
    env.SetFailing(testutil::MemEnv::Step::ReadFile, true);
    EXPECT_EQ(U8(ShowFile(env, kSettings, u"", &errors)),
              "Settings file /home/u/Documents/Quorvel/Quorvel.ini: cannot be read: Unable to "
              "read /home/u/Documents/Quorvel/Quorvel.ini (Input/output error)\n");
    EXPECT_EQ(errors, 2);
    // Only the file set above exists, so showing creates no file.
    EXPECT_EQ(env.FilePaths().size(), 1u); // nothing written
}

// Line i sits at level i, so each folder lies one level below the last: DeepInstaller(2) gives
// "0,F0,0=,0\n1,F1,1=,0\n".
std::string DeepInstaller(int levels) {
    std::string text = "[DATABASES]\n";
    for (int i = 0; i < levels; ++i) {
        text += std::to_string(i) + ",F" + std::to_string(i) + "," + std::to_string(i) + "=,0\n";
    }
    return text;
}

TEST(SettingsView, LevelsPastThirtyTwoAreIndentedAsThirtyTwoWithTheirNumber) {
    testutil::MemEnv env;
    env.SetFile(u"/kit/newdbs.ini", DeepInstaller(36));
    int errors = 0;
    const std::string shown = U8(ShowFile(env, u"/kit/newdbs.ini", u"/src/", &errors));
    // The indent is two blanks per level plus two (level 0 has 2, level 31 has 64). It stops
    // growing at level 32 with 66 blanks, and deeper lines say their level instead.
    const std::string deepest(66, ' '); // level 32
    const struct {
        int level;
        std::string line;
    } cases[] = {
        {0, "  F0/\n"},
        {1, "    F1/\n"},
        {31, std::string(64, ' ') + "F31/\n"},
        {32, deepest + "F32/\n"},
        {33, deepest + "(level 33) F33/\n"},
        {35, deepest + "(level 35) F35/\n"},
    };
    for (const auto& c : cases) {
        // Searching with "\n" in front makes the indent match in full, so a deeper line with more
        // blanks cannot pass as this one.
        EXPECT_NE(shown.find("\n" + c.line), std::string::npos) << c.level << "\n" << shown;
    }
    EXPECT_EQ(errors, 0);
}

// Everything below the level-1 directory Shared is marked never written, down to level 5. Beside
// is back at level 1, so it is not marked. After sits at level 0 beside the directory Other, so it
// is not under it.
TEST(SettingsView, EntriesUnderADirectoryAreToldWhereverTheyAre) {
    testutil::MemEnv env;
    env.SetFile(kSettings, "[DATABASES]\n"
                           "0,Top,0=,0\n"
                           "1,Shared,1=/srv/shared,,1,2\n"
                           "2,In,2=/srv/in.qdb,,4,1\n"
                           "3,Deeper,3=,0\n"
                           "4,Inner,4=/srv/inner,,0,2\n"
                           "5,Deepest,5=/srv/d.qdb,,5,1\n"
                           "1,Beside,6=/srv/b.qdb,,6,1\n"
                           "0,Other,7=/srv/other,,1,2\n"
                           "0,After,8=,0\n");
    int errors = 0;
    EXPECT_EQ(U8(ShowFile(env, kSettings, u"", &errors)),
              "Settings file /home/u/Documents/Quorvel/Quorvel.ini\n"
              "Layout: old, DATABASES (no DatabaseManager in [INFO])\n"
              "[DATABASES]\n"
              "  Top/\n"
              "    Shared: directory /srv/shared, flag 1\n"
              "      In: database /srv/in.qdb, number 4 (under a directory: never written)\n"
              "        Deeper/ (under a directory: never written)\n"
              "          Inner: directory /srv/inner, flag 0 (under a directory: never written)\n"
              "            Deepest: database /srv/d.qdb, number 5 (under a directory: never "
              "written)\n"
              "    Beside: database /srv/b.qdb, number 6\n"
              "  Other: directory /srv/other, flag 1\n"
              "  After/\n"
              "[DATABASES_ADDITIONS]\n"
              "  (none)\n"
              "[CloudServerItems]\n"
              "  (none)\n");
}

// The text of a tree n levels deep grows as n (not as the square of its
// depth in blanks), and comes in pieces of whole lines, each a bounded size.
TEST(SettingsView, ADeepTreeComesInPiecesOfALengthThatGrowsWithItsEntries) {
    // Collects the callback's pieces, checks that each ends a line, and records how many there are
    // and the largest. It returns the size of the joined text.
    auto show = [](int levels, size_t* pieces, size_t* largest) {
        testutil::MemEnv env;
        env.SetFile(u"/kit/newdbs.ini", DeepInstaller(levels));
        int errors = 0;
        std::u16string text;
        *pieces = 0;
        *largest = 0;
        ShowFile(env, u"/kit/newdbs.ini", u"/src/", &errors, [&](std::u16string_view piece) {
            EXPECT_EQ(piece.back(), u'\n');
            ++*pieces;
            *largest = std::max(*largest, piece.size());
            text += piece;
        });
        // The piecewise text must equal what the returning form of ShowFile gives.
        EXPECT_EQ(text, ShowFile(env, u"/kit/newdbs.ini", u"/src/", &errors));
        return text.size();
    };
    size_t pieces = 0;
    size_t largest = 0;
    const size_t small = show(5'000, &pieces, &largest);
    const size_t large = show(20'000, &pieces, &largest);
    // 20,000 levels is four times 5,000, so the bound of 5 allows linear growth. Indenting every
    // level in full would grow about sixteen times.
    EXPECT_LE(large, 5 * small) << small << " -> " << large;
    EXPECT_GT(pieces, 20u);
    // Along with more than 20 pieces, this shows the text is delivered in bounded pieces rather
    // than as one string.
    EXPECT_LT(largest, 40'000u);
}

} // namespace
