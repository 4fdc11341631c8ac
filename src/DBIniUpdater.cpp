#include "DBIniUpdater.h"

#include <stdexcept>

#include "platform/Platform.h"

CDBIniUpdater::CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                             std::u16string installerIniName)
    : CDBIniUpdater(std::move(programDir), std::move(sourceDir), std::move(installerIniName),
                    platform::Env::Default()) {}
CDBIniUpdater::CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                             std::u16string installerIniName, platform::Env& system)
    : ProgramDir(std::move(programDir)), SourceDir(std::move(sourceDir)), System(system) {
    InstallerIniPath = ProgramDir + installerIniName; // TODO: full set-up
}
void CDBIniUpdater::Run(int32_t) { throw std::logic_error("TODO"); }
bool CDBIniUpdater::LocateUserSettings() { throw std::logic_error("TODO"); }
int32_t CDBIniUpdater::ReadLayoutVersion() { throw std::logic_error("TODO"); }
bool CDBIniUpdater::NotifyDataViewModified() { throw std::logic_error("TODO"); }
