// The verdicts the loader and the merge of a database section tell an
// observer (SectionObserver.h): every kind of verdict, each line exactly one.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ini/IniDocument.h"
#include "sections/DatabaseMerge.h"
#include "sections/DatabaseSection.h"
#include "sections/SectionObserver.h"
#include "support/MemEnv.h"
#include "support/TestUtil.h"

namespace {

using testutil::U8;

// Prints "none" for a null node, so a verdict about no current folder still reads as a line.
std::string Name(const CNode* node) {
    return node != nullptr ? U8(node->Name) : "none";
}

// Every verdict as a line of text: "LINE what ...".
class Recorder : public CSectionObserver {
public:
    // One entry per observer call, in the order the calls arrive, each starting with the line
    // number.
    std::vector<std::string> Verdicts;

    // Only NoPlace names the folder; for every other reason the folder must be null. kNames.at
    // throws for an unmapped reason, which fails the test.
    void LinePassedOver(size_t line, PassReason reason, const CNode* folder) override {
        static const std::map<PassReason, std::string> kNames = {
            {PassReason::NoKey, "no key"},
            {PassReason::Unusable, "unusable"},
            {PassReason::NeitherForm, "neither form"},
            {PassReason::UnknownKind, "unknown kind"},
            {PassReason::NoPlace, "no place"}};
        Add(line, "passed over: " + kNames.at(reason) +
                      (reason == PassReason::NoPlace ? ", folder " + Name(folder) : ""));
        EXPECT_TRUE(reason == PassReason::NoPlace || folder == nullptr);
    }
    // Prints the depth the node got beside the level the line declared, so a changed level is
    // visible: "3,Odd" is declared 3 and placed at depth 1 under Sales.
    void Placed(size_t line, const CNode& node, int32_t level) override {
        Add(line, "placed " + Name(&node) + " at depth " + std::to_string(node.Level) +
                      ", declared " + std::to_string(level) +
                      (node.Kind == Verbatim ? ", verbatim" : ""));
    }
    // The name printed is the node's at the time of the call: in the merge test below, Old's node
    // is reported under the installer's name, New.
    void Matched(size_t line, const CNode& node, MatchKind how) override {
        static const std::map<MatchKind, std::string> kNames = {
            {MatchKind::Name, "name"},
            {MatchKind::Path, "path"},
            {MatchKind::Number, "number"},
            {MatchKind::InDirectory, "in directory"},
            {MatchKind::BareName, "bare name"}};
        Add(line, "matched " + Name(&node) + " by " + kNames.at(how));
    }
    void FoundOutOfPlace(size_t line, const CNode& node, const CNode* folder) override {
        Add(line, "found out of place: " + Name(&node) + ", folder " + Name(folder));
    }
    // Also prints the surviving node's path, showing which user node the duplicate line reached.
    void DuplicateUpdated(size_t line, const CNode& node) override {
        Add(line, "duplicate updated: " + Name(&node) + " " + U8(node.Path));
    }
    void DuplicateRemoved(size_t line, const CNode& node) override {
        Add(line, "duplicate removed: " + Name(&node));
    }

private:
    void Add(size_t line, const std::string& text) {
        Verdicts.push_back(std::to_string(line) + " " + text);
    }
};

// Each test gets a fresh environment, recorder and tree.
class SectionObserver : public ::testing::Test {
protected:
    testutil::MemEnv env;
    Recorder recorder;
    CTreeContainer tree;
};

TEST_F(SectionObserver, TheLoaderTellsWhereEachLineWent) {
    // Traced: "Single=,0" has no commas in its key and is unusable; "Odd" declares level 3 and
    // "Five" declares kind 5, and both are kept verbatim; the comment and the blank line (6 and 7)
    // produce no verdict; a line with no sign and a line with an empty key both give "no key".
    rtl::IniDocument user(u"Quorvel.ini",
                          "[DATABASES]\n"
                          "0,Sales,0=,0\n"
                          "Single=,0\n"
                          "3,Odd,2=a,b,c\n"
                          "1,Five,3=,5\n"
                          "; a comment\n"
                          "\n"
                          "a line without its sign\n"
                          "=,0\n",
                          env);
    databasesection::Load(user, u"DATABASES", tree, u"", env, &recorder);
    EXPECT_EQ(recorder.Verdicts, (std::vector<std::string>{
                                     "2 placed Sales at depth 0, declared 0",
                                     "3 passed over: unusable",
                                     "4 placed Odd at depth 1, declared 3, verbatim",
                                     "5 placed Five at depth 1, declared 1, verbatim",
                                     "8 passed over: no key",
                                     "9 passed over: no key",
                                 }));

    recorder.Verdicts.clear();
    // Clearing the tree starts the second load empty. The value "a,b,c" that the first load kept
    // verbatim is passed over here as neither form, so only F and Db are placed.
    tree.Clear();
    rtl::IniDocument installer(u"newdbs.ini",
                               "[DATABASES]\n"
                               "0,F,0=,0\n"
                               "1,Odd,1=a,b,c\n"
                               "1,Db,2=x.mdb,,1,1\n",
                               env);
    databasesection::Load(installer, u"DATABASES", tree, u"/src/", env, &recorder);
    EXPECT_EQ(recorder.Verdicts, (std::vector<std::string>{
                                     "2 placed F at depth 0, declared 0",
                                     "3 passed over: neither form",
                                     "4 placed Db at depth 1, declared 1",
                                 }));
}

TEST_F(SectionObserver, TheMergeTellsEveryVerdictInLineOrder) {
    rtl::IniDocument user(u"Quorvel.ini",
                          "[DATABASES]\n"
                          "0,Sales,0=,0\n"
                          "1,Old,1=/src/x.mdb,old,5,1\n"
                          "1,Arch,2=/src/arch,,0,2\n"
                          "1,Bare,3=,1\n"
                          "0,Other,4=,0\n"
                          "1,Dup,5=/src/dup.mdb,,9,1\n"
                          "1,Same,6=/src/same.mdb,,8,1\n",
                          env);
    // The user tree is loaded without an observer, so only the merge's verdicts are recorded.
    databasesection::Load(user, u"DATABASES", tree, u"", env);
    rtl::IniDocument installer(u"newdbs.ini",
                               "[DATABASES]\n"
                               "0,SALES,0=,0\n"
                               "1,New,1=x.mdb,new,5,1\n"
                               "1,ByNumber,2=y.mdb,,5,1\n"
                               "1,InArch,3=arch/z.mdb,,0,1\n"
                               "1,bare,4=,1\n"
                               "1,Fresh,5=same.mdb,,9,1\n"
                               "Single=,0\n"
                               "1,Odd,7=a,b,c\n"
                               "1,Five,8=,5\n"
                               "3,Deep,9=,0\n"
                               "-1,Negative,10=,0\n",
                               env);
    // Traced: "SALES" matches Sales by name despite the case; "x.mdb" under "/src/" is Old's path;
    // "y.mdb" matches no path and is found by number 5; "arch/z.mdb" lies in Arch's "/src/arch";
    // the empty-path "bare" matches Bare. Fresh gets a new node, then on the same line the node
    // with "/src/same.mdb" is updated and Dup, sharing number 9, is removed. Deep (level 3) and
    // Negative (level -1) have no place under the current folder, Sales.
    databasesection::Merge(installer, u"DATABASES", tree, u"/src/", env, &recorder);
    EXPECT_EQ(recorder.Verdicts, (std::vector<std::string>{
                                     "2 matched Sales by name",
                                     "3 matched New by path",
                                     "4 matched ByNumber by number",
                                     "5 matched Arch by in directory",
                                     "6 matched bare by bare name",
                                     "7 placed Fresh at depth 1, declared 1",
                                     "7 duplicate updated: Fresh /src/same.mdb",
                                     "7 duplicate removed: Dup",
                                     "8 passed over: unusable",
                                     "9 passed over: neither form",
                                     "10 passed over: unknown kind",
                                     "11 passed over: no place, folder Sales",
                                     "12 passed over: no place, folder Sales",
                                 }));

    // Without a current folder, a line below the top has no place.
    recorder.Verdicts.clear();
    CTreeContainer empty;
    rtl::IniDocument first(u"newdbs.ini",
                           "[DATABASES]\n1,First,0=,0\n0,F,1=,0\n1,G,2=,0\n0,F,3=,0\n3,G,4=,0\n"
                           "no sign\n=,0\n",
                           env);
    databasesection::Merge(first, u"DATABASES", empty, u"/src/", env, &recorder);
    EXPECT_EQ(recorder.Verdicts, (std::vector<std::string>{
                                     "2 passed over: no place, folder none",
                                     "3 placed F at depth 0, declared 0",
                                     "4 placed G at depth 1, declared 1",
                                     "5 matched F by name",
                                     // Level 3 has no place below F: found among F's children.
                                     "6 matched G by name",
                                     "6 found out of place: G, folder F",
                                     "7 passed over: no key",
                                     "8 passed over: no key",
                                 }));
}

} // namespace
