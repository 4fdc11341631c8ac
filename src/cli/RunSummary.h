// What a run did to the sections it touched, for --verbose and the log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/TextSystem.h"

// The counts of one section. Database sections have removed entries (the
// duplicates the merge takes out); server sections have none.
struct SSectionCounts {
    std::u16string Section;
    size_t Added = 0;
    size_t Updated = 0;
    std::optional<size_t> Removed;
    size_t Kept = 0;
};

// "[DATABASES] 2 added, 1 updated, 0 removed, 5 kept"
std::u16string FormatSectionCounts(const SSectionCounts& counts);

// What a run does to a section, which decides how CountSectionChanges pairs
// its lines before and after.
enum class SectionKind {
    // A database section the merge rewrites (DATABASES, old layout): a line
    // whose identity changed is paired by its path, then by its number (when
    // not 0), as the merge matches; the entries it removed are counted.
    Merged,
    // A section that is written over and added to, never shortened (the
    // current layout's DATABASES_ADDITIONS; CloudServerItems, whose merge
    // removes no record): a line whose identity changed is paired by its
    // first two value fields (a server's two host texts; a database line's
    // path and detail, or its empty first field and its kind); no Removed.
    Written,
};

// The counts read off the section's key lines in the settings file before and
// after the run. An entry's identity is its key without the running index
// (for databases "level,name", for servers "0,name"): an entry whose line is
// the same is kept, one whose line changed is updated, the others are added
// or removed; a changed line whose identity changed too is still paired as
// `kind` says.
SSectionCounts CountSectionChanges(std::u16string_view section, std::string_view before,
                                   std::string_view after, SectionKind kind,
                                   rtl::TextSystem& system);

// One entry that a run added, updated or removed: its key line before and
// after ("key=value" as the file has it; empty on the side where it is not).
struct SEntryChange {
    enum class Kind { Added, Updated, Removed };
    Kind What = Kind::Added;
    std::u16string Before;
    std::u16string After;
};

// The changes behind CountSectionChanges's counts, paired the same way: the
// updated ones in the order of `after`, then the added ones in that order,
// then the removed ones in the order of `before` (a Written section has
// none). Lines that are the same before and after are not listed.
std::vector<SEntryChange> ListSectionChanges(std::u16string_view section, std::string_view before,
                                             std::string_view after, SectionKind kind,
                                             rtl::TextSystem& system);

// "added 1,Sales,2=/srv/s.qdb,Sales,20,1"; "updated 1,Sales,2=... (was ...)".
std::u16string FormatEntryChange(const SEntryChange& change);
