// The database entry line, one line of DATABASES or DATABASES_ADDITIONS:
// key "level,name,index", value either the short form ",kind" (2 fields) or
// the long form "path,detail,number,kind" (4 fields). The form is told by the
// number of value fields alone. The index only makes keys unique; reading
// ignores it, and a key of two fields reads the same.
//
// Reading (Parse):
// - Paths: one leading separator of a path field is dropped before the field
//   is joined to the base directory, except with an empty base directory
//   (the user's own file, which holds absolute paths) for a path that begins
//   with two backslashes (UNC) or with '/' (an absolute POSIX path): those
//   stay as they are, so a stored path reads back as it was written. The
//   joined text goes through Env::FullPath.
// - A value of neither form gives kind Verbatim; the callers decide what
//   such a line becomes (see DatabaseSection.cpp).
//
// Writing (Key, Value): a name, path or detail that contains a comma or
// begins with a double quote is written as a quoted field with its quotes
// doubled, so it reads back as it was; every other field is written as is. A
// name cannot carry "=" in an INI key (the line splits at the first "="):
// each "=" of a name is written as "_". Names read from a file never hold one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/StringList.h"
#include "sections/TreeContainer.h"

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

namespace entryline {

enum class EForm {
    Unusable, // fewer than two key fields or fewer than two value fields
    Short,    // two value fields
    Long,     // four value fields
    Neither,  // three, or five and more value fields
};

// Splits the key and the value of entry lines into comma fields; one object
// serves a whole section.
class CSplitter {
public:
    CSplitter();
    EForm Split(std::u16string_view key, std::u16string_view value);

    TStringList Keys;
    TStringList Values;
};

// Folder, Database and Directory: the kinds a line is written for.
bool IsKnownKind(int32_t kind);

// The record of a split line (at least two key and two value fields); paths
// are joined to `baseDir` and expanded with `system`. Never raises for a field
// that does not convert: it takes its default.
SDBIniItem Parse(const TStrings& keys, const TStrings& values, const std::u16string& baseDir,
                 platform::Env& system);

// The key the writer gives `node` at running index `index`.
std::u16string Key(const CNode& node, int64_t index);
// The value the writer gives `node`: its own text for Verbatim, the short form
// for a Folder, the long form for a Database or a Directory, nothing for
// another kind.
std::optional<std::u16string> Value(const CNode& node);
// Whether every text of the node's line can stand in an INI line.
bool FitsInLine(const CNode& node);

} // namespace entryline
