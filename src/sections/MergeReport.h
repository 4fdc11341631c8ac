// What the last merges of an update did, for a report to the user.
#pragma once

#include <cstdint>

struct SMergeReport {
    // MergeSection. Every node counts once, a node of a removed subtree too:
    // Kept + Updated + Removed is the number of nodes before the merge, and
    // Kept + Updated + Added the number after it.
    struct SDatabases {
        int64_t Added = 0;   // installer entries placed in the tree and still in it
        int64_t Updated = 0; // nodes the tree had whose fields the merge changed
        int64_t Removed = 0; // nodes the tree had that the merge removed as duplicates
        int64_t Kept = 0;    // nodes the tree had that are still in it, unchanged
    };
    // MergeServerLists: Kept + Updated is the number of user records,
    // Kept + Updated + Added the number of merged records.
    struct SServers {
        int64_t Added = 0;   // installer records appended
        int64_t Updated = 0; // user records whose fields the merge changed
        int64_t Kept = 0;    // user records left as they were
    };

    SDatabases Databases;
    SServers Servers;
};
