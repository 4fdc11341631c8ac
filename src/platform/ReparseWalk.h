// The walk of an elevated Windows run (an administrator's elevated token, or
// the SYSTEM account) along a path it is about to open: it does not follow a
// symbolic link, a junction or a mount point that another account could have
// made, since that account would lead the run's rights wherever it pleases.
//
// Every part of the path that exists is looked at without following it (a
// probe, which the Windows backend makes of CreateFileW with
// FILE_FLAG_OPEN_REPARSE_POINT and the part's owner); a reparse point that
// stands for another name and whose owner is not Administrators, SYSTEM or
// TrustedInstaller is refused, with one error that names it. The walk stops
// at the first part that does not exist: nothing below it can be a link yet.
//
// Portable (no system calls), so that it is built and tested on every system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace platform {

// What a reparse point is, as far as the walk cares.
enum class ReparseKind : uint8_t {
    None,         // no reparse point, or one that is the file itself (a cloud
                  // placeholder, a deduplicated file)
    SymbolicLink, // IO_REPARSE_TAG_SYMLINK
    Junction,     // IO_REPARSE_TAG_MOUNT_POINT to a folder
    MountPoint,   // IO_REPARSE_TAG_MOUNT_POINT to a volume ("\??\Volume{...}\")
    Other,        // another tag that stands for another name
};

// Whose a reparse point is: the accounts an elevated run trusts, or another.
enum class OwnerKind : uint8_t { Administrators, System, TrustedInstaller, Other };

inline constexpr char16_t kAdministratorsSid[] = u"S-1-5-32-544";
inline constexpr char16_t kSystemSid[] = u"S-1-5-18";
inline constexpr char16_t kTrustedInstallerSid[] =
    u"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// What a probe tells of one part of a path.
struct PartFacts {
    bool Exists = false;
    ReparseKind Reparse = ReparseKind::None;
    // Only for a reparse point: its owner, and the owner's name for the
    // error ("DOMAIN\bob"; empty: an account that cannot be told).
    OwnerKind Owner = OwnerKind::Other;
    std::u16string OwnerName;
};

// Looks at `part` without following it. An error only when it cannot tell
// (a part that does not exist is Exists = false, not an error).
using PartProbe = std::function<Status(const std::u16string& part, PartFacts* facts)>;

// The parts of a full Windows path to look at, each as the path up to and
// including it, in the order they are reached: for "C:\Users\bob\x.ini"
// "C:\Users", "C:\Users\bob", "C:\Users\bob\x.ini". The root is no part:
// "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\",
// "\\?\Volume{...}\", "\\.\C:\". "\" and "/" both separate; repeated and
// trailing separators make no part. "." and ".." are names like any other
// (the caller resolves them first).
std::vector<std::u16string> PartsToCheck(std::u16string_view fullPath);

// Whether the walk looks at the last part too: a call that opens or creates
// the name follows a link there (Check); one that removes the name itself
// does not (Skip).
enum class LastPart : uint8_t { Check, Skip };

// Probes the parts of `fullPath` in order. OK when every existing part is no
// reparse point or one of a trusted owner; stops, OK, at the first part that
// does not exist. Otherwise an IOError whose reason names the part:
//   "C:\Users\bob\Documents is a junction that belongs to DOMAIN\bob, which
//    an elevated run does not follow"
// (or "a symbolic link", "a mount point", "a reparse point"), or, when the
// probe fails, "cannot tell whether C:\Users\bob is a link: <its reason>".
Status CheckReparsePoints(std::u16string_view fullPath, const PartProbe& probe,
                          LastPart last = LastPart::Check);

// The kind of a reparse point from its tag and, for a mount point tag, the
// data FSCTL_GET_REPARSE_POINT gives of it (REPARSE_DATA_BUFFER: the
// substitute name tells a volume from a folder; empty or malformed data: a
// junction). Only a tag that stands for another name (the name-surrogate
// bit) is a link of some kind; any other is the file itself.
ReparseKind KindOfReparsePoint(uint32_t tag, std::string_view data);

// The kind of owner for the text form of a SID ("S-1-5-18").
OwnerKind OwnerKindOfSid(std::u16string_view sid);

} // namespace platform
