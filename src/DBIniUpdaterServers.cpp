#include <stdexcept>

#include "DBIniUpdater.h"

Vek::CDataServerInfo CDBIniUpdater::ParseServerInfo(const TStrings&) { throw std::logic_error("TODO"); }
TCloudList CDBIniUpdater::LoadServerList(const std::u16string&, const std::u16string&) { throw std::logic_error("TODO"); }
TCloudList CDBIniUpdater::MergeServerLists(const TCloudList&, TCloudList) { throw std::logic_error("TODO"); }
void CDBIniUpdater::SaveServerList(const std::u16string&, const std::u16string&, const TCloudList&) { throw std::logic_error("TODO"); }
