// --show: the database trees and the servers of a settings file or an
// installer INI, as a person reads them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {
class Env;
}

// The sections DATABASES, DATABASES_ADDITIONS and CloudServerItems of `file`,
// each read as a run reads it (databasesection::Load, serverlist::Load),
// printed as an indented tree:
//
//   [DATABASES]
//     Sales/
//       Stock: database /srv/data/stock.qdb, number 20, detail "Stock db"
//       Archive: directory /srv/archive, flag 1
//   [CloudServerItems]
//     North: n1.example, n2.example, port 8443
//
// A settings file (`baseDir` empty) keeps its paths as stored; an installer
// INI is read with `baseDir` as the source folder, so its relative paths come
// out resolved as a run would write them, and its lines of neither form are
// passed over as a run passes them over. A file that cannot be read, and a
// section that cannot, says why in its place (and counts in *errors).
//
// A level deeper than 32 is indented as level 32 and written out before the
// entry, "(level 40) Name/", so that a deep tree costs its entries, not the
// square of its depth in blanks.
std::u16string ShowFile(platform::Env& env, const std::u16string& file,
                        const std::u16string& baseDir, int* errors);
// The same text, handed to `sink` in pieces of whole lines as it is made.
void ShowFile(platform::Env& env, const std::u16string& file, const std::u16string& baseDir,
              int* errors, const std::function<void(std::u16string_view)>& sink);
