// Windows backend of platform::Env: the Win32 calls, always their wide forms,
// so that paths and arguments outside the ANSI code page arrive whole.
//
// Decisions of this backend:
// - Standard output and standard error: a console gets the text through
//   WriteConsoleW (right in any console code page); a file or pipe gets UTF-8
//   with CRLF line ends, so that whoever reads a redirected stream knows its
//   encoding. A process without such a handle writes nothing.
// - ResolveLinks opens an existing file and asks GetFinalPathNameByHandleW
//   where it really is: a symbolic link gives its target (also Wine's view of
//   a Unix link, which it does not mark as a reparse point), so the link stays
//   a link. When the final path names the same place as the full path of the
//   argument (letter case aside), or the file does not exist, the argument
//   comes back unchanged.
// - ReplaceFile of an existing file goes through ReplaceFileW with a backup
//   name: if ReplaceFileW stops half way, the old file is still there under
//   one of the two names and is put back, instead of being lost (without a
//   backup name ReplaceFileW may delete the old file and then fail). Two
//   cases are moved over the name instead (MoveFileExW): a name that is a
//   symbolic link or a junction, which is replaced itself and never its
//   target, and a new file made like another file (the backup, which takes
//   the settings file's access, never that of the file it replaces).
// - A new file made "like" another gets that file's attributes (hidden,
//   system, archive...) when it is created, so the replacement keeps them even
//   where ReplaceFileW does not (Wine loses the hidden attribute), and then
//   its security descriptor through the new handle: owner, group and DACL,
//   the mandatory label and, when the account may read it, the audit SACL.
// - The files the tool makes for itself (lock, temporary files, backup) are
//   opened with FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or a junction
//   at the name is the object opened, never its target. A reparse point of
//   another kind (a cloud placeholder, a deduplicated file) is a file.
// - The lock is its file, opened without sharing and deleted on close: a
//   second run gets a sharing violation (Busy), and no lock file stays
//   behind, even after a run that was killed.
// - No run switches accounts (DecideAccount only names the account): an
//   administrator's run keeps its rights, and what it creates gets the
//   owner of the file it replaces where the account may give it away.
// - An elevated run (an elevated administrator's token, or SYSTEM) follows
//   no symbolic link, junction or mount point that another account made:
//   before each call that opens or creates the settings, lock, temporary,
//   backup, log or report file (or its folder) by name, every existing part
//   of its full path is opened without following it, and a reparse point
//   there whose owner is not Administrators, SYSTEM or TrustedInstaller is
//   refused with an error that names it (ReparseWalk.h; a removal does not
//   look at the last part, which it removes and never follows). Any other
//   run follows links as the user would.
// - Errors carry FormatMessageW's text for GetLastError(); "file not found"
//   and "path not found" are NotFound, "file exists" AlreadyExists.
// - Paths of any length: every file call takes its path through LongPath,
//   which gives a path of MAX_PATH - 12 characters or more as its full path
//   in the "\\?\" form (UNC as "\\?\UNC\"), so that it works whether or
//   not the system allows long paths (the manifest's longPathAware lets the
//   system's own libraries take them where it does). The Documents folder
//   comes from SHGetKnownFolderPath, which has no MAX_PATH buffer.
#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <winioctl.h>
#include <winnetwk.h>

// <windows.h> maps these names to their W forms; Env has members of the same
// names.
#undef CreateDirectory
#undef ReplaceFile

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Encoding.h"
#include "platform/CommandLine.h"
#include "platform/ExtendedPath.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/ReparseWalk.h"

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

const wchar_t* W(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string FromWide(const wchar_t* text, std::size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

std::u16string FromWide(const wchar_t* text) {
    return FromWide(text, wcslen(text));
}

// The longest path the wide calls accept.
constexpr DWORD kMaxWidePath = 32768;

// The length from which LongPath gives the "\\?\" form: CreateDirectoryW
// takes MAX_PATH - 12 characters without it (room for an 8.3 name), the
// other file calls MAX_PATH - 1.
constexpr std::size_t kLongPathFrom = MAX_PATH - 12;

// GetFullPathNameW with a buffer that grows; on failure the path itself.
std::u16string FullPathName(const std::u16string& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetFullPathNameW(W(path), size, buffer.data(), nullptr);
        if (length == 0) {
            return path;
        }
        if (length < size) {
            return FromWide(buffer.data(), length);
        }
        buffer.resize(length);
    }
}

// A path as a wide file call takes it, at any length: when its full path has
// kLongPathFrom characters or more, that full path in its extended-length
// form (ExtendedPath.h); otherwise the path as it is, so that the system
// reads a usual path by its usual rules. Made for the one call it is passed
// to: `CreateFileW(LongPath(path), ...)`.
class LongPath {
public:
    explicit LongPath(const std::u16string& path) : path_(path) {
        std::u16string full = FullPathName(path);
        if (full.size() >= kLongPathFrom) {
            path_ = ExtendedLengthPath(full);
        }
    }
    operator const wchar_t*() const { return W(path_); }

private:
    std::u16string path_;
};

// The system's text for an error code, without the line end it ends with.
std::u16string ErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text;
    if (length > 0 && buffer != nullptr) {
        text = FromWide(buffer, length);
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        text = u"Windows error " + rtl::Utf8ToUtf16(std::to_string(error));
    }
    return text;
}

Status Error(DWORD error) {
    std::u16string reason = ErrorText(error);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Status::NotFound(std::move(reason));
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Status::AlreadyExists(std::move(reason));
    default:
        return Status::IOError(std::move(reason));
    }
}

Status LastError() {
    return Error(GetLastError());
}

// A handle that is closed when the object goes.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    bool Close() {
        const HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return h == INVALID_HANDLE_VALUE || h == nullptr || CloseHandle(h) != 0;
    }
    // Closes it and takes `handle` in its place.
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    HANDLE Release() {
        const HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void FillInfo(const BY_HANDLE_FILE_INFORMATION& data, DWORD type, FileInfo* info) {
    info->IsRegular = type == FILE_TYPE_DISK && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    info->ReadOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info->Device = data.dwVolumeSerialNumber;
    info->Inode = (uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
    info->Size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    info->ModifiedNs = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                            data.ftLastWriteTime.dwLowDateTime) *
                       100;
    info->Links = data.nNumberOfLinks;
}

// What an open handle is.
Status InfoOf(HANDLE handle, FileInfo* info) {
    BY_HANDLE_FILE_INFORMATION data{};
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        *info = FileInfo{};
        return Status::OK();
    }
    if (!GetFileInformationByHandle(handle, &data)) {
        return LastError();
    }
    FillInfo(data, type, info);
    return Status::OK();
}

// The attributes a new file copies from an existing one.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether two paths are the same text, letter case aside.
bool SameText(const std::u16string& a, const std::u16string& b) {
    return CompareStringOrdinal(W(a), static_cast<int>(a.size()), W(b), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The path the system gives an open file or folder ("C:\dir\file",
// "\\server\share\file"); empty when no drive letter or share names it.
std::u16string FinalPath(HANDLE handle) {
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = 0;
    for (;;) {
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0 || length < buffer.size()) {
            break;
        }
        buffer.resize(std::size_t{length} + 1);
    }
    if (length == 0) {
        return {};
    }
    std::u16string path = FromWide(buffer.data(), length);
    // "\\?\C:\dir\file" -> "C:\dir\file", "\\?\UNC\server\share" -> "\\server\share".
    if (path.starts_with(u"\\\\?\\UNC\\")) {
        path = u"\\\\" + path.substr(8);
    } else if (path.starts_with(u"\\\\?\\")) {
        path = path.substr(4);
    }
    return path;
}

// What a name is, from a handle opened with FILE_FLAG_OPEN_REPARSE_POINT
// (which opens a link itself). Only a symbolic link or a junction counts as a
// link: another reparse point (a cloud placeholder, a deduplicated file) is
// the file itself.
struct NameKind {
    bool Link = false;
    bool Directory = false;
};

Status KindOf(HANDLE handle, NameKind* kind) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        // A file system that cannot tell the tag: any reparse point is taken
        // for a link.
        BY_HANDLE_FILE_INFORMATION data{};
        if (!GetFileInformationByHandle(handle, &data)) {
            return LastError();
        }
        kind->Directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        kind->Link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        return Status::OK();
    }
    kind->Directory = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    kind->Link =
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
    return Status::OK();
}

// Opens what is at `path` itself, a link included, to look at it: no access
// to its content, so that it conflicts with no one's sharing.
HANDLE OpenName(const std::u16string& path) {
    return CreateFileW(LongPath(path), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Marks the file of a handle opened with DELETE access to go when it closes.
void DeleteWhenClosed(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    (void)SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// A privilege of the process's token, enabled while the object lives when
// the account holds it, then put back as it was.
class Privilege {
public:
    explicit Privilege(const wchar_t* name) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
            return;
        }
        token_ = token;
        TOKEN_PRIVILEGES wanted{};
        wanted.PrivilegeCount = 1;
        wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) {
            return;
        }
        DWORD size = 0;
        // Succeeds with ERROR_NOT_ALL_ASSIGNED when the account lacks it.
        enabled_ = AdjustTokenPrivileges(token_, FALSE, &wanted, sizeof previous_, &previous_,
                                         &size) != 0 &&
                   GetLastError() == ERROR_SUCCESS;
    }
    ~Privilege() {
        if (enabled_) {
            // Only what changed is in previous_: an already enabled privilege stays.
            (void)AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
        }
        if (token_ != nullptr) {
            CloseHandle(token_);
        }
    }
    Privilege(const Privilege&) = delete;
    Privilege& operator=(const Privilege&) = delete;

    bool Enabled() const { return enabled_; }

private:
    HANDLE token_ = nullptr;
    TOKEN_PRIVILEGES previous_{};
    bool enabled_ = false;
};

// The text form of a SID ("S-1-5-18"); empty when it cannot be made.
std::u16string SidText(PSID sid) {
    wchar_t* text = nullptr;
    std::u16string result;
    if (sid != nullptr && ConvertSidToStringSidW(sid, &text) && text != nullptr) {
        result = FromWide(text);
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    return result;
}

// "DOMAIN\name" for an account's SID; its "S-1-5-..." form when no account
// has it.
std::u16string AccountName(PSID sid) {
    if (sid == nullptr) {
        return u"no account";
    }
    std::vector<wchar_t> name(256);
    std::vector<wchar_t> domain(256);
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD domainSize = static_cast<DWORD>(domain.size());
        SID_NAME_USE use{};
        if (LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize,
                              &use)) {
            std::u16string text = FromWide(domain.data());
            if (!text.empty()) {
                text += u'\\';
            }
            return text + FromWide(name.data());
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            break;
        }
        name.resize(std::max<std::size_t>(name.size(), nameSize));
        domain.resize(std::max<std::size_t>(domain.size(), domainSize));
    }
    std::u16string text = SidText(sid);
    return text.empty() ? u"an unknown account" : text;
}

// A variable-length part of a token's information (TokenUser...).
bool QueryToken(HANDLE token, TOKEN_INFORMATION_CLASS what, std::vector<BYTE>* data) {
    data->resize(256);
    DWORD size = 0;
    if (GetTokenInformation(token, what, data->data(), static_cast<DWORD>(data->size()), &size)) {
        return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= data->size()) {
        return false;
    }
    data->resize(size);
    return GetTokenInformation(token, what, data->data(), static_cast<DWORD>(data->size()),
                               &size) != 0;
}

// The account the process works as: "DOMAIN\name", and whether it runs
// elevated (with an administrator's rights).
std::u16string CurrentAccount() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        wchar_t name[257] = {};
        DWORD size = 257;
        return GetUserNameW(name, &size) ? FromWide(name) : u"an unknown account";
    }
    Handle owned(token);
    std::vector<BYTE> user;
    if (!QueryToken(token, TokenUser, &user)) {
        return u"an unknown account";
    }
    std::u16string text = AccountName(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
        elevation.TokenIsElevated) {
        text += u" (elevated)";
    }
    return text;
}

// Whether the process has more rights than a user's: an elevated
// administrator's token, or the SYSTEM account. Asked once: the token of a
// process does not change.
bool IsElevated() {
    static const bool elevated = [] {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return true; // cannot tell: the careful answer
        }
        Handle owned(token);
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
            elevation.TokenIsElevated) {
            return true;
        }
        std::vector<BYTE> user;
        return !QueryToken(token, TokenUser, &user) ||
               SidText(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid) == kSystemSid;
    }();
    return elevated;
}

// Errors that say a part of a path is not there, or cannot be (a name no
// file may have, a file where a folder would be, a share that is not).
bool IsMissing(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return true;
    default:
        return false;
    }
}

// What FSCTL_GET_REPARSE_POINT gives of an open reparse point (a
// REPARSE_DATA_BUFFER); empty when it cannot be read.
std::string ReparseData(HANDLE handle) {
    std::string data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, '\0');
    DWORD got = 0;
    if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &got, nullptr)) {
        return {};
    }
    data.resize(got);
    return data;
}

// The probe of an elevated run's walk (ReparseWalk.h): the part itself,
// opened without following it, its reparse tag and, for a reparse point, its
// owner.
Status ProbePart(const std::u16string& part, PartFacts* facts) {
    constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    Handle handle(CreateFileW(LongPath(part), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll,
                              nullptr, OPEN_EXISTING, kFlags, nullptr));
    if (!handle.Valid() && GetLastError() == ERROR_ACCESS_DENIED) {
        // An owner may keep its security descriptor to itself: its name is
        // then not told, and a reparse point of it is refused all the same.
        handle.Reset(OpenName(part));
    }
    if (!handle.Valid()) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) {
            facts->Exists = false;
            return Status::OK();
        }
        return Error(error);
    }
    facts->Exists = true;
    if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
        return Status::OK(); // a device ("NUL") is no link
    }
    bool reparse = false;
    DWORD tag = 0;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (GetFileInformationByHandleEx(handle.Get(), FileAttributeTagInfo, &info, sizeof info)) {
        reparse = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        tag = info.ReparseTag;
    } else {
        BY_HANDLE_FILE_INFORMATION data{};
        if (!GetFileInformationByHandle(handle.Get(), &data)) {
            return LastError();
        }
        reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    if (!reparse) {
        return Status::OK();
    }
    if (tag == 0) {
        facts->Reparse = ReparseKind::Other; // a file system that does not tell the tag
    } else {
        const std::string data =
            tag == IO_REPARSE_TAG_MOUNT_POINT ? ReparseData(handle.Get()) : std::string();
        facts->Reparse = KindOfReparsePoint(tag, data);
    }
    if (facts->Reparse == ReparseKind::None) {
        return Status::OK(); // the file itself (a cloud placeholder, a deduplicated file)
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
        owner != nullptr) {
        facts->Owner = OwnerKindOfSid(SidText(owner));
        facts->OwnerName = AccountName(owner);
    }
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
    return Status::OK();
}

// Before a call that opens or creates `path` by name: for an elevated run,
// the walk along its full path (ReparseWalk.h); OK for any other run.
Status CheckParts(const std::u16string& path, LastPart last = LastPart::Check) {
    if (!IsElevated()) {
        return Status::OK();
    }
    return CheckReparsePoints(FullPathName(path), ProbePart, last);
}

// A security descriptor (self-relative) with the parts `what` names.
Status QuerySecurity(HANDLE handle, SECURITY_INFORMATION what, std::vector<BYTE>* descriptor) {
    descriptor->resize(512);
    for (;;) {
        DWORD needed = 0;
        if (GetKernelObjectSecurity(handle, what, descriptor->data(),
                                    static_cast<DWORD>(descriptor->size()), &needed)) {
            return Status::OK();
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= descriptor->size()) {
            return Error(error);
        }
        descriptor->resize(needed);
    }
}

// Whether the volume of an open file keeps security descriptors (FAT and
// some network file systems do not: nothing to copy there).
bool KeepsSecurity(HANDLE handle) {
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
        return true; // unknown: try
    }
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// Gives `file` the security descriptor of `model`, both open handles (so no
// name can be swapped in between): owner, group and DACL as they are, with
// their inherited entries and protection; then the mandatory label and, with
// `withSacl`, the audit SACL, where the account may set them. An owner or
// group the account may not give (another account's, without the restore
// privilege) is described in *notKept; a DACL that cannot be set is an error.
Status CopySecurity(HANDLE model, HANDLE file, bool withSacl, std::u16string* notKept) {
    if (!KeepsSecurity(model) || !KeepsSecurity(file)) {
        return Status::OK();
    }
    std::vector<BYTE> descriptor;
    Status s = QuerySecurity(
        model, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &descriptor);
    if (!s.ok()) {
        return Status::IOError(u"cannot keep its security descriptor: " + s.Reason());
    }
    const PSECURITY_DESCRIPTOR sd = descriptor.data();
    if (!SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, sd)) {
        return Status::IOError(u"cannot keep its access control list: " +
                               ErrorText(GetLastError()));
    }
    PSID owner = nullptr;
    PSID group = nullptr;
    BOOL defaulted = FALSE;
    (void)GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    (void)GetSecurityDescriptorGroup(sd, &group, &defaulted);
    const bool groupKept =
        group == nullptr || SetKernelObjectSecurity(file, GROUP_SECURITY_INFORMATION, sd) != 0;
    bool ownerKept =
        owner == nullptr || SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, sd) != 0;
    if (!ownerKept) {
        // Another account's file: an administrator may give it away with the
        // restore privilege, enabled for this one call.
        const Privilege restore(SE_RESTORE_NAME);
        ownerKept =
            restore.Enabled() && SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, sd) != 0;
    }
    if (!ownerKept) {
        std::vector<BYTE> made;
        PSID now = nullptr;
        if (QuerySecurity(file, OWNER_SECURITY_INFORMATION, &made).ok()) {
            (void)GetSecurityDescriptorOwner(made.data(), &now, &defaulted);
        }
        const std::u16string groupName = group != nullptr ? AccountName(group) : u"";
        *notKept = u"it belonged to " + AccountName(owner) + u" and now belongs to " +
                   (now != nullptr ? AccountName(now) : u"this account") +
                   (groupKept ? u"; its group " + groupName + u" is kept"
                              : u"; its group " + groupName + u" could not be kept either");
    } else if (!groupKept) {
        *notKept = u"its group " + AccountName(group) + u" could not be kept";
    }

    // The label (a low-integrity file stays one) and the audit entries: the
    // system lets only some accounts set them, so they go where they can.
    const SECURITY_INFORMATION rest =
        LABEL_SECURITY_INFORMATION | (withSacl ? SACL_SECURITY_INFORMATION : 0);
    std::vector<BYTE> extra;
    BOOL present = FALSE;
    PACL sacl = nullptr;
    if (QuerySecurity(model, rest, &extra).ok() &&
        GetSecurityDescriptorSacl(extra.data(), &present, &sacl, &defaulted) && present &&
        sacl != nullptr && sacl->AceCount > 0) {
        (void)SetKernelObjectSecurity(file, rest, extra.data());
    }
    return Status::OK();
}

std::u16string ModuleFileName() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            return FromWide(buffer.data(), length);
        }
        if (size >= kMaxWidePath) {
            return {};
        }
        buffer.resize(std::size_t{size} * 2);
    }
}

// Whether the handle is a console (then WriteConsoleW is the way to write).
bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

Status WriteAll(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
            return LastError();
        }
        if (written == 0) {
            return Status::IOError(u"nothing was written");
        }
        data += written;
        size -= written;
    }
    return Status::OK();
}

// Writes text to a standard handle: see the header of this file.
Status WriteStd(DWORD which, std::u16string_view text) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
        return Status::OK(); // no such handle: nothing to fail
    }
    if (IsConsole(handle)) {
        const auto* data = reinterpret_cast<const wchar_t*>(text.data());
        std::size_t left = text.size();
        while (left > 0) {
            const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!WriteConsoleW(handle, data, chunk, &written, nullptr)) {
                return LastError();
            }
            if (written == 0) {
                return Status::IOError(u"nothing was written");
            }
            data += written;
            left -= written;
        }
        return Status::OK();
    }
    std::u16string crlf;
    crlf.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) {
            crlf += u'\r';
        }
        crlf += text[i];
    }
    const std::string bytes = rtl::Utf16ToUtf8(crlf);
    return WriteAll(handle, bytes.data(), bytes.size());
}

class WindowsReadFile final : public SequentialFile {
public:
    explicit WindowsReadFile(HANDLE handle) : handle_(handle) {}

    Status Read(char* buffer, size_t n, size_t* got) override {
        const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD read = 0;
        *got = 0;
        if (!::ReadFile(handle_.Get(), buffer, chunk, &read, nullptr)) {
            return LastError();
        }
        *got = read;
        return Status::OK();
    }

private:
    Handle handle_;
};

class WindowsFile final : public WritableFile {
public:
    explicit WindowsFile(HANDLE handle, std::u16string notKept = {})
        : handle_(handle), notKept_(std::move(notKept)) {}
    std::u16string AccessNotKept() const override { return notKept_; }

    Status Append(std::string_view bytes) override {
        if (!handle_.Valid()) {
            return Error(ERROR_INVALID_HANDLE);
        }
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!::WriteFile(handle_.Get(), data, chunk, &written, nullptr)) {
                return LastError();
            }
            if (written == 0) {
                return Error(ERROR_WRITE_FAULT);
            }
            data += written;
            left -= written;
        }
        return Status::OK();
    }

    Status Sync() override {
        if (!handle_.Valid()) {
            return Error(ERROR_INVALID_HANDLE);
        }
        return FlushFileBuffers(handle_.Get()) ? Status::OK() : LastError();
    }

    Status Close() override {
        if (!handle_.Valid()) {
            return Error(ERROR_INVALID_HANDLE);
        }
        return handle_.Close() ? Status::OK() : LastError();
    }

private:
    Handle handle_;
    std::u16string notKept_;
};

class WindowsLock final : public FileLock {
public:
    explicit WindowsLock(HANDLE handle) : handle_(handle) {}
    // Closing the handle releases the lock and deletes the lock file (it was
    // opened with FILE_FLAG_DELETE_ON_CLOSE).

private:
    Handle handle_;
};

class WindowsEnv final : public Env, public UserInterface, public Notifier {
public:
    // GetCommandLineW split by SplitCommandLine (CommandLine.h), not by
    // CommandLineToArgvW or the C run-time's argv: there `\"` is an escaped
    // quote, which turns the "%~dp0" of a setup script ("C:\Setup Files\" 2)
    // into one argument ending in a quote and loses the layout. Element 0,
    // however the command line names the program, becomes the module's path;
    // an empty command line gives that path alone.
    std::vector<std::u16string> Arguments(int, char**) override {
        const wchar_t* line = GetCommandLineW();
        std::vector<std::u16string> args =
            SplitCommandLine(line != nullptr ? FromWide(line) : std::u16string());
        std::u16string module = ModuleFileName();
        if (!module.empty()) {
            if (args.empty()) {
                args.push_back(std::move(module));
            } else {
                args[0] = std::move(module);
            }
        }
        return args;
    }

    void WriteOutput(std::u16string_view text) override {
        NoteOutput(WriteStd(STD_OUTPUT_HANDLE, text));
    }

    void WriteOutputBytes(std::string_view bytes) override {
        const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || bytes.empty()) {
            return;
        }
        if (IsConsole(handle)) {
            // a person reads it
            NoteOutput(WriteStd(STD_OUTPUT_HANDLE, rtl::Utf8ToUtf16(bytes)));
            return;
        }
        NoteOutput(WriteAll(handle, bytes.data(), bytes.size()));
    }

    Status OutputError() const override { return outputError_; }

    void WriteError(std::u16string_view line) override {
        std::u16string text(line);
        text += u'\n';
        (void)WriteStd(STD_ERROR_HANDLE, text);
    }

    bool IsSeparator(char16_t c) const override { return c == u'\\' || c == u'/'; }
    char16_t Separator() const override { return u'\\'; }

    std::u16string FullPath(const std::u16string& path) override {
        if (path.empty()) {
            return {};
        }
        std::u16string full = FullPathName(path);
        if (full.size() >= 3 && full[1] == u':' && IsNetworkDrive(full[0])) {
            // The universal-name level, in a buffer that grows to the size
            // asked for (a long path has a long name).
            std::vector<uint64_t> buffer(128);
            for (int attempt = 0; attempt < 3; ++attempt) {
                DWORD size = static_cast<DWORD>(buffer.size() * sizeof(uint64_t));
                const DWORD result =
                    WNetGetUniversalNameW(W(full), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
                if (result == ERROR_MORE_DATA && size > buffer.size() * sizeof(uint64_t)) {
                    buffer.resize(size / sizeof(uint64_t) + 1);
                    continue;
                }
                const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data());
                if (result == NO_ERROR && info->lpUniversalName != nullptr &&
                    info->lpUniversalName[0] != L'\0') {
                    return FromWide(info->lpUniversalName);
                }
                break;
            }
        }
        return full;
    }

    // SHGetKnownFolderPath: the folder at any length (SHGetFolderPathW has a
    // buffer of MAX_PATH characters).
    Status DocumentsFolder(std::u16string* path) override {
        PWSTR folder = nullptr;
        const HRESULT result =
            SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &folder);
        std::u16string found;
        if (SUCCEEDED(result) && folder != nullptr) {
            found = FromWide(folder);
        }
        CoTaskMemFree(folder);
        if (found.empty()) {
            return Status::NotFound(u"SHGetKnownFolderPath failed");
        }
        *path = std::move(found);
        return Status::OK();
    }

    // No switch: the run keeps its account and its rights, elevated or not
    // (see the header).
    Status DecideAccount(const std::u16string&, Account* account) override {
        *account = Account{};
        account->Description = CurrentAccount();
        return Status::OK();
    }

    Status CheckAdministratorPath(const std::u16string& path) override { return CheckParts(path); }

    bool FileExists(const std::u16string& path) override {
        const DWORD attributes = GetFileAttributesW(LongPath(path));
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    bool DirectoryExists(const std::u16string& path) override {
        const DWORD attributes = GetFileAttributesW(LongPath(path));
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    Status CreateDirectory(const std::u16string& path) override {
        if (Status s = CheckParts(path); !s.ok()) {
            return s;
        }
        return CreateDirectoryW(LongPath(path), nullptr) ? Status::OK() : LastError();
    }

    // Opening the folder asking for the right to add a file checks exactly
    // that right, and creates nothing.
    Status CanCreateFileIn(const std::u16string& folder) override {
        if (Status s = CheckParts(folder); !s.ok()) {
            return s;
        }
        const HANDLE h = CreateFileW(LongPath(folder), FILE_ADD_FILE, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return LastError();
        }
        CloseHandle(h);
        return Status::OK();
    }

    uint64_t NowMicros() override {
        FILETIME ft{};
        GetSystemTimeAsFileTime(&ft);
        const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
        return ticks / 10 - 11'644'473'600'000'000ull; // 1601 -> 1970
    }

    void SleepForMicroseconds(uint64_t micros) override {
        Sleep(static_cast<DWORD>(micros / 1000));
    }

    Status GetFileInfo(const std::u16string& path, FileInfo* info) override {
        Handle handle(CreateFileW(LongPath(path), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!handle.Valid()) {
            return LastError();
        }
        return InfoOf(handle.Get(), info);
    }

    Status NewSequentialFile(const std::u16string& path, std::unique_ptr<SequentialFile>* file,
                             FileInfo* info) override {
        if (Status s = CheckParts(path); !s.ok()) {
            return s;
        }
        const DWORD attributes = GetFileAttributesW(LongPath(path));
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            // A device name ("NUL", "CON") has no attributes; it is no file.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                return Error(error);
            }
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return Status::IOError(kNotRegularFile);
        }
        Handle handle(CreateFileW(LongPath(path), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!handle.Valid()) {
            return LastError();
        }
        if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
            return Status::IOError(kNotRegularFile); // a pipe, a console, a device
        }
        const Status s = InfoOf(handle.Get(), info);
        if (!s.ok()) {
            return s;
        }
        *file = std::make_unique<WindowsReadFile>(handle.Release());
        return Status::OK();
    }

    Status NewWritableFile(const std::u16string& path, const std::u16string& like,
                           std::unique_ptr<WritableFile>* file) override {
        if (Status s = CheckParts(path); !s.ok()) {
            return s;
        }
        if (!like.empty()) {
            if (Status s = CheckParts(like); !s.ok()) {
                return std::move(s).WithSubject(like);
            }
        }
        // The model, when `like` is a regular file (through a link: it is
        // the settings file's access that counts). The audit SACL can be
        // read only with the security privilege, which an administrator holds.
        std::optional<Privilege> audit;
        Handle model;
        bool withSacl = false;
        if (!like.empty()) {
            audit.emplace(SE_SECURITY_NAME);
            if (audit->Enabled()) {
                model.Reset(CreateFileW(LongPath(like), READ_CONTROL | ACCESS_SYSTEM_SECURITY,
                                        kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
                withSacl = model.Valid();
            }
            if (!model.Valid()) {
                model.Reset(CreateFileW(LongPath(like), READ_CONTROL, kShareAll, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
            }
        }
        BY_HANDLE_FILE_INFORMATION data{};
        if (model.Valid() && (GetFileType(model.Get()) != FILE_TYPE_DISK ||
                              !GetFileInformationByHandle(model.Get(), &data) ||
                              (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
            model.Close(); // what a new file gets
        }
        DWORD attributes = FILE_ATTRIBUTE_NORMAL;
        if (model.Valid() && (data.dwFileAttributes & kCopiedAttributes) != 0) {
            attributes = data.dwFileAttributes & kCopiedAttributes;
        }

        // CREATE_NEW fails on any name that is there; with
        // FILE_FLAG_OPEN_REPARSE_POINT a link at the name, even a dangling
        // one, is that name and never leads to a file created elsewhere.
        DWORD access = GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
        if (model.Valid()) {
            access |= WRITE_OWNER | (withSacl ? ACCESS_SYSTEM_SECURITY : 0);
        }
        Handle handle(CreateFileW(LongPath(path), access, 0, nullptr, CREATE_NEW,
                                  attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle.Valid()) {
            return LastError();
        }
        std::u16string notKept;
        if (model.Valid()) {
            const Status s = CopySecurity(model.Get(), handle.Get(), withSacl, &notKept);
            if (!s.ok()) {
                DeleteWhenClosed(handle.Get());
                return Status(s).WithSubject(like);
            }
            models_[path] = like;
        }
        *file = std::make_unique<WindowsFile>(handle.Release(), std::move(notKept));
        return Status::OK();
    }

    // Only a file on a disk: a folder, a device ("NUL", "CON", "COM1") or a
    // pipe is refused (a pipe nobody reads would hold the run).
    Status NewAppendableFile(const std::u16string& path,
                             std::unique_ptr<WritableFile>* file) override {
        if (Status s = CheckParts(path); !s.ok()) {
            return s;
        }
        const DWORD existing = GetFileAttributesW(LongPath(path));
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) {
            return Status::IOError(kNotRegularFile);
        }
        Handle handle(CreateFileW(LongPath(path), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle.Valid()) {
            return LastError();
        }
        BY_HANDLE_FILE_INFORMATION data{};
        if (GetFileType(handle.Get()) != FILE_TYPE_DISK ||
            (GetFileInformationByHandle(handle.Get(), &data) &&
             (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
            return Status::IOError(kNotRegularFile);
        }
        *file = std::make_unique<WindowsFile>(handle.Release());
        return Status::OK();
    }

    Status GetChildren(const std::u16string& dir, std::vector<std::u16string>* names) override {
        std::u16string pattern = dir;
        if (!pattern.empty() && !IsSeparator(pattern.back())) {
            pattern += u'\\';
        }
        pattern += u'*';
        WIN32_FIND_DATAW data{};
        const HANDLE find = FindFirstFileW(LongPath(pattern), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return LastError();
        }
        names->clear();
        do {
            const std::u16string name = FromWide(data.cFileName);
            if (name != u"." && name != u"..") {
                names->push_back(name);
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return Status::OK();
    }

    // The lock is the lock file opened without sharing: whoever opens it
    // meanwhile gets a sharing violation, which is Busy. It is deleted when
    // its handle closes, also when the process is killed.
    Status LockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock) override {
        const auto fail = [&](Status s) { return std::move(s).WithSubject(path); };
        if (Status s = CheckParts(path); !s.ok()) {
            return fail(std::move(s));
        }
        // A look at the name first, taking nothing: a link or a folder there
        // is refused before the open that deletes its file on close could
        // remove it (under Wine, which shows a Unix link as its target, the
        // target would go).
        {
            Handle at(OpenName(path));
            if (at.Valid()) {
                Status s = CheckLockFile(at.Get(), path);
                if (!s.ok()) {
                    return fail(std::move(s));
                }
            }
        }
        for (int attempt = 0;; ++attempt) {
            Handle handle(CreateFileW(
                LongPath(path), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                nullptr));
            if (!handle.Valid()) {
                const DWORD error = GetLastError();
                if (error == ERROR_SHARING_VIOLATION) {
                    return fail(Status::Busy(u"locked by another process"));
                }
                // A lock file this account may not open (an older version
                // left it, another account's): removed and made anew.
                if (error == ERROR_ACCESS_DENIED && attempt == 0 && DeleteFileW(LongPath(path))) {
                    continue;
                }
                return fail(Error(error));
            }
            // Again on what was opened, in case the name changed since the
            // look (a link opened itself goes with the handle).
            Status s = CheckLockFile(handle.Get(), path);
            if (!s.ok()) {
                return fail(std::move(s));
            }
            *lock = std::make_unique<WindowsLock>(handle.Release());
            return Status::OK();
        }
    }

    Status ResolveLinks(const std::u16string& path, std::u16string* resolved) override {
        if (Status s = CheckParts(path); !s.ok()) {
            return s;
        }
        *resolved = ResolvedPath(path);
        if (resolved->empty()) {
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(LongPath(path));
            if (error == ERROR_CANT_RESOLVE_FILENAME) {
                return Error(error); // a loop of links
            }
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                return Status::IOError(kDanglingLink);
            }
            *resolved = path; // missing: it is created where it is named
        }
        return Status::OK();
    }

    // Where an existing file really is; empty when it cannot be opened (the
    // error stays in GetLastError()).
    std::u16string ResolvedPath(const std::u16string& path) {
        Handle handle(CreateFileW(LongPath(path), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!handle.Valid()) {
            return {};
        }
        const std::u16string target = FinalPath(handle.Get());
        if (target.empty() || SameText(target, FullPathName(path))) {
            return path;
        }
        return target;
    }

    Status ReplaceFile(const std::u16string& temp, const std::u16string& target) override {
        for (const std::u16string* path : {&target, &temp}) {
            if (Status s = CheckParts(*path); !s.ok()) {
                return s;
            }
        }
        std::u16string model;
        if (const auto it = models_.find(temp); it != models_.end()) {
            model = std::move(it->second);
            models_.erase(it);
        }
        // What the name is now, without following a link.
        Handle at(OpenName(target));
        if (!at.Valid()) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return Move(temp, target, MOVEFILE_WRITE_THROUGH);
            }
        } else {
            NameKind kind;
            const bool link = KindOf(at.Get(), &kind).ok() && kind.Link;
            at.Close();
            if (link) {
                // The link itself is replaced, never its target. A rename
                // does not replace a folder: a junction or a folder's link
                // is removed first (that removes the link alone).
                if (kind.Directory && !RemoveDirectoryW(LongPath(target))) {
                    return LastError();
                }
                return Move(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            }
            if (!model.empty() && !SameText(FullPathName(model), FullPathName(target))) {
                // Made like another file, it has that file's access already:
                // ReplaceFileW would give it the replaced file's instead.
                return Move(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            }
        }
        // Where ReplaceFileW keeps the old file for a moment; a run killed
        // then leaves it to the next run's clean-up (RemoveStaleTempFiles).
        std::u16string backup = NewTempFileName(*this, target, TempKind::Old);
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (GetFileAttributesW(LongPath(backup)) == INVALID_FILE_ATTRIBUTES) {
                break;
            }
            backup = NewTempFileName(*this, target, TempKind::Old);
        }
        if (ReplaceFileW(LongPath(target), LongPath(temp), LongPath(backup),
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            DeleteFileW(LongPath(backup));
            return Status::OK();
        }
        const DWORD error = GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file sits under the backup name: put it back.
            MoveFileExW(LongPath(backup), LongPath(target), MOVEFILE_WRITE_THROUGH);
        }
        return Error(error);
    }

    Status RemoveFile(const std::u16string& path) override {
        // The name is removed, never followed: only the folders on its way.
        if (Status s = CheckParts(path, LastPart::Skip); !s.ok()) {
            return s;
        }
        models_.erase(path);
        return DeleteFileW(LongPath(path)) ? Status::OK() : LastError();
    }

    std::u16string DecodeNative(std::string_view bytes) override {
        std::u16string text;
        while (!bytes.empty()) {
            const int size =
                bytes.size() > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(bytes.size());
            const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
            if (length <= 0) {
                break;
            }
            const std::size_t at = text.size();
            text.resize(at + static_cast<std::size_t>(length));
            MultiByteToWideChar(CP_ACP, 0, bytes.data(), size,
                                reinterpret_cast<wchar_t*>(text.data() + at), length);
            bytes.remove_prefix(static_cast<std::size_t>(size));
        }
        return text;
    }

    std::optional<std::string> EncodeNative(std::u16string_view text) override {
        if (text.empty()) {
            return std::string();
        }
        if (text.size() > INT_MAX / 4) {
            return std::nullopt;
        }
        const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
        const int size = static_cast<int>(text.size());
        // UTF-8 as the ANSI code page (a Windows option) takes neither the
        // best-fit flag nor the default-character report.
        const bool utf8 = GetACP() == CP_UTF8;
        const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
        BOOL usedDefault = FALSE;
        BOOL* report = utf8 ? nullptr : &usedDefault;
        const int length =
            WideCharToMultiByte(CP_ACP, flags, wide, size, nullptr, 0, nullptr, report);
        if (length <= 0 || usedDefault) {
            return std::nullopt;
        }
        std::string bytes(static_cast<std::size_t>(length), '\0');
        if (WideCharToMultiByte(CP_ACP, flags, wide, size, bytes.data(), length, nullptr, report) !=
                length ||
            usedDefault) {
            return std::nullopt;
        }
        return bytes;
    }

    void LowerCase(std::u16string& text) override {
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t left = text.size() - at;
            const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            CharLowerBuffW(reinterpret_cast<wchar_t*>(text.data() + at), chunk);
            at += chunk;
        }
    }

    // New files are ANSI text with CRLF, as the profile functions write them.
    std::u16string_view NewFileLineEnd() const override { return u"\r\n"; }

    void ShowMessage(const std::u16string& text) override {
        // Standard error first: the box may wait for the user.
        WriteError(u"Error! " + text);
        MessageBoxW(nullptr, W(text), L"Error!", MB_OK);
    }

    BroadcastResult Broadcast(const std::u16string& name) override {
        const UINT message = RegisterWindowMessageW(W(name));
        if (message == 0) {
            return BroadcastResult::RegisterFailed;
        }
        if (!SendNotifyMessageW(HWND_BROADCAST, message, 0, 0)) {
            return BroadcastResult::SendFailed;
        }
        return BroadcastResult::Sent;
    }

    // The profile functions take a path of at most MAX_PATH - 1 characters.
    size_t ProfilePathLimit() const override { return MAX_PATH; }

private:
    void NoteOutput(const Status& s) {
        if (!s.ok() && outputError_.ok()) {
            outputError_ = s;
        }
    }
    Status outputError_;

    // Whether drive `letter` maps a network share. A path on any other drive
    // is its own universal name, so only these paths are handed to
    // WNetGetUniversalNameW, which asks the network providers on every call.
    // The answer is kept per letter for the process: a run is short and maps
    // no drives.
    bool IsNetworkDrive(char16_t letter) {
        int index;
        if (letter >= u'A' && letter <= u'Z') {
            index = letter - u'A';
        } else if (letter >= u'a' && letter <= u'z') {
            index = letter - u'a';
        } else {
            return false;
        }
        int8_t& known = driveIsRemote_[static_cast<size_t>(index)];
        if (known == 0) {
            const wchar_t root[] = {static_cast<wchar_t>(L'A' + index), L':', L'\\', L'\0'};
            known = GetDriveTypeW(root) == DRIVE_REMOTE ? 1 : -1;
        }
        return known == 1;
    }

    // Per drive letter: 0 not asked yet, 1 a network drive, -1 another kind.
    std::array<int8_t, 26> driveIsRemote_{};

    // The files NewWritableFile made like another file and that are not
    // replaced or removed yet, with that file (see ReplaceFile). The tool
    // calls Env from one thread.
    std::map<std::u16string, std::u16string> models_;

    static Status Move(const std::u16string& from, const std::u16string& to, DWORD flags) {
        return MoveFileExW(LongPath(from), LongPath(to), flags) ? Status::OK() : LastError();
    }

    // The lock file must be a file on a disk, at its own name: not a link
    // (a symbolic link or a junction, or what Wine shows of a Unix link: a
    // file whose real path is not the folder's path and the name), not a
    // folder or a device.
    static Status CheckLockFile(HANDLE handle, const std::u16string& path) {
        NameKind kind;
        const Status s = KindOf(handle, &kind);
        if (!s.ok()) {
            return s;
        }
        if (kind.Link) {
            return Status::IOError(kIsLink);
        }
        if (kind.Directory || GetFileType(handle) != FILE_TYPE_DISK) {
            return Status::IOError(kNotRegularFile);
        }
        if (NamedElsewhere(handle, path)) {
            return Status::IOError(kIsLink);
        }
        return Status::OK();
    }

    // Whether the system names the open file otherwise than its folder and
    // the last part of `path` (the folder's own links and short names
    // aside). False when either path cannot be told.
    static bool NamedElsewhere(HANDLE handle, const std::u16string& path) {
        const std::u16string full = FullPathName(path);
        const std::u16string dir = DirectoryOf(Env::Default(), full);
        if (dir.empty() || dir.size() == full.size()) {
            return false;
        }
        Handle folder(CreateFileW(LongPath(dir), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!folder.Valid()) {
            return false;
        }
        std::u16string expected = FinalPath(folder.Get());
        const std::u16string actual = FinalPath(handle);
        if (expected.empty() || actual.empty()) {
            return false;
        }
        if (expected.back() != u'\\') {
            expected += u'\\';
        }
        return !SameText(actual, expected + full.substr(dir.size()));
    }
};

WindowsEnv& System() {
    static WindowsEnv env;
    return env;
}

} // namespace

Env& Env::Default() {
    return System();
}

UserInterface& UserInterface::Default() {
    return System();
}

Notifier& Notifier::Default() {
    return System();
}

} // namespace platform
