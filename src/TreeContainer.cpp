#include "TreeContainer.h"

#include <stdexcept>
#include <utility>

#include "DBIniUpdater.h"

namespace {

// Puts the list that starts at `chain` in front of `pending`, a work list
// linked through NextSibling.
void PushChain(std::unique_ptr<CNode>& pending, std::unique_ptr<CNode> chain) {
    if (!chain) {
        return;
    }
    CNode* last = chain.get();
    while (last->NextSibling) {
        last = last->NextSibling.get();
    }
    last->NextSibling = std::move(pending);
    pending = std::move(chain);
}

} // namespace

CNode::CNode(std::u16string name, int32_t kind, std::u16string detail, std::u16string path,
             uint32_t number, bool flag)
    : Name(std::move(name)), Detail(std::move(detail)), Path(std::move(path)), Number(number),
      Flag(flag), Kind(kind) {}

CNode::~CNode() {
    // Every node this one owns (its children and, when it still holds one,
    // its next sibling) goes onto one work list; each node is taken off with
    // its owning links emptied first, so its own destructor has nothing left
    // to do and the depth of the recursion stays at one, whatever the shape.
    // Each child list is walked once when it is pushed: linear time.
    std::unique_ptr<CNode> pending = std::move(NextSibling);
    PushChain(pending, std::move(FirstChild));
    while (pending) {
        std::unique_ptr<CNode> node = std::move(pending);
        pending = std::move(node->NextSibling);
        PushChain(pending, std::move(node->FirstChild));
    }
}

CNode* CNode::InsertAfter(std::u16string name, int32_t kind, std::u16string detail,
                          std::u16string path, uint32_t number, bool flag) {
    auto node = std::make_unique<CNode>(std::move(name), kind, std::move(detail), std::move(path),
                                        number, flag);
    node->Parent = Parent;
    node->Level = Level;
    node->PrevSibling = this;
    node->NextSibling = std::move(NextSibling);
    if (node->NextSibling) {
        node->NextSibling->PrevSibling = node.get();
    }
    NextSibling = std::move(node);
    return NextSibling.get();
}

CNode* CNode::AppendChild(std::u16string name, int32_t kind, std::u16string detail,
                          std::u16string path, uint32_t number, bool flag) {
    auto node = std::make_unique<CNode>(std::move(name), kind, std::move(detail), std::move(path),
                                        number, flag);
    node->Parent = this;
    node->Level = Level + 1;
    if (!FirstChild) {
        FirstChild = std::move(node);
        return FirstChild.get();
    }
    CNode* last = FirstChild.get();
    while (last->NextSibling) {
        last = last->NextSibling.get();
    }
    node->PrevSibling = last;
    last->NextSibling = std::move(node);
    return last->NextSibling.get();
}

void CNode::Remove() {
    std::unique_ptr<CNode>* owner = nullptr;
    if (PrevSibling != nullptr) {
        owner = &PrevSibling->NextSibling;
    } else if (Parent != nullptr) {
        owner = &Parent->FirstChild;
    } else {
        return; // Root: owned by its container, never removed
    }
    std::unique_ptr<CNode> self = std::move(*owner);
    if (NextSibling) {
        NextSibling->PrevSibling = PrevSibling;
    }
    *owner = std::move(NextSibling);
    // `self` (this node) goes here with its subtree; nothing of it is used after.
}

CNode* CNode::GetNext() const {
    if (FirstChild) {
        return FirstChild.get();
    }
    if (NextSibling) {
        return NextSibling.get();
    }
    const CNode* up = Parent;
    while (up != nullptr && !up->NextSibling) {
        up = up->Parent;
    }
    return up != nullptr ? up->NextSibling.get() : nullptr;
}

CTreeContainer::CTreeContainer()
    : RootNode(std::make_unique<CNode>(u"Root", Folder, u"", u"", 0, false)) {}

// RootNode owns the whole top-level chain; CNode's destructor takes it apart
// without recursion.
CTreeContainer::~CTreeContainer() = default;

CNode* CTreeContainer::AddSibling(CNode* after, const SDBIniItem& item) {
    return AddSibling(after, item.Name, item.Kind, item.Detail, item.Path, item.Number, item.Flag);
}

CNode* CTreeContainer::AddSibling(CNode* after, std::u16string name, int32_t kind,
                                  std::u16string detail, std::u16string path, uint32_t number,
                                  bool flag) {
    if (after == nullptr) {
        after = GetLastTopLevel();
    }
    return after->InsertAfter(std::move(name), kind, std::move(detail), std::move(path), number,
                              flag);
}

CNode* CTreeContainer::AddChild(CNode* parent, const SDBIniItem& item) {
    return AddChild(parent, item.Name, item.Kind, item.Detail, item.Path, item.Number, item.Flag);
}

CNode* CTreeContainer::AddChild(CNode* parent, std::u16string name, int32_t kind,
                                std::u16string detail, std::u16string path, uint32_t number,
                                bool flag) {
    if (parent == nullptr) {
        throw std::invalid_argument("CTreeContainer::AddChild: no parent");
    }
    return parent->AppendChild(std::move(name), kind, std::move(detail), std::move(path), number,
                               flag);
}

void CTreeContainer::Clear() {
    RootNode->NextSibling.reset();
}

CNode* CTreeContainer::GetFirstEntry() const {
    return RootNode->GetNextSibling();
}

CNode* CTreeContainer::GetLastTopLevel() const {
    CNode* node = RootNode.get();
    while (node->NextSibling) {
        node = node->NextSibling.get();
    }
    return node;
}

// The two walks belong to the updater but need nothing of it but the tree's
// links, so they live with the tree.

CNode* CDBIniUpdater::ClimbToLevel(CNode* node, uint32_t level) {
    while (node != nullptr && node->Level > level && node->Parent != nullptr) {
        node = node->Parent;
    }
    return node;
}

CNode* CDBIniUpdater::GetNextSkippingChildren(CNode* node) {
    if (node == nullptr) {
        return nullptr;
    }
    if (node->NextSibling) {
        return node->NextSibling.get();
    }
    const CNode* up = node->Parent;
    while (up != nullptr && !up->NextSibling) {
        up = up->Parent;
    }
    return up != nullptr ? up->NextSibling.get() : nullptr;
}
