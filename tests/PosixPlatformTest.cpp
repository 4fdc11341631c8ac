// The POSIX backend of platform::Env against the real file system.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "support/TestUtil.h"

namespace {

using testutil::ReadBytes;
using testutil::TempDir;
using testutil::U16;
using testutil::U8;
using testutil::WriteBytes;
namespace fs = std::filesystem;

// Every test here reaches the real system through the default environment.
platform::Env& Sys() {
    return platform::Env::Default();
}

// Paths reach the Env as UTF-16 made from the path's native bytes.
std::u16string P(const fs::path& path) {
    return U16(path.string());
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// ---- files ---------------------------------------------------------------

TEST(PosixFiles, ExistenceTellsFilesFromDirectories) {
    TempDir dir;
    WriteBytes(dir / "f", "x");
    fs::create_directory(dir / "d");
    EXPECT_TRUE(Sys().FileExists(P(dir / "f")));
    EXPECT_FALSE(Sys().FileExists(P(dir / "d")));
    EXPECT_FALSE(Sys().FileExists(P(dir / "missing")));
    EXPECT_TRUE(Sys().DirectoryExists(P(dir / "d")));
    EXPECT_FALSE(Sys().DirectoryExists(P(dir / "f")));
    EXPECT_FALSE(Sys().DirectoryExists(P(dir / "missing")));
    // An embedded NUL never reaches the system as a shorter path.
    EXPECT_FALSE(Sys().FileExists(P(dir / "f") + std::u16string(1, u'\0') + u"x"));
}

// CreateDirectory gives false when the path already exists, as a directory or as a file, and when
// its parent is missing. It never makes parents.
TEST(PosixFiles, CreateDirectoryMakesOneLevelOnly) {
    TempDir dir;
    EXPECT_TRUE(Sys().CreateDirectory(P(dir / "one")));
    EXPECT_TRUE(fs::is_directory(dir / "one"));
    EXPECT_FALSE(Sys().CreateDirectory(P(dir / "one"))); // already there
    EXPECT_FALSE(Sys().CreateDirectory(P(dir / "a" / "b")));
    EXPECT_FALSE(fs::exists(dir / "a"));
    WriteBytes(dir / "file", "");
    EXPECT_FALSE(Sys().CreateDirectory(P(dir / "file")));
}

// An empty file reads as an empty string, unlike the nullopt of a directory or a missing file.
// Bytes come back untouched, NUL and CR LF included.
TEST(PosixFiles, ReadFileGivesTheBytesOrNothing) {
    TempDir dir;
    const std::string bytes("a\0b\xff\r\n", 6);
    WriteBytes(dir / "f", bytes);
    WriteBytes(dir / "empty", "");
    fs::create_directory(dir / "d");
    EXPECT_EQ(Sys().ReadFile(P(dir / "f")), bytes);
    EXPECT_EQ(Sys().ReadFile(P(dir / "empty")), std::string());
    EXPECT_EQ(Sys().ReadFile(P(dir / "d")), std::nullopt);
    EXPECT_EQ(Sys().ReadFile(P(dir / "missing")), std::nullopt);
}

// The byte 0xE9 on its own is not UTF-8, yet the name still finds and reads the file, so paths
// decode and encode back to the same bytes.
TEST(PosixFiles, FileNamesThatAreNotUtf8RoundTrip) {
    TempDir dir;
    const fs::path odd = dir / std::string("caf\xe9.ini"); // Latin-1 name
    WriteBytes(odd, "x");
    const std::u16string name = P(odd);
    EXPECT_TRUE(Sys().FileExists(name));
    EXPECT_EQ(Sys().ReadFile(name), "x");
}

TEST(PosixFiles, ResolveLinksFollowsAChainToItsTarget) {
    TempDir dir;
    fs::create_directory(dir / "real");
    WriteBytes(dir / "real" / "Quorvel.ini", "x");
    fs::create_directory(dir / "links");
    // relative target, resolved against the link's own directory
    fs::create_symlink("../real/Quorvel.ini", dir / "links" / "first");
    // absolute target to the first link
    fs::create_symlink(dir / "links" / "first", dir / "second");
    // second points absolutely at first, which points relatively to ../real/Quorvel.ini.
    // equivalent is used because the resolved text need not be canonical.
    const std::u16string resolved = Sys().ResolveLinks(P(dir / "second"));
    EXPECT_TRUE(fs::equivalent(fs::path(U8(resolved)), dir / "real" / "Quorvel.ini"));
    EXPECT_FALSE(fs::is_symlink(fs::path(U8(resolved))));

    // not a link, or missing: the path itself
    EXPECT_EQ(Sys().ResolveLinks(P(dir / "real" / "Quorvel.ini")), P(dir / "real" / "Quorvel.ini"));
    EXPECT_EQ(Sys().ResolveLinks(P(dir / "missing")), P(dir / "missing"));
}

// A dangling link resolves to its relative target joined to the link's directory, even though
// nothing exists there.
TEST(PosixFiles, ResolveLinksOfADanglingLinkIsItsTarget) {
    TempDir dir;
    fs::create_symlink("new.ini", dir / "link");
    EXPECT_EQ(Sys().ResolveLinks(P(dir / "link")), P(dir.Path()) + u"/new.ini");
}

// a and b point at each other and the chain never ends in a file, so the input comes back.
TEST(PosixFiles, ResolveLinksOfALoopIsThePathItself) {
    TempDir dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    EXPECT_EQ(Sys().ResolveLinks(P(dir / "a")), P(dir / "a"));
}

// The temp file sits in the target's directory, and its name is the target's name with a dot
// before and after. It takes the existing target's mode, 0640. After ReplaceFile the target holds
// the temp's bytes with that mode, and the temp path is gone.
TEST(PosixFiles, TempFileIsHiddenBesideTheTargetWithItsMode) {
    TempDir dir;
    WriteBytes(dir / "Quorvel.ini", "old");
    ASSERT_EQ(::chmod((dir / "Quorvel.ini").c_str(), 0640), 0);
    std::u16string temp;
    auto file = Sys().NewTempFile(P(dir / "Quorvel.ini"), &temp);
    ASSERT_NE(file, nullptr);
    const fs::path tempPath(U8(temp));
    EXPECT_EQ(tempPath.parent_path(), dir.Path());
    EXPECT_EQ(tempPath.filename().string().rfind(".Quorvel.ini.", 0), 0u);
    EXPECT_EQ(ModeOf(tempPath), 0640u);
    EXPECT_TRUE(file->Append("new "));
    EXPECT_TRUE(file->Append("bytes"));
    EXPECT_TRUE(file->Sync());
    EXPECT_TRUE(file->Close());
    EXPECT_FALSE(file->Append("late")); // closed
    EXPECT_EQ(ReadBytes(tempPath), "new bytes");

    std::u16string other;
    auto second = Sys().NewTempFile(P(dir / "Quorvel.ini"), &other);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(other, temp); // unique
    // reset closes the second file before it is removed. A second RemoveFile of the same path
    // fails.
    second.reset();
    EXPECT_TRUE(Sys().RemoveFile(other));
    EXPECT_FALSE(fs::exists(U8(other)));
    EXPECT_FALSE(Sys().RemoveFile(other));

    ASSERT_TRUE(Sys().ReplaceFile(temp, P(dir / "Quorvel.ini")));
    EXPECT_EQ(ReadBytes(dir / "Quorvel.ini"), "new bytes");
    EXPECT_EQ(ModeOf(dir / "Quorvel.ini"), 0640u);
    EXPECT_FALSE(fs::exists(tempPath));
}

TEST(PosixFiles, TempFileForANewTargetFollowsTheUmask) {
    TempDir dir;
    // The umask is put back before any ASSERT can end the test early.
    const mode_t old = ::umask(022);
    std::u16string temp;
    auto file = Sys().NewTempFile(P(dir / "new.ini"), &temp);
    ::umask(old);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->Close());
    // With no target to copy a mode from, the mode follows the umask: 022 gives 0644 here.
    EXPECT_EQ(ModeOf(fs::path(U8(temp))), 0644u);
    ASSERT_TRUE(Sys().ReplaceFile(temp, P(dir / "new.ini")));
    EXPECT_TRUE(fs::is_regular_file(dir / "new.ini"));
}

TEST(PosixFiles, TempFileInAMissingDirectoryFails) {
    TempDir dir;
    std::u16string temp;
    EXPECT_EQ(Sys().NewTempFile(P(dir / "no" / "x.ini"), &temp), nullptr);
}

// ReplaceFile with a missing temp fails and leaves the target's bytes as they were.
TEST(PosixFiles, ReplaceFileFailsWhenTheTempIsGone) {
    TempDir dir;
    WriteBytes(dir / "target", "keep");
    EXPECT_FALSE(Sys().ReplaceFile(P(dir / "gone"), P(dir / "target")));
    EXPECT_EQ(ReadBytes(dir / "target"), "keep");
}

// Valid UTF-8 decodes to its characters. A byte outside valid UTF-8, such as 0xE9, becomes the
// unit 0xDC00 plus the byte, and EncodeNative turns it back, so the bytes round-trip.
TEST(PosixText, NativeEncodingIsUtf8WithEscapedBytes) {
    const std::string bytes("K\xc3\xa4se \xe9t\xe9");
    const std::u16string text = Sys().DecodeNative(bytes);
    EXPECT_EQ(text.substr(0, 5), u"K\u00e4se ");
    EXPECT_EQ(text[5], char16_t(0xDCE9));
    EXPECT_EQ(Sys().EncodeNative(text), bytes);
    EXPECT_EQ(Sys().EncodeNative(u"\u20ac"), "\xe2\x82\xac");
}

} // namespace
