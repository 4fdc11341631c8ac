// The built tool run as root by an administrator or a setup program over a
// user's settings: whatever the user (or anyone) planted there, the run
// changes nothing but that user's settings, what it creates is the user's,
// and a rewritten file keeps what the user gave it (owner, group, mode, ACL,
// extended attributes). Where a case needs an unprivileged run, the tool is
// started as that account. The accounts are bare ids that no account here
// uses; the tests need root and are skipped without it.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "ToolRun.h"

namespace {

using namespace blackbox;

constexpr uid_t kUser = 4242; // the settings' owner
// An id without an account works with the group nobody's and no other.
constexpr gid_t kUserGroup = 65534;
constexpr uid_t kOther = 4343; // a second account
constexpr gid_t kOtherGroup = 4343;
constexpr gid_t kSharing = 4300; // a group that both share

// What only root may read, beside the user's home.
constexpr char kSecret[] = "[Secret]\nKey=root only\n";

// "file 4242:65534 0600": the type, owner, group and mode of a path itself
// (a link is not followed), or "missing".
std::string Describe(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    const char* type = S_ISREG(st.st_mode)    ? "file"
                       : S_ISDIR(st.st_mode)  ? "folder"
                       : S_ISLNK(st.st_mode)  ? "link"
                       : S_ISFIFO(st.st_mode) ? "fifo"
                       : S_ISCHR(st.st_mode)  ? "device"
                                              : "other";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(type) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
           " " + mode;
}

// Every name in a folder, sorted; nothing is left out.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Own(const fs::path& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path << ": " << std::strerror(errno);
}

void OwnTree(const fs::path& top, uid_t uid, gid_t gid) {
    Own(top, uid, gid);
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        Own(entry.path(), uid, gid);
    }
}

// The regular files under `top` (links not followed) whose bytes hold `part`.
std::vector<std::string> FilesHolding(const fs::path& top, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (fs::is_regular_file(entry.symlink_status()) &&
            ReadBytes(entry.path()).find(part) != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

std::optional<std::string> Xattr(const fs::path& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<size_t>(n));
    return value;
}

fs::path SystemTool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin"}) {
        if (fs::exists(fs::path(dir) / name)) {
            return fs::path(dir) / name;
        }
    }
    return fs::path("/usr/bin") / name;
}

// Whether `uid` (with only `gid`) can open `path` for reading: what it takes
// to hold a lock on it.
bool OpensAs(uid_t uid, gid_t gid, const fs::path& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(2);
        }
        ::_exit(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK) >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "cannot become uid " << uid;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Updated(const fs::path& file) {
    return fs::is_regular_file(fs::symlink_status(file)) &&
           HasLineContaining(Section(ReadBytes(file), "DATABASES"), "alpha.qdb");
}

class AdminSafety : public ToolRun {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: these are an administrator's runs over other "
                            "accounts' files";
        }
        for (const uid_t uid : {kUser, kOther}) {
            if (::getpwuid(uid) != nullptr) {
                GTEST_SKIP() << "uid " << uid << " has an account here; the tests need ids "
                             << "nobody uses";
            }
        }
        for (const gid_t gid : {kOtherGroup, kSharing}) {
            if (::getgrgid(gid) != nullptr) {
                GTEST_SKIP() << "gid " << gid << " has a group here; the tests need ids "
                             << "nobody uses";
            }
        }
        ToolRun::SetUp();
        // The temporary folder is root's 0700: other accounts must reach the home.
        fs::permissions(root_, fs::perms(0755));
        vault_ = root_ / "vault";
        Reset();
    }

    // The user's home as the user left it: Documents/Quorvel/Quorvel.ini
    // (old layout, 0600), everything the user's; beside it, a folder of
    // root's with a 0600 file.
    void Reset() {
        fs::remove_all(vault_);
        fs::create_directories(vault_);
        WriteBytes(vault_ / "secret.ini", kSecret);
        fs::permissions(vault_ / "secret.ini", fs::perms(0600));
        fs::remove_all(home_);
        fs::remove(root_ / "config" / "user-dirs.dirs");
        SetUserIni(UserFile("0"));
        fs::permissions(UserIni(), fs::perms(0600));
        OwnTree(home_, kUser, kUserGroup);
    }

    RunResult RunRoot(const std::vector<std::string>& args) {
        RunOptions options;
        options.TimeoutSeconds = 20; // a guard against a hang
        return RunProgram(prog_ / "DBIniUpdater", args, root_, env_, options);
    }
    RunResult RunAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                    const std::vector<std::string>& args) {
        RunOptions options;
        options.TimeoutSeconds = 20;
        options.Uid = uid;
        options.Gid = gid;
        options.Groups = groups;
        return RunProgram(prog_ / "DBIniUpdater", args, root_, env_, options);
    }

    // The ACL as getfacl shows it (numeric ids, no header): the mode's three
    // entries when the file has none.
    std::string Acl(const fs::path& path) {
        const RunResult r = RunProgram(
            SystemTool("getfacl"),
            {"--omit-header", "--numeric", "--absolute-names", "--", path.string()}, root_, env_);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        return r.Out;
    }
    void SetAcl(const fs::path& path, const std::string& entries) {
        const RunResult r =
            RunProgram(SystemTool("setfacl"), {"-m", entries, "--", path.string()}, root_, env_);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
    }

    fs::path Lock() const { return UserDir() / ".Quorvel.ini.lock"; }
    fs::path Backup() const { return UserDir() / "Quorvel.ini.bak"; }

    // root's own: a 0600 file nobody else may read or change.
    void ExpectVaultUntouched() {
        EXPECT_EQ(Describe(vault_ / "secret.ini"), "file 0:0 0600");
        EXPECT_EQ(ReadBytes(vault_ / "secret.ini"), kSecret);
    }

    fs::path vault_;
};

TEST_F(AdminSafety, ABackupLinkIsReplacedNeverFollowed) {
    // The user links Quorvel.ini.bak to something of root's: a root run must
    // not write the backup into it.
    // The device is a null device of the test's own: a tool that replaced
    // it must not take the system's /dev/null with it.
    for (const fs::path& target : {vault_ / "secret.ini", vault_ / "pipe", vault_ / "null"}) {
        SCOPED_TRACE(target.string());
        Reset();
        ASSERT_EQ(::mkfifo((vault_ / "pipe").c_str(), 0600), 0); // nobody reads it
        ASSERT_EQ(::mknod((vault_ / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0)
            << std::strerror(errno);
        fs::create_symlink(target, Backup());
        Own(Backup(), kUser, kUserGroup);
        const std::string targetBefore = Describe(target);
        const RunResult r = RunRoot({"--backup"});
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(Describe(target), targetBefore);
        ExpectVaultUntouched();
        EXPECT_EQ(Names(vault_), (std::vector<std::string>{"null", "pipe", "secret.ini"}));
        // The link gave way to the backup, which is the settings file's.
        EXPECT_EQ(Describe(Backup()), "file 4242:65534 0600");
        if (fs::is_regular_file(fs::symlink_status(Backup()))) {
            EXPECT_EQ(ReadBytes(Backup()), UserFile("0"));
        }
        EXPECT_TRUE(Updated(UserIni()));
        EXPECT_EQ(Names(UserDir()), (std::vector<std::string>{"Quorvel.ini", "Quorvel.ini.bak"}));
    }
}

TEST_F(AdminSafety, ARootRunGoesNowhereTheUsersLinksLeadOutOfTheirReach) {
    const fs::path rootOnly = root_ / "root-only";
    const fs::path othersDocuments = root_ / "others-documents";
    const auto settingsLink = [&](const fs::path& link) {
        fs::remove(link);
        fs::create_symlink(vault_ / "secret.ini", link);
        Own(link, kUser, kUserGroup);
    };
    const auto documentsIn = [&](const fs::path& dir) {
        WriteBytes(root_ / "config" / "user-dirs.dirs",
                   "XDG_DOCUMENTS_DIR=\"" + dir.string() + "\"\n");
    };
    const struct {
        const char* name;
        std::function<void()> plant;
        std::vector<std::string> args;
        fs::path untouched; // a folder that must stay empty
    } cases[] = {
        {"Quorvel.ini links to root's file", [&] { settingsLink(UserIni()); }, {}, {}},
        {"the same with --backup", [&] { settingsLink(UserIni()); }, {"--backup"}, {}},
        {"--settings names a link to root's file",
         [&] { settingsLink(home_ / "setup.ini"); },
         {"--settings", (home_ / "setup.ini").string(), "--backup"},
         {}},
        {"Documents is a root-only folder",
         [&] {
             fs::create_directory(rootOnly);
             fs::permissions(rootOnly, fs::perms(0700));
             documentsIn(rootOnly);
         },
         {},
         rootOnly},
        {"Documents is another account's folder",
         [&] {
             fs::create_directory(othersDocuments);
             fs::permissions(othersDocuments, fs::perms(0755));
             Own(othersDocuments, kOther, kOtherGroup);
             documentsIn(othersDocuments);
         },
         {},
         othersDocuments},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.plant();
        const RunResult r = RunRoot(c.args);
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        ExpectVaultUntouched();
        EXPECT_EQ(Names(vault_), std::vector<std::string>{"secret.ini"});
        // Nothing the user can read holds root's bytes (a backup of them).
        EXPECT_EQ(FilesHolding(home_, "root only"), std::vector<std::string>{});
        if (!c.untouched.empty()) {
            EXPECT_EQ(Names(c.untouched), std::vector<std::string>{});
        }
    }
}

TEST_F(AdminSafety, PlantedLinksAndAFifoGetNothingFromARootRun) {
    const fs::path logLink = home_ / "setup.log";
    const fs::path logFifo = root_ / "setup.log"; // nobody reads it
    const struct {
        const char* name;
        std::function<void()> plant;
        std::vector<std::string> args;
        std::string err;
        bool updated;
        std::vector<std::string> names; // the settings folder after the run
    } cases[] = {
        {"the lock file links to a file that does not exist",
         [&] {
             fs::create_symlink(vault_ / "created", Lock());
             Own(Lock(), kUser, kUserGroup);
         },
         {},
         "DBIniUpdater: Unable to lock " + Lock().string() + " (a symbolic link)\n",
         false,
         {".Quorvel.ini.lock", "Quorvel.ini"}},
        {"the log links to root's file",
         [&] {
             fs::create_symlink(vault_ / "secret.ini", logLink);
             Own(logLink, kUser, kUserGroup);
         },
         {"--log", logLink.string()},
         "DBIniUpdater: Unable to write to " + logLink.string() + " (" + home_.string() +
             " belongs to another account); the run goes on without the log\n",
         true,
         {"Quorvel.ini"}},
        {"the log is a FIFO",
         [&] { ASSERT_EQ(::mkfifo(logFifo.c_str(), 0600), 0); },
         {"--log", logFifo.string()},
         "DBIniUpdater: Unable to write to " + logFifo.string() +
             " (not a regular file); the run goes on without the log\n",
         true,
         {"Quorvel.ini"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.plant();
        const RunResult r = RunRoot(c.args);
        EXPECT_EQ(r.Signal, 0); // not killed by the guard: the FIFO did not hold it up
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, c.err);
        ExpectVaultUntouched();
        EXPECT_EQ(Names(vault_), std::vector<std::string>{"secret.ini"});
        EXPECT_EQ(Updated(UserIni()), c.updated);
        EXPECT_EQ(Names(UserDir()), c.names);
    }
}

TEST_F(AdminSafety, ARewrittenFileAndItsBackupKeepOwnerGroupModeAclAndAttributes) {
    // A backup left from before (its own 0644) must not make the copy of a
    // 0600 file readable; an ACL's mask must not turn into group bits.
    const struct {
        const char* name;
        bool acl;
        std::string aclText; // as the user set it up
    } cases[] = {
        {"0600", false, "user::rw-\ngroup::---\nother::---\n\n"},
        {"0600 with an ACL and an attribute", true,
         "user::rw-\nuser:4343:r--\ngroup::---\nmask::r--\nother::---\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        if (c.acl) {
            ASSERT_NO_FATAL_FAILURE(SetAcl(UserIni(), "u:4343:r--"));
            ASSERT_EQ(::lsetxattr(UserIni().c_str(), "user.origin", "setup", 5, 0), 0)
                << std::strerror(errno);
        }
        WriteBytes(Backup(), "; an older backup\n");
        fs::permissions(Backup(), fs::perms(0644));
        Own(Backup(), kUser, kUserGroup);
        ASSERT_EQ(Acl(UserIni()), c.aclText);
        const std::string described = Describe(UserIni());
        const auto origin = Xattr(UserIni(), "user.origin");

        const RunResult r = RunRoot({"--backup"});
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "");
        EXPECT_TRUE(Updated(UserIni()));
        EXPECT_EQ(ReadBytes(Backup()), UserFile("0"));
        for (const fs::path& file : {UserIni(), Backup()}) {
            SCOPED_TRACE(file.filename().string());
            EXPECT_EQ(Describe(file), described);
            EXPECT_EQ(Acl(file), c.aclText);
            EXPECT_EQ(Xattr(file, "user.origin"), origin);
        }
        EXPECT_EQ(Names(UserDir()), (std::vector<std::string>{"Quorvel.ini", "Quorvel.ini.bak"}));
    }
}

TEST_F(AdminSafety, AGroupMemberWhoCannotKeepTheOwnerKeepsTheGroupAndSaysSo) {
    // A file the user shares with a group (0660); another member runs the tool.
    const fs::path shared = root_ / "shared";
    const fs::path file = shared / "Quorvel.ini";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(0770));
    Own(shared, kUser, kSharing);
    WriteBytes(file, UserFile("0"));
    fs::permissions(file, fs::perms(0660));
    Own(file, kUser, kSharing);

    const RunResult r = RunAs(kOther, kOtherGroup, {kSharing}, {"--settings", file.string()});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "DBIniUpdater: warning: " + file.string() +
                         ": it belonged to uid 4242 and now belongs to uid 4343; its group gid "
                         "4300 is kept\n");
    EXPECT_TRUE(Updated(file));
    EXPECT_EQ(Describe(file), "file 4343:4300 0660");
    EXPECT_EQ(Names(shared), std::vector<std::string>{"Quorvel.ini"});
}

TEST_F(AdminSafety, ALockLeftBehindNeverBlocksTheUsersNextRun) {
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a root run of this build",
         [&] {
             const RunResult r = RunRoot({});
             EXPECT_EQ(r.Err, "");
             EXPECT_EQ(Names(UserDir()), std::vector<std::string>{"Quorvel.ini"});
             // Nothing is left that another account could open and hold.
             EXPECT_FALSE(OpensAs(kOther, kOtherGroup, Lock()));
             WriteBytes(UserIni(), UserFile("0"));
         }},
        {"an older root run (root's, 0644)",
         [&] {
             WriteBytes(Lock(), "");
             fs::permissions(Lock(), fs::perms(0644));
         }},
        {"a killed run (the user's, 0600)",
         [&] {
             WriteBytes(Lock(), "");
             fs::permissions(Lock(), fs::perms(0600));
             Own(Lock(), kUser, kUserGroup);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.plant();
        const RunResult r = RunAs(kUser, kUserGroup, {}, {});
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "");
        EXPECT_TRUE(Updated(UserIni()));
        EXPECT_EQ(Describe(UserIni()), "file 4242:65534 0600");
        EXPECT_EQ(Names(UserDir()), std::vector<std::string>{"Quorvel.ini"});
        EXPECT_FALSE(OpensAs(kOther, kOtherGroup, Lock()));
    }
}

TEST_F(AdminSafety, WhatARootRunCreatesBelongsToTheUser) {
    const fs::path setupDir = home_ / "setup";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<fs::path> created;
    } cases[] = {
        {"Documents/Quorvel/Quorvel.ini", {"--verbose"}, {UserDir(), UserIni()}},
        {"--settings naming a new file",
         {"--verbose", "--settings", (setupDir / "Quorvel.ini").string()},
         {setupDir / "Quorvel.ini"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        fs::remove_all(UserDir());
        fs::create_directory(setupDir);
        Own(setupDir, kUser, kUserGroup);
        const RunResult r = RunRoot(c.args);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_NE(
            r.Err.find("\nAccount: uid 4242 (gid 65534), the owner of " + home_.string() + "\n"),
            std::string::npos)
            << r.Err;
        for (const auto& path : c.created) {
            SCOPED_TRACE(path.string());
            const std::string described = Describe(path);
            EXPECT_EQ(described.substr(0, described.rfind(' ')),
                      (fs::is_directory(path) ? "folder" : "file") + std::string(" 4242:65534"));
        }
        EXPECT_TRUE(Updated(c.created.back()));
        EXPECT_EQ(Names(c.created.back().parent_path()), std::vector<std::string>{"Quorvel.ini"});
    }
}

TEST_F(AdminSafety, StaleTemporaryFilesOfTheFileAndItsBackupAreRemoved) {
    // What killed runs left, and two names of another shape that stay.
    for (const char* name :
         {".Quorvel.ini.dbini-0123456789abcdef.tmp", ".Quorvel.ini.bak.dbini-fedcba9876543210.tmp",
          ".Quorvel.ini.bak.dbini-0123.tmp", "notes.tmp"}) {
        WriteBytes(UserDir() / name, "a killed run's");
        fs::permissions(UserDir() / name, fs::perms(0600));
        Own(UserDir() / name, kUser, kUserGroup);
    }
    const RunResult r = RunRoot({"--backup"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(Updated(UserIni()));
    EXPECT_EQ(Names(UserDir()),
              (std::vector<std::string>{".Quorvel.ini.bak.dbini-0123.tmp", "Quorvel.ini",
                                        "Quorvel.ini.bak", "notes.tmp"}));
}

TEST_F(AdminSafety, AHardLinkedSettingsFileIsSplitWithAWarning) {
    const struct {
        std::vector<std::string> others;
        std::string warning;
    } cases[] = {
        {{"other.ini"}, "had 1 other name (a hard link), which keeps the old content"},
        {{"copy.ini", "other.ini"}, "had 2 other names (hard links), which keep the old content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        Reset();
        for (const auto& other : c.others) {
            fs::create_hard_link(UserIni(), UserDir() / other);
        }
        const RunResult r = RunRoot({});
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "DBIniUpdater: warning: " + UserIni().string() + " " + c.warning + "\n");
        EXPECT_TRUE(Updated(UserIni()));
        EXPECT_EQ(fs::hard_link_count(UserIni()), 1u);
        for (const auto& other : c.others) {
            EXPECT_EQ(ReadBytes(UserDir() / other), UserFile("0")) << other;
        }
    }
}

TEST_F(AdminSafety, AFolderInWhichNoFileCanBeMadeIsNamed) {
    for (const bool asRoot : {true, false}) {
        SCOPED_TRACE(asRoot ? "a root run" : "the user's run");
        Reset();
        fs::permissions(UserDir(), fs::perms(0555));
        const RunResult r = asRoot ? RunRoot({}) : RunAs(kUser, kUserGroup, {}, {});
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "DBIniUpdater: Unable to write to " + UserDir().string() +
                             " (Permission denied)\n");
        EXPECT_EQ(User(), UserFile("0"));
        EXPECT_EQ(Describe(UserDir()), "folder 4242:65534 0555");
        EXPECT_EQ(Names(UserDir()), std::vector<std::string>{"Quorvel.ini"});
    }
}

TEST_F(AdminSafety, ALockFileThatCannotBeOpenedIsNamed) {
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a folder", [&] { fs::create_directory(Lock()); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(Lock().c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.plant();
        Own(Lock(), kUser, kUserGroup);
        const std::string described = Describe(Lock());
        const RunResult r = RunRoot({});
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err,
                  "DBIniUpdater: Unable to lock " + Lock().string() + " (not a regular file)\n");
        EXPECT_EQ(User(), UserFile("0"));
        EXPECT_EQ(Describe(Lock()), described);
    }
}

} // namespace
