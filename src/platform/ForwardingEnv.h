// An Env that hands every call to another one. A wrapper derives from it and
// overrides only what it watches or fakes (the tests).
#pragma once

#include "platform/Platform.h"

namespace platform {

// Hands each Env call to `base_` unchanged, the text calls of rtl::TextSystem included.
// MakeFullPath is not overridden: Env's default calls this object's FullPath, so a wrapper that
// overrides FullPath sees those calls too, and the base's own MakeFullPath shortcut is never used.
class ForwardingEnv : public Env {
public:
    // Only a reference is kept, so `base` has to outlive this wrapper and every object it hands
    // out.
    explicit ForwardingEnv(Env& base) : base_(base) {}

    std::vector<std::u16string> Arguments(int argc, char** argv) override {
        return base_.Arguments(argc, argv);
    }
    uint64_t NowMicros() override { return base_.NowMicros(); }
    void SleepForMicroseconds(uint64_t micros) override { base_.SleepForMicroseconds(micros); }
    bool IsSeparator(char16_t c) const override { return base_.IsSeparator(c); }
    char16_t Separator() const override { return base_.Separator(); }
    std::u16string FullPath(const std::u16string& path) override { return base_.FullPath(path); }
    Status DocumentsFolder(std::u16string* path) override { return base_.DocumentsFolder(path); }
    Status DecideAccount(const std::u16string& settings, Account* account) override {
        return base_.DecideAccount(settings, account);
    }
    // Forwarding keeps the base's choice between running `work` here and in a child process for a
    // switching account; Env's in-process default is not taken.
    Status RunAs(const Account& account, const std::function<void(WritableFile&)>& work,
                 const std::function<void(std::string_view)>& receive) override {
        return base_.RunAs(account, work, receive);
    }
    Status CheckAdministratorPath(const std::u16string& path) override {
        return base_.CheckAdministratorPath(path);
    }
    bool FileExists(const std::u16string& path) override { return base_.FileExists(path); }
    bool DirectoryExists(const std::u16string& path) override {
        return base_.DirectoryExists(path);
    }
    Status CreateDirectory(const std::u16string& path) override {
        return base_.CreateDirectory(path);
    }
    Status CanCreateFileIn(const std::u16string& folder) override {
        return base_.CanCreateFileIn(folder);
    }
    Status GetFileInfo(const std::u16string& path, FileInfo* info) override {
        return base_.GetFileInfo(path, info);
    }
    Status NewSequentialFile(const std::u16string& path, std::unique_ptr<SequentialFile>* file,
                             FileInfo* info) override {
        return base_.NewSequentialFile(path, file, info);
    }
    // `like` goes on as given, so an empty one still means the access a new file gets.
    Status NewWritableFile(const std::u16string& path, const std::u16string& like,
                           std::unique_ptr<WritableFile>* file) override {
        return base_.NewWritableFile(path, like, file);
    }
    Status NewAppendableFile(const std::u16string& path,
                             std::unique_ptr<WritableFile>* file) override {
        return base_.NewAppendableFile(path, file);
    }
    Status ResolveLinks(const std::u16string& path, std::u16string* target) override {
        return base_.ResolveLinks(path, target);
    }
    Status ReplaceFile(const std::u16string& from, const std::u16string& to) override {
        return base_.ReplaceFile(from, to);
    }
    Status RemoveFile(const std::u16string& path) override { return base_.RemoveFile(path); }
    Status GetChildren(const std::u16string& dir, std::vector<std::u16string>* names) override {
        return base_.GetChildren(dir, names);
    }
    // The lock comes from the base, so releasing it removes the lock file the base's way, even
    // after this wrapper is gone.
    Status LockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock) override {
        return base_.LockFile(path, lock);
    }
    std::u16string DecodeNative(std::string_view bytes) override {
        return base_.DecodeNative(bytes);
    }
    std::optional<std::string> EncodeNative(std::u16string_view text) override {
        return base_.EncodeNative(text);
    }
    // The base lowers the caller's own string in place; nothing is returned.
    void LowerCase(std::u16string& text) override { base_.LowerCase(text); }
    std::u16string_view NewFileLineEnd() const override { return base_.NewFileLineEnd(); }
    size_t ProfilePathLimit() const override { return base_.ProfilePathLimit(); }

protected:
    // Protected so that a derived wrapper can call straight through to the real behaviour for the
    // calls it only watches, or fail before reaching it.
    Env& base_;
};

} // namespace platform
