#include "sections/TreeContainer.h"

#include <stdexcept>
#include <utility>

#include "sections/EntryLine.h"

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

CNode::CNode(std::u16string_view name, int32_t kind, std::u16string_view detail,
             std::u16string_view path, uint32_t number, bool flag)
    : Name(name), Detail(detail), Path(path), Number(number), Flag(flag), Kind(kind) {}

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

CNode** CNode::ListTail() {
    if (Parent != nullptr) {
        return &Parent->LastChild;
    }
    return Container != nullptr ? &Container->LastTopLevel : nullptr;
}

CNode* CNode::InsertAfter(std::u16string_view name, int32_t kind, std::u16string_view detail,
                          std::u16string_view path, uint32_t number, bool flag) {
    auto node = std::make_unique<CNode>(name, kind, detail, path, number, flag);
    node->Parent = Parent;
    node->Container = Container;
    node->Level = Level;
    node->PrevSibling = this;
    node->NextSibling = std::move(NextSibling);
    if (node->NextSibling) {
        node->NextSibling->PrevSibling = node.get();
    } else if (CNode** tail = ListTail()) {
        *tail = node.get();
    }
    NextSibling = std::move(node);
    return NextSibling.get();
}

CNode* CNode::AppendChild(std::u16string_view name, int32_t kind, std::u16string_view detail,
                          std::u16string_view path, uint32_t number, bool flag) {
    auto node = std::make_unique<CNode>(name, kind, detail, path, number, flag);
    node->Parent = this;
    node->Container = Container;
    node->Level = Level + 1;
    node->PrevSibling = LastChild;
    CNode* added = node.get();
    if (LastChild != nullptr) {
        LastChild->NextSibling = std::move(node);
    } else {
        FirstChild = std::move(node);
    }
    LastChild = added;
    return added;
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
    } else if (CNode** tail = ListTail()) {
        *tail = PrevSibling; // null for an only child; Root for the last top-level entry
    }
    *owner = std::move(NextSibling);
    // `self` (this node) goes here with its subtree; nothing of it is used after.
}

template <class Node, class Stop> Node* CNode::ClimbUntil(Node* from, Stop stop) {
    Node* node = from;
    while (node != nullptr && !stop(*node)) {
        node = node->Parent;
    }
    return node;
}

CNode* CNode::GetNext() const {
    return FirstChild ? FirstChild.get() : GetNextSkippingChildren();
}

CNode* CNode::GetNextSkippingChildren() const {
    const CNode* up = ClimbUntil(this, [](const CNode& n) { return n.NextSibling != nullptr; });
    return up != nullptr ? up->NextSibling.get() : nullptr;
}

CNode* CNode::ClimbToLevel(uint32_t level) {
    return ClimbUntil(this,
                      [level](const CNode& n) { return n.Level <= level || n.Parent == nullptr; });
}

CTreeContainer::CTreeContainer()
    : RootNode(std::make_unique<CNode>(u"Root", Folder, u"", u"", 0, false)),
      LastTopLevel(RootNode.get()) {
    RootNode->Container = this;
}

// RootNode owns the whole top-level chain; CNode's destructor takes it apart
// without recursion.
CTreeContainer::~CTreeContainer() = default;

CNode* CTreeContainer::AddSibling(CNode* after, const SDBIniItem& item) {
    return AddSibling(after, item.Name, item.Kind, item.Detail, item.Path, item.Number, item.Flag);
}

CNode* CTreeContainer::AddSibling(CNode* after, std::u16string_view name, int32_t kind,
                                  std::u16string_view detail, std::u16string_view path,
                                  uint32_t number, bool flag) {
    if (after == nullptr) {
        after = LastTopLevel;
    }
    return after->InsertAfter(name, kind, detail, path, number, flag);
}

CNode* CTreeContainer::AddChild(CNode* parent, const SDBIniItem& item) {
    return AddChild(parent, item.Name, item.Kind, item.Detail, item.Path, item.Number, item.Flag);
}

CNode* CTreeContainer::AddChild(CNode* parent, std::u16string_view name, int32_t kind,
                                std::u16string_view detail, std::u16string_view path,
                                uint32_t number, bool flag) {
    if (parent == nullptr) {
        throw std::invalid_argument("CTreeContainer::AddChild: no parent");
    }
    return parent->AppendChild(name, kind, detail, path, number, flag);
}

void CTreeContainer::Clear() {
    RootNode->NextSibling.reset();
    LastTopLevel = RootNode.get();
}

CNode* CTreeContainer::GetFirstEntry() const {
    return RootNode->GetNextSibling();
}

CNode* CTreeContainer::GetLastTopLevel() const {
    return LastTopLevel;
}
