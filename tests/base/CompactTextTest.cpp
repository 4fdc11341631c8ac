// rtl::CompactText: a text in one block of its own, from a pool by size.
#include "base/CompactText.h"

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "base/Sanitizer.h"
#include "support/HeapCount.h"

namespace {

std::u16string TextOf(size_t length, char16_t first) {
    std::u16string text;
    for (size_t i = 0; i < length; ++i) {
        text += static_cast<char16_t>(first + i % 50);
    }
    return text;
}

TEST(CompactText, KeepsTextsOfEveryLengthWhileOthersComeAndGo) {
    // Lengths on both sides of every block size of the pool and past its
    // largest, in one byte a unit and in two; texts freed and made again in
    // between take blocks back.
    for (const char16_t first : {u'A', u'\u0400'}) {
        std::vector<rtl::CompactText> kept;
        std::vector<std::u16string> expected;
        for (size_t length = 0; length <= 300; ++length) {
            rtl::CompactText passing(TextOf(length, u'a'));
            kept.emplace_back(TextOf(length, first));
            expected.push_back(TextOf(length, first));
            EXPECT_EQ(passing, TextOf(length, u'a'));
        }
        for (size_t i = 0; i < kept.size(); i += 2) {
            kept[i] = TextOf(i + 1, i % 4 == 0 ? u'0' : u'\u0400'); // a block of another size
            expected[i] = TextOf(i + 1, i % 4 == 0 ? u'0' : u'\u0400');
        }
        std::u16string scratch;
        for (size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(kept[i].str(), expected[i]) << "text " << i;
            ASSERT_EQ(kept[i].View(scratch), expected[i]) << "text " << i;
            EXPECT_EQ(kept[i].size(), expected[i].size());
            EXPECT_EQ(kept[i].empty(), expected[i].empty());
        }
    }
}

TEST(CompactText, ReadsAndComparesAlikeInOneByteAUnitAndInTwo) {
    // Units below 0x100 (Latin-1, kept in one byte each) and beyond (UTF-16).
    const std::u16string texts[] = {
        u"",          u"a",      u"Ledger 000001", u"caf\u00e9",  u"\u00ff\u00ff",
        u"caf\u0113", u"\u0100", u"x\u00e9\u20ac", u"\U0001F600", u"\"quoted\",\""};
    std::u16string scratch;
    for (const std::u16string& a : texts) {
        const rtl::CompactText text(a);
        EXPECT_EQ(text.str(), a);
        EXPECT_EQ(text.View(scratch), a);
        EXPECT_EQ(static_cast<std::u16string>(text), a);
        EXPECT_EQ(rtl::HashOf(text), rtl::HashOf(rtl::CompactText(std::u16string_view(a))));
        std::u16string units;
        text.Visit([&](auto span) { units.assign(span.begin(), span.end()); });
        EXPECT_EQ(units, a);
        std::u16string appended = u">";
        text.AppendTo(appended);
        EXPECT_EQ(appended, u">" + a);
        EXPECT_EQ(text + u"<", a + u"<");
        EXPECT_EQ(u"<" + text, u"<" + a);
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(text[i], a[i]);
            EXPECT_EQ(text.find(a[i]), a.find(a[i]));
            EXPECT_TRUE(text.starts_with(std::u16string_view(a).substr(0, i + 1)));
        }
        EXPECT_EQ(text.find(u'\u00e9', 1), a.find(u'\u00e9', 1));
        for (const std::u16string& b : texts) {
            EXPECT_EQ(text == b, a == b) << rtl::U8(a) << " / " << rtl::U8(b);
            EXPECT_EQ(text == rtl::CompactText(b), a == b) << rtl::U8(a) << " / " << rtl::U8(b);
            EXPECT_EQ(text.starts_with(b), std::u16string_view(a).starts_with(b));
        }
    }
}

TEST(CompactText, ATextOfLatin1TakesAByteAUnitAndAShortOneNoBlock) {
    if (!testutil::HeapCount::Works() || rtl::kAddressSanitizer) {
        GTEST_SKIP() << "the heap is counted with glibc, without AddressSanitizer";
    }
    // 50,000 paths of 60 units: 64 bytes each with the length (and the pool's
    // chunks), where two bytes a unit took 124 and more.
    const std::u16string path =
        u"/srv/data/r0/g0/ledger000001.qdb/a path of sixty units, \u00e9...";
    ASSERT_EQ(path.size(), 60u);
    const testutil::HeapCount heap;
    std::vector<rtl::CompactText> texts;
    texts.reserve(50'000);
    const int64_t records = heap.Live();
    for (int i = 0; i < 50'000; ++i) {
        texts.emplace_back(path);
    }
    EXPECT_LE(heap.Live() - records, 50'000 * 64 + (int64_t{256} << 10));

    // Up to 7 such units stay in the 8 bytes of the text itself.
    std::vector<rtl::CompactText> shortTexts;
    shortTexts.reserve(50'000);
    const int64_t before = heap.Live();
    for (int i = 0; i < 50'000; ++i) {
        shortTexts.emplace_back(std::u16string(u"F\u00e9 1234").substr(0, 1 + i % 7));
    }
    EXPECT_EQ(heap.Live(), before);
    EXPECT_EQ(shortTexts[6], u"F\u00e9 1234");
}

TEST(CompactText, CopiesMovesAndTakesItsOwnView) {
    for (const std::u16string ledger :
         {u"Ledger 000001", u"Ledger \u0394\u0394\u0394\u0394\u0394\u0394"}) {
        rtl::CompactText a(ledger);
        rtl::CompactText b = a;
        rtl::CompactText c = std::move(b);
        EXPECT_EQ(a, c);
        EXPECT_TRUE(b.empty()); // NOLINT(bugprone-use-after-move): moved from, left empty
        std::u16string scratch;
        a = a.View(scratch).substr(7); // a view of itself, when it is UTF-16
        EXPECT_EQ(a, ledger.substr(7));
        a += u"/x";
        EXPECT_EQ(a, ledger.substr(7) + u"/x");
        c = a;
        EXPECT_EQ(c, a);
        a = u"";
        EXPECT_TRUE(a.empty());
    }
}

TEST(CompactText, ATextMayBeFreedOnAnotherThread) {
    std::vector<rtl::CompactText> made;
    std::thread maker([&] {
        for (size_t i = 0; i < 1000; ++i) {
            made.emplace_back(TextOf(i % 70 + 1, u'a'));
        }
    });
    maker.join();
    for (size_t i = 0; i < made.size(); ++i) {
        ASSERT_EQ(made[i], TextOf(i % 70 + 1, u'a'));
    }
    made.clear(); // freed here, into this thread's lists
    std::vector<rtl::CompactText> again;
    for (size_t i = 0; i < 1000; ++i) {
        again.emplace_back(TextOf(i % 70 + 1, u'b'));
    }
    for (size_t i = 0; i < again.size(); ++i) {
        ASSERT_EQ(again[i], TextOf(i % 70 + 1, u'b'));
    }
}

} // namespace
