// What a run did, as records: the report of an update (CDBIniUpdater::Report)
// that the summary, the preview and --report read. Apart from the updater's
// header so that what reads a report does not depend on the sections'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "sections/MergeReport.h"
#include "sections/SectionObserver.h"

// The layout a run is told to use, from its LAYOUT argument: 0 reads it from
// the settings file, 1 forces the old layout, any other number the current
// one.
enum class LayoutChoice { FromSettings, Old, Current };
LayoutChoice LayoutFromArgument(int32_t forcedLayoutVersion);

// The layout of a settings file: DatabaseManager 0 or 1 in [INFO].
enum class Layout { Old, Current };

// The settings file as the run found it and left it: what it committed, or
// in a dry run what it would have committed.
struct SPreview {
    bool Taken = false; // the run got that far
    bool Existed = false;
    std::string Before;
    std::string After;
};

// How far the server step got.
enum class ServerStep {
    NotReached, // the run ended before it
    NoServers,  // the installer lists none: nothing to do
    Failed,     // a line did not read, or the section could not be written
    Merged,     // the lists were merged and the user's section rewritten
};

// A line of the installer's [DATABASES] that added nothing to the tree.
struct SPassedOver {
    size_t Line = 0; // 1-based
    PassReason Reason = PassReason::Unusable;
};

// What a run did, for the summary and the preview.
struct SRunReport {
    // The layout the run chose; nothing before it chose (or when the
    // settings file names one that does not exist).
    std::optional<Layout> ChosenLayout;
    ServerStep Servers = ServerStep::NotReached;
    // The run got to its commit (a dry run: to where it would commit), and
    // whether that changed the file (would change it).
    bool Committed = false;
    bool Changed = false;
    // What the last MergeSection and MergeServerLists did.
    SMergeReport Merge;
    SPreview Preview;
    // The lines of the installer's [DATABASES] that the database step passed
    // over, in line order.
    std::vector<SPassedOver> PassedOver;
    // The broadcast's outcome; nothing when none was due (the old layout, a
    // dry run, a run that ended before it).
    std::optional<platform::BroadcastResult> Broadcast;
    // The warnings the run gave, in order, as their texts (without the
    // "DBIniUpdater: warning: " of their lines).
    std::vector<std::u16string> Warnings;
};
