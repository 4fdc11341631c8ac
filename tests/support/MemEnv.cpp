/*
 * An in-memory Env for tests. Files are nodes keyed by normalized path, each holding an inode, a
 * mode, bytes and a modification tick, alongside a set of directories and a map of symbolic links
 * that Resolve follows. Each operation that can fail first asks Fails, which counts calls,
 * notifies OnCall, and injects failures by call number, by step every time, or by step once.
 * Readers follow a file by inode, writers follow it by path, and a released lock removes its file.
 * Output, errors, broadcasts and platform queries are recorded in public fields or answered from
 * them.
 */
#include "support/MemEnv.h"

#include "base/Encoding.h"
#include "platform/PosixPath.h"

namespace testutil {

using platform::Status;

namespace {

Status NotFound() {
    return Status::NotFound(u"No such file or directory");
}

} // namespace

// Reads the file it opened, as an open descriptor would: a rename over the
// path does not change what it reads, a file that is gone reads as empty.
class MemEnv::MemReader : public platform::SequentialFile {
public:
    // Finds its node by scanning all files for the inode. After a rename it therefore still reads
    // the same content, and when no file has that inode, got stays 0, which reads as end of file.
    MemReader(MemEnv& env, uint64_t inode) : env_(env), inode_(inode) {}

    Status Read(char* buffer, size_t n, size_t* got) override {
        *got = 0;
        if (env_.Fails(Step::Read)) {
            return env_.Failure;
        }
        for (const auto& [path, node] : env_.files_) {
            if (node.inode == inode_) {
                *got = std::min(n, node.bytes.size() - std::min(at_, node.bytes.size()));
                node.bytes.copy(buffer, *got, at_);
                at_ += *got;
                break;
            }
        }
        return Status::OK();
    }

private:
    MemEnv& env_;
    uint64_t inode_;
    size_t at_ = 0;
};

class MemEnv::MemWriter : public platform::WritableFile {
public:
    // Writes by path, so appends after the path has been renamed or removed report a stale handle.
    MemWriter(MemEnv& env, std::u16string path) : env_(env), path_(std::move(path)) {}

    Status Append(std::string_view bytes) override {
        if (closed_) {
            return Status::IOError(u"Bad file descriptor");
        }
        if (env_.Fails(Step::Append)) {
            return env_.Failure;
        }
        auto it = env_.files_.find(path_);
        if (it == env_.files_.end()) {
            return Status::IOError(u"Stale file handle");
        }
        // Each append stamps modified with the env's Clock and adds one to Appends.
        it->second.bytes.append(bytes);
        it->second.modified = env_.Clock;
        ++env_.Appends;
        return Status::OK();
    }
    Status Sync() override {
        if (closed_) {
            return Status::IOError(u"Bad file descriptor");
        }
        return env_.Fails(Step::Sync) ? env_.Failure : Status::OK();
    }
    Status Close() override {
        if (closed_) {
            return Status::IOError(u"Bad file descriptor");
        }
        closed_ = true; // a failed close() loses the descriptor all the same
        return env_.Fails(Step::Close) ? env_.Failure : Status::OK();
    }

private:
    MemEnv& env_;
    std::u16string path_;
    bool closed_ = false;
};

class MemEnv::MemLock : public platform::FileLock {
public:
    MemLock(MemEnv& env, std::u16string path) : env_(env), path_(std::move(path)) {}
    // Releasing the lock removes both the lock entry and the lock file itself.
    ~MemLock() override {
        env_.files_.erase(path_);
        env_.locked_.erase(path_);
    }

private:
    MemEnv& env_;
    std::u16string path_;
};

MemEnv::MemEnv() {
    // Only the root exists at first; other directories come from AddDirectory, SetFile and the
    // other adders.
    dirs_.insert(u"/");
}

MemEnv::~MemEnv() = default;

// Calls counts every checked operation, so FailCall(k) targets the k-th such call since
// construction; that failure sets Failure to its status and fires once. Otherwise, a step set with
// SetFailing fails every time with the current Failure, and a step in failNext_ fails once. The
// checks run in that order.
bool MemEnv::Fails(Step step) {
    ++Calls;
    if (OnCall) {
        OnCall(step);
    }
    if (auto it = failCalls_.find(Calls); it != failCalls_.end()) {
        Failure = it->second;
        failCalls_.erase(it);
        return true;
    }
    if (failing_.count(step) != 0) {
        return true;
    }
    return failNext_.erase(step) != 0;
}

void MemEnv::SetFailing(Step step, bool failing) {
    if (failing) {
        failing_.insert(step);
    } else {
        failing_.erase(step);
    }
}

void MemEnv::FailCall(int k, Status status) {
    failCalls_[k] = std::move(status);
}

void MemEnv::ClearFailures() {
    failing_.clear();
    failNext_.clear();
    failCalls_.clear();
}

std::u16string MemEnv::Normal(const std::u16string& path) const {
    // Normalizes against CurrentDirectory and strips trailing slashes but keeps "/". An empty path
    // means the current directory.
    std::u16string out = platform::NormalizePosixPath(path.empty() ? u"." : path, CurrentDirectory);
    while (out.size() > 1 && out.back() == u'/') {
        out.pop_back();
    }
    return out;
}

std::u16string MemEnv::Parent(const std::u16string& path) {
    // The text before the last slash. "/a/b" gives "/a", while "/a" and a path with no slash both
    // give "/".
    const size_t slash = path.rfind(u'/');
    return slash == 0 || slash == std::u16string::npos ? u"/" : path.substr(0, slash);
}

// Follows links on the whole path only, not on directories within it, for at most 41 hops; a
// longer chain or a loop gives nullopt. A relative target is taken from the link's directory, so a
// link /d/l pointing to x resolves to /d/x.
std::optional<std::u16string> MemEnv::Resolve(const std::u16string& path) const {
    std::u16string current = Normal(path);
    for (int hop = 0; hop <= 40; ++hop) {
        auto it = links_.find(current);
        if (it == links_.end()) {
            return current;
        }
        const std::u16string& target = it->second;
        current =
            Normal(!target.empty() && target[0] == u'/' ? target : Parent(current) + u"/" + target);
    }
    return std::nullopt;
}

// Replaces any node already at the path with a fresh one under a new inode, so a reader of the old
// node then reads nothing more.
MemEnv::Node& MemEnv::NewNode(const std::u16string& path) {
    Node& node = files_[path];
    node = Node{};
    node.inode = nextInode_++;
    node.modified = Clock;
    return node;
}

// An existing file keeps its content. A directory, a link loop or a missing parent directory
// fails. resolved receives the path after following links, so writers and locks act on the target.
Status MemEnv::OpenOrCreate(const std::u16string& path, std::u16string* resolved) {
    const auto p = Resolve(path);
    if (!p || dirs_.count(*p) != 0) {
        return Status::IOError(u"Is a directory");
    }
    if (dirs_.count(Parent(*p)) == 0) {
        return NotFound();
    }
    if (files_.count(*p) == 0) {
        NewNode(*p);
    }
    *resolved = *p;
    return Status::OK();
}

std::u16string MemEnv::FullPath(const std::u16string& path) {
    return platform::NormalizePosixPath(path, CurrentDirectory);
}

void MemEnv::SetFile(const std::u16string& path, std::string bytes, unsigned mode) {
    // Writes through a link to its target when the link resolves; a loop falls back to the link's
    // own path. Missing parent directories are created.
    const std::u16string p = Resolve(path).value_or(Normal(path));
    AddDirectory(Parent(p));
    Node& node = NewNode(p);
    node.bytes = std::move(bytes);
    node.mode = mode;
}

void MemEnv::RewriteInPlace(const std::u16string& path, std::string bytes) {
    // Keeps the inode, unlike SetFile, so an open reader sees the new bytes; at() throws when
    // there is no such file.
    files_.at(Resolve(path).value_or(Normal(path))).bytes = std::move(bytes);
}

void MemEnv::AddSpecialFile(const std::u16string& path) {
    const std::u16string p = Normal(path);
    AddDirectory(Parent(p));
    // A special file exists but is not regular: File() and NewSequentialFile reject it.
    NewNode(p).special = true;
}

std::optional<std::string> MemEnv::File(const std::u16string& path) const {
    const auto p = Resolve(path);
    auto it = p ? files_.find(*p) : files_.end();
    if (it == files_.end() || it->second.special) {
        return std::nullopt;
    }
    return it->second.bytes;
}

unsigned MemEnv::Mode(const std::u16string& path) const {
    const auto p = Resolve(path);
    auto it = p ? files_.find(*p) : files_.end();
    // Returns 0 when there is no such file.
    return it == files_.end() ? 0 : it->second.mode;
}

void MemEnv::SetMode(const std::u16string& path, unsigned mode) {
    const auto p = Resolve(path);
    if (auto it = p ? files_.find(*p) : files_.end(); it != files_.end()) {
        it->second.mode = mode;
    }
}

void MemEnv::AddDirectory(const std::u16string& path) {
    std::u16string p = Normal(path);
    // Inserts the path and its ancestors, stopping at the first one already present, whose own
    // ancestors are then present too.
    while (dirs_.insert(p).second) {
        p = Parent(p);
    }
}

void MemEnv::AddSymlink(const std::u16string& link, const std::u16string& target) {
    const std::u16string p = Normal(link);
    AddDirectory(Parent(p));
    // The target is stored as given and resolved only when the link is followed, so a dangling
    // link can be made.
    links_[p] = target;
}

bool MemEnv::IsSymlink(const std::u16string& path) const {
    // Tests the link itself without following it.
    return links_.count(Normal(path)) != 0;
}

std::vector<std::u16string> MemEnv::FilePaths() const {
    std::vector<std::u16string> out;
    for (const auto& [path, node] : files_) {
        out.push_back(path);
    }
    return out;
}

std::vector<std::u16string> MemEnv::Arguments(int, char**) {
    // Returns Args whatever the process itself was given.
    return Args;
}

void MemEnv::WriteOutput(std::u16string_view text) {
    Output += text;
}

void MemEnv::WriteOutputBytes(std::string_view bytes) {
    OutputBytes += bytes;
}

void MemEnv::WriteError(std::u16string_view line) {
    Errors.emplace_back(line);
}

Status MemEnv::DocumentsFolder(std::u16string* path) {
    if (Fails(Step::DocumentsFolder)) {
        // An injected failure is reported with Failure's reason in its message.
        return Status::IOError(u"Unable to read /home/user/.config/user-dirs.dirs (" +
                               Failure.Reason() + u")");
    }
    if (!Documents) {
        return Status::NotFound(u"no Documents folder");
    }
    *path = *Documents;
    return Status::OK();
}

Status MemEnv::DecideAccount(const std::u16string& settings, platform::Account* account) {
    if (Fails(Step::DecideAccount)) {
        return Status(Failure).WithSubject(settings.empty() ? Home : settings);
    }
    *account = platform::Account{};
    account->Description = Account;
    // A switch is reported as decided by the owner of the settings path, or of Home when no
    // settings path is given.
    if (SwitchAccount) {
        account->Switch = true;
        account->DecidedBy = u"the owner of " + (settings.empty() ? Home : settings);
    }
    return Status::OK();
}

Status MemEnv::RunAs(const platform::Account& account,
                     const std::function<void(platform::WritableFile&)>& work,
                     const std::function<void(std::string_view)>& receive) {
    // For a switched account, a preset ChildEnd is returned as the outcome without running work;
    // otherwise the base Env runs it.
    if (account.Switch && ChildEnd) {
        return *ChildEnd;
    }
    return Env::RunAs(account, work, receive);
}

Status MemEnv::CheckAdministratorPath(const std::u16string& path) {
    AdministratorPaths.push_back(path);
    return AdministratorPathFailure ? *AdministratorPathFailure : Status::OK();
}

bool MemEnv::FileExists(const std::u16string& path) {
    const auto p = Resolve(path);
    return p && files_.count(*p) != 0;
}

bool MemEnv::DirectoryExists(const std::u16string& path) {
    const auto p = Resolve(path);
    return p && dirs_.count(*p) != 0;
}

Status MemEnv::CreateDirectory(const std::u16string& path) {
    if (Fails(Step::CreateDirectory)) {
        return Failure;
    }
    const auto p = Resolve(path);
    // A link loop is reported as already existing.
    if (!p || dirs_.count(*p) != 0 || files_.count(*p) != 0) {
        return Status::AlreadyExists(u"File exists");
    }
    if (dirs_.count(Parent(*p)) == 0) {
        return NotFound();
    }
    dirs_.insert(*p);
    return Status::OK();
}

Status MemEnv::CanCreateFileIn(const std::u16string& folder) {
    return DirectoryExists(folder) ? Status::OK() : NotFound();
}

Status MemEnv::GetFileInfo(const std::u16string& path, platform::FileInfo* info) {
    if (Fails(Step::GetFileInfo)) {
        return Failure;
    }
    const auto p = Resolve(path);
    if (!p) {
        return Status::IOError(u"Too many levels of symbolic links");
    }
    // A directory gets default info.
    if (dirs_.count(*p) != 0) {
        *info = platform::FileInfo{};
        return Status::OK();
    }
    auto it = files_.find(*p);
    if (it == files_.end()) {
        return NotFound();
    }
    const Node& n = it->second;
    *info = platform::FileInfo{};
    info->IsRegular = !n.special;
    // A file lacking the owner-write bit 0200 is read-only, as mode 0444 would be.
    info->ReadOnly = (n.mode & 0200) == 0;
    info->Inode = n.inode;
    info->Size = n.bytes.size();
    // Clock ticks are taken as microseconds, so tick 5 becomes 5000 ns.
    info->ModifiedNs = static_cast<int64_t>(n.modified) * 1000;
    return Status::OK();
}

Status MemEnv::NewSequentialFile(const std::u16string& path,
                                 std::unique_ptr<platform::SequentialFile>* file,
                                 platform::FileInfo* info) {
    if (Fails(Step::ReadFile)) {
        return Failure;
    }
    const auto p = Resolve(path);
    if (!p) {
        return Status::IOError(u"Too many levels of symbolic links");
    }
    if (dirs_.count(*p) != 0) {
        return Status::IOError(platform::kNotRegularFile);
    }
    auto it = files_.find(*p);
    if (it == files_.end()) {
        return NotFound();
    }
    if (it->second.special) {
        return Status::IOError(platform::kNotRegularFile);
    }
    *info = platform::FileInfo{};
    info->IsRegular = true;
    info->ReadOnly = (it->second.mode & 0200) == 0;
    info->Inode = it->second.inode;
    info->Size = it->second.bytes.size();
    info->ModifiedNs = static_cast<int64_t>(it->second.modified) * 1000;
    *file = std::make_unique<MemReader>(*this, it->second.inode);
    return Status::OK();
}

Status MemEnv::NewWritableFile(const std::u16string& path, const std::u16string& like,
                               std::unique_ptr<platform::WritableFile>* file) {
    if (Fails(Step::NewWritableFile)) {
        return Failure;
    }
    const std::u16string p = Normal(path);
    // Makes only a new name and never follows links: an existing file, directory or link at the
    // path is refused, as with an exclusive create.
    if (files_.count(p) != 0 || dirs_.count(p) != 0 || links_.count(p) != 0) {
        return Status::AlreadyExists(u"File exists");
    }
    if (dirs_.count(Parent(p)) == 0) {
        return NotFound();
    }
    const auto model = like.empty() ? std::nullopt : Resolve(like);
    auto it = model ? files_.find(*model) : files_.end();
    // The new file copies the mode of like when that resolves to a non-special file; otherwise it
    // gets 0644.
    const unsigned mode = it == files_.end() || it->second.special ? 0644u : it->second.mode;
    NewNode(p).mode = mode;
    ++TempFilesCreated;
    *file = std::make_unique<MemWriter>(*this, p);
    return Status::OK();
}

Status MemEnv::NewAppendableFile(const std::u16string& path,
                                 std::unique_ptr<platform::WritableFile>* file) {
    if (Fails(Step::NewAppendableFile)) {
        return Failure;
    }
    std::u16string p;
    const Status s = OpenOrCreate(path, &p);
    if (s.ok()) {
        *file = std::make_unique<MemWriter>(*this, p);
    }
    return s;
}

Status MemEnv::ResolveLinks(const std::u16string& path, std::u16string* target) {
    if (Fails(Step::ResolveLinks)) {
        return Failure;
    }
    const std::u16string p = Normal(path);
    // A path that is not itself a link comes back exactly as given, not normalized.
    if (links_.count(p) == 0) {
        *target = path;
        return Status::OK();
    }
    const auto resolved = Resolve(path);
    if (!resolved) {
        return Status::IOError(u"Too many levels of symbolic links");
    }
    // A link whose target is neither a file nor a directory is reported as dangling.
    if (files_.count(*resolved) == 0 && dirs_.count(*resolved) == 0) {
        return Status::IOError(platform::kDanglingLink);
    }
    *target = *resolved;
    return Status::OK();
}

Status MemEnv::ReplaceFile(const std::u16string& from, const std::u16string& to) {
    if (Fails(Step::ReplaceFile)) {
        return Failure;
    }
    const std::u16string source = Normal(from);
    const std::u16string dest = Normal(to);
    auto it = files_.find(source);
    if (it == files_.end()) {
        return NotFound();
    }
    if (dirs_.count(dest) != 0) {
        return Status::IOError(u"Is a directory");
    }
    if (dirs_.count(Parent(dest)) == 0) {
        return NotFound();
    }
    // The node moves with its inode, so a reader of the source keeps reading it, while a reader of
    // the replaced destination finds its inode gone.
    Node node = std::move(it->second);
    files_.erase(it);
    links_.erase(dest); // rename replaces a link itself, as on a real system
    files_[dest] = std::move(node);
    ++Replacements;
    return Status::OK();
}

Status MemEnv::RemoveFile(const std::u16string& path) {
    if (Fails(Step::RemoveFile)) {
        return Failure;
    }
    const std::u16string p = Normal(path);
    // Removes a link itself, never its target; directories are not removed.
    if (links_.erase(p) != 0 || files_.erase(p) != 0) {
        return Status::OK();
    }
    return NotFound();
}

Status MemEnv::GetChildren(const std::u16string& dir, std::vector<std::u16string>* names) {
    if (Fails(Step::GetChildren)) {
        return Failure;
    }
    const auto d = Resolve(dir);
    if (!d || dirs_.count(*d) == 0) {
        return NotFound();
    }
    names->clear();
    // Lists the direct children found among files, then directories, then links, in each
    // container's order rather than as one merged sort.
    auto add = [&](const std::u16string& path) {
        if (path != *d && Parent(path) == *d) {
            names->push_back(path.substr(path.rfind(u'/') + 1));
        }
    };
    for (const auto& [path, node] : files_) {
        add(path);
    }
    for (const auto& path : dirs_) {
        add(path);
    }
    for (const auto& [path, target] : links_) {
        add(path);
    }
    return Status::OK();
}

Status MemEnv::LockFile(const std::u16string& path, std::unique_ptr<platform::FileLock>* lock) {
    if (Fails(Step::LockFile)) {
        return Status(Failure).WithSubject(path);
    }
    // A link at the lock path is refused without being followed.
    if (links_.count(Normal(path)) != 0) {
        return Status::IOError(platform::kIsLink).WithSubject(path);
    }
    std::u16string p;
    const Status s = OpenOrCreate(path, &p);
    if (!s.ok()) {
        return Status(s).WithSubject(path);
    }
    // A second lock on the same file reports busy until the first MemLock is destroyed.
    if (locked_.count(p) != 0) {
        return Status::Busy(u"locked by another process");
    }
    locked_.insert(p);
    *lock = std::make_unique<MemLock>(*this, p);
    return Status::OK();
}

std::u16string MemEnv::DecodeNative(std::string_view bytes) {
    // In the other mode each byte maps to the code point of the same value, as Latin-1 does.
    if (Native == NativeMode::Utf8) {
        return rtl::Utf8ToUtf16(bytes);
    }
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

std::optional<std::string> MemEnv::EncodeNative(std::u16string_view text) {
    if (Native == NativeMode::Utf8) {
        return rtl::Utf16ToUtf8(text);
    }
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // A character above 0xFF has no single-byte form, so encoding fails.
        if (c > 0xFF) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

void MemEnv::LowerCase(std::u16string& text) {
    for (char16_t& c : text) {
        // Folds ASCII and Latin-1 capitals by adding 0x20, skipping 0xD7 (the multiplication
        // sign); for example, U+00C9 becomes U+00E9.
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
            c = static_cast<char16_t>(c + 0x20);
        }
    }
}

platform::BroadcastResult MemEnv::Broadcast(const std::u16string& name) {
    // Records the name and returns the preset BroadcastAnswer.
    Broadcasts.push_back(name);
    return BroadcastAnswer;
}

} // namespace testutil
