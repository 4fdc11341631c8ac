#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "support/TestUtil.h"

namespace {

struct SplitCase {
    std::u16string line;
    std::vector<std::u16string> args;
};

// The command lines setup programs write, and the edges of the rules.
TEST(CommandLine, QuotesToggleAndBackslashesAreText) {
    const std::vector<SplitCase> cases = {
        // The folder of a setup script, "%~dp0": the closing quote follows a
        // backslash and still closes.
        {uR"(p "C:\a b\")", {u"p", uR"(C:\a b\)"}},
        {uR"(p "C:\a b\" 2)", {u"p", uR"(C:\a b\)", u"2"}},
        {uR"(p C:\ab\)", {u"p", uR"(C:\ab\)"}},
        {uR"(p C:\ab\ 2)", {u"p", uR"(C:\ab\)", u"2"}},
        {uR"(p "C:\a b")", {u"p", uR"(C:\a b)"}},
        {uR"(p \\server\share\ 2)", {u"p", uR"(\\server\share\)", u"2"}},
        {uR"(p "\\server\my share\" 2)", {u"p", uR"(\\server\my share\)", u"2"}},
        // Empty arguments: a quote makes an argument even without text.
        {uR"(p "")", {u"p", u""}},
        {uR"(p "" 2)", {u"p", u"", u"2"}},
        {uR"(p "" "" 2)", {u"p", u"", u"", u"2"}},
        {u"p \"\"  ", {u"p", u""}},
        {uR"(p """")", {u"p", u""}},
        // Quotes in the middle of an argument are dropped, also after a
        // backslash; they never become text.
        {uR"(p C:\a" "b\ 2)", {u"p", uR"(C:\a b\)", u"2"}},
        {uR"(p C:\a\"b c"\ 2)", {u"p", uR"(C:\a\b c\)", u"2"}},
        {uR"(p a""b)", {u"p", u"ab"}},
        {uR"(p "a"b"c d")", {u"p", u"abc d"}},
        {uR"(p """ a")", {u"p", u" a"}},
        {uR"(p \"a b\")", {u"p", uR"(\a b\)"}},
        {uR"(p \\")", {u"p", uR"(\\)"}},
        // A quote left open runs to the end of the line.
        {uR"(p "C:\a b\ 2)", {u"p", uR"(C:\a b\ 2)"}},
        {uR"(p "C:\a b\ 2  )", {u"p", uR"(C:\a b\ 2  )"}},
        {uR"(p ")", {u"p", u""}},
        // Blanks: space and tab, in runs; nothing before the first argument or
        // after the last one.
        {u"", {}},
        {u" \t  ", {}},
        {u"  p \t a \t\t b  ", {u"p", u"a", u"b"}},
        {u"p a\tb", {u"p", u"a", u"b"}},
        {u"p \"a\tb\"", {u"p", u"a\tb"}},
        {u"p \"a b\"\t", {u"p", u"a b"}},
        // Other white space is text.
        {u"p a\nb", {u"p", u"a\nb"}},
        {u"p a\r\n", {u"p", u"a\r\n"}},
        {u"p a\u00a0b\u3000c", {u"p", u"a\u00a0b\u3000c"}},
        // Element 0, the program, by the same rules.
        {uR"("C:\Setup Files\DBIniUpdater.exe")", {uR"(C:\Setup Files\DBIniUpdater.exe)"}},
        {uR"("C:\Setup Files\DBIniUpdater.exe" "C:\Setup Files\" 2)",
         {uR"(C:\Setup Files\DBIniUpdater.exe)", uR"(C:\Setup Files\)", u"2"}},
        {uR"("C:\Setup Files"\DBIniUpdater.exe 2)", {uR"(C:\Setup Files\DBIniUpdater.exe)", u"2"}},
        {uR"(DBIniUpdater "C:\x\")", {u"DBIniUpdater", uR"(C:\x\)"}},
        {uR"("" 1)", {u"", u"1"}},
        // Characters outside ASCII and the BMP are text like any other.
        {u"p \"C:\\\u0394 \u0921\\\U0001F600\\\" 2",
         {u"p", u"C:\\\u0394 \u0921\\\U0001F600\\", u"2"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << testutil::U8(c.line);
    }
}

} // namespace
