/*
 * Tests TStringList and the free splitter SplitDelimited. It covers comma splitting with quotes,
 * the flag for a quote that is never closed, other delimiter and quote characters, index errors,
 * and the name=value split of an entry. Every split goes through both splitters, which must agree.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/Errors.h"
#include "base/StringList.h"
#include "support/TestUtil.h"

using rtl::EStringListError;

using rtl::TStringList;

namespace {

// The fields of `text` as the string list splits it; the pure splitter must
// give the same.
std::vector<std::u16string> Split(const std::u16string& text) {
    TStringList list;
    list.SetDelimitedText(text);
    std::vector<std::u16string> fields;
    for (int i = 0; i < list.Count(); ++i) {
        fields.push_back(list[i]);
    }
    // Each case is also checked against SplitDelimited, so the two splitters cannot drift apart.
    EXPECT_EQ(rtl::SplitDelimited(text, u',', u'"'), fields) << "the pure splitter";
    return fields;
}

struct SplitCase {
    std::u16string text;
    std::vector<std::u16string> fields;
};

// Nothing is trimmed, and a quote counts only at the start of a field. A doubled quote inside
// quotes is one quote. Text after a closing quote forms a field of its own and is read plain. An
// unclosed quote takes the rest of the text. An empty text gives no fields, but a lone comma gives
// two.
TEST(StringList, StrictCommaSplitting) {
    const std::vector<SplitCase> cases = {
        {u"", {}},
        {u"a", {u"a"}},
        {u",", {u"", u""}},
        {u",,", {u"", u"", u""}},
        {u"a,b,c", {u"a", u"b", u"c"}},
        {u"a,,b,", {u"a", u"", u"b", u""}},
        {u" a , b ", {u" a ", u" b "}},                // nothing trimmed
        {u"\"ab\"", {u"ab"}},                          // quoted field, then end
        {u"\"\"", {u""}},                              // one empty quoted field
        {u"\"\",", {u"", u""}},                        //
        {u"\"a,b\",c", {u"a,b", u"c"}},                // comma inside quotes
        {u"\"ab\",c", {u"ab", u"c"}},                  //
        {u"\"ab\"c,d", {u"ab", u"c", u"d"}},           // text after the quote: a field
        {u"\"ab\"c", {u"ab", u"c"}},                   //
        {u"\"ab\" ,d", {u"ab", u" ", u"d"}},           //
        {u"\"ab\"c\"d\",e", {u"ab", u"c\"d\"", u"e"}}, // the further field is plain
        {u"\"a\"\"b\"", {u"a\"b"}},                    // doubled quote is one
        {u"\"\"\"\"", {u"\""}},                        //
        {u"\"a\"\",b\",c", {u"a\",b", u"c"}},          //
        {u"a,\"b", {u"a", u"b"}},                      // unclosed quote takes the rest
        {u"\"a,b", {u"a,b"}},                          //
        {u"\"a\"\"b,c", {u"a\"b,c"}},                  //
        {u"\"", {u""}},                                //
        {u" \"x\"", {u" \"x\""}},                      // quote not at a field start
        {u"a\"b,c", {u"a\"b", u"c"}},                  //
        {u"a, \"b,c\"", {u"a", u" \"b", u"c\""}},      //
        {u"\"alpha\",\"\",8080", {u"alpha", u"", u"8080"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Split(c.text), c.fields) << testutil::U8(c.text);
    }
}

TEST(StringList, TellsAQuoteThatIsNeverClosed) {
    const struct {
        const char16_t* text;
        bool unclosed;
    } cases[] = {
        {u"", false},          {u"a,b", false},       {u"\"a,b\",c", false}, {u"a\"b", false},
        {u"\"a\"\"\"", false}, {u"\"a\"x\"y", false}, {u"a,\"b", true},      {u"\"", true},
        {u"\"a\"\"b,c", true}, {u"\"a\",\"b", true},  {u"\"ab\"\"", true},
    };
    for (const auto& c : cases) {
        // The flag starts opposite to the expected answer, so the test fails unless SplitDelimited
        // writes it.
        bool unclosed = !c.unclosed;
        rtl::SplitDelimited(c.text, u',', u'"', &unclosed);
        EXPECT_EQ(unclosed, c.unclosed) << testutil::U8(c.text);
    }
}

// SetDelimitedText clears the earlier entries, and an empty text leaves the list empty.
TEST(StringList, SetDelimitedTextEmptiesTheListFirst) {
    TStringList list;
    list.Add(u"old");
    list.SetDelimitedText(u"a,b");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], u"a");
    list.SetDelimitedText(u"");
    EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, OtherDelimiterAndQuote) {
    TStringList list;
    list.Delimiter = u';';
    list.QuoteChar = u'\'';
    // With ; as the delimiter and ' as the quote, a comma and a double quote are plain characters.
    list.SetDelimitedText(u"'a;b';c,d;\"e");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], u"a;b");
    EXPECT_EQ(list[1], u"c,d");
    EXPECT_EQ(list[2], u"\"e");
    EXPECT_EQ(rtl::SplitDelimited(u"'a;b';c,d;\"e", u';', u'\''),
              (std::vector<std::u16string>{u"a;b", u"c,d", u"\"e"}));
}

// Indexes 2, 9 and -1 all fall outside a list of two. The message carries the index in
// parentheses, and Strings, Names and ValueFromIndex raise the same error.
TEST(StringList, IndexOutsideRaisesWithTheIndex) {
    TStringList list;
    list.SetDelimitedText(u"a,b");
    for (int index : {2, 9, -1}) {
        try {
            (void)list[index];
            FAIL() << index;
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(),
                      u"List index out of bounds (" + testutil::U16(std::to_string(index)) + u")");
        }
    }
    EXPECT_THROW(list.Strings(2), EStringListError);
    EXPECT_THROW(list.Names(2), EStringListError);
    EXPECT_THROW(list.ValueFromIndex(-1), EStringListError);
}

// The name is what comes before the first =, and the value is what follows it. A line with no =
// gives an empty name and an empty value.
TEST(StringList, NamesAndValues) {
    TStringList list;
    for (const char16_t* line : {u"0,Sales,0=,0", u"k=a=b", u"=v", u"k=", u"no separator"}) {
        list.Add(line);
    }
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"0,Sales,0", u",0"}, {u"k", u"a=b"}, {u"", u"v"}, {u"k", u""}, {u"", u""}};
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.Names(i), expected[i].first) << i;
        EXPECT_EQ(list.ValueFromIndex(i), expected[i].second) << i;
    }
}

} // namespace
