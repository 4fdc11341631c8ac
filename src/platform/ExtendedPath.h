// The extended-length form of a Windows path ("\\?\C:\...", "\\?\UNC\...").
//
// The wide file calls take a path of MAX_PATH characters or more only in this
// form, unless the system allows long paths (LongPathsEnabled) and the
// program's manifest says it is long-path aware. The prefix turns the
// system's own path rules off: the path goes to the file system as it is, so
// it has to be a full path with "." and ".." resolved, as GetFullPathNameW
// gives it.
//
// Portable (no system calls), so that it is built and tested on every system.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `fullPath` in its extended-length form:
// - a drive path "C:\dir\file" becomes "\\?\C:\dir\file";
// - a UNC path "\\server\share\file" becomes "\\?\UNC\server\share\file";
// - either with every "/" turned into "\" (the prefix makes "/" a character
//   of the name);
// - a path in that form already ("\\?\"), a device path ("\\.\") or an NT
//   path ("\??\"), and any other path (relative, "\dir" on the current
//   drive, "C:dir"), which no prefix can make whole, comes back as it is.
std::u16string ExtendedLengthPath(std::u16string_view fullPath);

} // namespace platform
