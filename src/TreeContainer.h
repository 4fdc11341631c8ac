// The in-memory database tree: first-child / next-sibling nodes with parent
// and previous-sibling back links.
//
// The node labelled "Root" heads the top-level chain: top-level entries are
// its following siblings (no parent, Level 0), never its children. Every walk
// over the entries starts at the node after Root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct SDBIniItem;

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
    CNode(std::u16string name, int32_t kind, std::u16string detail, std::u16string path,
          uint32_t number, bool flag);
    // Destroys the subtree, and the rest of its list if the node still owns
    // its next sibling, without recursion: neither a deep tree nor a long
    // list can overflow the stack. Does not unlink the node and leaves its
    // neighbours' links alone; only Remove() unlinks.
    ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    CNode* InsertAfter(std::u16string name, int32_t kind, std::u16string detail,
                       std::u16string path, uint32_t number, bool flag);
    CNode* AppendChild(std::u16string name, int32_t kind, std::u16string detail,
                       std::u16string path, uint32_t number, bool flag);
    // Unlinks this node from its list and destroys it with its subtree; the
    // node must not be used afterwards. Root (no previous sibling, no parent)
    // is owned by its container and is left as it is.
    void Remove();

    CNode* GetParent() const { return Parent; }
    CNode* GetNextSibling() const { return NextSibling.get(); }
    CNode* GetFirstChild() const { return FirstChild.get(); }
    // Next node in document order (pre-order), or null.
    CNode* GetNext() const;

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
    // A Verbatim entry's value text exactly as read; empty for other kinds.
    std::u16string RawValue;
};

class CTreeContainer {
public:
    CTreeContainer();
    ~CTreeContainer();
    CTreeContainer(const CTreeContainer&) = delete;
    CTreeContainer& operator=(const CTreeContainer&) = delete;

    // A null `after` means the end of the top-level chain.
    CNode* AddSibling(CNode* after, const SDBIniItem& item);
    CNode* AddSibling(CNode* after, std::u16string name, int32_t kind, std::u16string detail,
                      std::u16string path, uint32_t number, bool flag);
    // `parent` must not be null (raises std::invalid_argument).
    CNode* AddChild(CNode* parent, const SDBIniItem& item);
    CNode* AddChild(CNode* parent, std::u16string name, int32_t kind, std::u16string detail,
                    std::u16string path, uint32_t number, bool flag);
    CNode* GetFirstEntry() const;
    CNode* GetLastTopLevel() const;
    // Removes every entry: Root alone is left.
    void Clear();

    std::unique_ptr<CNode> RootNode;
};
