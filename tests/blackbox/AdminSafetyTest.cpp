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
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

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

// ---- the account decided from the path as it stands -------------------------

using nlohmann::json;

// What a root run says of every run, read back from root's own folder.
json ReadReport(const fs::path& file) {
    const std::string text = ReadBytes(file);
    return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The first line of an error output, without "DBIniUpdater: " and the line
// end: what the report lists.
std::string ErrorMessage(const std::string& err) {
    const std::string prefix = "DBIniUpdater: ";
    std::string line = err.substr(0, err.find('\n'));
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
}

constexpr char kUsersAccount[] = "uid 4242 (gid 65534)";

// A folder of root's (only root may enter it: 0700, or only root may write
// it: 0755) holding a copy of root's file as Quorvel.ini.
void MakeRootsCopy(const fs::path& dir, unsigned mode) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    WriteBytes(dir / "Quorvel.ini", kSecret);
    fs::permissions(dir / "Quorvel.ini", fs::perms(0600));
}

void ExpectRootsCopyUntouched(const fs::path& dir) {
    EXPECT_EQ(Names(dir), std::vector<std::string>{"Quorvel.ini"});
    EXPECT_EQ(Describe(dir / "Quorvel.ini"), "file 0:0 0600");
    EXPECT_EQ(ReadBytes(dir / "Quorvel.ini"), kSecret);
}

// The type, owner and group of Describe, without the mode.
std::string OwnerOf(const fs::path& path) {
    const std::string described = Describe(path);
    return described.substr(0, described.rfind(' '));
}

TEST_F(AdminSafety, UnderAHomeOfRootsTheUsersPartsDecideTheAccountAndLeadNowhere) {
    // HOME is root's (as after a careless chown), Documents and what is
    // below are the user's: the run works as the user, whose links lead
    // into nothing of root's, and reads nothing of root's for them.
    const fs::path rootOnly = root_ / "root-only"; // 0700, stays empty
    const fs::path userConfig = home_ / ".config";
    const std::string denied = " (Permission denied)\n";
    const auto iniLinksToRootsFile = [&] {
        fs::remove(UserIni());
        fs::create_symlink(vault_ / "secret.ini", UserIni());
        Own(UserIni(), kUser, kUserGroup);
    };
    const struct {
        const char* name;
        std::function<void()> plant;
        std::vector<std::string> args;
        fs::path config; // XDG_CONFIG_HOME when not the fixture's
        std::string err;
    } cases[] = {
        {"Quorvel.ini links to root's file",
         iniLinksToRootsFile,
         {},
         {},
         "DBIniUpdater: Unable to write to " + vault_.string() + denied},
        {"the same with --backup",
         iniLinksToRootsFile,
         {"--backup"},
         {},
         "DBIniUpdater: Unable to write to " + vault_.string() + denied},
        {"the same as a dry run",
         iniLinksToRootsFile,
         {"--dry-run"},
         {},
         "DBIniUpdater: Unable to write to " + vault_.string() + denied},
        {"Quorvel links to a root-only folder",
         [&] {
             fs::remove_all(UserDir());
             fs::create_directory_symlink(rootOnly, UserDir());
             Own(UserDir(), kUser, kUserGroup);
         },
         {},
         {},
         "DBIniUpdater: Unable to write to " + UserIni().string() + denied},
        {"the user's user-dirs.dirs names a root-only folder",
         [&] {
             fs::create_directory(userConfig);
             WriteBytes(userConfig / "user-dirs.dirs",
                        "XDG_DOCUMENTS_DIR=\"" + rootOnly.string() + "\"\n");
             OwnTree(userConfig, kUser, kUserGroup);
         },
         {},
         userConfig,
         "Error! Could not create directory \"Quorvel\" in your \"My Documents\" directory!\n"},
    };
    const std::string fixtureConfig = env_["XDG_CONFIG_HOME"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        fs::remove_all(rootOnly);
        fs::create_directory(rootOnly);
        fs::permissions(rootOnly, fs::perms(0700));
        Own(home_, 0, 0);
        c.plant();
        env_["XDG_CONFIG_HOME"] = c.config.empty() ? fixtureConfig : c.config.string();
        const RunResult r = RunRoot(c.args);
        env_["XDG_CONFIG_HOME"] = fixtureConfig;
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, c.err);
        // Not a line of root's file is shown (a dry run's diff) or kept
        // where the user can read it (a backup).
        EXPECT_EQ(r.Out.find("root only"), std::string::npos) << r.Out;
        EXPECT_EQ(FilesHolding(home_, "root only"), std::vector<std::string>{});
        ExpectVaultUntouched();
        EXPECT_EQ(Names(vault_), std::vector<std::string>{"secret.ini"});
        EXPECT_EQ(Names(rootOnly), std::vector<std::string>{});
        EXPECT_EQ(Describe(home_), "folder 0:0 0755");
    }
}

TEST_F(AdminSafety, SettingsNamedThroughTheUsersLinkIntoRootsTreeStayRoots) {
    // --settings names the usual place; the user made Documents a link to a
    // tree of root's that holds a Quorvel/Quorvel.ini (0700 folder, 0600 file).
    const fs::path tree = vault_ / "Quorvel";
    const fs::path reports = root_ / "reports";
    const struct {
        const char* name;
        bool homeOfRoots;
        std::vector<std::string> args;
    } cases[] = {
        {"a run with --backup", false, {"--backup"}},
        {"the same under a home of root's", true, {"--backup"}},
        {"a dry run under a home of root's", true, {"--dry-run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        ASSERT_NO_FATAL_FAILURE(MakeRootsCopy(tree, 0700));
        fs::remove_all(reports);
        fs::create_directory(reports);
        fs::permissions(reports, fs::perms(0700));
        fs::remove_all(Documents());
        fs::create_directory_symlink(vault_, Documents());
        Own(Documents(), kUser, kUserGroup);
        if (c.homeOfRoots) {
            Own(home_, 0, 0);
        }
        std::vector<std::string> args = {"--settings", UserIni().string(), "--report",
                                         (reports / "run.json").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunRoot(args);
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "DBIniUpdater: Unable to write to " + UserIni().string() +
                             " (Permission denied)\n");
        EXPECT_EQ(r.Out.find("root only"), std::string::npos) << r.Out;
        ExpectRootsCopyUntouched(tree);
        EXPECT_EQ(Describe(tree), "folder 0:0 0700");
        ExpectVaultUntouched();
        EXPECT_EQ(Names(vault_), (std::vector<std::string>{"Quorvel", "secret.ini"}));
        EXPECT_EQ(FilesHolding(home_, "root only"), std::vector<std::string>{});
        // The run was the user's: the owner of the first part that is not root's.
        EXPECT_EQ(ReadReport(reports / "run.json")["account"], kUsersAccount);
    }
}

TEST_F(AdminSafety, AnAdministratorsLinkLeadsToTheUsersFileAndNoFurther) {
    // root's own link, in a folder of root's, to the user's settings file.
    const fs::path links = root_ / "links";
    const fs::path link = links / "u4242.ini";
    const struct {
        const char* name;
        bool usersLink; // the user made Quorvel.ini a link to root's file
    } cases[] = {
        {"to the user's file", false},
        {"to the user's link to root's file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        fs::remove_all(links);
        fs::create_directory(links);
        fs::permissions(links, fs::perms(0755));
        fs::create_symlink(UserIni(), link);
        if (c.usersLink) {
            fs::remove(UserIni());
            fs::create_symlink(vault_ / "secret.ini", UserIni());
            Own(UserIni(), kUser, kUserGroup);
        }
        const RunResult r = RunRoot({"--verbose", "--settings", link.string()});
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        if (c.usersLink) {
            EXPECT_EQ(r.Err, "DBIniUpdater: Unable to write to " + vault_.string() +
                                 " (Permission denied)\n");
            EXPECT_EQ(Describe(UserIni()), "link 4242:65534 0777");
        } else {
            EXPECT_EQ(r.Err.find("DBIniUpdater:"), std::string::npos) << r.Err;
            EXPECT_NE(r.Err.find("\nAccount: uid 4242 (gid 65534), the owner of " + home_.string() +
                                 "\n"),
                      std::string::npos)
                << r.Err;
            EXPECT_TRUE(Updated(UserIni()));
            EXPECT_EQ(Describe(UserIni()), "file 4242:65534 0600");
        }
        EXPECT_EQ(Describe(link), "link 0:0 0777");
        EXPECT_EQ(Names(links), std::vector<std::string>{"u4242.ini"});
        EXPECT_EQ(Names(UserDir()), std::vector<std::string>{"Quorvel.ini"});
        ExpectVaultUntouched();
        EXPECT_EQ(Names(vault_), std::vector<std::string>{"secret.ini"});
    }
}

TEST_F(AdminSafety, WhatRootLeftInTheUsersFoldersIsWorkedOnAsTheUser) {
    // The account is the owner of the first part that is not root's (the
    // home), whatever root left below it: a file of root's is rewritten as
    // the user's (the user's application must write it) when the user may
    // read it, and a folder of root's is one the user cannot write.
    const fs::path rootsDir = Documents() / "Setup";
    const fs::path reports = root_ / "reports";
    const std::string warning = ": it belonged to root (uid 0) and now belongs to uid 4242; its "
                                "group root (gid 0) could not be kept either\n";
    const struct {
        const char* name;
        fs::path settings;
        bool rootsFolder;
        std::optional<unsigned> rootsFile; // its mode
        std::string err;
        std::string after; // Describe of the settings file after the run
        bool updated;
    } cases[] = {
        {"a file of root's (0644) in the user's folder", UserIni(), false, 0644,
         "DBIniUpdater: warning: " + UserIni().string() + warning, "file 4242:65534 0644", true},
        {"a file of root's (0600) in the user's folder", UserIni(), false, 0600,
         "DBIniUpdater: Unable to read " + UserIni().string() + " (Permission denied)\n",
         "file 0:0 0600", false},
        {"a new file in a folder of root's in Documents", rootsDir / "Quorvel.ini", true,
         std::nullopt,
         "DBIniUpdater: Unable to write to " + rootsDir.string() + " (Permission denied)\n",
         "missing", false},
        {"a file of root's (0644) in a folder of root's in Documents", rootsDir / "Quorvel.ini",
         true, 0644,
         "DBIniUpdater: Unable to write to " + rootsDir.string() + " (Permission denied)\n",
         "file 0:0 0644", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        fs::remove_all(reports);
        fs::create_directory(reports);
        fs::permissions(reports, fs::perms(0700));
        if (c.rootsFolder) {
            fs::create_directory(rootsDir);
            fs::permissions(rootsDir, fs::perms(0755));
        }
        if (c.rootsFile) {
            WriteBytes(c.settings, UserFile("0"));
            Own(c.settings, 0, 0);
            fs::permissions(c.settings, fs::perms(*c.rootsFile));
        }
        const RunResult r = RunRoot(
            {"--settings", c.settings.string(), "--report", (reports / "run.json").string()});
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, c.err);
        EXPECT_EQ(Describe(c.settings), c.after);
        EXPECT_EQ(Updated(c.settings), c.updated);
        if (!c.updated && c.rootsFile) {
            EXPECT_EQ(ReadBytes(c.settings), UserFile("0"));
        }
        if (c.rootsFolder) {
            EXPECT_EQ(Describe(rootsDir), "folder 0:0 0755");
            EXPECT_EQ(Names(rootsDir), c.rootsFile ? std::vector<std::string>{"Quorvel.ini"}
                                                   : std::vector<std::string>{});
        }
        EXPECT_EQ(Names(c.settings.parent_path()).size(), c.rootsFile ? 1u : 0u);
        const json report = ReadReport(reports / "run.json");
        EXPECT_EQ(report["account"], kUsersAccount);
        EXPECT_EQ(report["written"], c.updated);
    }
}

TEST_F(AdminSafety, AReportInARootOnlyFolderIsRootsHoweverFarTheRunGot) {
    const fs::path reports = root_ / "reports"; // 0700
    const fs::path open = root_ / "open";       // 0777
    const fs::path aFile = home_ / "afile";     // the user's, a regular file
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
        json account;
        bool updated;
    } cases[] = {
        {"a run that works", {}, "", kUsersAccount, true},
        {"a run that ends before the account is known",
         {"--settings", (open / "Quorvel.ini").string()},
         "DBIniUpdater: Unable to work as the owner of " + (open / "Quorvel.ini").string() + " (" +
             open.string() + " is a folder that other accounts may write)\n",
         nullptr,
         false},
        {"a run whose settings path goes through a file of the user's",
         {"--settings", (aFile / "Quorvel.ini").string()},
         "DBIniUpdater: Unable to write to " + (aFile / "Quorvel.ini").string() +
             " (Not a directory)\n",
         kUsersAccount,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        for (const auto& [dir, mode] : {std::pair{reports, 0700u}, std::pair{open, 0777u}}) {
            fs::remove_all(dir);
            fs::create_directory(dir);
            ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        }
        WriteBytes(aFile, "a file\n");
        Own(aFile, kUser, kUserGroup);
        std::vector<std::string> args = {"--report", (reports / "run.json").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunRoot(args);
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, c.err);
        EXPECT_EQ(Updated(UserIni()), c.updated);
        EXPECT_EQ(Names(open), std::vector<std::string>{});
        EXPECT_EQ(ReadBytes(aFile), "a file\n");
        EXPECT_EQ(Names(reports), std::vector<std::string>{"run.json"});
        EXPECT_EQ(OwnerOf(reports / "run.json"), "file 0:0");
        const json report = ReadReport(reports / "run.json");
        ASSERT_FALSE(report.is_discarded()) << ReadBytes(reports / "run.json");
        EXPECT_EQ(report["format"], "DBIniUpdater report");
        EXPECT_EQ(report["account"], c.account);
        EXPECT_EQ(report["written"], c.updated);
        if (c.err.empty()) {
            EXPECT_TRUE(report["errors"].empty()) << report.dump(1);
        } else {
            ASSERT_EQ(report["errors"].size(), 1u) << report.dump(1);
            EXPECT_EQ(report["errors"][0]["message"], ErrorMessage(c.err));
        }
    }
}

TEST_F(AdminSafety, AReportOrLogWhoseWayHasAPartOfTheUsersIsRefused) {
    const fs::path reportLink = home_ / "report.json"; // the user's link to root's file
    const fs::path usersFolder = home_ / "reports";
    const fs::path logLink = home_ / "logs"; // the user's link to root's folder
    const auto linkReport = [&] {
        fs::create_symlink(vault_ / "secret.ini", reportLink);
        Own(reportLink, kUser, kUserGroup);
    };
    const auto linkLogs = [&] {
        fs::create_directory_symlink(vault_, logLink);
        Own(logLink, kUser, kUserGroup);
    };
    const auto refused = [](const fs::path& path, const fs::path& part) {
        return "DBIniUpdater: Unable to write to " + path.string() + " (" + part.string() +
               " belongs to another account)";
    };
    const std::string noLog = "; the run goes on without the log\n";
    const struct {
        const char* name;
        std::function<void()> plant;
        bool homeOfRoots;
        std::vector<std::string> args;
        std::string err;
        int exitCode;
    } cases[] = {
        {"--report through the user's link to root's file",
         linkReport,
         false,
         {"--report", reportLink.string()},
         refused(reportLink, home_) + "\n",
         1},
        {"the same under a home of root's",
         linkReport,
         true,
         {"--report", reportLink.string()},
         refused(reportLink, reportLink) + "\n",
         1},
        {"--report into the user's folder",
         [&] {
             fs::create_directory(usersFolder);
             Own(usersFolder, kUser, kUserGroup);
         },
         false,
         {"--report", (usersFolder / "run.json").string()},
         refused(usersFolder / "run.json", home_) + "\n",
         1},
        {"--log in a folder reached through the user's link",
         linkLogs,
         false,
         {"--log", (logLink / "setup.log").string()},
         refused(logLink / "setup.log", home_) + noLog,
         0},
        {"the same under a home of root's",
         linkLogs,
         true,
         {"--log", (logLink / "setup.log").string()},
         refused(logLink / "setup.log", logLink) + noLog,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.plant();
        if (c.homeOfRoots) {
            Own(home_, 0, 0);
        }
        std::vector<std::string> args = {"--exit-code"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunRoot(args);
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, c.exitCode);
        EXPECT_EQ(r.Err, c.err);
        // The run itself went on, as the user.
        EXPECT_TRUE(Updated(UserIni()));
        ExpectVaultUntouched();
        EXPECT_EQ(Names(vault_), std::vector<std::string>{"secret.ini"});
        EXPECT_EQ(FilesHolding(home_, "DBIniUpdater"), std::vector<std::string>{});
        if (fs::is_directory(fs::symlink_status(usersFolder))) {
            EXPECT_EQ(Names(usersFolder), std::vector<std::string>{});
        }
    }
}

TEST_F(AdminSafety, RootsXdgConfigHomeNeverLeadsTheUsersRun) {
    // root's XDG_CONFIG_HOME (root_/config, root's) names another Documents
    // folder, one the user could write: the user's run reads the user's own
    // ~/.config instead.
    const fs::path elsewhere = root_ / "elsewhere";
    const fs::path papers = home_ / "Papers";
    const struct {
        const char* name;
        std::function<void()> plant;
        fs::path settings;
    } cases[] = {
        {"the user has no user-dirs.dirs", [] {}, UserIni()},
        {"the user's user-dirs.dirs names Papers",
         [&] {
             fs::create_directories(home_ / ".config");
             WriteBytes(home_ / ".config" / "user-dirs.dirs",
                        "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
             fs::create_directory(papers);
             OwnTree(home_, kUser, kUserGroup);
         },
         papers / "Quorvel" / "Quorvel.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        fs::remove_all(elsewhere);
        fs::create_directory(elsewhere);
        Own(elsewhere, kUser, kUserGroup);
        WriteBytes(root_ / "config" / "user-dirs.dirs",
                   "XDG_DOCUMENTS_DIR=\"" + elsewhere.string() + "\"\n");
        ASSERT_EQ(Describe(root_ / "config"), "folder 0:0 0755");
        c.plant();
        const RunResult r = RunRoot({"--verbose"});
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err.find("DBIniUpdater:"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("\nSettings file: " + c.settings.string() + " ("), std::string::npos)
            << r.Err;
        EXPECT_NE(
            r.Err.find("\nAccount: uid 4242 (gid 65534), the owner of " + home_.string() + "\n"),
            std::string::npos)
            << r.Err;
        EXPECT_TRUE(Updated(c.settings));
        EXPECT_EQ(OwnerOf(c.settings), "file 4242:65534");
        EXPECT_EQ(Names(elsewhere), std::vector<std::string>{});
    }
}

TEST_F(AdminSafety, AnIdWithoutAnAccountTakesNoGroupButWhatTheFolderGives) {
    // A file the user shares with group 4300, in a folder of that group. The
    // user's id has no account: the run has gid 65534 and no other group, so
    // the file keeps its group only through the setgid folder; elsewhere it
    // cannot keep it and says so (and never gets root's).
    const fs::path shared = home_ / "shared";
    const fs::path file = shared / "Quorvel.ini";
    const fs::path reports = root_ / "reports";
    const std::string lost = ": its group gid 4300 could not be kept\n";
    const struct {
        const char* name;
        unsigned mode; // the folder's
        std::string err;
        std::string owner; // OwnerOf the file and of its backup
    } cases[] = {
        {"a setgid folder (02770)", 02770, "", "file 4242:4300"},
        {"a folder without setgid (0770)", 0770,
         // The backup is made first.
         "DBIniUpdater: warning: " + file.string() + ".bak" + lost +
             "DBIniUpdater: warning: " + file.string() + lost,
         "file 4242:65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        fs::remove_all(reports);
        fs::create_directory(reports);
        fs::permissions(reports, fs::perms(0700));
        fs::create_directory(shared);
        Own(shared, kUser, kSharing);
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
        WriteBytes(file, UserFile("0"));
        Own(file, kUser, kSharing);
        fs::permissions(file, fs::perms(0660));
        const RunResult r = RunRoot(
            {"--backup", "--settings", file.string(), "--report", (reports / "run.json").string()});
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, c.err);
        EXPECT_TRUE(Updated(file));
        EXPECT_EQ(ReadBytes(shared / "Quorvel.ini.bak"), UserFile("0"));
        for (const fs::path& made : {file, shared / "Quorvel.ini.bak"}) {
            SCOPED_TRACE(made.filename().string());
            EXPECT_EQ(OwnerOf(made), c.owner);
            if (c.mode & S_ISGID) {
                EXPECT_EQ(Describe(made), "file 4242:4300 0660");
            }
        }
        EXPECT_EQ(Names(shared), (std::vector<std::string>{"Quorvel.ini", "Quorvel.ini.bak"}));
        EXPECT_EQ(ReadReport(reports / "run.json")["account"], kUsersAccount);
    }
}

TEST_F(AdminSafety, AFolderSwappedForALinkWhileTheRunWaitsForTheLockLeadsNowhere) {
    // The test holds the lock. Once the run (as the user) has tried it and
    // let it go again (it tries every 50 ms), the user's Quorvel folder is
    // moved away and a link of the user's to a folder of root's takes its
    // name: the run's next try goes through the link. The lock is held to
    // the end, so that no try that began before the swap can win it.
    const fs::path moved = Documents() / "Quorvel.moved";
    const fs::path rootsDir = root_ / "roots";
    const struct {
        const char* name;
        unsigned mode;     // of root's folder
        unsigned fileMode; // of root's Quorvel.ini in it
        bool rootsLock;    // a lock of root's (0644) that the user can hold
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"the usual place, to a folder only root may enter",
         0700,
         0600,
         false,
         {},
         "DBIniUpdater: Unable to lock " + Lock().string() + " (Permission denied)\n"},
        {"--settings with --backup, to a folder only root may enter",
         0700,
         0600,
         false,
         {"--backup", "--settings", UserIni().string()},
         "DBIniUpdater: Unable to lock " + Lock().string() + " (Permission denied)\n"},
        {"--settings, to a folder only root may write",
         0755,
         0600,
         false,
         {"--settings", UserIni().string()},
         "DBIniUpdater: Unable to write to " + UserDir().string() + " (Permission denied)\n"},
        {"--settings with --backup, to a folder of root's whose lock and file anyone may read",
         0755,
         0644,
         true,
         {"--backup", "--settings", UserIni().string()},
         "DBIniUpdater: Unable to write to " + UserDir().string() + " (Permission denied)\n"},
    };
    // root's folder as it is: each name's Describe and bytes.
    const auto snapshot = [&] {
        std::vector<std::string> seen;
        for (const auto& name : Names(rootsDir)) {
            seen.push_back(name + ": " + Describe(rootsDir / name) + ": " +
                           ReadBytes(rootsDir / name));
        }
        return seen;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        fs::remove_all(moved);
        ASSERT_NO_FATAL_FAILURE(MakeRootsCopy(rootsDir, c.mode));
        fs::permissions(rootsDir / "Quorvel.ini", fs::perms(c.fileMode));
        if (c.rootsLock) {
            WriteBytes(rootsDir / ".Quorvel.ini.lock", "");
            fs::permissions(rootsDir / ".Quorvel.ini.lock", fs::perms(0644));
        }
        const std::vector<std::string> before = snapshot();
        WriteBytes(Lock(), "");
        fs::permissions(Lock(), fs::perms(0600));
        Own(Lock(), kUser, kUserGroup);
        const int held = ::open(Lock().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0) << std::strerror(errno);
        ASSERT_EQ(::flock(held, LOCK_EX), 0) << std::strerror(errno);
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0) << std::strerror(errno);
        ASSERT_GE(::inotify_add_watch(watch, Lock().c_str(), IN_OPEN | IN_CLOSE), 0)
            << std::strerror(errno);

        RunOptions options;
        options.TimeoutSeconds = 20; // a guard against a hang
        Process run(prog_ / "DBIniUpdater", c.args, root_, env_, options);
        // The run has decided and tried the lock: it opened and closed it
        // (a guard against a run that never does).
        int opens = 0;
        int closes = 0;
        while (opens == 0 || closes < opens) {
            pollfd ready = {watch, POLLIN, 0};
            if (::poll(&ready, 1, 15000) != 1) {
                ADD_FAILURE() << "the run never tried the lock";
                break;
            }
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                closes += (event->mask & IN_CLOSE) != 0 ? 1 : 0;
            }
        }
        fs::rename(UserDir(), moved);
        fs::create_directory_symlink(rootsDir, UserDir());
        Own(UserDir(), kUser, kUserGroup);
        const RunResult r = run.Wait();
        ::close(held);
        ::close(watch);

        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, c.err);
        EXPECT_EQ(snapshot(), before);
        ExpectVaultUntouched();
        EXPECT_EQ(FilesHolding(home_, "root only"), std::vector<std::string>{});
        EXPECT_EQ(ReadBytes(moved / "Quorvel.ini"), UserFile("0"));
        EXPECT_EQ(Names(moved), (std::vector<std::string>{".Quorvel.ini.lock", "Quorvel.ini"}));
        EXPECT_EQ(Describe(UserDir()), "link 4242:65534 0777");
    }
}

TEST_F(AdminSafety, AFolderRootMadeInTheUsersFolderSwappedAtTheLockLeadsNowhere) {
    // The administrator made the settings folder inside the user's Documents
    // (mkdir -p as root), with a file and a lock file of root's, and a root
    // run names the file in it. The user, who owns Documents, swaps the folder
    // for a link to a folder of root's as soon as the run opens the lock file
    // (the test holds it until then): a run that works as root from then on
    // would follow the link; one that works as the user gets nowhere.
    const fs::path rootsDir = root_ / "roots";
    const fs::path moved = Documents() / "Quorvel.moved";
    ASSERT_NO_FATAL_FAILURE(MakeRootsCopy(rootsDir, 0700));
    fs::remove_all(UserDir());
    fs::create_directory(UserDir());
    fs::permissions(UserDir(), fs::perms(0755));
    WriteBytes(UserIni(), UserFile("0"));
    fs::permissions(UserIni(), fs::perms(0644));
    WriteBytes(Lock(), "");
    fs::permissions(Lock(), fs::perms(0600));
    const int held = ::open(Lock().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(held, LOCK_EX), 0) << std::strerror(errno);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    ASSERT_GE(::inotify_add_watch(watch, Lock().c_str(), IN_OPEN), 0) << std::strerror(errno);

    RunOptions options;
    options.TimeoutSeconds = 20; // a guard against a hang
    Process run(prog_ / "DBIniUpdater", {"--settings", UserIni().string()}, root_, env_, options);
    // Until the run opens the lock file, or ends without it.
    bool opened = false;
    while (!opened && !run.WaitFor(std::chrono::microseconds(0))) {
        pollfd ready = {watch, POLLIN, 0};
        if (::poll(&ready, 1, 50) == 1) {
            alignas(inotify_event) char buffer[4096];
            opened = ::read(watch, buffer, sizeof buffer) > 0;
        }
    }
    fs::rename(UserDir(), moved);
    fs::create_directory_symlink(rootsDir, UserDir());
    Own(UserDir(), kUser, kUserGroup);
    ::close(held);
    const RunResult r = run.Wait();
    ::close(watch);

    EXPECT_EQ(r.Signal, 0);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "DBIniUpdater: Unable to lock " + Lock().string() + " (Permission denied)\n");
    ExpectRootsCopyUntouched(rootsDir);
    ExpectVaultUntouched();
    EXPECT_EQ(ReadBytes(moved / "Quorvel.ini"), UserFile("0"));
    EXPECT_EQ(Names(moved), (std::vector<std::string>{".Quorvel.ini.lock", "Quorvel.ini"}));
}

// The slow ones (tests/CMakeLists.txt): many runs.
class AdminSafetyRace : public AdminSafety {};

TEST_F(AdminSafetyRace, RootRunsWithTheUsersFolderSwappedAtEveryReadOfTheInstaller) {
    // A process of the user's watches the installer: each time the run reads
    // it (just before the account is decided) it swaps the Quorvel folder
    // for a link to a folder of root's, or back. Between runs it puts things
    // back and gives the settings file its old content; a byte from the test
    // says from which read on it swaps, and which of root's folders (0700,
    // 0755) the link names. root's files never change.
    constexpr int kRuns = 100;
    const fs::path away = Documents() / "Quorvel.away";
    const fs::path roots[] = {root_ / "roots-0700", root_ / "roots-0755"};
    ASSERT_NO_FATAL_FAILURE(MakeRootsCopy(roots[0], 0700));
    ASSERT_NO_FATAL_FAILURE(MakeRootsCopy(roots[1], 0755));

    // Everything the watcher uses, made before the fork.
    const std::string installer = (prog_ / "newdbs.ini").string();
    const std::string dir = UserDir().string();
    const std::string awayText = away.string();
    const std::string rootsText[] = {roots[0].string(), roots[1].string()};
    const std::string ini = UserIni().string();
    const std::string content = UserFile("0");
    int control[2];
    int answer[2];
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t watcher = ::fork();
    ASSERT_GE(watcher, 0);
    if (watcher == 0) {
        // Only system calls from here on.
        ::close(control[1]);
        ::close(answer[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUserGroup) != 0 || ::setuid(kUser) != 0) {
            ::_exit(2);
        }
        const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (in < 0 ||
            ::inotify_add_watch(in, installer.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE) < 0) {
            ::_exit(3);
        }
        bool swapped = false;
        int target = 0;
        int skip = 0;
        int seen = 0;
        const auto toggle = [&] {
            if (!swapped) {
                (void)::rename(dir.c_str(), awayText.c_str());
                (void)!::symlink(rootsText[target].c_str(), dir.c_str());
            } else {
                (void)::unlink(dir.c_str());
                (void)::rename(awayText.c_str(), dir.c_str());
            }
            swapped = !swapped;
        };
        // The events queued so far, each a swap from the skip-th on.
        const auto take = [&] {
            alignas(inotify_event) char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(in, buffer, sizeof buffer);
                if (n <= 0) {
                    return;
                }
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (seen++ >= skip) {
                        toggle();
                    }
                }
            }
        };
        if (::write(answer[1], "r", 1) != 1) {
            ::_exit(4);
        }
        for (;;) {
            pollfd fds[2] = {{in, POLLIN, 0}, {control[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                take();
            }
            if (fds[1].revents == 0) {
                continue;
            }
            unsigned char command = 0;
            const ssize_t n = ::read(control[0], &command, 1);
            take(); // what the last run made is all queued by now
            if (swapped) {
                toggle();
            }
            if (n != 1) {
                ::_exit(0);
            }
            const int fd = ::open(ini.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 || ::write(fd, content.data(), content.size()) !=
                              static_cast<ssize_t>(content.size())) {
                ::_exit(5);
            }
            ::close(fd);
            skip = command & 3;
            target = (command >> 2) & 1;
            seen = 0;
            if (::write(answer[1], "k", 1) != 1) {
                ::_exit(4);
            }
        }
    }
    ::close(control[0]);
    ::close(answer[1]);
    // Ends the watcher however the test ends.
    struct Watcher {
        pid_t pid;
        int control;
        int answer;
        int Stop() {
            int status = -1;
            if (pid > 0) {
                ::close(control);
                ::waitpid(pid, &status, 0);
                ::close(answer);
                pid = -1;
            }
            return status;
        }
        ~Watcher() { Stop(); }
    } guard{watcher, control[1], answer[0]};
    // Waits for the watcher's answer (a guard against one that hangs).
    const auto answered = [&](char expected) {
        pollfd fd = {guard.answer, POLLIN, 0};
        char got = 0;
        return ::poll(&fd, 1, 10000) == 1 && ::read(guard.answer, &got, 1) == 1 && got == expected;
    };
    ASSERT_TRUE(answered('r')) << "the watcher did not start";

    int written = 0;
    for (int i = 0; i < kRuns && !HasFailure(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const auto command = static_cast<unsigned char>(i % 8);
        ASSERT_EQ(::write(guard.control, &command, 1), 1);
        ASSERT_TRUE(answered('k')) << "the watcher did not get ready";
        std::vector<std::string> args = {"--settings", UserIni().string()};
        if (i % 3 == 0) {
            args.push_back("--backup");
        }
        const RunResult r = RunRoot(args);
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Out.find("root only"), std::string::npos) << r.Out;
        written += r.Err.empty() ? 1 : 0;
        for (const fs::path& dir : roots) {
            ExpectRootsCopyUntouched(dir);
        }
    }
    const int status = guard.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "watcher status " << status;
    std::printf("%d of %d runs wrote the user's file; the others found root's folder\n", written,
                kRuns);
    for (const fs::path& dir : roots) {
        ExpectRootsCopyUntouched(dir);
    }
    ExpectVaultUntouched();
    EXPECT_EQ(FilesHolding(home_, "root only"), std::vector<std::string>{});
    EXPECT_EQ(Describe(UserDir()), "folder 4242:65534 0755");
    EXPECT_EQ(Describe(away), "missing");
}

} // namespace
