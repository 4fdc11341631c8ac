// --show: the database trees and the servers of a settings file or an
// installer INI, as a person reads them.
#pragma once

#include <string>

class CDBIniUpdater;

// The sections DATABASES, DATABASES_ADDITIONS and CloudServerItems of `file`,
// each read as a run reads it (LoadSection into the updater's tree,
// LoadServerList), printed as an indented tree:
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
// passed over as a run passes them over. A section that cannot be read says
// why in its place (and counts in *errors). Leaves the updater's tree empty.
std::u16string ShowFile(CDBIniUpdater& updater, const std::u16string& file,
                        const std::u16string& baseDir, int* errors);
