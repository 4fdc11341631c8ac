// CDBIniUpdater: construction, the update run and the change broadcast.
// The database and server section operations live in DBIniUpdaterDatabases.cpp
// and DBIniUpdaterServers.cpp.
#include "DBIniUpdater.h"

#include "platform/Platform.h"
#include "rtl/Errors.h"
#include "rtl/IniFile.h"

namespace {

constexpr char16_t kUserFolderName[] = u"Quorvel";
constexpr char16_t kUserFileName[] = u"Quorvel.ini";
constexpr char16_t kChangeMessage[] = u"VekDataViewModified";

} // namespace

CDBIniUpdater::CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                             std::u16string installerIniName)
    : CDBIniUpdater(std::move(programDir), std::move(sourceDir), std::move(installerIniName),
                    platform::Env::Default()) {}

CDBIniUpdater::CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                             std::u16string installerIniName, platform::Env& system)
    : ProgramDir(std::move(programDir)), SourceDir(std::move(sourceDir)), System(system) {
    if (SourceDir.empty()) {
        throw rtl::Exception(u"The source directory is empty");
    }
    if (!System.IsSeparator(SourceDir.back())) {
        SourceDir += System.Separator();
    }
    InstallerIniPath = ProgramDir + installerIniName;
}

void CDBIniUpdater::Run(int32_t forcedLayoutVersion) {
    if (!LocateUserSettings()) {
        return;
    }
    if (!System.FileExists(InstallerIniPath)) {
        System.ShowMessage(u"Could not locate file: " + InstallerIniPath);
        return;
    }

    int32_t layoutVersion = 1;
    if (forcedLayoutVersion == 0) {
        layoutVersion = ReadLayoutVersion();
    } else if (forcedLayoutVersion == 1) {
        layoutVersion = 0;
    }

    if (layoutVersion == 0) {
        LoadSection(u"DATABASES", UserIniPath, u"");
        MergeSection();
        WriteSection(u"DATABASES", true);
    } else if (layoutVersion == 1) {
        LoadSection(u"DATABASES", InstallerIniPath, SourceDir);
        WriteSection(u"DATABASES_ADDITIONS", false);
        NotifyDataViewModified();
    } else {
        System.ShowMessage(u"Unsupported database version number!");
        return;
    }

    const TCloudList installerList = LoadServerList(u"CloudServerItems", InstallerIniPath);
    if (installerList.empty()) {
        return;
    }
    {
        const TCloudList userList = LoadServerList(u"CloudServerItems", UserIniPath);
        const TCloudList merged = MergeServerLists(userList, installerList);
        SaveServerList(u"CloudServerItems", UserIniPath, merged);
    }
}

bool CDBIniUpdater::LocateUserSettings() {
    const std::optional<std::u16string> documents = System.DocumentsFolder();
    if (!documents) {
        System.ShowMessage(u"Could not locate your \"My Documents\" directory!");
        return false;
    }
    UserIniPath = *documents + System.Separator() + kUserFolderName;
    if (!System.DirectoryExists(UserIniPath) && !System.CreateDirectory(UserIniPath)) {
        System.ShowMessage(
            u"Could not create directory \"Quorvel\" in your \"My Documents\" directory!");
        return false;
    }
    UserIniPath += System.Separator();
    UserIniPath += kUserFileName;
    return true;
}

int32_t CDBIniUpdater::ReadLayoutVersion() {
    TIniFile ini(UserIniPath, System);
    return ini.ReadInteger(u"INFO", u"DatabaseManager", 0);
}

bool CDBIniUpdater::NotifyDataViewModified() {
    switch (System.Broadcast(kChangeMessage)) {
    case platform::BroadcastResult::Sent:
        return true;
    case platform::BroadcastResult::RegisterFailed:
        System.ShowMessage(u"Could not register message notification!");
        return false;
    case platform::BroadcastResult::SendFailed:
        break;
    }
    return false;
}
