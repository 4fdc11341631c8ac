// The merges on inputs shaped against their indexes: one database line many
// times over, many databases with one number, a list under every folder, many
// servers with one name.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ini/IniDocument.h"
#include "sections/DatabaseMerge.h"
#include "sections/DatabaseSection.h"
#include "sections/ServerList.h"
#include "support/MemEnv.h"

namespace {

// Counts occurrences, overlapping ones included, because each search resumes one character past
// the last hit: "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// One input shape: user builds the user's [DATABASES] text for a size n, installer is a fixed
// text, and check judges the serialized result against that same n.
struct SShape {
    const char* name;
    std::function<std::string(int)> user;
    std::string installer;
    std::function<void(const std::string& merged, int n)> check;
};

// The user's [DATABASES] merged with the installer's, then checked.
void MergeAndCheck(const SShape& shape, int n) {
    // The user side loads with an empty base and the installer side merges with "/kit/", so the
    // installer's relative "data/ledger.qdb" meets the user's "/kit/data/ledger.qdb", and
    // "data/new.qdb" is written back as "/kit/data/new.qdb", as both expectations show.
    testutil::MemEnv env;
    rtl::IniDocument user(u"/home/u/Quorvel.ini", shape.user(n), env);
    rtl::IniDocument installer(u"/kit/newdbs.ini", shape.installer, env);
    CTreeContainer tree;
    databasesection::Load(user, u"DATABASES", tree, u"", env);
    databasesection::Merge(installer, u"DATABASES", tree, u"/kit/", env);
    databasesection::Write(tree, user, u"DATABASES", true);
    shape.check(user.Serialize(), n);
}

TEST(MergeGrowth, DatabaseMergesOfManyValuesOfOneKey) {
    // First shape: n identical database lines all carry the path that the installer's relative
    // line resolves to, and the check requires the new text "Sales v2" on every one of the n
    // copies, not just the first.
    const SShape shapes[] = {
        {"one line many times over, every copy updated",
         [](int n) {
             std::string text = "[DATABASES]\n0,Ledgers,0=,0\n";
             for (int i = 0; i < n; ++i) {
                 text += "1,Ledger,1=/kit/data/ledger.qdb,Sales,7,1\n";
             }
             return text;
         },
         "[DATABASES]\n0,Ledgers,0=,0\n1,Ledger,1=data/ledger.qdb,Sales v2,7,1\n",
         [](const std::string& merged, int n) {
             EXPECT_EQ(Count(merged, "Sales v2,7,1\n"), static_cast<size_t>(n));
         }},
        {"many databases with the installer's number, all but one removed",
         [](int n) {
             std::string text = "[DATABASES]\n0,Ledgers,0=,0\n";
             for (int i = 0; i < n; ++i) {
                 text += "1,Ledger " + std::to_string(i) + ",1=/kit/data/l" + std::to_string(i) +
                         ".qdb,Sales,7,1\n";
             }
             return text;
         },
         "[DATABASES]\n0,Ledgers,0=,0\n1,Ledger new,1=data/new.qdb,New,7,1\n",
         [](const std::string& merged, int) {
             EXPECT_EQ(merged, "[DATABASES]\n0,Ledgers,0=,0\n"
                               "1,Ledger new,1=/kit/data/new.qdb,New,7,1\n");
         }},
    };
    for (const SShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Both shapes run at 5,000 lines; the first check's count and the second's exact text each
        // cover every line, so one copy handled wrongly anywhere fails the case.
        MergeAndCheck(shape, 5'000);
    }
}

// A deep installer, a list under every folder, and lists of either side of a
// few nodes: every search finds the folders placed before.
TEST(MergeGrowth, FoldersAreFoundAgainInListsOfEveryLength) {
    // Builds count folder lines at one level, named F0, F1, ... with their index in the key and an
    // empty value; calling it twice with the same arguments repeats the same names.
    const auto folders = [](int count, int level) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += std::to_string(level) + ",F" + std::to_string(i) + "," + std::to_string(i) +
                    "=,0\n";
        }
        return text;
    };
    std::string deep;
    // 2,000 lines, each declared one level below the one before, so every folder sits inside the
    // previous one and the chain holds 2,000 nodes.
    for (int i = 0; i < 2'000; ++i) {
        deep += std::to_string(i) + ",F," + std::to_string(i) + "=,0\n";
    }
    const struct {
        const char* name;
        std::string installer;
        size_t nodes;
    } cases[] = {
        {"2,000 levels deep", deep, 2'000},
        {"8 folders on the top level, searched again", folders(8, 0) + folders(8, 0), 8},
        {"9 folders on the top level", folders(9, 0) + folders(9, 0), 9},
        {"8 folders in a folder, then 9 in another",
         "0,A,0=,0\n" + folders(8, 1) + "0,B,0=,0\n" + folders(9, 1) + folders(9, 1), 19},
    };
    // Expected counts: a list given twice must match its first copy by name, so 8 + 8 folders
    // leave 8 nodes and 9 + 9 leave 9; in the last case A and B plus 8 and 9 children give 2 + 8 +
    // 9 = 19.
    for (const auto& c : cases) {
        testutil::MemEnv env;
        rtl::IniDocument installer(u"/kit/newdbs.ini", "[DATABASES]\n" + c.installer, env);
        CTreeContainer tree;
        databasesection::Merge(installer, u"DATABASES", tree, u"/kit/", env);
        size_t nodes = 0;
        // Counts the whole tree by walking GetFirstEntry and GetNext; a folder not found again
        // would be placed a second time and raise the count.
        for (const CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
            ++nodes;
        }
        EXPECT_EQ(nodes, c.nodes) << c.name; // the searches found the folders again
    }
}

// Every record is named "S" and differs only in Text1, so all 5,000 records on each side share one
// name.
Vek::CDataServerInfo Server(const std::u16string& host) {
    Vek::CDataServerInfo s;
    s.Name = u"S";
    s.Text1 = host;
    s.Text2 = u"db";
    return s;
}

TEST(MergeGrowth, ServerMergeOfManyServersOfOneName) {
    constexpr int n = 5'000;
    TCloudList user;
    TCloudList installer;
    for (int i = 0; i < n; ++i) {
        // A single digit chosen by i % 10, so hosts cycle host0 to host9; the last index, 4,999,
        // gives 9.
        const std::u16string number(std::u16string(u"0123456789").substr(i % 10, 1));
        user.push_back(Server(u"host" + number));
        installer.push_back(Server(u"new" + number));
    }
    SMergeReport::SServers report;
    const TCloudList merged = serverlist::Merge(std::move(user), std::move(installer), report);
    // Every installer record takes the first user record, by its name: the
    // last one is what it holds.
    ASSERT_EQ(merged.size(), static_cast<size_t>(n));
    // The front record was overwritten by every installer record, the last being i = 4,999,
    // "new9"; the back one is the untouched last user record. Repeated overwrites of one record
    // count as one update, and the other 4,999 user records are kept.
    EXPECT_EQ(merged.front(), Server(u"new9"));
    EXPECT_EQ(merged.back(), Server(u"host9"));
    EXPECT_EQ(report.Updated, 1);
    EXPECT_EQ(report.Kept, n - 1);
    EXPECT_EQ(report.Added, 0);
}

} // namespace
