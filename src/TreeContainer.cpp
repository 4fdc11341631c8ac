#include "TreeContainer.h"

#include <stdexcept>

#include "DBIniUpdater.h"

CNode::CNode(std::u16string name, int32_t kind, std::u16string detail, std::u16string path,
             uint32_t number, bool flag)
    : Name(std::move(name)), Detail(std::move(detail)), Path(std::move(path)), Number(number),
      Flag(flag), Kind(kind) {}
CNode::~CNode() = default; // TODO: iterative
CNode* CNode::InsertAfter(std::u16string, int32_t, std::u16string, std::u16string, uint32_t, bool) { throw std::logic_error("TODO"); }
CNode* CNode::AppendChild(std::u16string, int32_t, std::u16string, std::u16string, uint32_t, bool) { throw std::logic_error("TODO"); }
void CNode::Remove() { throw std::logic_error("TODO"); }
CNode* CNode::GetNext() const { throw std::logic_error("TODO"); }
CTreeContainer::CTreeContainer() : RootNode(std::make_unique<CNode>(u"Root", Folder, u"", u"", 0, false)) {}
CTreeContainer::~CTreeContainer() = default;
CNode* CTreeContainer::AddSibling(CNode*, const SDBIniItem&) { throw std::logic_error("TODO"); }
CNode* CTreeContainer::AddSibling(CNode*, std::u16string, int32_t, std::u16string, std::u16string, uint32_t, bool) { throw std::logic_error("TODO"); }
CNode* CTreeContainer::AddChild(CNode*, const SDBIniItem&) { throw std::logic_error("TODO"); }
CNode* CTreeContainer::AddChild(CNode*, std::u16string, int32_t, std::u16string, std::u16string, uint32_t, bool) { throw std::logic_error("TODO"); }
CNode* CTreeContainer::GetFirstEntry() const { return RootNode->GetNextSibling(); }
CNode* CTreeContainer::GetLastTopLevel() const { throw std::logic_error("TODO"); }
