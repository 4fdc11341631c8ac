// The indexed merges of the sections (databasesection::Merge, CDatabaseMerge,
// serverlist::Merge) against the scanning ones they replaced
// (support/ReferenceMerge.h), on documents and trees in memory, on thousands
// of generated cases: user sections
// and installers with folders, databases, directories, duplicates by path and
// by number across folders, letter case differences, levels that jump, fall
// and go negative, lines of neither form, unknown kinds, number 0 and empty
// paths. Both merges must leave the same tree and write the same section,
// also when the installer is merged a second time. Seeds are fixed; a failure
// names its case and prints its files. Each test counts what its cases did and
// requires every kind of change at least once, so that a generator that stops
// making them cannot pass unnoticed.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/StringList.h"
#include "ini/IniDocument.h"
#include "sections/DatabaseMerge.h"
#include "sections/DatabaseSection.h"
#include "sections/EntryLine.h"
#include "sections/ServerList.h"
#include "support/MemEnv.h"
#include "support/ReferenceMerge.h"
#include "support/TestUtil.h"

using rtl::IniDocument;
using rtl::TStringList;

namespace {

using reference::IndexOf;
using reference::NodeAt;

using testutil::MemEnv;
using testutil::U16;
using testutil::U8;

class Random {
public:
    explicit Random(uint64_t seed) : engine_(seed) {}
    // 0 .. n - 1: the engine gives the same numbers everywhere, the
    // library's distributions need not
    uint64_t Below(uint64_t n) { return engine_() % n; }
    bool Percent(uint64_t p) { return Below(100) < p; }
    template <class T> const T& Pick(const std::vector<T>& from) {
        return from[Below(from.size())];
    }

private:
    std::mt19937_64 engine_;
};

// ---- generated sections -------------------------------------------------------

// Few names and path parts, in several letter cases (MemEnv lower-cases A-Z
// and the Latin-1 capitals), so that lookups hit often.
const std::vector<std::string> kNames = {"Sales",
                                         "SALES",
                                         "sales",
                                         "Orders",
                                         "orders",
                                         "Older",
                                         "\xc3\x89t\xc3\xa9",
                                         "\xc3\xa9T\xc3\xa9",
                                         "X",
                                         "Arch",
                                         "\"Q,1\"",
                                         ""};
const std::vector<std::string> kParts = {"s",   "S",   "a",     "A",     "b",
                                         "dir", "Dir", "a.mdb", "A.MDB", "x.mdb"};
const std::vector<std::string> kNumbers = {"0", "0", "1", "2", "3", "5", "8", "-1", "x", " 7", ""};

std::string Parts(Random& r) {
    std::string path;
    const uint64_t count = 1 + r.Below(3);
    for (uint64_t i = 0; i < count; ++i) {
        path += (i == 0 ? "" : "/") + r.Pick(kParts);
    }
    return path;
}

// A path as the user's file holds it (absolute, often below the source
// folder "/s/") or as an installer holds it (relative to the source folder,
// sometimes with a leading separator).
std::string Path(Random& r, bool user) {
    if (r.Percent(5)) {
        return "";
    }
    if (user) {
        return (r.Percent(70) ? "/s/" : "/") + Parts(r);
    }
    const std::string lead = r.Percent(20) ? (r.Percent(50) ? "\\" : "/") : "";
    std::string path = lead + Parts(r);
    if (r.Percent(50)) {
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
    }
    return path;
}

std::string Level(Random& r, int& previous) {
    const uint64_t roll = r.Below(100);
    if (roll < 3) {
        return "x"; // reads as 0
    }
    int level;
    if (roll < 8) {
        level = -1 - static_cast<int>(r.Below(2));
    } else if (roll < 12) {
        level = previous + 2 + static_cast<int>(r.Below(3)); // a jump
    } else if (roll < 40) {
        level = previous + 1;
    } else if (roll < 70) {
        level = previous;
    } else {
        level = std::max(0, previous - 1 - static_cast<int>(r.Below(3)));
    }
    previous = level;
    return std::to_string(level);
}

std::string Value(Random& r, bool user) {
    const uint64_t roll = r.Below(100);
    if (roll < 38) {
        return ",0"; // Folder
    }
    if (roll < 70) {
        return Path(r, user) + "," + r.Pick(kNames) + "," + r.Pick(kNumbers) + ",1";
    }
    if (roll < 78) {
        return Path(r, user) + ",," + (r.Percent(50) ? "1" : "0") + ",2"; // Directory
    }
    if (roll < 81) {
        return ",1"; // a Database without path and number
    }
    if (roll < 83) {
        return Path(r, user) + ",d," + r.Pick(kNumbers) + ","; // an empty kind: a Database
    }
    if (roll < 85) {
        return Path(r, user) + ",d,3,0"; // long form of a Folder
    }
    if (roll < 88) {
        return r.Percent(50) ? ",5" : Path(r, user) + ",d,3,5"; // an unknown kind
    }
    if (roll < 90) {
        return ",-2147483648"; // the Verbatim code itself
    }
    if (roll < 94) {
        return r.Percent(50) ? "a,b,c" : Path(r, user) + ",d,4,1,extra"; // neither form
    }
    if (roll < 96) {
        return r.Percent(50) ? "" : "x"; // too few fields
    }
    return Path(r, user) + ",d," + r.Pick(kNumbers) + ",1";
}

std::string Section(Random& r, size_t lines, bool user) {
    std::string text = "[DATABASES]\n";
    int previous = 0;
    for (size_t i = 0; i < lines; ++i) {
        std::string key = Level(r, previous) + "," + r.Pick(kNames) + "," + std::to_string(i);
        if (r.Percent(2)) {
            key = "Single"; // a key of one field
        }
        text += key + "=" + Value(r, user) + "\n";
    }
    return text;
}

// ---- comparing trees ----------------------------------------------------------

// Every node in document order with every field, after checking every link
// (tails included) on the way.
std::string Dump(const CTreeContainer& tree) {
    std::ostringstream out;
    const CNode* last = tree.RootNode.get();
    for (const CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
        EXPECT_EQ(n->Container, &tree);
        if (n->Parent == nullptr) {
            last = n;
        }
        if (n->NextSibling) {
            EXPECT_EQ(n->NextSibling->PrevSibling, n);
        } else if (n->Parent != nullptr) {
            EXPECT_EQ(n->Parent->LastChild, n);
        }
        if (n->FirstChild == nullptr) {
            EXPECT_EQ(n->LastChild, nullptr);
        }
        out << std::string(2 * n->Level, ' ') << n->Kind << "|" << U8(n->Name) << "|"
            << U8(n->Detail) << "|" << U8(n->Path) << "|" << n->Number << "|" << n->Flag << "|"
            << U8(n->RawValue) << "\n";
    }
    EXPECT_EQ(tree.GetLastTopLevel(), last);
    return out.str();
}

int64_t CountNodes(const CTreeContainer& tree) {
    int64_t count = 0;
    for (const CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
        ++count;
    }
    return count;
}

const std::u16string kSection = u"DATABASES";
const std::u16string kSource = u"/s/"; // the installer's source folder

// The installer's document, and for each merge a tree loaded from the user's
// section and a document of the user's file to write it into.
struct Pair {
    MemEnv env;
    IniDocument installer;
    IniDocument indexedFile;
    IniDocument scanningFile;
    CTreeContainer indexed;
    CTreeContainer scanning;

    Pair(const std::string& user, const std::string& installerBytes)
        : installer(u"/prog/newdbs.ini", installerBytes, env),
          indexedFile(u"/home/indexed.ini", user, env),
          scanningFile(u"/home/scanning.ini", user, env) {
        databasesection::Load(indexedFile, kSection, indexed, u"", env);
        databasesection::Load(scanningFile, kSection, scanning, u"", env);
    }
};

// What the cases of a test did, added up over their merges.
struct SChanges {
    int64_t Added = 0;
    int64_t Updated = 0;
    int64_t Removed = 0;

    void Add(const SMergeReport::SDatabases& report) {
        Added += report.Added;
        Updated += report.Updated;
        Removed += report.Removed;
    }
    void ExpectEveryKind() const {
        EXPECT_GT(Added, 0) << "no case added an entry";
        EXPECT_GT(Updated, 0) << "no case updated an entry";
        EXPECT_GT(Removed, 0) << "no case removed an entry";
    }
};

// Merges the installer twice into both trees and writes both sections,
// comparing at every step.
void RunCase(uint64_t seed, size_t userLines, size_t installerLines, SChanges& changes) {
    Random r(seed);
    const std::string user = Section(r, userLines, true);
    const std::string installer = Section(r, installerLines, false);
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n--- user\n" + user + "--- installer\n" +
                 installer);
    Pair p(user, installer);
    ASSERT_EQ(Dump(p.indexed), Dump(p.scanning));

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("merge " + std::to_string(round));
        const int64_t before = CountNodes(p.indexed);
        const SMergeReport::SDatabases report =
            databasesection::Merge(p.installer, kSection, p.indexed, kSource, p.env);
        reference::Merge(p.installer, kSection, p.scanning, kSource, p.env);
        ASSERT_EQ(Dump(p.indexed), Dump(p.scanning));
        changes.Add(report);
        EXPECT_EQ(report.Kept + report.Updated + report.Removed, before);
        EXPECT_EQ(report.Kept + report.Updated + report.Added, CountNodes(p.indexed));
        EXPECT_GE(report.Kept, 0);
        databasesection::Write(p.indexed, p.indexedFile, kSection, true);
        databasesection::Write(p.scanning, p.scanningFile, kSection, true);
        ASSERT_EQ(p.indexedFile.Serialize(), p.scanningFile.Serialize());
    }
}

TEST(MergeDifferential, SmallCases) {
    SChanges changes;
    for (uint64_t i = 0; i < 3000; ++i) {
        Random sizes(i);
        RunCase(0x5eed0000 + i, sizes.Below(40), sizes.Below(25), changes);
        if (HasFatalFailure() || HasNonfatalFailure()) {
            return;
        }
    }
    changes.ExpectEveryKind();
}

TEST(MergeDifferential, LargerCases) {
    SChanges changes;
    for (uint64_t i = 0; i < 40; ++i) {
        Random sizes(i);
        RunCase(0x1a26e000 + i, 200 + sizes.Below(400), 50 + sizes.Below(150), changes);
        if (HasFatalFailure() || HasNonfatalFailure()) {
            return;
        }
    }
    changes.ExpectEveryKind();
}

// CDatabaseMerge's FindMatch and UpdateDuplicates, each called alone on a
// merge object of its own and a node picked at random, against the scanning
// ones.
TEST(MergeDifferential, FindMatchAndUpdateDuplicatesAlone) {
    int64_t matches = 0;    // FindMatch calls that found a node
    int64_t misses = 0;     // and that found none
    int64_t duplicates = 0; // UpdateDuplicates calls that changed the tree
    for (uint64_t i = 0; i < 1500; ++i) {
        Random r(0xf1d0000 + i);
        const std::string user = Section(r, 5 + r.Below(40), true);
        const std::string installer = Section(r, 1 + r.Below(6), false);
        SCOPED_TRACE("case " + std::to_string(i) + "\n--- user\n" + user + "--- installer\n" +
                     installer);
        Pair p(user, installer);
        TStringList lines;
        p.installer.ReadSectionValues(kSection, lines);
        const int64_t nodes = CountNodes(p.indexed);
        for (int k = 0; k < lines.Count(); ++k) {
            TStringList keys;
            TStringList values;
            keys.SetDelimitedText(lines.Names(k));
            values.SetDelimitedText(lines.ValueFromIndex(k));
            if (keys.Count() < 2 || values.Count() < 2) {
                continue;
            }
            const SDBIniItem entry = entryline::Parse(keys, values, kSource, p.env);
            const uint64_t pick = r.Below(static_cast<uint64_t>(nodes) + 1);
            if (r.Percent(50)) {
                // Any node as the current folder; null past the last one.
                CNode* a = CDatabaseMerge(p.indexed, p.env, kSource)
                               .FindMatch(NodeAt(p.indexed, pick), entry);
                CNode* b = reference::FindMatch(p.scanning, p.env, NodeAt(p.scanning, pick), entry);
                ASSERT_EQ(IndexOf(p.indexed, a), IndexOf(p.scanning, b));
                (a != nullptr ? matches : misses) += 1;
            } else if (CNode* a = NodeAt(p.indexed, pick); a != nullptr && a->Kind == Database) {
                // A Database node never goes with a removed subtree but its own.
                const std::string before = Dump(p.indexed);
                CDatabaseMerge(p.indexed, p.env, kSource).UpdateDuplicates(a, entry);
                reference::UpdateDuplicates(p.scanning, p.env, NodeAt(p.scanning, pick), entry);
                duplicates += Dump(p.indexed) != before ? 1 : 0;
            }
            ASSERT_EQ(Dump(p.indexed), Dump(p.scanning));
        }
    }
    EXPECT_GT(matches, 0);
    EXPECT_GT(misses, 0);
    EXPECT_GT(duplicates, 0);
}

// ---- servers ------------------------------------------------------------------

std::string Describe(const TCloudList& list) {
    std::ostringstream out;
    for (const Vek::CDataServerInfo& s : list) {
        out << U8(s.Name) << "|" << U8(s.Text1) << "|" << U8(s.Text2) << "|" << U8(s.Text3) << "|"
            << U8(s.Text4) << "|" << s.Port << "|" << U8(s.Text6) << "|" << s.Extra << "|"
            << U8(s.Text7) << "|" << U8(s.Text8) << "|" << U8(s.Text9) << "|" << s.Number10 << "\n";
    }
    return out.str();
}

TCloudList Servers(Random& r, size_t count) {
    const std::vector<std::string> names = {"A", "a", "B", "C", "", "West"};
    const std::vector<std::string> texts = {"", "p", "P", "q", "p "};
    TCloudList list;
    for (size_t i = 0; i < count; ++i) {
        Vek::CDataServerInfo s;
        s.Name = U16(r.Pick(names));
        s.Text1 = U16(r.Pick(texts));
        s.Text2 = U16(r.Pick(texts));
        s.Text3 = U16(r.Pick(texts));
        s.Port = static_cast<uint16_t>(r.Below(3));
        s.Extra = r.Below(2);
        s.Number10 = static_cast<uint16_t>(r.Below(2));
        list.push_back(s);
    }
    return list;
}

TEST(MergeDifferential, ServerLists) {
    int64_t added = 0;
    int64_t updated = 0;
    for (uint64_t i = 0; i < 4000; ++i) {
        Random r(0x5e4e0000 + i);
        const TCloudList user = Servers(r, r.Below(i < 3900 ? 30 : 300));
        const TCloudList installer = Servers(r, r.Below(i < 3900 ? 20 : 200));
        SMergeReport::SServers report;
        const TCloudList merged = serverlist::Merge(user, installer, report);
        ASSERT_EQ(Describe(merged), Describe(reference::MergeServerLists(user, installer)))
            << "case " << i << "\n--- user\n"
            << Describe(user) << "--- installer\n"
            << Describe(installer);
        // The report, from the lists themselves.
        int64_t changed = 0;
        auto m = merged.begin();
        for (auto u = user.begin(); u != user.end(); ++u, ++m) {
            changed += Describe({*u}) != Describe({*m}) ? 1 : 0;
        }
        EXPECT_EQ(report.Updated, changed) << "case " << i;
        EXPECT_EQ(report.Kept, static_cast<int64_t>(user.size()) - changed) << "case " << i;
        EXPECT_EQ(report.Added, static_cast<int64_t>(merged.size() - user.size())) << "case " << i;
        added += report.Added;
        updated += report.Updated;
        // Twice: the merged list as the user's.
        SMergeReport::SServers again;
        ASSERT_EQ(Describe(serverlist::Merge(merged, installer, again)),
                  Describe(reference::MergeServerLists(merged, installer)))
            << "case " << i;
    }
    EXPECT_GT(added, 0) << "no case added a server";
    EXPECT_GT(updated, 0) << "no case updated a server";
}

} // namespace
