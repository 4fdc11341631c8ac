// CContainedPaths (ContainedPaths.h): the earliest path that occurs in a
// text, as a scan of the paths in their order would find it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sections/ContainedPaths.h"
#include "support/TestUtil.h"

namespace {

// The order of the earliest path in `text`, or -1.
int64_t Earliest(const CContainedPaths<int>& paths, std::u16string_view text) {
    const auto* found = paths.Earliest(text);
    return found != nullptr ? static_cast<int64_t>(found->first) : -1;
}

TEST(ContainedPaths, TheEarliestPathThatOccursInTheText) {
    CContainedPaths<int> paths;
    EXPECT_TRUE(paths.Empty());
    EXPECT_EQ(Earliest(paths, u"/data/sales/ledger.qdb"), -1);
    paths.Add(u"/data/sales", 5, 50);
    paths.Add(u"ledger", 3, 30);
    paths.Add(u"/archive", 1, 10);
    paths.Add(u"/data/sales", 7, 70); // one path, two orders
    EXPECT_FALSE(paths.Empty());
    EXPECT_EQ(Earliest(paths, u"/data/sales/ledger.qdb"), 3);
    EXPECT_EQ(paths.Earliest(u"/data/sales/ledger.qdb")->second, 30);
    EXPECT_EQ(Earliest(paths, u"/data/sales/orders.qdb"), 5);
    EXPECT_EQ(Earliest(paths, u"/archive/data/sales"), 1);
    EXPECT_EQ(Earliest(paths, u"ledge"), -1); // shorter than every path
    EXPECT_EQ(Earliest(paths, u""), -1);
    EXPECT_EQ(Earliest(paths, u"ledger"), 3); // the whole text
}

TEST(ContainedPaths, AnErasedOrderIsNoLongerFound) {
    CContainedPaths<int> paths;
    paths.Add(u"/data", 1, 1);
    paths.Add(u"/data", 4, 4);
    paths.Add(u"/d", 6, 6);
    paths.Erase(u"/data", 1);
    EXPECT_EQ(Earliest(paths, u"/data/x"), 4);
    paths.Erase(u"/data", 9); // not there: nothing changes
    paths.Erase(u"/other", 4);
    EXPECT_EQ(Earliest(paths, u"/data/x"), 4);
    paths.Erase(u"/data", 4);
    EXPECT_EQ(Earliest(paths, u"/data/x"), 6);
    paths.Erase(u"/d", 6);
    EXPECT_TRUE(paths.Empty());
    EXPECT_EQ(Earliest(paths, u"/data/x"), -1);
}

TEST(ContainedPaths, AgreesWithAScanOfThePathsInOrder) {
    // Paths of a few letters of a small alphabet, searched in every text of
    // up to five of them: the earliest found is the first of a scan.
    const std::vector<std::u16string> list = {u"ab", u"b",   u"aba", u"ba",   u"abab",
                                              u"a",  u"bba", u"ab",  u"bbbb", u"aab"};
    for (size_t skip = 0; skip <= list.size(); ++skip) {
        CContainedPaths<int> paths;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i != skip) {
                paths.Add(list[i], i, static_cast<int>(i));
            }
        }
        std::vector<std::u16string> texts = {u""};
        for (size_t length = 0; length < 5; ++length) {
            const size_t count = texts.size();
            for (size_t t = 0; t < count; ++t) {
                if (texts[t].size() == length) {
                    texts.push_back(texts[t] + u"a");
                    texts.push_back(texts[t] + u"b");
                }
            }
        }
        for (const std::u16string& text : texts) {
            int64_t scan = -1;
            for (size_t i = 0; i < list.size() && scan < 0; ++i) {
                if (i != skip && text.find(list[i]) != std::u16string::npos) {
                    scan = static_cast<int64_t>(i);
                }
            }
            EXPECT_EQ(Earliest(paths, text), scan) << testutil::U8(text) << ", skip " << skip;
        }
    }
}

} // namespace
