#include <stdexcept>

#include "DBIniUpdater.h"

SDBIniItem CDBIniUpdater::ParseEntry(const TStrings&, const TStrings&, const std::u16string&) { throw std::logic_error("TODO"); }
void CDBIniUpdater::LoadSection(const std::u16string&, const std::u16string&, const std::u16string&) { throw std::logic_error("TODO"); }
void CDBIniUpdater::MergeSection() { throw std::logic_error("TODO"); }
CNode* CDBIniUpdater::FindMatch(CNode*, const SDBIniItem&) { throw std::logic_error("TODO"); }
void CDBIniUpdater::UpdateDuplicates(CNode*, const SDBIniItem&) { throw std::logic_error("TODO"); }
void CDBIniUpdater::WriteSection(const std::u16string&, bool) { throw std::logic_error("TODO"); }
