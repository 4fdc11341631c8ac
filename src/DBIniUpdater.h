// CDBIniUpdater: one update of the user's settings file from the installer INI.
#pragma once

#include <cstdint>
#include <string>

#include "DataServerInfo.h"
#include "TreeContainer.h"
#include "rtl/StringList.h"

namespace platform {
class Env;
}

// One parsed entry line of a database section.
struct SDBIniItem {
    std::u16string Name;
    int32_t Kind = Folder;
    std::u16string Detail;
    std::u16string Path;
    uint32_t Number = 0;
    bool Flag = false;
    int32_t Level = 0; // as the line declares it
};

class CDBIniUpdater {
public:
    CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                  std::u16string installerIniName);
    CDBIniUpdater(std::u16string programDir, std::u16string sourceDir,
                  std::u16string installerIniName, platform::Env& system);

    CTreeContainer Tree;
    std::u16string ProgramDir;
    std::u16string SourceDir;
    std::u16string InstallerIniPath;
    std::u16string UserIniPath;
    platform::Env& System;

    // ---- the run ---------------------------------------------------------
    void Run(int32_t forcedLayoutVersion);
    bool LocateUserSettings();
    int32_t ReadLayoutVersion();
    bool NotifyDataViewModified();

    // ---- database tree walks ---------------------------------------------
    CNode* ClimbToLevel(CNode* node, uint32_t level);
    CNode* GetNextSkippingChildren(CNode* node);

    // ---- database sections -----------------------------------------------
    SDBIniItem ParseEntry(const TStrings& keys, const TStrings& values,
                          const std::u16string& baseDir);
    void LoadSection(const std::u16string& section, const std::u16string& file,
                     const std::u16string& baseDir);
    void MergeSection();
    CNode* FindMatch(CNode* currentFolder, const SDBIniItem& entry);
    void UpdateDuplicates(CNode* matched, const SDBIniItem& entry);
    void WriteSection(const std::u16string& section, bool eraseFirst);

    // ---- cloud servers ---------------------------------------------------
    Vek::CDataServerInfo ParseServerInfo(const TStrings& fields);
    TCloudList LoadServerList(const std::u16string& section, const std::u16string& file);
    TCloudList MergeServerLists(const TCloudList& userList, TCloudList installerList);
    void SaveServerList(const std::u16string& section, const std::u16string& file,
                        const TCloudList& list);
};
