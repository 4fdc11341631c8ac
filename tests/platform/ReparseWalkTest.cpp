// The walk of an elevated Windows run along a path (src/platform/ReparseWalk.*):
// the parts it looks at, which reparse points it refuses and how it names
// them, and how it reads a reparse point's tag and owner. The probe is a
// table of parts; what is not in it does not exist.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ReparseWalk.h"
#include "support/TestUtil.h"

namespace {

using platform::LastPart;
using platform::OwnerKind;
using platform::PartFacts;
using platform::ReparseKind;
using testutil::U8;

// Turns each UTF-16 text into UTF-8 so that a failed EXPECT_EQ prints both lists as readable
// strings; the list order is kept, and the probe-order checks rely on it.
std::vector<std::string> Utf8(const std::vector<std::u16string>& texts) {
    std::vector<std::string> out;
    for (const std::u16string& text : texts) {
        out.push_back(U8(text));
    }
    return out;
}

TEST(ReparseWalk, EveryPartAfterTheRootOfEachFormIsCheckedInOrder) {
    const struct {
        std::u16string path;
        std::vector<std::string> parts;
    } cases[] = {
        {uR"(C:\Users\bob\Documents\Quorvel\Quorvel.ini)",
         {R"(C:\Users)", R"(C:\Users\bob)", R"(C:\Users\bob\Documents)",
          R"(C:\Users\bob\Documents\Quorvel)", R"(C:\Users\bob\Documents\Quorvel\Quorvel.ini)"}},
        // both separators; repeated and trailing ones make no part
        {u"c:/Users\\bob//Documents/", {"c:/Users", "c:/Users\\bob", "c:/Users\\bob//Documents"}},
        {uR"(C:\)", {}},
        {u"C:", {}},
        {uR"(\\server\share\bob\Quorvel.ini)",
         {R"(\\server\share\bob)", R"(\\server\share\bob\Quorvel.ini)"}},
        {u"//server/share/bob", {"//server/share/bob"}},
        {uR"(\\server\share\)", {}},
        {uR"(\\server\share)", {}},
        {uR"(\\?\C:\Users\bob)", {R"(\\?\C:\Users)", R"(\\?\C:\Users\bob)"}},
        {uR"(\\?\UNC\server\share\bob\x.log)",
         {R"(\\?\UNC\server\share\bob)", R"(\\?\UNC\server\share\bob\x.log)"}},
        {uR"(\\?\unc\server\share)", {}},
        {uR"(\\?\Volume{0b1c}\logs\x.log)",
         {R"(\\?\Volume{0b1c}\logs)", R"(\\?\Volume{0b1c}\logs\x.log)"}},
        {uR"(\\?\UNCLE\x)", {R"(\\?\UNCLE\x)"}}, // a volume named so, not "UNC"
        {uR"(\\.\C:\x)", {R"(\\.\C:\x)"}},
        {uR"(\\.\NUL)", {}},
        {uR"(\??\C:\x)", {R"(\??\C:\x)"}},
        {u"", {}},
    };
    // The path goes into each failure message so that the failing row can be told apart.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(platform::PartsToCheck(c.path)), c.parts) << U8(c.path);
    }
}

// A part that exists and is no reparse point; with kind None the walk passes it whatever owner it
// carries.
PartFacts Folder() {
    return {true, ReparseKind::None, OwnerKind::Other, u"DOMAIN\\bob"};
}

// A part that exists as a reparse point of `kind`, owned by an account of `owner`'s kind. `name`
// is the account name a refusal quotes; an empty one is quoted as "an unknown account".
PartFacts Reparse(ReparseKind kind, OwnerKind owner, std::u16string name) {
    return {true, kind, owner, std::move(name)};
}

// The walk passes reparse points owned by the system, the Administrators group or
// TrustedInstaller. It refuses one owned by any other account, with a message naming the part, its
// kind and its owner, and probes nothing after it. A part missing from the table ends the walk
// with OK. LastPart::Skip leaves the last part unprobed. A failing probe becomes a refusal that
// quotes the probe's reason.
TEST(ReparseWalk, TheFirstReparsePointOfAnotherAccountIsRefusedByNameAndTheWalkStopsThere) {
    const std::u16string bob = u"DOMAIN\\bob";
    const std::u16string docs = uR"(C:\Users\bob\Documents)";
    const std::u16string ini = docs + uR"(\Quorvel\Quorvel.ini)";
    // The refusal's wording is the part as given, the kind in words, the owner's name, then a
    // fixed clause; the other cases' expected texts follow the same pattern for symbolic links,
    // mount points and other reparse points.
    const std::string refusedDocs =
        R"(C:\Users\bob\Documents is a junction that belongs to DOMAIN\bob, which an elevated run does not follow)";
    const struct {
        const char* name;
        std::u16string path;
        std::map<std::u16string, PartFacts> parts; // any other part does not exist
        std::u16string unreadable;                 // a part the probe cannot look at
        LastPart last;
        std::string expected; // "" for OK
        // The parts handed to the probe, in order. Each list ends where the walk stopped, so it
        // shows that nothing after a refusal, a missing part or an unreadable part is looked at.
        std::vector<std::string> probed;
    } cases[] = {
        {"no reparse point",
         ini,
         {{uR"(C:\Users)", Folder()},
          {uR"(C:\Users\bob)", Folder()},
          {docs, Folder()},
          {docs + uR"(\Quorvel)", Folder()},
          {ini, Folder()}},
         u"",
         LastPart::Check,
         "",
         {R"(C:\Users)", R"(C:\Users\bob)", R"(C:\Users\bob\Documents)",
          R"(C:\Users\bob\Documents\Quorvel)", R"(C:\Users\bob\Documents\Quorvel\Quorvel.ini)"}},
        {"another account's junction early on",
         ini,
         {{uR"(C:\Users)", Folder()},
          {uR"(C:\Users\bob)", Folder()},
          {docs, Reparse(ReparseKind::Junction, OwnerKind::Other, bob)},
          {docs + uR"(\Quorvel)", Folder()},
          {ini, Folder()}},
         u"",
         LastPart::Check,
         refusedDocs,
         {R"(C:\Users)", R"(C:\Users\bob)", R"(C:\Users\bob\Documents)"}},
        {"the system's own junctions and links",
         uR"(C:\Documents and Settings\bob\My Documents\Quorvel\Quorvel.ini)",
         {{uR"(C:\Documents and Settings)",
           Reparse(ReparseKind::Junction, OwnerKind::System, u"NT AUTHORITY\\SYSTEM")},
          {uR"(C:\Documents and Settings\bob)", Folder()},
          {uR"(C:\Documents and Settings\bob\My Documents)",
           Reparse(ReparseKind::SymbolicLink, OwnerKind::Administrators,
                   u"BUILTIN\\Administrators")},
          {uR"(C:\Documents and Settings\bob\My Documents\Quorvel)",
           Reparse(ReparseKind::MountPoint, OwnerKind::TrustedInstaller,
                   u"NT SERVICE\\TrustedInstaller")}},
         u"",
         LastPart::Check,
         "",
         {R"(C:\Documents and Settings)", R"(C:\Documents and Settings\bob)",
          R"(C:\Documents and Settings\bob\My Documents)",
          R"(C:\Documents and Settings\bob\My Documents\Quorvel)",
          R"(C:\Documents and Settings\bob\My Documents\Quorvel\Quorvel.ini)"}},
        {"a missing part ends the walk",
         ini,
         {{uR"(C:\Users)", Folder()},
          {docs, Reparse(ReparseKind::Junction, OwnerKind::Other, bob)}},
         u"",
         LastPart::Check,
         "",
         {R"(C:\Users)", R"(C:\Users\bob)"}},
        {"a link at the last part",
         uR"(D:\logs\run.log)",
         {{uR"(D:\logs)", Folder()},
          {uR"(D:\logs\run.log)", Reparse(ReparseKind::SymbolicLink, OwnerKind::Other, bob)}},
         u"",
         LastPart::Check,
         R"(D:\logs\run.log is a symbolic link that belongs to DOMAIN\bob, which an elevated run does not follow)",
         {R"(D:\logs)", R"(D:\logs\run.log)"}},
        {"a link at the last part, which a removal does not follow",
         uR"(D:\logs\run.log)",
         {{uR"(D:\logs)", Folder()},
          {uR"(D:\logs\run.log)", Reparse(ReparseKind::SymbolicLink, OwnerKind::Other, bob)}},
         u"",
         LastPart::Skip,
         "",
         {R"(D:\logs)"}},
        {"a mount point on a share, an owner without a name",
         uR"(\\server\share\bob\x.log)",
         {{uR"(\\server\share\bob)", Reparse(ReparseKind::MountPoint, OwnerKind::Other, u"")}},
         u"",
         LastPart::Check,
         R"(\\server\share\bob is a mount point that belongs to an unknown account, which an elevated run does not follow)",
         {R"(\\server\share\bob)"}},
        {"another kind of name surrogate in the extended form",
         uR"(\\?\C:\wsl\x.ini)",
         {{uR"(\\?\C:\wsl)", Reparse(ReparseKind::Other, OwnerKind::Other, bob)}},
         u"",
         LastPart::Check,
         R"(\\?\C:\wsl is a reparse point that belongs to DOMAIN\bob, which an elevated run does not follow)",
         {R"(\\?\C:\wsl)"}},
        {"a part that cannot be looked at",
         ini,
         {{uR"(C:\Users)", Folder()}},
         uR"(C:\Users\bob)",
         LastPart::Check,
         R"(cannot tell whether C:\Users\bob is a link: Access is denied.)",
         {R"(C:\Users)", R"(C:\Users\bob)"}},
    };
    for (const auto& c : cases) {
        std::vector<std::u16string> probed;
        // Records every part asked about and fails for the unreadable one; otherwise it copies the
        // table's facts. For a part not in the table it leaves *facts as the walk passed them in
        // and still returns OK, so the missing-part case shows the walk reading those untouched
        // facts as a part that does not exist.
        const auto probe = [&](const std::u16string& part, PartFacts* facts) {
            probed.push_back(part);
            if (part == c.unreadable) {
                return platform::Status::IOError(u"Access is denied.");
            }
            if (const auto it = c.parts.find(part); it != c.parts.end()) {
                *facts = it->second;
            }
            return platform::Status::OK();
        };
        const platform::Status s = platform::CheckReparsePoints(c.path, probe, c.last);
        EXPECT_EQ(s.ok(), c.expected.empty()) << c.name;
        // An OK status must give an empty reason, since the expected text for OK is the empty
        // string.
        EXPECT_EQ(U8(s.Reason()), c.expected) << c.name;
        EXPECT_EQ(Utf8(probed), c.probed) << c.name;
    }
}

// A REPARSE_DATA_BUFFER of a mount point tag whose substitute name is `name`
// (a print name after it, as the system writes it).
std::string MountPointData(const std::u16string& name) {
    // Every buffer carries the same print name, so the kind each row expects can depend only on
    // the substitute name.
    const std::u16string print = u"C:\\print";
    std::string data;
    // Appends the low 16 bits of `value` as two bytes, low byte first; the first two calls
    // together lay down the 32-bit tag 0xA0000003 in that order.
    const auto u16 = [&](uint32_t value) {
        data += static_cast<char>(value & 0xFF);
        data += static_cast<char>((value >> 8) & 0xFF);
    };
    u16(0x0003);
    u16(0xA000);                                                          // the tag
    // Counts what follows the first eight bytes: four 16-bit offset and length fields (8 bytes),
    // then both names in UTF-16, each with a closing NUL. For the junction name below (26
    // characters) and the 8 of the print name this is 8 + 2 * (26 + 8 + 2) = 80, so the whole
    // buffer is 88 bytes.
    u16(static_cast<uint32_t>(8 + 2 * (name.size() + print.size() + 2))); // data length
    u16(0);                                                               // reserved
    u16(0);                                                               // substitute name offset
    u16(static_cast<uint32_t>(2 * name.size()));                          // and length
    // Offsets count from the start of the name area, so the print name begins just past the
    // substitute name's NUL; for the junction that is offset 54, after a substitute name of length
    // 52, and the print name's length is 16.
    u16(static_cast<uint32_t>(2 * (name.size() + 1)));                    // print name offset
    u16(static_cast<uint32_t>(2 * print.size()));                         // and length
    // Each name is written character by character and closed with a NUL, which the offsets above
    // leave room for.
    for (const std::u16string& text : {name, print}) {
        for (char16_t c : text) {
            u16(c);
        }
        u16(0);
    }
    return data;
}

TEST(ReparseWalk, TagsAndOwnersAreReadTheWayTheWalkNeedsThem) {
    // A substitute name that is a drive path makes a junction; one naming a volume, in either
    // letter case, makes a mount point. This tag with no data, or with data cut to 20 bytes (the
    // header, the offsets and two characters of the name), still reads as a junction. The WSL and
    // container tags read as Other, which the walk refuses like any reparse point of another
    // account; the placeholder, deduplication and alias tags read as None and are passed like
    // folders.
    const std::string junction = MountPointData(uR"(\??\C:\Users\bob\elsewhere)");
    const struct {
        uint32_t tag;
        std::string data;
        ReparseKind kind;
    } tags[] = {
        {0xA000000C, "", ReparseKind::SymbolicLink},
        {0xA0000003, junction, ReparseKind::Junction},
        {0xA0000003, MountPointData(uR"(\??\Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}\)"),
         ReparseKind::MountPoint},
        {0xA0000003, MountPointData(uR"(\??\volume{4c1b02c1}\)"), ReparseKind::MountPoint},
        {0xA0000003, "", ReparseKind::Junction},                     // data not read
        {0xA0000003, junction.substr(0, 20), ReparseKind::Junction}, // cut short
        {0xA000001D, "", ReparseKind::Other},                        // a WSL symbolic link
        {0xA0000027, "", ReparseKind::Other},                        // a container's link
        {0x9000101A, "", ReparseKind::None},                         // a cloud placeholder
        {0x80000013, "", ReparseKind::None},                         // deduplication
        {0x8000001B, "", ReparseKind::None},                         // an app execution alias
    };
    for (const auto& t : tags) {
        // std::hex makes a failure print the tag in hexadecimal.
        EXPECT_EQ(platform::KindOfReparsePoint(t.tag, t.data), t.kind) << std::hex << t.tag;
    }

    // Owners are told apart by the whole SID string. Only these three map to named kinds; the rows
    // below show that another well-known account, a longer SID sharing a prefix and an empty
    // string all come out as Other.
    const struct {
        std::u16string sid;
        OwnerKind owner;
    } owners[] = {
        {u"S-1-5-32-544", OwnerKind::Administrators},
        {u"S-1-5-18", OwnerKind::System},
        {u"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
         OwnerKind::TrustedInstaller},
        {u"S-1-5-21-1004336348-1177238915-682003330-1001", OwnerKind::Other},
        {u"S-1-5-32-545", OwnerKind::Other},  // Users
        {u"S-1-5-19", OwnerKind::Other},      // LOCAL SERVICE
        {u"S-1-5-32-5440", OwnerKind::Other}, // not a prefix match
        {u"", OwnerKind::Other},
    };
    for (const auto& o : owners) {
        EXPECT_EQ(platform::OwnerKindOfSid(o.sid), o.owner) << U8(o.sid);
    }
}

} // namespace
