// The INI document on its own: bytes in, edits, bytes out, no file system.
#include "ini/IniDocument.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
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

std::string Utf16LE(std::u16string_view text) {
    return "\xFF\xFE" + rtl::TextToUtf16Bytes(text, false);
}

TEST(IniDocument, AnOddUtf16ByteCountKeepsTheStrayByteLastAndAppendsAligned) {
    PlainText text;
    const std::string original = Utf16LE(u"[A]\r\na=1\r\nb=2") + "\x7F";
    IniDocument doc(u"f", original, text);
    EXPECT_EQ(Values(doc, u"A"), (V{"a=1", "b=2"})); // the stray byte is no part of b
    doc.WriteString(u"New", u"k", u"v");
    const std::string written = doc.Serialize();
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
    const std::string original = "[S]\ra=1\n\n[T]\rt=1\r";
    IniDocument doc(u"f", original, text);
    doc.WriteString(u"S", u"b", u"2");
    const std::string written = doc.Serialize();
    EXPECT_EQ(written, "[S]\ra=1\nb=2\r\n\n[T]\rt=1\r");
    IniDocument again(u"f", written, text);
    EXPECT_EQ(Values(again, u"S"), (V{"a=1", "b=2"}));
    again.WriteString(u"S", u"b", u"2");
    EXPECT_EQ(again.Serialize(), written); // a second run writes nothing
}

TEST(IniDocument, ASerializationStoppedEarlyTakesNoMorePiecesAndChangesNothing) {
    // A comparison stops at the first piece that differs. Stopped after
    // any piece, the document still gives all of its bytes next time,
    // the line ends it set on the way included (the last line has none
    // and the line after it is new; the file's line end is a lone CR).
    PlainText text;
    std::string original = "[Big]\r";
    for (int i = 0; i < 20000; ++i) {
        original += "key" + std::to_string(100000 + i) + "=a value of some length\r";
    }
    original += "[S]\ra=1";
    auto edit = [](IniDocument& doc) {
        doc.WriteString(u"Big", u"key100000", u"changed");
        doc.WriteString(u"S", u"b", u"2");
        doc.WriteString(u"New", u"x", u"1");
    };
    IniDocument whole(u"f", original, text);
    edit(whole);
    const std::string expected = whole.Serialize();
    ASSERT_GT(expected.size(), size_t{500000});
    ASSERT_TRUE(expected.ends_with("[S]\ra=1\rb=2\r\r[New]\rx=1\r"));

    IniDocument doc(u"f", original, text);
    edit(doc);
    size_t pieces = 0;
    EXPECT_TRUE(doc.SerializeWhile([&](std::string_view) { return ++pieces, true; }));
    ASSERT_GT(pieces, size_t{2});
    for (size_t stopAfter = 1; stopAfter <= pieces; ++stopAfter) {
        size_t given = 0;
        const bool all = doc.SerializeWhile([&](std::string_view) { return ++given < stopAfter; });
        EXPECT_EQ(given, stopAfter);
        EXPECT_FALSE(all);
        EXPECT_EQ(doc.Serialize(), expected) << stopAfter;
    }
}

TEST(IniDocument, ValuesReadBackAsWritten) {
    PlainText text;
    IniDocument doc(u"f", text);
    const std::u16string values[] = {
        u"  leading",       u"trailing  ", u"\tboth\t", u"\"quoted\"",        u"'single'", u"\"",
        u"\"a\" and \"b\"", u"",           u"x\x1A",    u"plain with = sign", u"'mixed\""};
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
    EXPECT_EQ(again.Serialize(), written);
}

TEST(IniDocument, TheEndOfFileMarkIsTrimmedLikeABlank) {
    PlainText text;
    IniDocument doc(u"f", "[CloudServerItems]\n0,A,0=a,b,c,d,80,e,f,g,h,1\x1A", text);
    EXPECT_EQ(Values(doc, u"CloudServerItems"), V{"0,A,0=a,b,c,d,80,e,f,g,h,1"});
    IniDocument keys(u"f", "[S]\n\x1Akey\x1A=\x1Avalue\n", text);
    EXPECT_EQ(keys.ReadString(u"S", u"key"), u"value");
}

TEST(IniDocument, NamesAndKeysThatWouldNotReadBackAreRefused) {
    PlainText text;
    IniDocument doc(u"doc.ini", "[S]\nk=v\n", text);
    const struct {
        std::u16string section, key;
    } bad[] = {
        {u"S", u""},    {u"S", u"  "},  {u"S", u"a=b"},
        {u"S", u";c"},  {u"S", u" [x"}, {u"a]b", u"k"},
        {u"S\n", u"k"}, {u"S", u"k\r"}, {std::u16string(u"S\0", 2), u"k"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(IniDocument::Accepts(c.section, c.key, u"v"));
        try {
            doc.WriteString(c.section, c.key, u"v");
            ADD_FAILURE() << rtl::U8(c.section) << "/" << rtl::U8(c.key);
        } catch (const EIniFileException& e) {
            EXPECT_EQ(e.Message(), u"Unable to write to doc.ini");
            EXPECT_FALSE(e.Reason().empty());
        }
    }
    EXPECT_FALSE(doc.Modified());
    EXPECT_EQ(doc.Serialize(), "[S]\nk=v\n");
    // Blanks around a key are not part of it.
    EXPECT_TRUE(IniDocument::Accepts(u"S", u" k ", u"v"));
    doc.WriteString(u"S", u" k ", u"w");
    EXPECT_EQ(doc.Serialize(), "[S]\nk=w\n");
}

// AddString: the line WriteString would add for a new key, without the
// lookup; what is read or written after it finds the key as before.
TEST(IniDocument, AddStringWritesWhatWriteStringWritesForANewKey) {
    PlainText text;
    const std::string file = "[A]\nx=1\n\n[S]\nold=1\nOther=2\n\n[S]\nlate=3\n";
    const struct {
        const char* name;
        bool erase;
        std::vector<std::pair<std::u16string, std::u16string>> lines;
    } cases[] = {
        {"into an erased section", true, {{u"a", u"1"}, {u" b ", u" 2"}, {u"c", u"\"q\""}}},
        {"into a new section", false, {{u"n1", u"v"}}},
        {"into an erased section in UTF-16 after a wide value",
         true,
         {{u"w", u"\u00e9\u4e2d"}, {u"x", u"y"}}},
    };
    for (const auto& c : cases) {
        const std::u16string section = c.erase ? u"S" : u"New";
        IniDocument added(u"f", file, text);
        IniDocument written(u"f", file, text);
        (void)added.ReadString(section, u"old"); // the section's key index is made
        for (IniDocument* doc : {&added, &written}) {
            if (c.erase) {
                doc->EraseSection(section);
            }
        }
        for (const auto& [key, value] : c.lines) {
            added.AddString(section, key, value);
            written.WriteString(section, key, value);
        }
        EXPECT_EQ(added.Serialize(), written.Serialize()) << c.name;
        EXPECT_EQ(Values(added, section), Values(written, section)) << c.name;
        const std::u16string first = c.lines.front().first;
        EXPECT_EQ(added.ReadString(section, first), written.ReadString(section, first)) << c.name;
        // A write after them finds the key and replaces its value.
        added.WriteString(section, first, u"again");
        written.WriteString(section, first, u"again");
        EXPECT_EQ(added.Serialize(), written.Serialize()) << c.name;
        EXPECT_EQ(added.ReadString(section, u"x"), written.ReadString(section, u"x")) << c.name;
    }
    IniDocument doc(u"doc.ini", file, text);
    EXPECT_THROW(doc.AddString(u"S", u"a=b", u"v"), EIniFileException);
    EXPECT_THROW(doc.AddString(u"S", u"k", u"v\n"), EIniFileException);
    EXPECT_FALSE(doc.Modified());
}

TEST(IniDocument, NewLinesReadInTheirDocumentAsWhenReadFromTheirBytes) {
    // A line the document makes knows where its key and value are without
    // reading itself again: it must read as the same line read from a file.
    PlainText text;
    const std::vector<std::pair<std::u16string, std::u16string>> lines = {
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
    for (const bool add : {false, true}) {
        IniDocument doc(u"f", "[S]\nold=1\n", text);
        doc.EraseSection(u"S");
        for (const auto& [key, value] : lines) {
            if (add) {
                doc.AddString(u"S", key, value);
            } else {
                doc.WriteString(u"S", key, value);
            }
        }
        IniDocument again(u"f", doc.Serialize(), text);
        EXPECT_EQ(Values(doc, u"S"), Values(again, u"S")) << add;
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
        if (pick(4) == 0) {
            eol = eols[pick(3)]; // mixed line ends
        }
        std::string line;
        switch (pick(6)) {
        case 0:
            line = std::string("[") + sections[pick(5)] + "]";
            break;
        case 1:
        case 2:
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
        text += rtl::U16(line);
        if (i + 1 < lines || pick(3) != 0) {
            text += rtl::U16(eol);
        }
    }
    Generated g;
    g.utf16 = pick(4) == 0;
    if (g.utf16) {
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
        ASSERT_EQ(untouched.Serialize(), g.bytes);

        struct Edit {
            bool erase;
            std::u16string section, key, value;
        };
        std::vector<Edit> edits;
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i) {
            edits.push_back({rng() % 5 == 0, names[rng() % 4], keys[rng() % 5], values[rng() % 7]});
        }
        auto apply = [&](IniDocument& doc) {
            for (const Edit& e : edits) {
                if (e.erase) {
                    doc.EraseSection(e.section);
                } else {
                    doc.WriteString(e.section, e.key, e.value);
                }
            }
        };
        IniDocument doc(u"f", g.bytes, text);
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
        for (const auto& [k, v] : last) {
            if (v) {
                EXPECT_EQ(back.ReadString(k.first, k.second), *v)
                    << rtl::U8(k.first) << "/" << rtl::U8(k.second);
            }
        }
        for (const auto& n : names) {
            std::u16string lower = n;
            PlainText().LowerCase(lower);
            if (!touched[lower]) {
                EXPECT_EQ(Values(back, n), before[n]) << rtl::U8(n);
            }
        }
        apply(back);
        EXPECT_EQ(back.Serialize(), written);
        if (g.utf16 && g.bytes.size() % 2 == 1) {
            EXPECT_EQ(written.back(), g.bytes.back()); // the stray byte stays last
        }
    }
}

// ---- long lines and the room a document takes -------------------------------

TEST(IniDocument, KeyLinesWithLongPartsReadAndWriteLikeShortOnes) {
    // Where the key and value of a line are is kept in a few bits when the
    // blanks and the key are short, and found again from the text otherwise:
    // both ways read and write the same.
    struct Case {
        size_t lead, key, before, after, value, tail; // lengths
    };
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
        EXPECT_EQ(doc.Serialize(), "[S]\n" + prefix + "new\nz=1\n");
    }
}

// The bytes that the heap has handed out and not taken back (glibc).
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Whether HeapInUse() sees a block come and go (a sanitizer's allocator
// keeps its own books).
bool HeapTellsWhatItHolds() {
    void* volatile probe = std::malloc(size_t{4} << 20);
    const size_t withProbe = HeapInUse();
    std::free(probe);
    return withProbe >= HeapInUse() + (size_t{4} << 20);
}

TEST(IniDocument, AFileOfManyShortLinesCostsLittleBesideItsBytes) {
    // A file of section headers alone, "[a]" a line, must not cost many times
    // its own size: the document keeps about 16 bytes a line beside the
    // file's bytes, whatever the lines and their line ends are.
    if (!HeapTellsWhatItHolds()) {
        GTEST_SKIP() << "the heap does not tell what it holds (a sanitizer build)";
    }
    struct Case {
        const char* name;
        std::string lines; // repeated to make the file
        size_t count;      // of lines in them
        std::string eol;   // their first line end
        bool utf16;
    };
    const Case cases[] = {
        {"headers", "[a]\n", 1, "\n", false},
        {"headers, CRLF", "[a]\r\n", 1, "\r\n", false},
        {"headers, UTF-16", "[a]\r\n", 1, "\r\n", true},
        {"headers of other names", "[a]\n[B]\n[c]\n", 3, "\n", false},
        {"headers and keys", "[a]\nk=1\n", 2, "\n", false},
        {"mixed line ends", "[a]\r[b]\r\n\r\n[c]\n", 4, "\r", false},
    };
    constexpr size_t kLines = 300'000;
    PlainText text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file;
        for (size_t i = 0; i < kLines / c.count; ++i) {
            file += c.lines;
        }
        if (c.utf16) {
            file = Utf16LE(rtl::U16(file));
        }
        const std::string copy = file;
        const size_t before = HeapInUse();
        IniDocument doc(u"f", std::move(file), text);
        const size_t parsed = HeapInUse() - before;
        doc.WriteString(u"New", u"k", u"v");
        const std::string written = doc.Serialize();
        const size_t afterWrite = HeapInUse() - before - written.capacity();
        // The bytes moved into the document are no part of its cost.
        EXPECT_LT(parsed, 20 * kLines);
        EXPECT_LT(afterWrite, 20 * kLines + (size_t{4} << 20));
        // (Compared as a whole: a failure would not list a 300,000-line diff.)
        const std::string added = c.eol + "[New]" + c.eol + "k=v" + c.eol;
        EXPECT_TRUE(written == copy + (c.utf16 ? Utf16LE(rtl::U16(added)).substr(2) : added));
    }
}

TEST(IniDocument, ASectionWrittenAgainAsItWasTakesNoNewBytesForItsLines) {
    // The old layout erases its section and writes every line again, mostly
    // as it was: such a line keeps the bytes it had, and costs only its
    // record, whatever its length. A changed line gets bytes of its own.
    if (!HeapTellsWhatItHolds()) {
        GTEST_SKIP() << "the heap does not tell what it holds (a sanitizer build)";
    }
    constexpr size_t kLines = 100'000;
    const std::u16string tail = u"=/srv/quorvel/data/region/group/ledger.qdb,Sales ledger,1,1";
    auto keyOf = [](size_t i) { return u"2,Ledger," + rtl::U16(std::to_string(i)); };
    std::string file = "[INFO]\r\nVersion=1\r\n\r\n[DATABASES]\r\n";
    for (size_t i = 0; i < kLines; ++i) {
        file += rtl::U8(keyOf(i) + tail) + "\r\n";
    }
    file += "\r\n[Window]\r\nLeft=10\r\n";
    const std::string copy = file;
    PlainText text;
    IniDocument doc(u"f", std::move(file), text);
    const size_t before = HeapInUse();
    doc.EraseSection(u"DATABASES");
    for (size_t i = 0; i < kLines; ++i) {
        const std::u16string value = tail.substr(1) + (i == kLines / 2 ? u" v2" : u"");
        doc.AddString(u"DATABASES", keyOf(i), value);
    }
    const size_t rewritten = HeapInUse() - before;
    // A record of 16 bytes a line, and the first chunk of new bytes (for the
    // changed line); each line's own bytes were about 75 more.
    EXPECT_LT(rewritten, 20 * kLines + (size_t{2} << 20)) << "bytes a line: " << rewritten / kLines;
    std::string expected = copy;
    const std::string changed = rtl::U8(keyOf(kLines / 2) + tail);
    expected.insert(expected.find(changed + "\r\n") + changed.size(), " v2");
    EXPECT_TRUE(doc.Serialize() == expected);
}

} // namespace
