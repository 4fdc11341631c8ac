// rtl::CompactText: a text in one block of its own, from a pool by size.
#include "base/CompactText.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
    // largest; texts freed and made again in between take blocks back.
    std::vector<rtl::CompactText> kept;
    std::vector<std::u16string> expected;
    for (size_t length = 0; length <= 300; ++length) {
        rtl::CompactText passing(TextOf(length, u'a'));
        kept.emplace_back(TextOf(length, u'A'));
        expected.push_back(TextOf(length, u'A'));
        EXPECT_EQ(passing, TextOf(length, u'a'));
    }
    for (size_t i = 0; i < kept.size(); i += 2) {
        kept[i] = TextOf(i + 1, u'0'); // a block of another size
        expected[i] = TextOf(i + 1, u'0');
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i].view(), expected[i]) << "text " << i;
        EXPECT_EQ(kept[i].empty(), expected[i].empty());
    }
}

TEST(CompactText, CopiesMovesAndTakesItsOwnView) {
    rtl::CompactText a(u"Ledger 000001");
    rtl::CompactText b = a;
    rtl::CompactText c = std::move(b);
    EXPECT_EQ(a, c);
    EXPECT_TRUE(b.empty());               // NOLINT(bugprone-use-after-move): moved from, left empty
    a = std::u16string_view(a).substr(7); // a view of itself
    EXPECT_EQ(a, u"000001");
    a += u"/x";
    EXPECT_EQ(a, u"000001/x");
    a = u"";
    EXPECT_TRUE(a.empty());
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
