// The database entry line, one line of DATABASES or DATABASES_ADDITIONS:
// key "level,name,index", value either the short form ",kind" (2 fields) or
// the long form "path,detail,number,kind" (4 fields). The form is told by the
// number of value fields alone. The index only makes keys unique; reading
// ignores it, and a key of two fields reads the same. This file is the one
// place that knows which field holds what (Texts, Parse, Key, Value).
//
// Reading, in two steps:
// - Parse: the record of a split line, its path the path field's text as it
//   stands. Pure: the same fields always give the same record.
// - Resolve: a path read from a file is joined to the base directory and
//   expanded. One leading separator of the path field is dropped before it
//   is joined, except with an empty base directory (the user's own file,
//   which holds absolute paths) for a path that begins with two backslashes
//   (UNC) or with '/' (an absolute POSIX path): those stay as they are, so a
//   stored path reads back as it was written. The joined text goes through
//   Env::FullPath.
// A value of neither form gives kind Verbatim; the callers decide what such
// a line becomes (see DatabaseSection.h).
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
#include <string_view>

#include "base/StringList.h"
#include "sections/LineFields.h"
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

enum class Form {
    Unusable, // fewer than two key fields or fewer than two value fields
    Short,    // two value fields
    Long,     // four value fields
    Neither,  // three, or five and more value fields
};

// The form of a line by its value fields alone: Unusable for fewer than two.
Form ValueForm(const rtl::TStrings& values);
// The form of a line: Unusable also for fewer than two key fields.
Form FormOf(const rtl::TStrings& keys, const rtl::TStrings& values);

// The texts of a split line's fields by what they hold, as they stand; a
// field the line does not have is empty. Path, Detail and Number come from a
// long-form value, Kind from a short or long one (Number is a Directory's
// flag).
struct STexts {
    std::u16string_view Level;
    std::u16string_view Name;
    std::u16string_view Path;
    std::u16string_view Detail;
    std::u16string_view Number;
    std::u16string_view Kind;
};
// The views point into `keys` and `values`.
STexts Texts(const rtl::TStrings& keys, const rtl::TStrings& values);

// Splits the key and the value of entry lines into comma fields; one object
// serves a whole section.
class CSplitter {
public:
    CSplitter();
    Form Split(std::u16string_view key, std::u16string_view value);

    rtl::TStringList Keys;
    rtl::TStringList Values;
};

// Folder, Database and Directory: the kinds a line is written for.
bool IsKnownKind(int32_t kind);

// The record of a split line (raises EStringListError for fewer than two key
// fields); its Path is the path field's text, not yet resolved. Never raises
// for a field that does not convert: it takes its default.
SDBIniItem Parse(const rtl::TStrings& keys, const rtl::TStrings& values);
// Resolves the path of `item`, which Parse made of a line of `form`: for a
// long-form Database or Directory the path is joined to `baseDir` and
// expanded with `env`; any other record stays as it is.
void Resolve(SDBIniItem& item, Form form, const std::u16string& baseDir, platform::Env& env);
// Parse, then Resolve.
SDBIniItem Parse(const rtl::TStrings& keys, const rtl::TStrings& values,
                 const std::u16string& baseDir, platform::Env& env);

// The key the writer gives `node` at running index `index`.
std::u16string Key(const CNode& node, int64_t index);
// The value the writer gives `node`: its own text for Verbatim, the short form
// for a Folder, the long form for a Database or a Directory, nothing for
// another kind.
std::optional<std::u16string> Value(const CNode& node);
// Key and Value into `out` (its text replaced), which the writer keeps from
// line to line; ValueInto returns false where Value gives nothing.
void KeyInto(const CNode& node, int64_t index, std::u16string& out);
bool ValueInto(const CNode& node, std::u16string& out);
// Whether every text of the node's line can stand in an INI line.
bool FitsInLine(const CNode& node);

} // namespace entryline
