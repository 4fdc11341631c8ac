// The merges on inputs shaped against their indexes, at n and 4n, with their
// work counted in index probes (no clock): 4n must cost about four times n.
// One database line many times over, many databases with one number, many
// servers with one name: each of these once made every change scan all the
// values of one key.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ini/IniDocument.h"
#include "sections/DatabaseMerge.h"
#include "sections/DatabaseSection.h"
#include "sections/FlatIndex.h"
#include "sections/ServerList.h"
#include "support/MemEnv.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

struct SShape {
    const char* name;
    std::function<std::string(int)> user;
    std::string installer;
    std::function<void(const std::string& merged, int n)> check;
};

// The user's [DATABASES] merged with the installer's; the probes it took.
uint64_t MergeProbes(const SShape& shape, int n) {
    testutil::MemEnv env;
    rtl::IniDocument user(u"/home/u/Quorvel.ini", shape.user(n), env);
    rtl::IniDocument installer(u"/kit/newdbs.ini", shape.installer, env);
    CTreeContainer tree;
    databasesection::Load(user, u"DATABASES", tree, u"", env);
    const uint64_t before = flatindex::Probes();
    databasesection::Merge(installer, u"DATABASES", tree, u"/kit/", env);
    const uint64_t probes = flatindex::Probes() - before;
    databasesection::Write(tree, user, u"DATABASES", true);
    shape.check(user.Serialize(), n);
    return probes;
}

TEST(MergeGrowth, DatabaseMergesOfManyValuesOfOneKey) {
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
        const uint64_t small = MergeProbes(shape, 5'000);
        const uint64_t large = MergeProbes(shape, 20'000);
        EXPECT_LE(large, 5 * small) << shape.name << ": " << small << " -> " << large;
    }
}

// The lists the merge searches are indexed only past a few nodes: a deep
// installer, a list under every folder, once took six indexes a line.
TEST(MergeGrowth, OnlyListsOfMoreThanEightNodesAreIndexed) {
    const auto folders = [](int count, int level) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += std::to_string(level) + ",F" + std::to_string(i) + "," + std::to_string(i) +
                    "=,0\n";
        }
        return text;
    };
    std::string deep;
    for (int i = 0; i < 2'000; ++i) {
        deep += std::to_string(i) + ",F," + std::to_string(i) + "=,0\n";
    }
    const struct {
        const char* name;
        std::string installer;
        uint64_t indexes; // the list's six, or none
        size_t nodes;
    } cases[] = {
        {"2,000 levels deep", deep, 0, 2'000},
        {"8 folders on the top level, searched again", folders(8, 0) + folders(8, 0), 0, 8},
        {"9 folders on the top level", folders(9, 0) + folders(9, 0), 6, 9},
        {"8 folders in a folder, then 9 in another",
         "0,A,0=,0\n" + folders(8, 1) + "0,B,0=,0\n" + folders(9, 1) + folders(9, 1), 6, 19},
    };
    for (const auto& c : cases) {
        testutil::MemEnv env;
        rtl::IniDocument installer(u"/kit/newdbs.ini", "[DATABASES]\n" + c.installer, env);
        CTreeContainer tree;
        const uint64_t before = flatindex::Sealed();
        databasesection::Merge(installer, u"DATABASES", tree, u"/kit/", env);
        EXPECT_EQ(flatindex::Sealed() - before, c.indexes) << c.name;
        size_t nodes = 0;
        for (const CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
            ++nodes;
        }
        EXPECT_EQ(nodes, c.nodes) << c.name; // the searches found the folders again
    }
}

Vek::CDataServerInfo Server(const std::u16string& host) {
    Vek::CDataServerInfo s;
    s.Name = u"S";
    s.Text1 = host;
    s.Text2 = u"db";
    return s;
}

uint64_t ServerMergeProbes(int n) {
    TCloudList user;
    TCloudList installer;
    for (int i = 0; i < n; ++i) {
        const std::u16string number(std::u16string(u"0123456789").substr(i % 10, 1));
        user.push_back(Server(u"host" + number));
        installer.push_back(Server(u"new" + number));
    }
    SMergeReport::SServers report;
    const uint64_t before = flatindex::Probes();
    const TCloudList merged = serverlist::Merge(std::move(user), std::move(installer), report);
    const uint64_t probes = flatindex::Probes() - before;
    EXPECT_GE(merged.size(), static_cast<size_t>(n));
    return probes;
}

TEST(MergeGrowth, ServerMergeOfManyServersOfOneName) {
    const uint64_t small = ServerMergeProbes(5'000);
    const uint64_t large = ServerMergeProbes(20'000);
    EXPECT_LE(large, 5 * small) << small << " -> " << large;
}

} // namespace
