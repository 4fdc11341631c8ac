#include "support/MemEnv.h"

#include "rtl/Encoding.h"

namespace testutil {

class MemEnv::MemFile : public platform::WritableFile {
public:
    MemFile(MemEnv& env, std::u16string path) : env_(env), path_(std::move(path)) {}

    bool Append(std::string_view bytes) override {
        if (closed_ || env_.Fails(Step::Append)) {
            return false;
        }
        auto it = env_.files_.find(path_);
        if (it == env_.files_.end()) {
            return false;
        }
        it->second.bytes.append(bytes);
        ++env_.Appends;
        return true;
    }
    bool Sync() override { return !closed_ && !env_.Fails(Step::Sync); }
    bool Close() override {
        if (closed_ || env_.Fails(Step::Close)) {
            return false;
        }
        closed_ = true;
        return true;
    }

private:
    MemEnv& env_;
    std::u16string path_;
    bool closed_ = false;
};

MemEnv::MemEnv() {
    dirs_.insert(u"/");
}

bool MemEnv::Fails(Step step) {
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

void MemEnv::ClearFailures() {
    failing_.clear();
    failNext_.clear();
}

std::u16string MemEnv::Normal(const std::u16string& path) const {
    std::u16string full = path;
    for (char16_t& c : full) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    if (full.empty() || full[0] != u'/') {
        full = CurrentDirectory + u"/" + full;
    }
    std::vector<std::u16string> parts;
    size_t i = 0;
    while (i <= full.size()) {
        size_t j = full.find(u'/', i);
        if (j == std::u16string::npos) {
            j = full.size();
        }
        std::u16string part = full.substr(i, j - i);
        if (part == u"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != u".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::u16string out;
    for (const auto& p : parts) {
        out += u"/" + p;
    }
    return out.empty() ? u"/" : out;
}

std::u16string MemEnv::Parent(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    return slash == 0 || slash == std::u16string::npos ? u"/" : path.substr(0, slash);
}

std::u16string MemEnv::Resolve(const std::u16string& path) const {
    std::u16string current = Normal(path);
    for (int hop = 0; hop < 40; ++hop) {
        auto it = links_.find(current);
        if (it == links_.end()) {
            return current;
        }
        const std::u16string& target = it->second;
        current =
            Normal(!target.empty() && target[0] == u'/' ? target : Parent(current) + u"/" + target);
    }
    return current;
}

std::u16string MemEnv::FullPath(const std::u16string& path) {
    if (path.empty()) {
        return path;
    }
    std::u16string out = Normal(path);
    if (IsSeparator(path.back()) && out != u"/") {
        out += u'/';
    }
    return out;
}

void MemEnv::SetFile(const std::u16string& path, std::string bytes, unsigned mode) {
    const std::u16string p = Resolve(path);
    AddDirectory(Parent(p));
    files_[p] = Node{std::move(bytes), mode};
}

std::optional<std::string> MemEnv::File(const std::u16string& path) const {
    auto it = files_.find(Resolve(path));
    if (it == files_.end()) {
        return std::nullopt;
    }
    return it->second.bytes;
}

unsigned MemEnv::Mode(const std::u16string& path) const {
    auto it = files_.find(Resolve(path));
    return it == files_.end() ? 0 : it->second.mode;
}

void MemEnv::SetMode(const std::u16string& path, unsigned mode) {
    auto it = files_.find(Resolve(path));
    if (it != files_.end()) {
        it->second.mode = mode;
    }
}

void MemEnv::AddDirectory(const std::u16string& path) {
    std::u16string p = Normal(path);
    while (dirs_.insert(p).second) {
        p = Parent(p);
    }
}

void MemEnv::AddSymlink(const std::u16string& link, const std::u16string& target) {
    const std::u16string p = Normal(link);
    AddDirectory(Parent(p));
    links_[p] = target;
}

bool MemEnv::IsSymlink(const std::u16string& path) const {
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
    return Args;
}

void MemEnv::WriteOutput(std::u16string_view text) {
    Output += text;
}

void MemEnv::WriteError(std::u16string_view line) {
    Errors.emplace_back(line);
}

bool MemEnv::FileExists(const std::u16string& path) {
    return files_.count(Resolve(path)) != 0;
}

bool MemEnv::DirectoryExists(const std::u16string& path) {
    return dirs_.count(Resolve(path)) != 0;
}

bool MemEnv::CreateDirectory(const std::u16string& path) {
    const std::u16string p = Resolve(path);
    if (Fails(Step::CreateDirectory) || dirs_.count(p) != 0 || files_.count(p) != 0 ||
        dirs_.count(Parent(p)) == 0) {
        return false;
    }
    dirs_.insert(p);
    return true;
}

std::optional<std::string> MemEnv::ReadFile(const std::u16string& path) {
    if (Fails(Step::ReadFile)) {
        return std::nullopt;
    }
    return File(path);
}

std::u16string MemEnv::ResolveLinks(const std::u16string& path) {
    return links_.count(Normal(path)) != 0 ? Resolve(path) : path;
}

std::unique_ptr<platform::WritableFile> MemEnv::NewTempFile(const std::u16string& target,
                                                            std::u16string* tempPath) {
    const std::u16string t = Normal(target);
    const std::u16string dir = Parent(t);
    if (Fails(Step::NewTempFile) || dirs_.count(dir) == 0) {
        return nullptr;
    }
    std::u16string path;
    do {
        path = (dir == u"/" ? u"" : dir) + u"/.tmp" + rtl::U16(std::to_string(++tempCounter_));
    } while (files_.count(path) != 0 || dirs_.count(path) != 0);
    auto it = files_.find(Resolve(target));
    files_[path] = Node{std::string(), it == files_.end() ? 0644u : it->second.mode};
    ++TempFilesCreated;
    if (tempPath != nullptr) {
        *tempPath = path;
    }
    return std::make_unique<MemFile>(*this, path);
}

bool MemEnv::ReplaceFile(const std::u16string& temp, const std::u16string& target) {
    const std::u16string from = Normal(temp);
    const std::u16string to = Normal(target);
    auto it = files_.find(from);
    if (Fails(Step::ReplaceFile) || it == files_.end() || dirs_.count(to) != 0 ||
        dirs_.count(Parent(to)) == 0) {
        return false;
    }
    Node node = std::move(it->second);
    files_.erase(it);
    links_.erase(to); // rename replaces a link itself, as on a real system
    files_[to] = std::move(node);
    ++Replacements;
    return true;
}

bool MemEnv::RemoveFile(const std::u16string& path) {
    if (Fails(Step::RemoveFile)) {
        return false;
    }
    const std::u16string p = Normal(path);
    if (links_.erase(p) != 0) {
        return true;
    }
    return files_.erase(p) != 0;
}

std::u16string MemEnv::DecodeNative(std::string_view bytes) {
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
        if (c > 0xFF) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

void MemEnv::LowerCase(std::u16string& text) {
    for (char16_t& c : text) {
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
            c = static_cast<char16_t>(c + 0x20);
        }
    }
}

platform::BroadcastResult MemEnv::Broadcast(const std::u16string& name) {
    Broadcasts.push_back(name);
    return BroadcastAnswer;
}

} // namespace testutil
