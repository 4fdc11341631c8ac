// The in-memory database tree: first-child / next-sibling nodes with parent
// and previous-sibling back links, and tail links (a node's last child, the
// container's last top-level node) so that appending is O(1).
//
// Ownership: the container owns Root; every node owns its first child and its
// next sibling. Parent, PrevSibling, LastChild, Container and LastTopLevel
// are plain links that InsertAfter, AppendChild and Remove keep right.
//
// The node labelled "Root" heads the top-level chain: top-level entries are
// its following siblings (no parent, Level 0), never its children. Every walk
// over the entries starts at the node after Root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct SDBIniItem;
class CTreeContainer;

// Entry kinds, as stored in SDBIniItem::Kind, CNode::Kind and entry lines.
enum EntryKind : int32_t {
    Folder = 0,
    Database = 1,
    Directory = 2,
    // A line of the user's file that no other kind describes (a value of
    // neither 2 nor 4 fields, or a kind this tool does not know): kept with its
    // value text as read (CNode::RawValue), never matched, written back
    // unchanged.
    Verbatim = INT32_MIN,
};

struct CNode {
    CNode(std::u16string_view name, int32_t kind, std::u16string_view detail,
          std::u16string_view path, uint32_t number, bool flag);
    // Destroys the subtree, and the rest of its list if the node still owns
    // its next sibling, without recursion: neither a deep tree nor a long
    // list can overflow the stack. Does not unlink the node and leaves its
    // neighbours' links alone; only Remove() unlinks.
    ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    // Links a new node directly after this one in its list (same parent and
    // level). O(1).
    CNode* InsertAfter(std::u16string_view name, int32_t kind, std::u16string_view detail,
                       std::u16string_view path, uint32_t number, bool flag);
    // Links a new node as the last child, one level deeper. O(1).
    CNode* AppendChild(std::u16string_view name, int32_t kind, std::u16string_view detail,
                       std::u16string_view path, uint32_t number, bool flag);
    // Unlinks this node from its list and destroys it with its subtree; the
    // node must not be used afterwards. Root (no previous sibling, no parent)
    // is owned by its container and is left as it is. O(1) apart from the
    // destruction.
    void Remove();

    CNode* GetParent() const { return Parent; }
    CNode* GetNextSibling() const { return NextSibling.get(); }
    CNode* GetFirstChild() const { return FirstChild.get(); }
    CNode* GetLastChild() const { return LastChild; }

    // ---- walks ---------------------------------------------------------
    // Next node in document order (pre-order), or null.
    CNode* GetNext() const;
    // Next node in document order outside this node's subtree: its next
    // sibling, else the next sibling of its nearest ancestor that has one,
    // else null.
    CNode* GetNextSkippingChildren() const;
    // The nearest node on the way up from this one (itself included) whose
    // Level is not above `level`; the top-level ancestor at the latest. A
    // negative level, read as unsigned, climbs nothing.
    CNode* ClimbToLevel(uint32_t level);

    std::u16string Name;
    std::u16string Detail;
    std::u16string Path;
    uint32_t Number = 0;
    bool Flag = false;
    uint32_t Level = 0;
    int32_t Kind = Folder;
    CNode* Parent = nullptr;      // back link
    CNode* PrevSibling = nullptr; // back link
    std::unique_ptr<CNode> NextSibling;
    std::unique_ptr<CNode> FirstChild;
    CNode* LastChild = nullptr;          // tail link: the last of the children
    CTreeContainer* Container = nullptr; // back link: the tree the node belongs to
    // A Verbatim entry's value text exactly as read; empty for other kinds.
    std::u16string RawValue;

private:
    // The first node on the way up from `from` (itself included) for which
    // `stop` holds, or null past the top. The one upward climb of the walks.
    template <class Node, class Stop> static Node* ClimbUntil(Node* from, Stop stop);
    // The link that holds the last node of this node's list: the parent's
    // LastChild, or the container's LastTopLevel on the top level.
    CNode** ListTail();
};

class CTreeContainer {
public:
    CTreeContainer();
    ~CTreeContainer();
    CTreeContainer(const CTreeContainer&) = delete;
    CTreeContainer& operator=(const CTreeContainer&) = delete;

    // A null `after` means the end of the top-level chain. The node copies
    // the texts into storage of its own.
    CNode* AddSibling(CNode* after, const SDBIniItem& item);
    CNode* AddSibling(CNode* after, std::u16string_view name, int32_t kind,
                      std::u16string_view detail, std::u16string_view path, uint32_t number,
                      bool flag);
    // `parent` must not be null (raises std::invalid_argument).
    CNode* AddChild(CNode* parent, const SDBIniItem& item);
    CNode* AddChild(CNode* parent, std::u16string_view name, int32_t kind,
                    std::u16string_view detail, std::u16string_view path, uint32_t number,
                    bool flag);
    CNode* GetFirstEntry() const;
    // The last node of the top-level chain, Root when it is empty. O(1).
    CNode* GetLastTopLevel() const;
    // Removes every entry: Root alone is left.
    void Clear();

    std::unique_ptr<CNode> RootNode;
    // Tail link of the top-level chain, kept by the nodes' InsertAfter and
    // Remove.
    CNode* LastTopLevel = nullptr;
};
