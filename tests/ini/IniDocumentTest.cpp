// The INI document on its own: bytes in, edits, bytes out, no file system.
#include "ini/IniDocument.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "support/PlainText.h"

using rtl::EIniFileException;

using rtl::TStringList;

namespace {

using rtl::IniDocument;
using testutil::PlainText;

// Reads a section as ReadSectionValues returns it and turns each entry into UTF-8, so the tests
// can compare whole sections with plain string vectors in order.
std::vector<std::string> Values(IniDocument& doc, std::u16string_view section) {
    TStringList list;
    doc.ReadSectionValues(section, list);
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
        out.push_back(rtl::U8(list[i]));
    }
    return out;
}

using V = std::vector<std::string>;

// Builds the bytes of a UTF-16 little-endian file: the byte-order mark FF FE, then the text's
// UTF-16 bytes. For example, u"[A]" gives 2 + 6 = 8 bytes.
std::string Utf16LE(std::u16string_view text) {
    return "\xFF\xFE" + rtl::TextToUtf16Bytes(text, false);
}

// The 0x7F makes the byte count odd. It must not join b's value. The new section must go in before
// it, so the text stays on two-byte boundaries and the stray byte stays last.
TEST(IniDocument, AnOddUtf16ByteCountKeepsTheStrayByteLastAndAppendsAligned) {
    PlainText text;
    const std::string original = Utf16LE(u"[A]\r\na=1\r\nb=2") + "\x7F";
    IniDocument doc(u"f", original, text);
    // Each entry here has the form key=value, as ReadSectionValues returns it.
    EXPECT_EQ(Values(doc, u"A"), (V{"a=1", "b=2"})); // the stray byte is no part of b
    doc.WriteString(u"New", u"k", u"v");
    const std::string written = doc.Serialize();
    // The unterminated b=2 gets the file's CRLF, and a blank line separates the new section. The
    // 0x7F is still the very last byte.
    EXPECT_EQ(written, Utf16LE(u"[A]\r\na=1\r\nb=2\r\n\r\n[New]\r\nk=v\r\n") + "\x7F");

    // Read back: the tool's entries are there, and the same write again
    // changes nothing.
    IniDocument again(u"f", written, text);
    EXPECT_EQ(Values(again, u"New"), V{"k=v"});
    EXPECT_EQ(Values(again, u"A"), (V{"a=1", "b=2"}));
    again.WriteString(u"New", u"k", u"v");
    EXPECT_EQ(again.Serialize(), written);
}

TEST(IniDocument, ALoneCrIsNeverFollowedByAnLfLineEnd) {
    // The file's first line end is a lone CR, so new lines get one; a new
    // line right before a kept blank LF line would merge with it into CRLF
    // and the blank line would vanish.
    PlainText text;
    // Only the first line end is a lone CR. The a=1 line ends in LF and is followed by a blank LF
    // line, which is where b=2 goes.
    const std::string original = "[S]\ra=1\n\n[T]\rt=1\r";
    IniDocument doc(u"f", original, text);
    doc.WriteString(u"S", u"b", u"2");
    const std::string written = doc.Serialize();
    // b=2 gets CRLF here, not the file's lone CR, and a=1 keeps its own LF. The blank line stays a
    // line of its own when the file is read again.
    EXPECT_EQ(written, "[S]\ra=1\nb=2\r\n\n[T]\rt=1\r");
    IniDocument again(u"f", written, text);
    EXPECT_EQ(Values(again, u"S"), (V{"a=1", "b=2"}));
    again.WriteString(u"S", u"b", u"2");
    EXPECT_EQ(again.Serialize(), written); // a second run writes nothing
}

// Each value is something a reader would trim, unquote or cut short: blanks at either end, quotes,
// an empty value, a trailing 0x1A, an '=' sign. The writer must store each one so that it reads
// back unchanged.
TEST(IniDocument, ValuesReadBackAsWritten) {
    PlainText text;
    IniDocument doc(u"f", text);
    const std::u16string values[] = {
        u"  leading",       u"trailing  ", u"\tboth\t", u"\"quoted\"",        u"'single'", u"\"",
        u"\"a\" and \"b\"", u"",           u"x\x1A",    u"plain with = sign", u"'mixed\""};
    // The keys are k0 to k10, one per value. The counter restarts before each pass so the same
    // keys are used again.
    int i = 0;
    for (const std::u16string& value : values) {
        doc.WriteString(u"S", u"k" + rtl::U16(std::to_string(i++)), value);
    }
    const std::string written = doc.Serialize();
    IniDocument again(u"f", written, text);
    i = 0;
    for (const std::u16string& value : values) {
        EXPECT_EQ(again.ReadString(u"S", u"k" + rtl::U16(std::to_string(i++))), value)
            << rtl::U8(value);
    }
    // Writing the same values again changes nothing.
    i = 0;
    for (const std::u16string& value : values) {
        again.WriteString(u"S", u"k" + rtl::U16(std::to_string(i++)), value);
    }
    // Writing the same values again must leave the bytes unchanged. The writer has to see that a
    // stored, protected form equals the new value.
    EXPECT_EQ(again.Serialize(), written);
}

// 0x1A counts as a blank when trimming. It is dropped after the last value of an unterminated file
// and around a key and a value.
TEST(IniDocument, TheEndOfFileMarkIsTrimmedLikeABlank) {
    PlainText text;
    IniDocument doc(u"f", "[CloudServerItems]\n0,A,0=a,b,c,d,80,e,f,g,h,1\x1A", text);
    EXPECT_EQ(Values(doc, u"CloudServerItems"), V{"0,A,0=a,b,c,d,80,e,f,g,h,1"});
    IniDocument keys(u"f", "[S]\n\x1Akey\x1A=\x1Avalue\n", text);
    EXPECT_EQ(keys.ReadString(u"S", u"key"), u"value");
}

// Each key is one that would read back as something else. It is empty or only blanks, holds '=',
// starts with ';' or starts with '[' after blanks. A section name holding ']' is refused too.
TEST(IniDocument, NamesAndKeysThatWouldNotReadBackAreRefused) {
    PlainText text;
    IniDocument doc(u"doc.ini", "[S]\nk=v\n", text);
    const struct {
        std::u16string section, key;
        bool notLineText = false; // a line break or a NUL: refused as kNotLineText
    } bad[] = {
        {u"S", u""},          {u"S", u"  "},        {u"S", u"a=b"},
        {u"S", u";c"},        {u"S", u" [x"},       {u"a]b", u"k"},
        {u"S\n", u"k", true}, {u"S", u"k\r", true}, {std::u16string(u"S\0", 2), u"k", true},
    };
    for (const auto& c : bad) {
        // Accepts is the static check, and it must refuse exactly what WriteString then refuses.
        EXPECT_FALSE(IniDocument::Accepts(c.section, c.key, u"v"));
        try {
            doc.WriteString(c.section, c.key, u"v");
            ADD_FAILURE() << rtl::U8(c.section) << "/" << rtl::U8(c.key);
        } catch (const EIniFileException& e) {
            // The message gives the document's name, as passed to the constructor; the reason
            // varies with the case.
            EXPECT_EQ(e.Message(), u"Unable to write to doc.ini");
            EXPECT_FALSE(e.Reason().empty());
            if (c.notLineText) {
                EXPECT_EQ(e.Reason(), rtl::kNotLineText);
            }
        }
    }
    // No refused write may leave a mark: the document stays unmodified and serializes to its
    // original bytes.
    EXPECT_FALSE(doc.Modified());
    EXPECT_EQ(doc.Serialize(), "[S]\nk=v\n");
    // Blanks around a key are not part of it.
    EXPECT_TRUE(IniDocument::Accepts(u"S", u" k ", u"v"));
    // " k " is trimmed to "k", so the existing line's value is replaced instead of a second k line
    // being added.
    doc.WriteString(u"S", u" k ", u"w");
    EXPECT_EQ(doc.Serialize(), "[S]\nk=w\n");
}

// ReplaceSection: what removing the section and writing each line with
// WriteString gives; what is read or written after it finds the keys.
TEST(IniDocument, ReplaceSectionWritesWhatAnEraseAndWriteStringWrite) {
    PlainText text;
    // S appears under two headers, each followed by a blank line, so the cases cover removing the
    // later header as well.
    const std::string file = "[A]\nx=1\n\n[S]\nold=1\nOther=2\n\n[S]\nlate=3\n";
    const struct {
        const char* name;
        std::u16string section;
        rtl::KeyValueLines lines;
    } cases[] = {
        {"an existing section", u"S", {{u"a", u"1"}, {u" b ", u" 2"}, {u"c", u"\"q\""}}},
        {"a new section", u"New", {{u"n1", u"v"}}},
        {"an existing section in UTF-16 after a wide value",
         u"S",
         {{u"w", u"\u00e9\u4e2d"}, {u"x", u"y"}}},
    };
    for (const auto& c : cases) {
        IniDocument replaced(u"f", file, text);
        IniDocument written(u"f", file, text);
        (void)replaced.ReadString(c.section, u"old");
        replaced.ReplaceSection(c.section, c.lines);
        // This is the reference: empty the section, then write each line on its own.
        written.ReplaceSection(c.section, {});
        for (const auto& [key, value] : c.lines) {
            written.WriteString(c.section, key, value);
        }
        EXPECT_EQ(replaced.Serialize(), written.Serialize()) << c.name;
        EXPECT_EQ(Values(replaced, c.section), Values(written, c.section)) << c.name;
        // This is the first key of each case, for example "a" in the first one. The read must
        // agree in both documents.
        const std::u16string first = c.lines.front().first;
        EXPECT_EQ(replaced.ReadString(c.section, first), written.ReadString(c.section, first))
            << c.name;
        // A write after them finds the key and replaces its value.
        replaced.WriteString(c.section, first, u"again");
        written.WriteString(c.section, first, u"again");
        EXPECT_EQ(replaced.Serialize(), written.Serialize()) << c.name;
        // "x" exists only in the third case. In the others, both documents must agree on a key
        // that is absent.
        EXPECT_EQ(replaced.ReadString(c.section, u"x"), written.ReadString(c.section, u"x"))
            << c.name;
    }
    // A line that would not read back: nothing changes, not even the lines
    // before it.
    IniDocument doc(u"doc.ini", file, text);
    // The second pair has the key "a=b" and is refused. The first pair, k=v, must not be written
    // either, so every line is checked before anything changes.
    EXPECT_THROW(doc.ReplaceSection(u"S", {{u"k", u"v"}, {u"a=b", u"v"}}), EIniFileException);
    // The LF inside the value is refused the same way.
    EXPECT_THROW(doc.ReplaceSection(u"S", {{u"k", u"v\n"}}), EIniFileException);
    EXPECT_FALSE(doc.Modified());
    EXPECT_EQ(doc.Serialize(), file);
}

TEST(IniDocument, WriteStringsWritesWhatWriteStringWritesLineByLine) {
    PlainText text;
    // Under two headers, [S] and [s], with a mixed-case key, blanks around '=', a comment and
    // blank lines.
    const std::string file = "[A]\nx=1\n\n[S]\nold=1\nOther = 2\n; note\n\n[s]\nlate=3\n";
    const struct {
        const char* name;
        std::u16string section;
        rtl::KeyValueLines lines;
    } cases[] = {
        {"new keys, after the first header's last key line", u"S", {{u"n1", u"v"}, {u"n2", u" w"}}},
        {"existing keys, in both headers, case aside",
         u"S",
         {{u"OTHER", u"9"}, {u"Late", u"8"}, {u"old", u"1"}}},
        {"a key twice: the second value wins", u"S", {{u"k", u"1"}, {u"n", u"x"}, {u"K", u"2"}}},
        {"a new section", u"New", {{u"a", u"1"}, {u"a", u"2"}}},
        {"a value the encoding cannot hold", u"S", {{u"w", u"\u4e2d"}, {u"old", u"\u00e9"}}},
    };
    // For each case, one WriteStrings call must give the same bytes as WriteString line by line.
    // That includes where new keys go, case-insensitive matches across both headers and a repeated
    // key.
    for (const auto& c : cases) {
        IniDocument batch(u"f", file, text);
        IniDocument single(u"f", file, text);
        batch.WriteStrings(c.section, c.lines);
        for (const auto& [key, value] : c.lines) {
            single.WriteString(c.section, key, value);
        }
        EXPECT_EQ(batch.Serialize(), single.Serialize()) << c.name;
    }
    // A line that would not read back: nothing changes.
    IniDocument refused(u"f", file, text);
    // The LF in the second value makes the whole call fail, and "fine" is not written either.
    EXPECT_THROW(refused.WriteStrings(u"S", {{u"fine", u"1"}, {u"bad", u"a\nb"}}),
                 EIniFileException);
    EXPECT_EQ(refused.Serialize(), file);
}

// Each case lists the file before, the section, the new lines and the exact bytes expected after.
TEST(IniDocument, ReplaceSection) {
    PlainText text;
    const struct {
        const char* name;
        std::string before;
        std::u16string section;
        rtl::KeyValueLines lines;
        std::string after;
    } cases[] = {
        {"the same lines: the same bytes",
         "[A]\r\na=1\r\n\r\n[S]\r\n0,One,0=x,y\r\n1,Two,1=z\r\n\r\n[B]\r\nb=1\r\n",
         u"S",
         {{u"0,One,0", u"x,y"}, {u"1,Two,1", u"z"}},
         "[A]\r\na=1\r\n\r\n[S]\r\n0,One,0=x,y\r\n1,Two,1=z\r\n\r\n[B]\r\nb=1\r\n"},
        {"a changed value",
         "[S]\nk=1\nl=2\n\n[B]\nb=1\n",
         u"S",
         {{u"k", u"1"}, {u"l", u"3"}},
         "[S]\nk=1\nl=3\n\n[B]\nb=1\n"},
        {"a line added, a line removed, the order the list's",
         "[S]\nk=1\nl=2\nm=3\n",
         u"s",
         {{u"m", u"3"}, {u"n", u"4"}, {u"k", u"1"}},
         "[S]\nm=3\nn=4\nk=1\n"},
        {"comments and other lines of the section go, its closing blank lines stay",
         "[S]\n; note\nk=1\nno key\n\n\n[B]\nb=1",
         u"S",
         {{u"k", u"2"}},
         "[S]\nk=2\n\n\n[B]\nb=1"},
        {"a missing section: created at the end",
         "[A]\na=1",
         u" New ",
         {{u"k", u" v "}},
         "[A]\na=1\n\n[New]\nk=\" v \"\n"},
        {"an empty list: the section and its closing blank lines go",
         "[A]\na=1\n\n[S]\nk=1\n\n[B]\nb=1\n",
         u"S",
         {},
         "[A]\na=1\n\n[B]\nb=1\n"},
        {"an empty list, no such section: nothing changes", "[A]\na=1\n", u"S", {}, "[A]\na=1\n"},
        {"several headers of one name: the lines go under the first, the others go",
         "[S]\na=1\n\n[B]\nb=1\n\n[s]\nc=2\n\n[C]\nc=3\n",
         u"S",
         {{u"a", u"1"}, {u"c", u"2"}},
         "[S]\na=1\nc=2\n\n[B]\nb=1\n\n[C]\nc=3\n"},
    };
    // Every case runs once, and then again on its own output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniDocument doc(u"f", c.before, text);
        doc.ReplaceSection(c.section, c.lines);
        const std::string written = doc.Serialize();
        EXPECT_EQ(written, c.after);
        // The lines read back, in order; a second run changes nothing.
        IniDocument again(u"f", written, text);
        std::vector<std::string> expected;
        for (const auto& [key, value] : c.lines) {
            expected.push_back(rtl::U8(key + u"=" + value));
        }
        EXPECT_EQ(Values(again, c.section), expected);
        // Replacing with the same lines a second time must give identical bytes.
        again.ReplaceSection(c.section, c.lines);
        EXPECT_EQ(again.Serialize(), written);
    }
    // Removed, then written again: back at its place.
    IniDocument doc(u"f", "[S]\nk=1\n\n[B]\nb=1\n", text);
    doc.ReplaceSection(u"S", {});
    EXPECT_EQ(doc.Serialize(), "[B]\nb=1\n");
    EXPECT_FALSE(doc.SectionExists(u"S"));
    doc.ReplaceSection(u"S", {{u"k", u"2"}});
    EXPECT_EQ(doc.Serialize(), "[S]\nk=2\n\n[B]\nb=1\n");
}

TEST(IniDocument, NewLinesReadInTheirDocumentAsWhenReadFromTheirBytes) {
    // A line the document makes knows where its key and value are without
    // reading itself again: it must read as the same line read from a file.
    PlainText text;
    // These cover an empty value, blanks around values and keys, quotes, extra '=' signs,
    // non-ASCII text, a 5000-unit value and a 300-unit key.
    const rtl::KeyValueLines lines = {
        {u"a", u""},
        {u"b", u" lead"},
        {u"c", u"trail "},
        {u"d", u"\"q\""},
        {u"e", u"'s'"},
        {u"f", u"x=y=z"},
        {u" g ", u"v"},
        {u"h i", u"v w"},
        {u"j", u"\"open"},
        {u"k", u"\u00e9\u4e2d"},
        {u"l", u"\t tab\t"},
        {u"m", u"="},
        {u"n", std::u16string(5000, u'n')},
        {std::u16string(300, u'o'), u"long key"},
    };
    // Lines are made either by one ReplaceSection call or by emptying the section and writing each
    // line with WriteString.
    for (const bool replace : {false, true}) {
        IniDocument doc(u"f", "[S]\nold=1\n", text);
        if (replace) {
            doc.ReplaceSection(u"S", lines);
        } else {
            doc.ReplaceSection(u"S", {});
            for (const auto& [key, value] : lines) {
                doc.WriteString(u"S", key, value);
            }
        }
        // The reference reads the same lines back from the serialized bytes. Both section listings
        // and every ReadString must match it.
        IniDocument again(u"f", doc.Serialize(), text);
        EXPECT_EQ(Values(doc, u"S"), Values(again, u"S")) << replace;
        for (const auto& [key, value] : lines) {
            EXPECT_EQ(doc.ReadString(u"S", key), value) << rtl::U8(key);
            EXPECT_EQ(again.ReadString(u"S", key), value) << rtl::U8(key);
        }
    }
}

TEST(IniDocument, LineNumbersOfKeyLines) {
    PlainText text;
    IniDocument doc(u"f", "; c\n[S]\na=1\n\nb=2\n[T]\nc=3\n[s]\nd=4\n", text);
    doc.WriteString(u"S", u"e", u"5");
    std::vector<std::pair<std::string, size_t>> seen;
    doc.ForEachKeyLine(u"S", [&](std::u16string_view key, std::u16string_view, size_t line) {
        seen.emplace_back(rtl::U8(key), line);
    });
    // e comes after b, the first header's last key line, and before d. It reports 0 because it has
    // no line in the bytes that were read.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, size_t>>{
                        {"a", 3}, {"b", 5}, {"e", 0}, {"d", 9}}));
}

// ---- the round trip, over generated files ---------------------------------

// A file from random lines: headers (some repeated, in other letter case),
// key lines with blanks and quotes, comments, blank and odd lines, every kind
// of line end in a mix, sometimes no final line end, UTF-8 or UTF-16 with an
// odd trailing byte now and then.
struct Generated {
    std::string bytes;
    bool utf16 = false;
};

// This gives up to 11 lines. Each line has a one-in-four chance of switching to another line end,
// and a one-in-four chance of being written as UTF-16.
Generated Generate(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* eols[] = {"\n", "\r\n", "\r"};
    const char* sections[] = {"S", "s", "T", "Data Bases", "X"};
    const char* keys[] = {"a", "A", "b", "key", " spaced ", "0,Name,1"};
    const char* values[] = {"1", " 2 ", "\"q\"", "'x'", "", "a,b", "\xC3\xA4", "=", "\x1A"};
    std::u16string text;
    const int lines = pick(12);
    const char* eol = eols[pick(3)];
    for (int i = 0; i < lines; ++i) {
        // Lines after this one use a newly drawn line end until the next switch.
        if (pick(4) == 0) {
            eol = eols[pick(3)]; // mixed line ends
        }
        std::string line;
        // There are six choices: a header (one in six), a key line (two in six), a comment, a
        // blank line, or a line with no key or with an empty key.
        switch (pick(6)) {
        case 0:
            line = std::string("[") + sections[pick(5)] + "]";
            break;
        case 1:
        case 2:
            // The value is joined to the key with "=" or " = ", so blanks around '=' appear too.
            line = std::string(keys[pick(6)]) + (pick(2) ? " = " : "=") + values[pick(9)];
            break;
        case 3:
            line = "; comment";
            break;
        case 4:
            line = "";
            break;
        default:
            line = pick(2) ? "no key line" : "=value";
            break;
        }
        // The line is stored as UTF-16 here and turned back into UTF-8 or UTF-16 bytes at the end.
        text += rtl::U16(line);
        // Every line but the last gets a line end. The last one gets one two times in three, so
        // some files end without a line end.
        if (i + 1 < lines || pick(3) != 0) {
            text += rtl::U16(eol);
        }
    }
    Generated g;
    g.utf16 = pick(4) == 0;
    if (g.utf16) {
        // Half the UTF-16 files get one more byte, 0x42, which leaves an odd byte count.
        g.bytes = Utf16LE(text) + (pick(2) ? "\x42" : "");
    } else {
        g.bytes = rtl::U8(text);
    }
    return g;
}

TEST(IniDocument, RoundTripOverGeneratedFiles) {
    // For every file and any edits the layer accepts: reading the written
    // bytes gives back what was written, sections that were not touched read
    // as before, a document without edits gives back its bytes, and the same
    // edits on the result change nothing.
    std::mt19937 rng(20261213);
    PlainText text;
    const std::u16string names[] = {u"S", u"T", u"New", u"data bases"};
    const std::u16string keys[] = {u"a", u"B", u"key", u"0,Name,1", u"new"};
    const std::u16string values[] = {u"1", u" 2 ", u"\"q\"", u"", u"a,b", u"\u00e4\u20ac", u"x"};
    for (int round = 0; round < 3000; ++round) {
        const Generated g = Generate(rng);
        SCOPED_TRACE(::testing::PrintToString(g.bytes));
        IniDocument untouched(u"f", g.bytes, text);
        // With no edits, the document must give back the original bytes exactly.
        ASSERT_EQ(untouched.Serialize(), g.bytes);

        struct Edit {
            bool erase;
            std::u16string section, key, value;
        };
        std::vector<Edit> edits;
        // Each file gets one to four edits. One in five empties a section, which is how
        // ReplaceSection with an empty list is tested; the others write a value.
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i) {
            edits.push_back({rng() % 5 == 0, names[rng() % 4], keys[rng() % 5], values[rng() % 7]});
        }
        auto apply = [&](IniDocument& doc) {
            for (const Edit& e : edits) {
                if (e.erase) {
                    doc.ReplaceSection(e.section, {});
                } else {
                    doc.WriteString(e.section, e.key, e.value);
                }
            }
        };
        IniDocument doc(u"f", g.bytes, text);
        // Each name's section is read before any edit, to check later the sections that no edit
        // touched.
        std::map<std::u16string, std::vector<std::string>> before;
        for (const auto& n : names) {
            before[n] = Values(doc, n);
        }
        apply(doc);
        const std::string written = doc.Serialize();

        IniDocument back(u"f", written, text);
        // The last edit of each (section, key) decides what reads back.
        std::map<std::pair<std::u16string, std::u16string>, std::optional<std::u16string>> last;
        std::map<std::u16string, bool> touched;
        for (const Edit& e : edits) {
            std::u16string section = e.section;
            PlainText().LowerCase(section);
            touched[section] = true;
            // Emptying a section voids every earlier write to it. Only writes after it are
            // checked.
            if (e.erase) {
                for (auto& [k, v] : last) {
                    if (k.first == section) {
                        v.reset();
                    }
                }
            } else {
                std::u16string key = e.key;
                PlainText().LowerCase(key);
                last[{section, key}] = e.value;
            }
        }
        // Keys whose last edit was an erase are skipped.
        for (const auto& [k, v] : last) {
            if (v) {
                EXPECT_EQ(back.ReadString(k.first, k.second), *v)
                    << rtl::U8(k.first) << "/" << rtl::U8(k.second);
            }
        }
        for (const auto& n : names) {
            std::u16string lower = n;
            PlainText().LowerCase(lower);
            // The lowercased name is used, so "data bases" and the file's "Data Bases" count as
            // one section.
            if (!touched[lower]) {
                EXPECT_EQ(Values(back, n), before[n]) << rtl::U8(n);
            }
        }
        // Applying the same edits to the read-back document must give identical bytes.
        apply(back);
        EXPECT_EQ(back.Serialize(), written);
        if (g.utf16 && g.bytes.size() % 2 == 1) {
            EXPECT_EQ(written.back(), g.bytes.back()); // the stray byte stays last
        }
    }
}

// ---- long lines ----------------------------------------------------------------

TEST(IniDocument, KeyLinesWithLongPartsReadAndWriteLikeShortOnes) {
    // Long blanks, keys, values and tails read and write as short ones do.
    struct Case {
        // These are the lengths of the leading blanks, the key, the blanks before '=', the tabs
        // after it, the value and the trailing blanks.
        size_t lead, key, before, after, value, tail; // lengths
    };
    // Some parts are far longer than usual, such as 40,000 leading blanks, a 5000-character key or
    // a 70,000-character value with a 2000-blank tail.
    const Case cases[] = {
        {0, 1, 0, 0, 1, 0},     {2, 3, 1, 1, 4, 2},         {40'000, 1, 0, 0, 1, 0},
        {0, 5'000, 0, 0, 1, 0}, {0, 1, 2'000, 2'000, 1, 0}, {0, 1, 0, 0, 70'000, 2'000},
    };
    PlainText text;
    for (const Case& c : cases) {
        const std::string key(c.key, 'k');
        const std::string value(c.value, 'v');
        const std::string prefix = std::string(c.lead, ' ') + key + std::string(c.before, ' ') +
                                   "=" + std::string(c.after, '\t');
        const std::string line = prefix + value + std::string(c.tail, ' ');
        SCOPED_TRACE(::testing::Message() << c.lead << " " << c.key << " " << c.before << " "
                                          << c.after << " " << c.value << " " << c.tail);
        // z=1 follows the long line, to check that its end is found. The lines are numbered 2 and
        // 3.
        IniDocument doc(u"f", "[S]\n" + line + "\nz=1\n", text);
        EXPECT_EQ(doc.ReadString(u"S", rtl::U16(key)), rtl::U16(value));
        std::vector<std::pair<std::string, size_t>> seen;
        doc.ForEachKeyLine(u"S", [&](std::u16string_view k, std::u16string_view v, size_t n) {
            seen.emplace_back(rtl::U8(k) + "=" + rtl::U8(v), n);
        });
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, size_t>>{{key + "=" + value, 2},
                                                                     {"z=1", 3}}));
        doc.WriteString(u"S", rtl::U16(key), u"new");
        EXPECT_EQ(doc.ReadString(u"S", rtl::U16(key)), u"new");
        // Only the value changes and the trailing blanks go. The leading blanks, the key and the
        // blanks and tabs around '=' stay as they were. For the case {2,3,1,1,4,2}, "  kkk =\tvvvv
        // " becomes "  kkk =\tnew".
        EXPECT_EQ(doc.Serialize(), "[S]\n" + prefix + "new\nz=1\n");
    }
}

} // namespace
