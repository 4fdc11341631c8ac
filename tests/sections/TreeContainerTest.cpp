#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "sections/EntryLine.h"
#include "sections/TreeContainer.h"
#include "support/TestUtil.h"

namespace {

CNode* Add(CTreeContainer& tree, CNode* after, const char16_t* name) {
    return tree.AddSibling(after, name, Folder, u"", u"", 0, false);
}
CNode* Child(CTreeContainer& tree, CNode* parent, const char16_t* name) {
    return tree.AddChild(parent, name, Folder, u"", u"", 0, false);
}

SDBIniItem Item(const char16_t* name, int32_t kind, const char16_t* detail, const char16_t* path,
                uint32_t number, bool flag, int32_t level) {
    SDBIniItem item;
    item.Name = name;
    item.Kind = kind;
    item.Detail = detail;
    item.Path = path;
    item.Number = number;
    item.Flag = flag;
    item.Level = level;
    return item;
}

// Runs `work` on a thread with a 1 MiB stack and waits for it, so that a
// recursion over a deep structure fails for certain instead of only when the
// frames happen to be large.
void RunOnSmallStack(std::function<void()> work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    pthread_t thread;
    auto entry = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, entry, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Names in document order, walking with GetNext from the first entry, after
// checking the links of every list on the way (the tail links included).
std::u16string Walk(const CTreeContainer& tree) {
    std::u16string out;
    const CNode* lastTop = tree.RootNode.get();
    for (CNode* n = tree.GetFirstEntry(); n != nullptr; n = n->GetNext()) {
        if (n->NextSibling) {
            EXPECT_EQ(n->NextSibling->PrevSibling, n);
            EXPECT_EQ(n->NextSibling->Parent, n->Parent);
            EXPECT_EQ(n->NextSibling->Level, n->Level);
        } else if (n->Parent != nullptr) {
            EXPECT_EQ(n->Parent->GetLastChild(), n);
        }
        if (n->FirstChild) {
            EXPECT_EQ(n->FirstChild->PrevSibling, nullptr);
            EXPECT_EQ(n->FirstChild->Parent, n);
            EXPECT_EQ(n->FirstChild->Level, n->Level + 1);
        } else {
            EXPECT_EQ(n->GetLastChild(), nullptr);
        }
        EXPECT_EQ(n->Level == 0, n->Parent == nullptr);
        EXPECT_EQ(n->Container, &tree);
        if (n->Parent == nullptr) {
            lastTop = n;
        }
        out += (out.empty() ? u"" : u" ") + n->Name;
    }
    EXPECT_EQ(tree.GetLastTopLevel(), lastTop);
    return out;
}

// A tree used by several tests:
//   A (B (C (D), E), F), G (H)
struct SampleTree : ::testing::Test {
    CTreeContainer tree;
    CNode* a = Add(tree, nullptr, u"A");
    CNode* b = Child(tree, a, u"B");
    CNode* c = Child(tree, b, u"C");
    CNode* d = Child(tree, c, u"D");
    CNode* e = Child(tree, b, u"E");
    CNode* f = Child(tree, a, u"F");
    CNode* g = Add(tree, nullptr, u"G");
    CNode* h = Child(tree, g, u"H");
};

TEST(TreeContainer, NewContainerHoldsRootAlone) {
    CTreeContainer tree;
    CNode* root = tree.RootNode.get();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name, u"Root");
    EXPECT_EQ(root->Kind, Folder);
    EXPECT_EQ(root->Level, 0u);
    EXPECT_EQ(root->Number, 0u);
    EXPECT_FALSE(root->Flag);
    EXPECT_TRUE(root->Detail.empty() && root->Path.empty());
    EXPECT_EQ(root->Parent, nullptr);
    EXPECT_EQ(root->PrevSibling, nullptr);
    EXPECT_EQ(root->GetFirstChild(), nullptr);
    EXPECT_EQ(tree.GetFirstEntry(), nullptr);
    EXPECT_EQ(tree.GetLastTopLevel(), root);
}

TEST(TreeContainer, AddSiblingWithoutNodeAppendsToTheTopLevelChain) {
    CTreeContainer tree;
    const SDBIniItem item = Item(u"Orders", Database, u"Ledger", u"/data/orders.mdb", 12, true, 5);
    CNode* first = tree.AddSibling(nullptr, item);
    EXPECT_EQ(tree.GetFirstEntry(), first);
    EXPECT_EQ(first->PrevSibling, tree.RootNode.get());
    EXPECT_EQ(first->Parent, nullptr);
    EXPECT_EQ(first->Level, 0u); // not the item's Level
    EXPECT_EQ(first->Name, u"Orders");
    EXPECT_EQ(first->Kind, Database);
    EXPECT_EQ(first->Detail, u"Ledger");
    EXPECT_EQ(first->Path, u"/data/orders.mdb");
    EXPECT_EQ(first->Number, 12u);
    EXPECT_TRUE(first->Flag);
    CNode* second = Add(tree, nullptr, u"Second");
    EXPECT_EQ(first->GetNextSibling(), second);
    EXPECT_EQ(second->PrevSibling, first);
    EXPECT_EQ(tree.GetLastTopLevel(), second);
    EXPECT_EQ(Walk(tree), u"Orders Second");
}

TEST_F(SampleTree, AddSiblingInsertsDirectlyAfterTheNode) {
    CNode* n = Add(tree, b, u"N"); // B has the next sibling F
    EXPECT_EQ(n->Parent, a);
    EXPECT_EQ(n->Level, 1u);
    EXPECT_EQ(b->GetNextSibling(), n);
    EXPECT_EQ(f->PrevSibling, n);
    EXPECT_EQ(a->GetFirstChild(), b);
    Add(tree, tree.RootNode.get(), u"T"); // right after Root
    Add(tree, e, u"Z");                   // after a last child
    EXPECT_EQ(Walk(tree), u"T A B C D E Z N F G H");
}

TEST_F(SampleTree, AddChildAppendsOneLevelDeeper) {
    CNode* lone = Child(tree, h, u"I"); // H had no child
    EXPECT_EQ(h->GetFirstChild(), lone);
    EXPECT_EQ(lone->Level, 2u);
    const SDBIniItem item = Item(u"Last", Directory, u"", u"/arch", 0, true, 9);
    CNode* last = tree.AddChild(b, item); // B has C and E
    EXPECT_EQ(last->Level, 2u);
    EXPECT_EQ(last->PrevSibling, e);
    EXPECT_EQ(last->GetNextSibling(), nullptr);
    EXPECT_EQ(last->GetParent(), b);
    EXPECT_EQ(b->GetFirstChild(), c);
    EXPECT_EQ(Walk(tree), u"A B C D E Last F G H I");
    EXPECT_THROW(Child(tree, nullptr, u"X"), std::invalid_argument);
}

TEST_F(SampleTree, GetNextIsPreOrder) {
    EXPECT_EQ(Walk(tree), u"A B C D E F G H");
    EXPECT_EQ(a->GetNext(), b);
    EXPECT_EQ(d->GetNext(), e); // climbs one level
    EXPECT_EQ(e->GetNext(), f);
    EXPECT_EQ(f->GetNext(), g); // climbs to the top-level chain
    EXPECT_EQ(h->GetNext(), nullptr);
    EXPECT_EQ(tree.RootNode->GetNext(), a);
}

TEST_F(SampleTree, GetNextSkippingChildren) {
    EXPECT_EQ(b->GetNextSkippingChildren(), f);
    EXPECT_EQ(a->GetNextSkippingChildren(), g);
    EXPECT_EQ(d->GetNextSkippingChildren(), e);
    EXPECT_EQ(e->GetNextSkippingChildren(), f);
    EXPECT_EQ(f->GetNextSkippingChildren(), g);
    EXPECT_EQ(h->GetNextSkippingChildren(), nullptr);
    EXPECT_EQ(g->GetNextSkippingChildren(), nullptr);
}

TEST_F(SampleTree, ClimbToLevel) {
    EXPECT_EQ(d->ClimbToLevel(3), d);
    EXPECT_EQ(d->ClimbToLevel(7), d);
    EXPECT_EQ(d->ClimbToLevel(2), c);
    EXPECT_EQ(d->ClimbToLevel(1), b);
    EXPECT_EQ(d->ClimbToLevel(0), a);
    EXPECT_EQ(g->ClimbToLevel(0), g);
    const int32_t negative = -1;
    EXPECT_EQ(d->ClimbToLevel(static_cast<uint32_t>(negative)), d);
}

TEST_F(SampleTree, TailLinksFollowEveryChange) {
    EXPECT_EQ(a->GetLastChild(), f);
    EXPECT_EQ(b->GetLastChild(), e);
    EXPECT_EQ(tree.GetLastTopLevel(), g);
    CNode* x = Add(tree, e, u"X"); // after a last child
    EXPECT_EQ(b->GetLastChild(), x);
    CNode* y = Child(tree, b, u"Y");
    EXPECT_EQ(b->GetLastChild(), y);
    y->Remove(); // the last child
    EXPECT_EQ(b->GetLastChild(), x);
    d->Remove(); // an only child
    EXPECT_EQ(c->GetLastChild(), nullptr);
    CNode* t = Add(tree, g, u"T"); // after the last top-level node
    EXPECT_EQ(tree.GetLastTopLevel(), t);
    CNode* u = tree.AddSibling(nullptr, u"U", Folder, u"", u"", 0, false);
    EXPECT_EQ(t->GetNextSibling(), u);
    u->Remove();
    t->Remove();
    EXPECT_EQ(tree.GetLastTopLevel(), g);
    EXPECT_EQ(Walk(tree), u"A B C E X F G H");
    a->Remove();
    g->Remove(); // the only top-level entry: Root is the last again
    EXPECT_EQ(tree.GetLastTopLevel(), tree.RootNode.get());
    EXPECT_EQ(Walk(tree), u"");
    Add(tree, nullptr, u"V");
    EXPECT_EQ(Walk(tree), u"V");
}

TEST_F(SampleTree, RemoveFirstOnlyAndLastNodes) {
    b->Remove(); // first child with a sibling: F becomes first, B's subtree goes
    EXPECT_EQ(a->GetFirstChild(), f);
    EXPECT_EQ(f->PrevSibling, nullptr);
    EXPECT_EQ(Walk(tree), u"A F G H");
    h->Remove(); // only child
    EXPECT_EQ(g->GetFirstChild(), nullptr);
    g->Remove(); // last of the top-level chain
    EXPECT_EQ(a->GetNextSibling(), nullptr);
    EXPECT_EQ(tree.GetLastTopLevel(), a);
    EXPECT_EQ(Walk(tree), u"A F");
    a->Remove(); // first entry after Root
    EXPECT_EQ(tree.GetFirstEntry(), nullptr);
    EXPECT_EQ(tree.GetLastTopLevel(), tree.RootNode.get());
    tree.RootNode->Remove(); // Root stays
    EXPECT_EQ(tree.RootNode->Name, u"Root");
}

TEST_F(SampleTree, RemoveInTheMiddleRelinksBothNeighbours) {
    CNode* n = Add(tree, b, u"N");
    Child(tree, n, u"M");
    n->Remove();
    EXPECT_EQ(b->GetNextSibling(), f);
    EXPECT_EQ(f->PrevSibling, b);
    EXPECT_EQ(Walk(tree), u"A B C D E F G H");
}

TEST(TreeContainer, DestroyingANodeLeavesNeighbourLinks) {
    // A node taken out of its owner by hand and destroyed: its subtree goes
    // (LeakSanitizer would see anything left), its former neighbours' links
    // stay exactly as they were.
    CTreeContainer tree;
    CNode* a = Add(tree, nullptr, u"A");
    CNode* x = Add(tree, a, u"X");
    CNode* b = Add(tree, x, u"B");
    Child(tree, Child(tree, x, u"X1"), u"X2");
    std::unique_ptr<CNode> owned = std::move(a->NextSibling);
    std::unique_ptr<CNode> rest = std::move(owned->NextSibling);
    owned.reset();
    EXPECT_EQ(a->NextSibling, nullptr);
    EXPECT_EQ(b->PrevSibling, x); // dangling now, but untouched
    b->PrevSibling = a;
    a->NextSibling = std::move(rest);
    EXPECT_EQ(Walk(tree), u"A B");
}

TEST(TreeContainer, DeepTreeIsDestroyedWithoutRecursion) {
    constexpr uint32_t kDepth = 100'000;
    auto tree = std::make_unique<CTreeContainer>();
    CNode* top = Add(*tree, nullptr, u"top");
    CNode* node = top;
    for (uint32_t i = 1; i < kDepth; ++i) {
        node = Child(*tree, node, u"");
    }
    Add(*tree, nullptr, u"after");
    EXPECT_EQ(node->Level, kDepth - 1);
    EXPECT_EQ(node->ClimbToLevel(0), top);
    EXPECT_EQ(node->GetNext(), tree->GetLastTopLevel());
    EXPECT_EQ(node->GetNextSkippingChildren(), tree->GetLastTopLevel());
    RunOnSmallStack([&] { top->GetFirstChild()->Remove(); }); // a 99,999-level subtree
    EXPECT_EQ(top->GetFirstChild(), nullptr);
    node = top;
    for (uint32_t i = 1; i < kDepth; ++i) {
        node = Child(*tree, node, u"");
    }
    RunOnSmallStack([&] { tree.reset(); });
    EXPECT_EQ(tree, nullptr);
}

TEST(TreeContainer, LongChainIsDestroyedWithoutRecursion) {
    constexpr int kCount = 1'000'000;
    auto tree = std::make_unique<CTreeContainer>();
    CNode* node = nullptr;
    for (int i = 0; i < kCount; ++i) {
        node = Add(*tree, node, u"");
    }
    // A long child list too, and a node destroyed while it still owns a list.
    CNode* child = Child(*tree, node, u"");
    for (int i = 0; i < kCount / 10; ++i) {
        child = Add(*tree, child, u"");
    }
    EXPECT_EQ(tree->GetLastTopLevel(), node);
    std::unique_ptr<CNode> chain = std::move(node->FirstChild);
    RunOnSmallStack([&] {
        chain.reset(); // owns 100,001 siblings
        tree.reset();
    });
    EXPECT_EQ(tree, nullptr);
}

} // namespace
