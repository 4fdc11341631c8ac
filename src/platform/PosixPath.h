// The absolute form of a path as the POSIX backend (and the in-memory Env of
// the tests) gives it: both '/' and '\' separate, the result uses '/'.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// - A path beginning with two backslashes is a UNC name that a Windows build
//   stored; it means nothing here, but it must survive a read and a write
//   unchanged, so it comes back as it is.
// - A relative path is joined to `currentDir` (itself absolute).
// - "." and ".." are resolved as text (no link is followed and nothing has to
//   exist; ".." at the root stays at the root); repeated separators collapse.
// - A trailing separator stays. "" gives "".
std::u16string NormalizePosixPath(std::u16string_view path, std::u16string_view currentDir);

// Whether NormalizePosixPath gives `path` back as it is, whatever the
// current directory: an absolute path in its normal form, or a UNC name.
bool IsNormalPosixPath(std::u16string_view path);

} // namespace platform
