/*
 * Splits a full Windows path into its root and the successive prefixes that end at each name. It
 * then hands each prefix, in order, to a caller-supplied probe and turns what the probe reports
 * into OK or one IOError naming the offending part. RootLength decides where naming parts begin,
 * PartsToCheck builds the prefixes from there, and CheckReparsePoints consumes them.
 * KindOfReparsePoint and OwnerKindOfSid are pure classifiers a probe can use to fill PartFacts
 * from a raw tag, reparse data and owner SID.
 */
#include "platform/ReparseWalk.h"

namespace platform {

namespace {

constexpr uint32_t kTagSymbolicLink = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
constexpr uint32_t kTagMountPoint = 0xA0000003;    // IO_REPARSE_TAG_MOUNT_POINT
constexpr uint32_t kTagNameSurrogate = 0x20000000; // IsReparseTagNameSurrogate

bool IsSlash(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Folds only ASCII a to z, so StartsWithNoCase matches "UNC" and the "Volume{" prefixes in either
// case while every other character must match exactly.
char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view start) {
    if (text.size() < start.size()) {
        return false;
    }
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (Upper(text[i]) != Upper(start[i])) {
            return false;
        }
    }
    return true;
}

// From `at`: past the name there and the separators after it.
std::size_t SkipName(std::u16string_view path, std::size_t at) {
    while (at < path.size() && !IsSlash(path[at])) {
        ++at;
    }
    while (at < path.size() && IsSlash(path[at])) {
        ++at;
    }
    return at;
}

// The length of the root: see PartsToCheck. A path without one ("\dir",
// "C:dir", "dir") has what it starts with that names no part ("\", "C:", "").
std::size_t RootLength(std::u16string_view path) {
    const bool twoSlashes = path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1]);
    // "\\?\", "\\.\" and the NT form "\??\": a volume ("C:", "Volume{...}")
    // or "UNC\server\share" follows.
    const bool prefixed = path.size() >= 4 && IsSlash(path[3]) &&
                          ((twoSlashes && (path[2] == u'?' || path[2] == u'.')) ||
                           (IsSlash(path[0]) && path[1] == u'?' && path[2] == u'?'));
    if (prefixed) {
        const std::size_t at = 4;
        if (StartsWithNoCase(path.substr(at), u"UNC") &&
            (path.size() == at + 3 || IsSlash(path[at + 3]))) {
            // Example: for "\\?\UNC\server\share\x" the prefix branch starts at 4, and the three
            // SkipName calls step past "UNC\", "server\" and "share\" to 21, so the first part
            // runs up to and including "x".
            return SkipName(path, SkipName(path, SkipName(path, at)));
        }
        return SkipName(path, at);
    }
    if (twoSlashes) {
        return SkipName(path, SkipName(path, 2)); // "\\server\share\"
    }
    const bool drive =
        path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (drive) {
        // "C:\Users" gives 3, so its first part is "C:\Users"; "C:dir" gives 2, leaving "C:dir" as
        // the first part.
        return path.size() >= 3 && IsSlash(path[2]) ? 3 : 2;
    }
    // A single leading separator counts as root, so "\dir" yields the part "\dir"; a plain
    // relative name has no root and its first name is the first part.
    return !path.empty() && IsSlash(path[0]) ? 1 : 0;
}

std::u16string_view KindName(ReparseKind kind) {
    switch (kind) {
    case ReparseKind::SymbolicLink:
        return u"a symbolic link";
    case ReparseKind::Junction:
        return u"a junction";
    case ReparseKind::MountPoint:
        return u"a mount point";
    case ReparseKind::None:
    case ReparseKind::Other:
        break;
    }
    return u"a reparse point";
}

uint16_t ReadU16(std::string_view data, std::size_t at) {
    const auto lo = static_cast<unsigned char>(data[at]);
    const auto hi = static_cast<unsigned char>(data[at + 1]);
    return static_cast<uint16_t>(lo | (hi << 8));
}

} // namespace

std::vector<std::u16string> PartsToCheck(std::u16string_view path) {
    std::vector<std::u16string> parts;
    // Trace for "C:\Users\bob\": the root ends at 3, the loop cuts "C:\Users" at 8 and
    // "C:\Users\bob" at 12, then skips the trailing separator and stops without adding an empty
    // part.
    std::size_t at = RootLength(path);
    while (at < path.size()) {
        while (at < path.size() && IsSlash(path[at])) {
            ++at;
        }
        if (at == path.size()) {
            break;
        }
        while (at < path.size() && !IsSlash(path[at])) {
            ++at;
        }
        // Each entry keeps the text from the very start, root and original separators included, so
        // the probe receives an openable path rather than a bare name.
        parts.emplace_back(path.substr(0, at));
    }
    return parts;
}

Status CheckReparsePoints(std::u16string_view fullPath, const PartProbe& probe, LastPart last) {
    std::vector<std::u16string> parts = PartsToCheck(fullPath);
    // With Skip the final name is never probed, so a link there is allowed; a list that is already
    // empty, as for a bare root, stays empty.
    if (last == LastPart::Skip && !parts.empty()) {
        parts.pop_back();
    }
    for (const std::u16string& part : parts) {
        PartFacts facts;
        const Status s = probe(part, &facts);
        if (!s.ok()) {
            return Status::IOError(u"cannot tell whether " + part + u" is a link: " + s.Reason());
        }
        // Nothing below a missing part can exist yet, so the remaining parts are not probed and
        // the walk succeeds.
        if (!facts.Exists) {
            return Status::OK();
        }
        // Only a link-like kind with an untrusted owner refuses; Owner is ignored for
        // ReparseKind::None, and links owned by Administrators, System or TrustedInstaller are
        // walked through.
        if (facts.Reparse != ReparseKind::None && facts.Owner == OwnerKind::Other) {
            const std::u16string owner =
                facts.OwnerName.empty() ? u"an unknown account" : facts.OwnerName;
            return Status::IOError(part + u" is " + std::u16string(KindName(facts.Reparse)) +
                                   u" that belongs to " + owner +
                                   u", which an elevated run does not follow");
        }
    }
    return Status::OK();
}

ReparseKind KindOfReparsePoint(uint32_t tag, std::string_view data) {
    if (tag == kTagSymbolicLink) {
        return ReparseKind::SymbolicLink;
    }
    if (tag == kTagMountPoint) {
        // REPARSE_DATA_BUFFER: the tag (4 bytes), the data's length (2), 2
        // reserved; then the substitute name's offset and length in bytes
        // (2 each, from the path buffer), the print name's (2 each), and the
        // path buffer, at byte 16.
        constexpr std::size_t kPathBuffer = 16;
        if (data.size() >= kPathBuffer) {
            // Offset and length are little-endian u16 values at bytes 8 and 10; an odd length or a
            // name running past the data falls through to Junction.
            const std::size_t offset = ReadU16(data, 8);
            const std::size_t length = ReadU16(data, 10);
            if (length % 2 == 0 && kPathBuffer + offset + length <= data.size()) {
                std::u16string name(length / 2, u'\0');
                for (std::size_t i = 0; i < name.size(); ++i) {
                    name[i] = static_cast<char16_t>(ReadU16(data, kPathBuffer + offset + 2 * i));
                }
                if (StartsWithNoCase(name, u"\\??\\Volume{") ||
                    StartsWithNoCase(name, u"\\\\?\\Volume{")) {
                    return ReparseKind::MountPoint;
                }
            }
        }
        return ReparseKind::Junction;
    }
    // Any other tag counts as a link only when its name-surrogate bit is set; otherwise the
    // reparse point is the file itself and is reported as None.
    return (tag & kTagNameSurrogate) != 0 ? ReparseKind::Other : ReparseKind::None;
}

OwnerKind OwnerKindOfSid(std::u16string_view sid) {
    // Exact text equality against the header's SID strings, so every other account, including an
    // empty string, is Other.
    if (sid == kAdministratorsSid) {
        return OwnerKind::Administrators;
    }
    if (sid == kSystemSid) {
        return OwnerKind::System;
    }
    if (sid == kTrustedInstallerSid) {
        return OwnerKind::TrustedInstaller;
    }
    return OwnerKind::Other;
}

} // namespace platform
