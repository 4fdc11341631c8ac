// The database sections over a document in memory: loading a section into a
// tree and writing a tree back (the line format is in EntryLine.h, the merge
// in DatabaseMerge.h). Nothing here opens a file: the callers hand in the
// document (an rtl::IniDocument, or the TIniFile of a run to write into).
//
// Loading, line by line:
// - A line with fewer than two key or value fields is passed over.
// - A line of the user's file (empty `baseDir`) whose value has neither form
//   (for instance a path with a comma that an older writer left unquoted), or
//   whose kind is none of Folder, Database and Directory (a newer version of
//   the desktop application may write more kinds), becomes a Verbatim entry:
//   it keeps its value text as read (RawValue), takes its place by its level,
//   is never matched, and is written back with that value (its key gets the
//   new level and index), so the lines below it keep their levels. The
//   installer's lines of neither form are passed over (their relative paths
//   could not be resolved).
// - The first accepted line goes on the top level whatever its level; the
//   level it declared becomes the previous level. A later line at the
//   previous level follows the current node, a deeper one becomes its last
//   child (one level down, however large the jump), a shallower one follows
//   ClimbToLevel(current, level). Lines are only ever added at the end of
//   the path from the top to the current node, so every one is appended.
//
// Writing: every node in document order with a running index; a Directory's
// subtree is passed over; a node of a kind without a line writes none but
// takes its index.
#pragma once

#include <string>
#include <string_view>

#include "ini/IniDocument.h"
#include "ini/IniFile.h"
#include "sections/TreeContainer.h"

class CSectionObserver;

namespace platform {
class Env;
}

namespace databasesection {

// Appends the entries of `section` of `document` to `tree` by their levels.
// Paths are joined to `baseDir` (empty for the user's file) and expanded with
// `env` (entryline::Resolve). Linear in the section. The observer, when
// given, hears the verdict on every line (LinePassedOver or Placed).
void Load(rtl::IniDocument& document, std::u16string_view section, CTreeContainer& tree,
          const std::u16string& baseDir, platform::Env& env, CSectionObserver* observer = nullptr);

// Writes `tree` as entry lines into `section` of `document` (erased first when
// asked). Every text is checked before anything changes: when one cannot
// stand in a line, raises EIniFileException "Unable to write to <document's
// name>" and leaves the document as it was.
void Write(const CTreeContainer& tree, rtl::IniDocument& document, std::u16string_view section,
           bool eraseFirst);
// The same into a file's document, checked before the file is read: a text
// that cannot stand in a line is the error, whether or not the file reads.
// The file is read only to erase the section or to write a line.
void Write(const CTreeContainer& tree, rtl::TIniFile& file, std::u16string_view section,
           bool eraseFirst);

} // namespace databasesection
