// The unified diff of a dry run: byte for byte what `diff -u` prints for a
// table of cases, and for generated texts a diff that `patch` applies to give
// exactly the new text.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/UnifiedDiff.h"
#include "support/BlackBox.h"
#include "support/TestUtil.h"

namespace {

namespace fs = std::filesystem;
using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

// Tests diff::UnifiedDiff by comparing its output byte for byte with /usr/bin/diff -u, run on the
// same two texts with the same labels in a temporary folder through blackbox::RunProgram. Random
// texts are then diffed and the result applied with /usr/bin/patch, which must give back the new
// text exactly. SplitLines, which cuts a text into line views, is checked on its own. This fixed
// environment, with a short PATH and LC_ALL=C, is given to both external tools, so their output
// does not depend on the caller's locale.
const std::map<std::string, std::string> kEnv = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};

// What GNU diff prints for the two texts, with the same labels.
std::string GnuDiff(const TempDir& tmp, const std::string& before, const std::string& after) {
    // Each call overwrites the same two files in the shared folder. The labels stand in the
    // headers in place of the file names, so the output compares with UnifiedDiff's "a/x" and
    // "b/x".
    WriteBytes(tmp.Path() / "before", before);
    WriteBytes(tmp.Path() / "after", after);
    const blackbox::RunResult r = blackbox::RunProgram(
        "/usr/bin/diff", {"-u", "--label", "a/x", "--label", "b/x", "before", "after"}, tmp.Path(),
        kEnv);
    // diff exits with 0 for equal texts and 1 for different ones; any other code fails the check
    // and prints stderr.
    EXPECT_EQ(r.ExitCode, before == after ? 0 : 1) << r.Err;
    return r.Out;
}

// Only "\n" ends a line, and it stays in the line: "\r\n" belongs to one line, and a last line
// without an end is kept as it is.
TEST(UnifiedDiff, SplitLinesKeepsTheLineEnds) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(diff::SplitLines(""), V{});
    EXPECT_EQ(diff::SplitLines("a"), V{"a"});
    EXPECT_EQ(diff::SplitLines("a\n"), V{"a\n"});
    EXPECT_EQ(diff::SplitLines("a\r\n\nb"), (V{"a\r\n", "\n", "b"}));
    EXPECT_EQ(diff::SplitLines("a\rb\r"), V{"a\rb\r"}); // a lone CR ends no line
}

std::string Numbered(int from, int to, const char* eol = "\n") {
    std::string text;
    for (int i = from; i <= to; ++i) {
        text += "line " + std::to_string(i) + eol;
    }
    return text;
}

struct DiffCase {
    const char* Name;
    std::string Before;
    std::string After;
};

TEST(UnifiedDiff, PrintsWhatDiffPrints) {
    const std::vector<DiffCase> cases = {
        {"equal", Numbered(1, 5), Numbered(1, 5)},
        {"both empty", "", ""},
        {"from empty", "", "a\nb\n"},
        {"to empty", "a\nb\n", ""},
        {"one line", "a\n", "b\n"},
        {"middle", Numbered(1, 20), Numbered(1, 9) + "new\n" + Numbered(11, 20)},
        {"insert only", Numbered(1, 10), Numbered(1, 5) + "new\n" + Numbered(6, 10)},
        {"delete only", Numbered(1, 10), Numbered(1, 4) + Numbered(6, 10)},
        {"at the start", Numbered(1, 10), "first\n" + Numbered(1, 10)},
        {"at the end", Numbered(1, 10), Numbered(1, 10) + "last\n"},
        {"six apart: one hunk", Numbered(1, 20),
         Numbered(1, 4) + "x\n" + Numbered(6, 11) + "y\n" + Numbered(13, 20)},
        {"seven apart: two hunks", Numbered(1, 20),
         Numbered(1, 4) + "x\n" + Numbered(6, 12) + "y\n" + Numbered(14, 20)},
        {"several lines replaced", Numbered(1, 10), Numbered(1, 3) + "p\nq\nr\n" + Numbered(7, 10)},
        {"no line end before", "a\nb", "a\nc\n"},
        {"no line end after", "a\nb\n", "a\nb"},
        {"no line end on both", "a\nb", "a\nc"},
        {"no line end in the context", "a\nb\nc", "x\nb\nc"},
        {"CRLF", Numbered(1, 8, "\r\n"),
         Numbered(1, 3, "\r\n") + "new\r\n" + Numbered(5, 8, "\r\n")},
        {"CRLF to LF", "a\r\nb\r\n", "a\nb\r\n"},
        {"lone CRs", "a\rb\r", "a\rc\r"},
        {"blank lines", "\n\n\n", "\n\nx\n\n"},
        {"bytes that are no UTF-8", "\xe4rzte\n\xff\n", "\xe4rzte\n\xfe\n"},
    };
    // One folder serves every case, and GnuDiff rewrites its files each time.
    TempDir tmp;
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(diff::UnifiedDiff(c.Before, c.After, "a/x", "b/x"),
                  GnuDiff(tmp, c.Before, c.After));
    }
}

TEST(UnifiedDiff, ContextIsAParameter) {
    EXPECT_EQ(diff::UnifiedDiff("a\nb\nc\n", "a\nB\nc\n", "/dev/null", "b/x", 0),
              "--- /dev/null\n+++ b/x\n@@ -2 +2 @@\n-b\n+B\n");
    EXPECT_EQ(diff::UnifiedDiff("a\nc\n", "a\nb\nc\n", "a/x", "b/x", 0),
              "--- a/x\n+++ b/x\n@@ -1,0 +2 @@\n+b\n");
}

// Random texts from a few lines (so that they share many), with and without
// a last line end: patch turns the old text into the new one with the diff.
TEST(UnifiedDiff, PatchAppliesGeneratedDiffs) {
    // A fixed seed makes the 150 rounds produce the same texts on every run.
    std::mt19937 random(20240517);
    // The pool's empty string gives blank lines, and its entry ending in "\r" becomes a CRLF line
    // once "\n" is appended.
    const std::vector<std::string> pool = {"[DATABASES]", "0,Sales,0=,0", "1,A,1=/a,,1,1", "",
                                           "x=1",         "; note",       "y=\"2\"\r"};
    auto text = [&] {
        std::string t;
        // Each text has 0 to 13 lines.
        const int lines = static_cast<int>(random() % 14);
        for (int i = 0; i < lines; ++i) {
            t += pool[random() % pool.size()] + "\n";
        }
        // About one in four non-empty texts loses its last line end.
        if (!t.empty() && random() % 4 == 0) {
            t.pop_back();
        }
        return t;
    };
    TempDir tmp;
    for (int round = 0; round < 150; ++round) {
        const std::string before = text();
        // About one round in five reuses the old text, to check that equal texts give an empty
        // diff.
        const std::string after = random() % 5 == 0 ? before : text();
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string d = diff::UnifiedDiff(before, after, "a/file", "b/file");
        if (before == after) {
            EXPECT_EQ(d, "");
            continue;
        }
        // The file is rewritten each round, so patch starts from this round's old text.
        WriteBytes(tmp.Path() / "file", before);
        WriteBytes(tmp.Path() / "change.diff", d);
        const blackbox::RunResult r = blackbox::RunProgram(
            "/usr/bin/patch", {"--quiet", "--batch", "-p1", "-i", "change.diff"}, tmp.Path(), kEnv);
        ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err << d;
        EXPECT_EQ(ReadBytes(tmp.Path() / "file"), after) << d;
    }
}

} // namespace
