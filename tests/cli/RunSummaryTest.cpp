// The --verbose counts of a section (RunSummary.h): read off its lines before
// and after a run, paired as the section's kind says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/RunSummary.h"
#include "support/PlainText.h"
#include "support/TestUtil.h"

namespace {

using testutil::U8;

// Tests the per-section counts that --verbose prints. CountSectionChanges compares the lines of
// one named section in the text before and after a run, pairing them as the section's kind
// requires, and FormatSectionCounts renders the result as one line. Each case gives both texts,
// the kind and the expected line. Merged results include a removed count, while Written results
// print only added, updated and kept. Lines outside the named section are ignored.
struct CountCase {
    const char* Name;
    std::string Before;
    std::string After;
    SectionKind Kind;
    const char* Expected;
};

TEST(RunSummary, CountsReadOffTheLines) {
    constexpr SectionKind kMerged = SectionKind::Merged;
    constexpr SectionKind kWritten = SectionKind::Written;
    // Merged pairs lines by what they hold, not by their index. Inserting N in front of F and G
    // keeps both, and a rename with the same path or the same number counts as one update. In
    // Written, servers pair first by name and then by their two hosts: N with a new port is
    // updated, and M2 with M's hosts is also updated. An addition renamed with the same path and
    // detail is updated, while one with another detail counts as added.
    const std::vector<CountCase> cases = {
        {"nothing", "", "", kMerged, "[S] 0 added, 0 updated, 0 removed, 0 kept"},
        {"new section", "", "[S]\n0,F,0=,0\n1,A,1=/a,,5,1\n", kMerged,
         "[S] 2 added, 0 updated, 0 removed, 0 kept"},
        {"indexes move, lines stay", "[S]\n0,F,0=,0\n0,G,1=,0\n",
         "[S]\n0,N,0=,0\n0,F,1=,0\n0,G,2=,0\n", kMerged,
         "[S] 1 added, 0 updated, 0 removed, 2 kept"},
        {"same name, new value", "[S]\n1,A,0=/a,old,5,1\n", "[S]\n1,A,0=/a,new,5,1\n", kMerged,
         "[S] 0 added, 1 updated, 0 removed, 0 kept"},
        {"renamed, same path", "[S]\n1,A,0=/a,,5,1\n", "[S]\n1,B,0=/a,,6,1\n", kMerged,
         "[S] 0 added, 1 updated, 0 removed, 0 kept"},
        {"renamed and moved, same number", "[S]\n1,A,0=/a,,5,1\n", "[S]\n1,B,0=/b,,5,1\n", kMerged,
         "[S] 0 added, 1 updated, 0 removed, 0 kept"},
        {"a duplicate goes", "[S]\n0,A,0=/a,,5,1\n0,A2,1=/x,,5,1\n", "[S]\n0,A,0=/a,,5,1\n",
         kMerged, "[S] 0 added, 0 updated, 1 removed, 1 kept"},
        {"other sections do not count", "[T]\na=1\n[S]\n0,F,0=,0\n", "[T]\na=2\n[S]\n0,F,0=,0\n",
         kMerged, "[S] 0 added, 0 updated, 0 removed, 1 kept"},
        {"servers: by name, then by hosts",
         "[S]\n0,N,0=\"h1\",\"h2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
         "0,M,1=\"m1\",\"m2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n",
         "[S]\n0,N,0=\"h1\",\"h2\",\"\",\"\",443,\"\",\"\",\"\",\"\",0\n"
         "0,M2,1=\"m1\",\"m2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n"
         "0,O,2=\"o1\",\"o2\",\"\",\"\",80,\"\",\"\",\"\",\"\",0\n",
         kWritten, "[S] 1 added, 2 updated, 0 kept"},
        // The current layout's DATABASES_ADDITIONS, as a run counts it.
        {"additions: a line written over and a new one", "[S]\n0,Old,0=/old.mdb,,1,1\n",
         "[S]\n0,Old,0=,0\n0,New,1=,0\n", kWritten, "[S] 1 added, 1 updated, 0 kept"},
        {"additions: renamed, the same path and detail", "[S]\n0,A,0=/a,d,5,1\n",
         "[S]\n0,B,0=/a,d,6,1\n", kWritten, "[S] 0 added, 1 updated, 0 kept"},
        {"additions: renamed, the same path, another detail", "[S]\n0,A,0=/a,x,5,1\n",
         "[S]\n0,B,0=/a,y,5,1\n", kWritten, "[S] 1 added, 0 updated, 0 kept"},
        {"additions: the old lines stay", "[S]\n0,Old,0=/o,,1,1\n",
         "[S]\n0,Old,0=/o,,1,1\n0,F,1=,0\n", kWritten, "[S] 1 added, 0 updated, 1 kept"},
    };
    // One PlainText object is passed to every call.
    testutil::PlainText text;
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Only section "S" is compared; changes inside [T] do not enter the counts.
        EXPECT_EQ(
            U8(FormatSectionCounts(CountSectionChanges(u"S", c.Before, c.After, c.Kind, text))),
            c.Expected);
    }
}

} // namespace
