// The POSIX backend of platform::Env against the real file system.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/Platform.h"
#include "support/BlackBox.h"
#include "support/TestUtil.h"

namespace {

using testutil::ReadBytes;
using testutil::TempDir;
using testutil::U16;
using testutil::U8;
using testutil::WriteBytes;
namespace fs = std::filesystem;

// Every test uses the process's default backend, which works on the real file system.
platform::Env& Sys() {
    return platform::Env::Default();
}

// Turns a native path into the UTF-16 form the backend takes. The non-UTF-8 tests show that bytes
// which are not valid UTF-8 still map back to the same file.
std::u16string P(const fs::path& path) {
    return U16(path.string());
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The 07777 mask keeps the permission, setuid/setgid and sticky bits and drops the file-type
    // bits, so results compare with literals such as 0640. If stat fails, the EXPECT records it
    // and the zeroed stat gives 0.
    return st.st_mode & 07777;
}

// ---- files ---------------------------------------------------------------

TEST(PosixFiles, ExistenceTellsFilesFromDirectories) {
    TempDir dir;
    WriteBytes(dir / "f", "x");
    fs::create_directory(dir / "d");
    // FileExists is true only for a non-directory, and DirectoryExists only for a directory. A
    // missing path is false for both.
    EXPECT_TRUE(Sys().FileExists(P(dir / "f")));
    EXPECT_FALSE(Sys().FileExists(P(dir / "d")));
    EXPECT_FALSE(Sys().FileExists(P(dir / "missing")));
    EXPECT_TRUE(Sys().DirectoryExists(P(dir / "d")));
    EXPECT_FALSE(Sys().DirectoryExists(P(dir / "f")));
    EXPECT_FALSE(Sys().DirectoryExists(P(dir / "missing")));
    // An embedded NUL never reaches the system as a shorter path.
    EXPECT_FALSE(Sys().FileExists(P(dir / "f") + std::u16string(1, u'\0') + u"x"));
}

TEST(PosixFiles, CreateDirectoryMakesOneLevelOnly) {
    TempDir dir;
    EXPECT_TRUE(Sys().CreateDirectory(P(dir / "one")).ok());
    EXPECT_TRUE(fs::is_directory(dir / "one"));
    // Creating an existing directory fails with the system's text for that error.
    EXPECT_EQ(Sys().CreateDirectory(P(dir / "one")).Reason(), u"File exists");
    // A missing parent is reported as not found, and no level of it is created.
    EXPECT_TRUE(Sys().CreateDirectory(P(dir / "a" / "b")).IsNotFound());
    EXPECT_FALSE(fs::exists(dir / "a"));
    WriteBytes(dir / "file", "");
    EXPECT_FALSE(Sys().CreateDirectory(P(dir / "file")).ok());
}

// The whole file through the backend's sequential reads.
platform::Status Read(const fs::path& path, std::string* bytes) {
    return platform::ReadFileToString(Sys(), P(path), bytes);
}

TEST(PosixFiles, ReadingGivesTheBytesOrSaysWhyNot) {
    TempDir dir;
    // Uses the length-taking constructor so the embedded NUL is kept. The NUL, the 0xFF byte and
    // CR LF check that reading neither stops at NUL nor translates anything.
    const std::string bytes("a\0b\xff\r\n", 6);
    WriteBytes(dir / "f", bytes);
    WriteBytes(dir / "empty", "");
    fs::create_directory(dir / "d");
    std::string got;
    EXPECT_TRUE(Read(dir / "f", &got).ok());
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(Read(dir / "empty", &got).ok());
    EXPECT_EQ(got, "");
    EXPECT_EQ(Read(dir / "d", &got).Reason(), u"not a regular file");
    const platform::Status missing = Read(dir / "missing", &got);
    EXPECT_TRUE(missing.IsNotFound());
    EXPECT_EQ(missing.Reason(), u"No such file or directory");
    // Only "not found" is not found: no permission is an error of its own.
    WriteBytes(dir / "secret", "x");
    ::chmod((dir / "secret").c_str(), 0);
    // Root ignores permission bits, so the denial can only be checked in a run that is not root's.
    if (::geteuid() != 0) {
        const platform::Status denied = Read(dir / "secret", &got);
        EXPECT_FALSE(denied.ok() || denied.IsNotFound());
        EXPECT_EQ(denied.Reason(), u"Permission denied");
    }
}

TEST(PosixFiles, AFifoOrADeviceIsRefusedWithoutBlocking) {
    TempDir dir;
    // A FIFO with no writer would block an open for reading. The loop shows it is refused instead,
    // directly and through a link, and so are character devices.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "fifo-link");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("/dev/urandom", dir / "urandom");
    for (const char* name : {"fifo", "fifo-link", "zero", "urandom"}) {
        SCOPED_TRACE(name);
        std::string got;
        const platform::Status s = Read(dir / name, &got);
        EXPECT_EQ(s.Reason(), u"not a regular file");
        EXPECT_FALSE(s.IsNotFound());
        platform::FileInfo info;
        // GetFileInfo still succeeds on these files; only reading refuses them.
        ASSERT_TRUE(Sys().GetFileInfo(P(dir / name), &info).ok());
        EXPECT_FALSE(info.IsRegular);
    }
}

TEST(PosixFiles, FileNamesThatAreNotUtf8RoundTrip) {
    TempDir dir;
    // 0xE9 on its own is not valid UTF-8.
    const fs::path odd = dir / std::string("caf\xe9.ini"); // Latin-1 name
    WriteBytes(odd, "x");
    const std::u16string name = P(odd);
    EXPECT_TRUE(Sys().FileExists(name));
    std::string got;
    EXPECT_TRUE(platform::ReadFileToString(Sys(), name, &got).ok());
    EXPECT_EQ(got, "x");
    std::vector<std::u16string> children;
    ASSERT_TRUE(Sys().GetChildren(P(dir.Path()), &children).ok());
    // The listed child must be exactly the name part of P(odd), so the escaped form is the same
    // for a path given in and for a name read back.
    EXPECT_EQ(children, std::vector<std::u16string>{name.substr(name.rfind(u'/') + 1)});
}

TEST(PosixFiles, InfoTellsIdentityVersionAndWhetherTheOwnerMayWrite) {
    TempDir dir;
    WriteBytes(dir / "f", "abc");
    platform::FileInfo a;
    ASSERT_TRUE(Sys().GetFileInfo(P(dir / "f"), &a).ok());
    EXPECT_TRUE(a.IsRegular);
    EXPECT_FALSE(a.ReadOnly);
    EXPECT_EQ(a.Size, 3u);
    ::chmod((dir / "f").c_str(), 0444);
    platform::FileInfo b;
    ASSERT_TRUE(Sys().GetFileInfo(P(dir / "f"), &b).ok());
    EXPECT_TRUE(b.ReadOnly);
    // Only the mode changed between a and b.
    EXPECT_TRUE(a.SameVersionAs(b)); // a change of mode is no new version
    WriteBytes(dir / "g", "abc");
    ASSERT_TRUE(Sys().GetFileInfo(P(dir / "g"), &b).ok());
    // Same size and content as "f", but a different file, so it is another version.
    EXPECT_FALSE(a.SameVersionAs(b)); // another file
    EXPECT_TRUE(Sys().GetFileInfo(P(dir / "missing"), &b).IsNotFound());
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
    std::u16string resolved;
    ASSERT_TRUE(Sys().ResolveLinks(P(dir / "second"), &resolved).ok());
    // Compared with fs::equivalent, so only the file reached counts, not how the result is
    // spelled.
    EXPECT_TRUE(fs::equivalent(fs::path(U8(resolved)), dir / "real" / "Quorvel.ini"));
    EXPECT_FALSE(fs::is_symlink(fs::path(U8(resolved))));

    // not a link, or missing: the path itself
    ASSERT_TRUE(Sys().ResolveLinks(P(dir / "real" / "Quorvel.ini"), &resolved).ok());
    EXPECT_EQ(resolved, P(dir / "real" / "Quorvel.ini"));
    // A missing path is not an error: the path comes back as given.
    ASSERT_TRUE(Sys().ResolveLinks(P(dir / "missing"), &resolved).ok());
    EXPECT_EQ(resolved, P(dir / "missing"));
}

TEST(PosixFiles, ALinkWithoutAFinalTargetIsAnError) {
    TempDir dir;
    fs::create_symlink("new.ini", dir / "dangling");
    // "a" and "b" point at each other, so the chain never ends and the system's loop error is
    // reported.
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    std::u16string resolved;
    EXPECT_EQ(Sys().ResolveLinks(P(dir / "dangling"), &resolved).Reason(),
              u"dangling symbolic link");
    EXPECT_EQ(Sys().ResolveLinks(P(dir / "a"), &resolved).Reason(),
              u"Too many levels of symbolic links");
}

TEST(PosixFiles, NewFileTakesTheModeOfTheFileItIsLike) {
    TempDir dir;
    WriteBytes(dir / "Quorvel.ini", "old");
    ASSERT_EQ(::chmod((dir / "Quorvel.ini").c_str(), 0640), 0);
    std::unique_ptr<platform::WritableFile> file;
    // The second argument is the model: the new file copies its mode 0640.
    ASSERT_TRUE(Sys().NewWritableFile(P(dir / "temp"), P(dir / "Quorvel.ini"), &file).ok());
    EXPECT_EQ(ModeOf(dir / "temp"), 0640u);
    EXPECT_TRUE(file->Append("new ").ok());
    EXPECT_TRUE(file->Append("bytes").ok());
    EXPECT_TRUE(file->Sync().ok());
    EXPECT_TRUE(file->Close().ok());
    // Append fails once the file has been closed.
    EXPECT_FALSE(file->Append("late").ok()); // closed
    EXPECT_EQ(ReadBytes(dir / "temp"), "new bytes");
    // never over an existing file
    std::unique_ptr<platform::WritableFile> again;
    // An empty model is allowed; what makes this call fail is only that "temp" exists.
    const platform::Status exists = Sys().NewWritableFile(P(dir / "temp"), u"", &again);
    EXPECT_TRUE(exists.IsAlreadyExists());
    EXPECT_EQ(exists.Reason(), u"File exists");

    // ReplaceFile moves the written file over the target, which keeps the new bytes and the mode.
    // Afterwards "temp" is gone, so removing it reports not found.
    ASSERT_TRUE(Sys().ReplaceFile(P(dir / "temp"), P(dir / "Quorvel.ini")).ok());
    EXPECT_EQ(ReadBytes(dir / "Quorvel.ini"), "new bytes");
    EXPECT_EQ(ModeOf(dir / "Quorvel.ini"), 0640u);
    EXPECT_FALSE(fs::exists(dir / "temp"));
    EXPECT_TRUE(Sys().RemoveFile(P(dir / "temp")).IsNotFound());
}

TEST(PosixFiles, NewFileLikeNothingFollowsTheUmask) {
    TempDir dir;
    // The old umask is restored before any ASSERT can return, so a failing check never leaves the
    // umask changed for later tests.
    const mode_t old = ::umask(022);
    std::unique_ptr<platform::WritableFile> file;
    const platform::Status s = Sys().NewWritableFile(P(dir / "new.ini"), P(dir / "none"), &file);
    ::umask(old);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(file->Close().ok());
    // With no model, the umask applies: 0666 & ~022 = 0644.
    EXPECT_EQ(ModeOf(dir / "new.ini"), 0644u);
    std::unique_ptr<platform::WritableFile> lost;
    // A missing parent folder is reported as not found.
    EXPECT_TRUE(Sys().NewWritableFile(P(dir / "no" / "x.ini"), u"", &lost).IsNotFound());
}

// The ACL of a file as text, e.g. "user::rw-\nuser:nobody:r--\n...".
std::string AclOf(const fs::path& path) {
    // Returns "?" when the ACL cannot be read or put into text. Both the text and the ACL are
    // released with acl_free.
    acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) {
        return "?";
    }
    char* text = ::acl_to_text(acl, nullptr);
    std::string out = text != nullptr ? text : "?";
    ::acl_free(text);
    ::acl_free(acl);
    return out;
}

TEST(PosixFiles, NewFileTakesTheAclAndAttributesOfItsModel) {
    TempDir dir;
    const fs::path model = dir / "Quorvel.ini";
    WriteBytes(model, "old");
    ASSERT_EQ(::chmod(model.c_str(), 0600), 0);
    // A named user gets read access: the group bits of the mode become the
    // ACL's mask, and the owning group itself still has nothing.
    acl_t acl = ::acl_from_text("u::rw-,u:nobody:r--,g::---,m::r--,o::---");
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(::acl_set_file(model.c_str(), ACL_TYPE_ACCESS, acl), 0);
    ::acl_free(acl);
    ASSERT_EQ(::setxattr(model.c_str(), "user.color", "blue", 4, 0), 0);

    std::unique_ptr<platform::WritableFile> file;
    ASSERT_TRUE(Sys().NewWritableFile(P(dir / "temp"), P(model), &file).ok());
    EXPECT_TRUE(file->Close().ok());
    // An empty AccessNotKept means all of the model's access was carried over.
    EXPECT_EQ(file->AccessNotKept(), u""); // its own file: the owner stays
    EXPECT_EQ(AclOf(dir / "temp"), AclOf(model));
    EXPECT_EQ(ModeOf(dir / "temp"), 0640u); // the mask, as the model shows it
    // The buffer is zeroed because getxattr writes the 4 bytes without a terminating NUL, and
    // EXPECT_STREQ needs one.
    char value[16] = {};
    EXPECT_EQ(::getxattr((dir / "temp").c_str(), "user.color", value, sizeof value), 4);
    EXPECT_STREQ(value, "blue");
}

TEST(PosixFiles, NewFileIsNeverMadeThroughALink) {
    TempDir dir;
    WriteBytes(dir / "victim", "keep");
    // A link at the new file's path counts as an existing file, whether its target exists or not.
    fs::create_symlink(dir / "victim", dir / "temp");
    fs::create_symlink(dir / "absent", dir / "dangling");
    for (const char* name : {"temp", "dangling"}) {
        std::unique_ptr<platform::WritableFile> file;
        EXPECT_TRUE(Sys().NewWritableFile(P(dir / name), u"", &file).IsAlreadyExists()) << name;
    }
    // The link's target keeps its bytes, and a dangling link's target is never created.
    EXPECT_EQ(ReadBytes(dir / "victim"), "keep");
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(PosixFiles, ReplaceFileFailsWhenTheSourceIsGone) {
    TempDir dir;
    WriteBytes(dir / "target", "keep");
    EXPECT_TRUE(Sys().ReplaceFile(P(dir / "gone"), P(dir / "target")).IsNotFound());
    EXPECT_EQ(ReadBytes(dir / "target"), "keep");
}

TEST(PosixFiles, AppendingAddsToTheEnd) {
    TempDir dir;
    // Each pass opens the file afresh. The first pass creates it, and the second adds to its end.
    for (const char* text : {"one\n", "two\n"}) {
        std::unique_ptr<platform::WritableFile> file;
        ASSERT_TRUE(Sys().NewAppendableFile(P(dir / "log"), &file).ok());
        EXPECT_TRUE(file->Append(text).ok());
        EXPECT_TRUE(file->Close().ok());
    }
    EXPECT_EQ(ReadBytes(dir / "log"), "one\ntwo\n");
}

TEST(PosixFiles, ALogIsARegularFileOrNothing) {
    // A FIFO nobody reads would block the open, or every write, for ever.
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    for (const char* name : {"fifo", "folder", "link-to-fifo"}) {
        std::unique_ptr<platform::WritableFile> file;
        EXPECT_EQ(Sys().NewAppendableFile(P(dir / name), &file).Reason(), u"not a regular file")
            << name;
    }
}

// Only root can give a link another owner, so otherwise the test is skipped.
TEST(PosixFiles, ARootRunFollowsNoLogLinkOfAnotherAccount) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the link must belong to another account";
    }
    TempDir dir;
    WriteBytes(dir / "root-only", "keep\n");
    ASSERT_EQ(::chmod((dir / "root-only").c_str(), 0600), 0);
    fs::create_symlink(dir / "root-only", dir / "log");
    // lchown changes the link itself, not root-only, which it points to.
    ASSERT_EQ(::lchown((dir / "log").c_str(), 4242, 4242), 0);
    std::unique_ptr<platform::WritableFile> file;
    EXPECT_EQ(Sys().NewAppendableFile(P(dir / "log"), &file).Reason(),
              u"a symbolic link that belongs to another account");
    // Root's own link is followed.
    ASSERT_EQ(::lchown((dir / "log").c_str(), 0, 0), 0);
    ASSERT_TRUE(Sys().NewAppendableFile(P(dir / "log"), &file).ok());
    EXPECT_TRUE(file->Append("line\n").ok());
    EXPECT_TRUE(file->Close().ok());
    // Root's own link is followed, and the line is appended after the target's existing content.
    EXPECT_EQ(ReadBytes(dir / "root-only"), "keep\nline\n");
}

TEST(PosixFiles, ALockFileLivesOnlyWhileItIsHeld) {
    TempDir dir;
    const fs::path lockPath = dir / ".Quorvel.ini.lock";
    std::unique_ptr<platform::FileLock> lock;
    ASSERT_TRUE(Sys().LockFile(P(lockPath), &lock).ok());
    // Mode 0600 keeps other accounts from opening the lock file.
    EXPECT_EQ(ModeOf(lockPath), 0600u); // nobody else can open it to hold it
    // Releasing the lock deletes the file.
    lock.reset();
    EXPECT_FALSE(fs::exists(lockPath));
    // One that a killed run left behind is taken over, and goes too.
    WriteBytes(lockPath, "");
    ASSERT_TRUE(Sys().LockFile(P(lockPath), &lock).ok());
    lock.reset();
    EXPECT_FALSE(fs::exists(lockPath));
}

TEST(PosixFiles, ALockIsNeverTakenThroughALinkOrOnAFolder) {
    TempDir dir;
    const fs::path lockPath = dir / ".Quorvel.ini.lock";
    const struct {
        const char* name;
        void (*make)(const fs::path& lock, const fs::path& dir);
        const char16_t* reason;
    } cases[] = {
        {"a link to a missing file",
         [](const fs::path& lock, const fs::path& d) { fs::create_symlink(d / "nologin", lock); },
         u"a symbolic link"},
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         u"not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no lock path at all, so what the previous case left cannot decide
        // this one.
        fs::remove_all(lockPath);
        c.make(lockPath, dir.Path());
        std::unique_ptr<platform::FileLock> lock;
        const platform::Status s = Sys().LockFile(P(lockPath), &lock);
        EXPECT_EQ(s.Reason(), c.reason);
        // The failing path is reported as the subject, so the message names the lock path.
        EXPECT_EQ(s.Subject(), P(lockPath));
        // The lock is refused before anything is created through the link.
        EXPECT_FALSE(fs::exists(dir / "nologin"));
    }
}

// A folder tree of root's under a folder that nobody else may write (as root
// the temporary folders are made so), with parts owned by bare ids.
class PosixAccount : public ::testing::Test {
protected:
    // Decisions refuse folders that other accounts may write, so the temporary folder is set to
    // 0755 to keep it from deciding every case.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "deciding an account is a root run's";
        }
        ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    }
    // fs::create_directories makes any missing levels as root. Only the last level gets the given
    // owner and mode.
    fs::path Make(const std::string& relative, uid_t uid = 0, gid_t gid = 0, mode_t mode = 0755) {
        const fs::path path = dir_ / relative;
        fs::create_directories(path);
        EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    // The account decided in a child process with HOME (and no
    // XDG_CONFIG_HOME) set: "uid N gid M switch: decided by" or "error: ...".
    std::string Decide(const std::u16string& settings, const fs::path& home = {}) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        const pid_t child = ::fork();
        // The child sends its result as text through the pipe and leaves with _exit, so the test
        // framework's exit handlers do not also run in the child.
        if (child == 0) {
            ::close(ends[0]);
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            platform::Account account;
            const platform::Status s = Sys().DecideAccount(settings, &account);
            const std::string text =
                s.ok()
                    ? "uid " + std::to_string(account.Uid) + " gid " + std::to_string(account.Gid) +
                          (account.Switch ? " switch: " : ": ") + U8(account.DecidedBy)
                    : "error: " + U8(s.Subject()) + ": " + U8(s.Reason());
            (void)!::write(ends[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(ends[1]);
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(ends[0]);
        ::waitpid(child, nullptr, 0);
        return text;
    }
    std::string S(const fs::path& path) const { return path.string(); }

    TempDir dir_;
};

TEST_F(PosixAccount, TheFirstPartRootDoesNotOwnDecides) {
    // The folder's group is 4243, yet the expected gid is 65534 in every switched case: the group
    // never comes from the folder.
    const fs::path home = Make("home/u", 4242, 4243, 0700);
    Make("home/u/Documents/Quorvel", 4242, 4243);
    // A home of root's (an SFTP chroot) with the user's Documents inside.
    const fs::path rootHome = Make("rooted/u");
    const fs::path documents = Make("rooted/u/Documents", 4244, 4245);
    // Everything root's: root's own work.
    const fs::path rootOnly = Make("root-only/Documents/Quorvel", 0, 0, 0700);
    // A file of root's inside the user's folder counts as the user's.
    WriteBytes(home / "Documents/Quorvel/Quorvel.ini", "");
    ASSERT_EQ(::chown((home / "Documents/Quorvel/Quorvel.ini").c_str(), 0, 0), 0);
    const struct {
        const char* name;
        std::u16string settings;
        fs::path home;
        std::string decided;
    } cases[] = {
        {"the home folder", u"", home, "uid 4242 gid 65534 switch: the owner of " + S(home)},
        {"a settings file in it",
         P(home / "Documents/Quorvel/Quorvel.ini"),
         {},
         "uid 4242 gid 65534 switch: the owner of " + S(home)},
        {"a missing file below the user's folder",
         P(home / "Documents/New/Quorvel.ini"),
         {},
         "uid 4242 gid 65534 switch: the owner of " + S(home)},
        {"a home of root's: its Documents folder", u"", rootHome,
         "uid 4244 gid 65534 switch: the owner of " + S(documents)},
        {"root's own",
         P(rootOnly / "Quorvel.ini"),
         {},
         "uid 0 gid 0: as every part of " + S(rootOnly / "Quorvel.ini") + " is root's"},
        {"root's own, missing",
         P(dir_ / "none/Quorvel.ini"),
         {},
         "uid 0 gid 0: as every part of " + S(dir_ / "none/Quorvel.ini") + " is root's"},
    };
    // The cases show that a missing file, or a missing folder in the path, is decided by the parts
    // that exist. A home of root's passes on to its Documents folder. A path root owns throughout
    // gives uid 0 and no switch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decide(c.settings, c.home), c.decided);
    }
}

TEST_F(PosixAccount, AFolderOthersMayWriteBeforeTheAccountIsKnownIsRefused) {
    const fs::path home = Make("home/u", 4242, 4242, 0700);
    // Links of root's and of the user's, and folders that others may write.
    fs::create_symlink(home, dir_ / "link");
    fs::create_symlink(home, dir_ / "user-link");
    // The same target as "link", but the link itself now belongs to the user, which makes it the
    // first part root does not own.
    ASSERT_EQ(::lchown((dir_ / "user-link").c_str(), 4242, 4242), 0);
    // Mode 01777: anyone may write, sticky bit or not.
    const fs::path shared = Make("shared", 0, 0, 01777);
    // A group other than root's may write it, so it is refused.
    const fs::path group = Make("group", 0, 4300, 0775);
    // Group write access by root's own group, 0, is allowed.
    const fs::path rootGroup = Make("root-group", 0, 0, 0775);
    Make("root-group/u", 4242, 4242);
    const struct {
        const char* name;
        std::u16string settings;
        std::string decided;
    } cases[] = {
        {"a link of root's is followed", P(dir_ / "link/Quorvel.ini"),
         "uid 4242 gid 65534 switch: the owner of " + S(home)},
        {"the user's link decides", P(dir_ / "user-link/Quorvel.ini"),
         "uid 4242 gid 65534 switch: the owner of " + S(dir_ / "user-link")},
        {"a sticky world-writable folder", P(shared / "Quorvel.ini"),
         "error: " + S(shared / "Quorvel.ini") + ": " + S(shared) +
             " is a folder that other accounts may write"},
        {"a folder a group may write", P(group / "Quorvel.ini"),
         "error: " + S(group / "Quorvel.ini") + ": " + S(group) +
             " is a folder that other accounts may write"},
        {"a folder root's group may write", P(rootGroup / "u/Quorvel.ini"),
         "uid 4242 gid 65534 switch: the owner of " + S(rootGroup / "u")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decide(c.settings), c.decided);
    }
}

TEST_F(PosixAccount, TheAdministratorsFilesHaveNothingOfAnotherAccountOnTheirWay) {
    // Mode 0700 of root's: the allowed case.
    const fs::path reports = Make("reports", 0, 0, 0700);
    const fs::path user = Make("user", 4242, 4242);
    fs::create_symlink(reports, dir_ / "link");
    WriteBytes(reports / "users.log", "");
    ASSERT_EQ(::chown((reports / "users.log").c_str(), 4242, 4242), 0);
    const fs::path open = Make("open", 0, 0, 0777);
    fs::create_symlink(reports, dir_ / "user-link");
    ASSERT_EQ(::lchown((dir_ / "user-link").c_str(), 4242, 4242), 0);
    const struct {
        fs::path path;
        std::u16string reason; // empty: OK
    } cases[] = {
        {reports / "run.json", u""},
        {reports / "users.log", u""},  // another account's file in root's folder
        {dir_ / "link/run.json", u""}, // root's own link
        {dir_ / "user-link/run.json", P(dir_ / "user-link") + u" belongs to another account"},
        {user / "run.json", P(user) + u" belongs to another account"},
        {open / "run.json", P(open) + u" is a folder that other accounts may write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(Sys().CheckAdministratorPath(P(c.path)).Reason(), c.reason);
    }
}

// RunAs runs the first function in a child as the account. What it writes to the channel reaches
// the second function in this process.
TEST_F(PosixAccount, ARunAsAnotherAccountHasItsRightsOnlyAndHandsBackWhatItWrites) {
    const fs::path config = Make("config", 4242, 4242);
    const fs::path othersConfig = Make("others-config", 4343, 4343);
    // A descriptor of root's (a log) that the child must not inherit.
    const int log = ::open((dir_ / "root.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    platform::Account account;
    account.Description = u"uid 4242 (gid 65534)";
    account.Switch = true;
    account.Uid = 4242;
    account.Gid = 65534;
    // "config" belongs to the account and "others-config" does not. The expected line shows
    // XDG_CONFIG_HOME reaching the child only in the first case.
    for (const fs::path& given : {config, othersConfig}) {
        SCOPED_TRACE(given.string());
        ::setenv("XDG_CONFIG_HOME", given.c_str(), 1);
        std::string received;
        const platform::Status s = Sys().RunAs(
            account,
            [&](platform::WritableFile& channel) {
                gid_t groups[4];
                const char* config = std::getenv("XDG_CONFIG_HOME");
                const std::string seen =
                    std::to_string(::getuid()) + " " + std::to_string(::geteuid()) + " " +
                    std::to_string(::getgid()) + " " + std::to_string(::getegid()) + " " +
                    std::to_string(::getgroups(4, groups)) + " " +
                    (::setuid(0) == 0 ? "root again" : "for good") + " " +
                    (fs::exists("/proc/self/fd/" + std::to_string(log)) &&
                             fs::read_symlink("/proc/self/fd/" + std::to_string(log)) ==
                                 dir_ / "root.log"
                         ? "the log"
                         : "no log") +
                    " " + (config != nullptr ? config : "(none)");
                (void)channel.Append(seen);
            },
            [&](std::string_view bytes) { received += bytes; });
        ::unsetenv("XDG_CONFIG_HOME");
        EXPECT_TRUE(s.ok()) << U8(s.Reason());
        // Real and effective ids are all the account's. getgroups returns 0, so there are no
        // supplementary groups. setuid(0) fails, so root cannot be regained.
        EXPECT_EQ(received, "4242 4242 65534 65534 0 for good no log " +
                                (given == config ? given.string() : "(none)"));
    }
    ::close(log);
    EXPECT_EQ(::geteuid(), 0u); // this process stays itself
}

TEST_F(PosixAccount, AChildThatDiesIsReportedSo) {
    platform::Account account;
    account.Description = u"uid 4242 (gid 65534)";
    account.Switch = true;
    account.Uid = 4242;
    account.Gid = 65534;
    std::string received;
    // The child writes "half" and then kills itself with SIGKILL.
    const platform::Status s = Sys().RunAs(
        account,
        [](platform::WritableFile& channel) {
            (void)channel.Append("half");
            ::raise(SIGKILL);
        },
        [&](std::string_view bytes) { received += bytes; });
    // What the child wrote before dying is still delivered.
    EXPECT_EQ(received, "half");
    // The reason names the account's Description, the signal's number and its name.
    EXPECT_EQ(s.Reason(), u"The run as uid 4242 (gid 65534) was ended by signal 9 (Killed)");
}

TEST(PosixAccountOfItsOwn, ARunThatIsNotRootsIsItsOwnAccount) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "a root run decides from the path";
    }
    platform::Account account;
    // Without root, the path has no say: the account is the run's own and nothing is switched.
    ASSERT_TRUE(Sys().DecideAccount(u"/anywhere/Quorvel.ini", &account).ok());
    EXPECT_FALSE(account.Switch);
    EXPECT_EQ(account.DecidedBy, u"");
    EXPECT_NE(account.Description.find(u"(uid " + U16(std::to_string(::geteuid()))),
              std::u16string::npos);
    // Outside a root run, any path is accepted for the administrator's files.
    EXPECT_TRUE(Sys().CheckAdministratorPath(u"/tmp/anything").ok());
}

TEST(PosixFiles, ALockExcludesOtherProcessesUntilReleased) {
    TempDir dir;
    const fs::path lockPath = dir / ".Quorvel.ini.lock";
    std::unique_ptr<platform::FileLock> lock;
    ASSERT_TRUE(Sys().LockFile(P(lockPath), &lock).ok());
    EXPECT_TRUE(fs::exists(lockPath));
    // Another process (a lock is per open file, so a child asks).
    auto otherProcessTries = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            std::unique_ptr<platform::FileLock> other;
            const platform::Status s = Sys().LockFile(P(lockPath), &other);
            ::_exit(s.ok() ? 0 : s.IsBusy() ? 1 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WEXITSTATUS(status);
    };
    // While held, the child is told the lock is busy. After the reset it succeeds.
    EXPECT_EQ(otherProcessTries(), 1);
    lock.reset();
    EXPECT_EQ(otherProcessTries(), 0);
}

TEST(PosixText, NativeEncodingIsUtf8WithEscapedBytes) {
    const std::string bytes("K\xc3\xa4se \xe9t\xe9");
    const std::u16string text = Sys().DecodeNative(bytes);
    EXPECT_EQ(text.substr(0, 5), u"K\u00e4se ");
    // Valid UTF-8 decodes as text. A lone byte becomes 0xDC00 plus the byte, so 0xE9 gives 0xDCE9.
    EXPECT_EQ(text[5], char16_t(0xDCE9));
    // Encoding turns the escaped units back into the same bytes, so the round trip is exact.
    EXPECT_EQ(Sys().EncodeNative(text), bytes);
    EXPECT_EQ(Sys().EncodeNative(u"\u20ac"), "\xe2\x82\xac");
}

// ---- paths ---------------------------------------------------------------

// Makes `dir` the current directory for the life of the object.
class ScopedCurrentDirectory {
public:
    // The old directory is saved before the change and restored in the destructor, so later tests
    // see the directory they started in.
    explicit ScopedCurrentDirectory(const fs::path& dir) : saved_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~ScopedCurrentDirectory() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST(PosixPaths, SeparatorsAreBothSlashes) {
    EXPECT_TRUE(Sys().IsSeparator(u'/'));
    EXPECT_TRUE(Sys().IsSeparator(u'\\'));
    EXPECT_FALSE(Sys().IsSeparator(u':'));
    // Both slashes are read as separators, but only '/' is written.
    EXPECT_EQ(Sys().Separator(), u'/');
}

TEST(PosixPaths, FullPathOfAbsolutePaths) {
    const struct {
        // FullPath works on the text alone. It drops ".", removes the name before "..", stops ".."
        // at the root and merges repeated separators. It writes backslashes as '/' and keeps a
        // trailing separator. Names such as "..." or ".b" are left as they are.
        std::u16string in, out;
    } cases[] = {
        {u"", u""},
        {u"/", u"/"},
        {u"/a/b", u"/a/b"},
        {u"/a/./b", u"/a/b"},
        {u"/a/b/.", u"/a/b"},
        {u"/a/b/..", u"/a"},
        {u"/a/b/../", u"/a/"},
        {u"/a/b/../../..", u"/"},
        {u"/../../x", u"/x"},
        {u"/..", u"/"},
        {u"//a///b//", u"/a/b/"},
        {u"/a\\b\\", u"/a/b/"},
        {u"\\a/b\\/c", u"/a/b/c"},
        {u"/a/.../b", u"/a/.../b"},
        {u"/a/.b/c.", u"/a/.b/c."},
        {u"/a b/ c ", u"/a b/ c "},
        {u"/a:b/C:", u"/a:b/C:"},
        // a Windows UNC name is kept as it is, so a stored one survives
        {u"\\\\server\\share\\db.qdb", u"\\\\server\\share\\db.qdb"},
        {u"\\\\server\\share\\..\\x", u"\\\\server\\share\\..\\x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(Sys().FullPath(c.in)), U8(c.out)) << U8(c.in);
    }
}

TEST(PosixPaths, FullPathOfRelativePathsJoinsTheCurrentDirectory) {
    TempDir dir;
    // Made canonical so that the expected text matches the current directory the system reports,
    // even when the temporary folder's path goes through a link.
    const fs::path base = fs::canonical(dir.Path());
    fs::create_directories(base / "sub");
    ScopedCurrentDirectory cwd(base / "sub");
    const std::u16string here = P(base / "sub");
    const std::u16string parent = P(base);
    const struct {
        std::u16string in, out;
    } cases[] = {
        {u"x", here + u"/x"},      {u"x/", here + u"/x/"},
        {u"x\\", here + u"/x/"},   {u".", here},
        {u"./", here + u"/"},      {u"..", parent},
        {u"../", parent + u"/"},   {u"a/../b", here + u"/b"},
        {u"a//b", here + u"/a/b"}, {u"does/not/exist/..", here + u"/does/not"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(Sys().FullPath(c.in)), U8(c.out)) << U8(c.in);
    }
}

TEST(PosixPaths, FullPathFollowsNoLink) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.Path());
    fs::create_directories(base / "real" / "deep");
    fs::create_directory_symlink(base / "real" / "deep", base / "link");
    // ".." is text: the parent of "link" is base, not "real"
    EXPECT_EQ(Sys().FullPath(P(base / "link") + u"/../x"), P(base) + u"/x");
}

// ---- Documents folder ----------------------------------------------------

class PosixDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        // base_ is only set here, after the members are initialised. That is why config_ below
        // builds its value from tmp_ itself.
        base_ = fs::canonical(tmp_.Path());
        fs::create_directories(base_ / "config");
    }
    void UserDirs(const std::string& text) {
        // Each call overwrites the file, so every case of a loop starts from its own text only.
        WriteBytes(base_ / "config" / "user-dirs.dirs", text);
    }
    std::optional<std::string> Documents() {
        std::u16string folder;
        const platform::Status s = Sys().DocumentsFolder(&folder);
        // Not found gives nullopt. Any other error fails the EXPECT, and nullopt is still
        // returned.
        EXPECT_TRUE(s.ok() || s.IsNotFound()) << U8(s.Reason());
        return s.ok() ? std::optional<std::string>(U8(folder)) : std::nullopt;
    }

    TempDir tmp_;
    fs::path base_;
    // HOME is set to a fixed folder that need not exist, so the expected results can be written as
    // plain strings.
    blackbox::ScopedEnvVar home_{"HOME", std::string("/home/marta")};
    blackbox::ScopedEnvVar config_{"XDG_CONFIG_HOME",
                                   (fs::canonical(tmp_.Path()) / "config").string()};
};

TEST_F(PosixDocuments, WithoutUserDirsItIsDocumentsInTheHome) {
    // With no user-dirs.dirs, the folder is Documents in HOME.
    EXPECT_EQ(Documents(), "/home/marta/Documents");
}

TEST_F(PosixDocuments, UserDirsLineWins) {
    const struct {
        std::string file;
        std::optional<std::string> expected;
    } cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "/home/marta/Papers"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         "/home/marta/Dokumente"},
        {"  XDG_DOCUMENTS_DIR = \"/srv/docs/\"\r\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"${HOME}/Docs\"", "/home/marta/Docs"},
        {"XDG_DOCUMENTS_DIR=$HOME/Bare\n", "/home/marta/Bare"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/marta/My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/marta"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "/home/marta/B"},
        // not the line we look for: the default stays
        {"# XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\n", "/home/marta/Documents"},
        {"XDG_DOCUMENTS_DIR_OLD=\"$HOME/Old\"\n", "/home/marta/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Unclosed\n", "/home/marta/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", std::nullopt}, // literal, relative
        // a relative result is no Documents folder
        {"XDG_DOCUMENTS_DIR=\"Papers\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        UserDirs(c.file);
        EXPECT_EQ(Documents(), c.expected) << c.file;
    }
}

TEST_F(PosixDocuments, ConfigHomeDefaultsToDotConfig) {
    fs::create_directories(base_ / "home" / ".config");
    WriteBytes(base_ / "home" / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/D\"\n");
    blackbox::ScopedEnvVar home("HOME", (base_ / "home").string());
    // With no XDG_CONFIG_HOME, the file is read from HOME's .config.
    blackbox::ScopedEnvVar unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(Documents(), (base_ / "home" / "D").string());
    // A relative XDG_CONFIG_HOME is not used; .config in the home is read again.
    blackbox::ScopedEnvVar relative("XDG_CONFIG_HOME", std::string("config"));
    EXPECT_EQ(Documents(), (base_ / "home" / "D").string());
}

TEST_F(PosixDocuments, AUserDirsFileThatCannotBeReadIsAnError) {
    // Falling back to ~/Documents would write a settings file where the user
    // does not keep theirs.
    fs::create_directory(base_ / "config" / "user-dirs.dirs"); // exists, cannot be read
    std::u16string folder;
    const platform::Status s = Sys().DocumentsFolder(&folder);
    EXPECT_FALSE(s.ok() || s.IsNotFound());
    EXPECT_EQ(U8(s.Reason()), "Unable to read " + (base_ / "config" / "user-dirs.dirs").string() +
                                  " (not a regular file)");
}

TEST_F(PosixDocuments, HomeFromThePasswordDatabaseOrNothing) {
    {
        blackbox::ScopedEnvVar home("HOME", std::string("relative/home"));
        // A relative HOME gives no Documents folder.
        EXPECT_EQ(Documents(), std::nullopt);
    }
    {
        blackbox::ScopedEnvVar home("HOME", std::string("/home/marta/"));
        // The trailing slash of HOME leaves no double slash.
        EXPECT_EQ(Documents(), "/home/marta/Documents");
    }
    const passwd* entry = ::getpwuid(::getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        // With HOME unset, the home comes from the password database. A home of "/" would give
        // "//Documents", so one slash is dropped from the expected path.
        blackbox::ScopedEnvVar home("HOME", std::nullopt);
        std::string expected = std::string(entry->pw_dir) + "/Documents";
        if (expected.rfind("//", 0) == 0) {
            expected.erase(0, 1); // a home of "/"
        }
        EXPECT_EQ(Documents(), expected);
    }
}

// ---- text ----------------------------------------------------------------

TEST(PosixText, LowerCaseCodeUnitByCodeUnit) {
    // Latin-1, Greek and Cyrillic capitals are lowered too. ß has no single-unit capital form and
    // stays as it is.
    std::u16string text = u"ABC xyz 09 \u00c4\u00d6\u00dc \u03a3 \u0416 \u00df";
    Sys().LowerCase(text);
    EXPECT_EQ(U8(text), U8(u"abc xyz 09 \u00e4\u00f6\u00fc \u03c3 \u0436 \u00df"));
    // Neither a surrogate pair nor a lone escaped byte is changed, since each code unit is lowered
    // alone.
    std::u16string surrogates = u"\U0001F600";
    surrogates += char16_t(0xDCC4); // an escaped byte
    const std::u16string before = surrogates;
    Sys().LowerCase(surrogates);
    EXPECT_EQ(surrogates, before);
}

// ---- process and user interface ------------------------------------------

TEST(PosixProcess, ArgumentZeroIsTheRunningExecutable) {
    char arg0[] = "typed-name";
    char arg1[] = "caf\xe9";
    char arg2[] = "";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    // argc is 3, which leaves the terminating null pointer out.
    const auto args = Sys().Arguments(3, argv);
    ASSERT_EQ(args.size(), 3u);
    // The first argument is the executable's real path from /proc/self/exe, not the name that was
    // typed.
    EXPECT_EQ(fs::path(U8(args[0])), fs::read_symlink("/proc/self/exe"));
    // Arguments that are not UTF-8 use the same byte escape: 0xE9 becomes 0xDCE9.
    EXPECT_EQ(args[1], std::u16string(u"caf") + char16_t(0xDCE9));
    EXPECT_EQ(args[2], u"");
}

// Collects what the process writes to a descriptor while the object lives.
class CapturedFd {
public:
    explicit CapturedFd(int fd) : fd_(fd), file_(std::tmpfile()) {
        // stdio buffers are flushed first, so output already written does not end up in the
        // capture. The original descriptor is saved with dup, then replaced by the temporary file.
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        ::dup2(fileno(file_), fd_);
    }
    ~CapturedFd() {
        Restore();
        std::fclose(file_);
    }
    // Restores the descriptor first, so nothing written after this call is captured.
    std::string Text() {
        Restore();
        std::string text;
        std::rewind(file_);
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            text.append(buffer, n);
        }
        return text;
    }

private:
    void Restore() {
        // saved_ is set to -1 after one restore, so Text followed by the destructor restores only
        // once.
        if (saved_ >= 0) {
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int fd_;
    FILE* file_;
    int saved_ = -1;
};

TEST(PosixProcess, MessagesAreOneLineOnStandardError) {
    CapturedFd err(2);
    // A message goes to standard error as one line, prefixed with "Error! ". The '%' characters
    // come out literally.
    platform::UserInterface::Default().ShowMessage(
        u"Could not locate file: /opt/50% %s/newdbs.ini");
    platform::UserInterface::Default().WriteError(u"DBIniUpdater: Unable to write to /x");
    EXPECT_EQ(err.Text(), "Error! Could not locate file: /opt/50% %s/newdbs.ini\n"
                          "DBIniUpdater: Unable to write to /x\n");
}

TEST(PosixProcess, OutputIsWrittenAsIs) {
    CapturedFd out(1);
    // Written to standard output as UTF-8, with no newline added.
    platform::UserInterface::Default().WriteOutput(u"Usage \u00e4\n");
    EXPECT_EQ(out.Text(), "Usage \xc3\xa4\n");
}

// ---- broadcast -----------------------------------------------------------

TEST(PosixBroadcast, WithoutABusTheSendFailsAndNothingIsStarted) {
    blackbox::ScopedEnvVar address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // With no address given, the bus is looked for in XDG_RUNTIME_DIR. Here it is missing, then a
    // regular file, then the variable is unset, and every time the send fails.
    TempDir runtime; // no "bus" socket in it
    blackbox::ScopedEnvVar runtimeDir("XDG_RUNTIME_DIR", runtime.Path().string());
    EXPECT_EQ(platform::Notifier::Default().Broadcast(u"VekDataViewModified"),
              platform::BroadcastResult::SendFailed);
    WriteBytes(runtime / "bus", ""); // a file is no socket
    EXPECT_EQ(platform::Notifier::Default().Broadcast(u"VekDataViewModified"),
              platform::BroadcastResult::SendFailed);
    blackbox::ScopedEnvVar noRuntimeDir("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(platform::Notifier::Default().Broadcast(u"VekDataViewModified"),
              platform::BroadcastResult::SendFailed);
}

TEST(PosixBroadcast, ARefusingBusIsASendFailure) {
    TempDir dir;
    blackbox::ScopedEnvVar address("DBUS_SESSION_BUS_ADDRESS",
                                   "unix:path=" + (dir / "nothing").string());
    // An address with nothing listening, and then one that cannot be parsed, both count as send
    // failures.
    EXPECT_EQ(platform::Notifier::Default().Broadcast(u"VekDataViewModified"),
              platform::BroadcastResult::SendFailed);
    blackbox::ScopedEnvVar garbage("DBUS_SESSION_BUS_ADDRESS", std::string("no address"));
    EXPECT_EQ(platform::Notifier::Default().Broadcast(u"VekDataViewModified"),
              platform::BroadcastResult::SendFailed);
}

TEST(PosixBroadcast, AnAutolaunchAddressIsNeverUsed) {
    // DISPLAY is unset while the autolaunch address is tried, and an address with only autolaunch
    // fails.
    blackbox::ScopedEnvVar display("DISPLAY", std::nullopt);
    {
        blackbox::ScopedEnvVar address("DBUS_SESSION_BUS_ADDRESS", std::string("autolaunch:"));
        EXPECT_EQ(platform::Notifier::Default().Broadcast(u"VekDataViewModified"),
                  platform::BroadcastResult::SendFailed);
    }
    // The other transports of the address are still tried.
    blackbox::BusDaemon bus;
    blackbox::SignalListener listener(bus.Address(), "VekDataViewModified");
    // With a real bus address after the autolaunch entry, the signal is sent, and the listener
    // gets exactly one.
    blackbox::ScopedEnvVar address("DBUS_SESSION_BUS_ADDRESS", "autolaunch:;" + bus.Address());
    EXPECT_EQ(platform::Notifier::Default().Broadcast(u"VekDataViewModified"),
              platform::BroadcastResult::Sent);
    EXPECT_EQ(listener.Drain().size(), 1u);
}

TEST(PosixBroadcast, ANameNoSignalCanCarryIsARegistrationFailure) {
    // The names used are the signal's member name, and D-Bus member names must not be empty, must
    // not contain '.', and must not begin with a digit.
    EXPECT_EQ(platform::Notifier::Default().Broadcast(u""),
              platform::BroadcastResult::RegisterFailed);
    EXPECT_EQ(platform::Notifier::Default().Broadcast(u"Vek.Data"),
              platform::BroadcastResult::RegisterFailed);
    EXPECT_EQ(platform::Notifier::Default().Broadcast(u"9Vek"),
              platform::BroadcastResult::RegisterFailed);
}

TEST(PosixBroadcast, SignalReachesAListenerOnTheSessionBus) {
    blackbox::BusDaemon bus;
    blackbox::SignalListener listener(bus.Address(), "VekDataViewModified");
    blackbox::ScopedEnvVar address("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    EXPECT_EQ(platform::Notifier::Default().Broadcast(u"VekDataViewModified"),
              platform::BroadcastResult::Sent);
    const auto signals = listener.Drain();
    ASSERT_EQ(signals.size(), 1u);
    // The signal goes out on this object path and interface and carries no arguments.
    EXPECT_EQ(signals[0].Path, "/com/quorvel/Vek");
    EXPECT_EQ(signals[0].Interface, "com.quorvel.Vek");
    EXPECT_EQ(signals[0].ArgumentCount, 0);
}

} // namespace
