// A platform::Env that hands every call to another one. Tests derive from it
// and override only what they watch or fake.
#pragma once

#include "platform/Platform.h"

namespace testutil {

class ForwardingEnv : public platform::Env {
public:
    explicit ForwardingEnv(platform::Env& base) : base_(base) {}

    std::vector<std::u16string> Arguments(int argc, char** argv) override {
        return base_.Arguments(argc, argv);
    }
    void WriteOutput(std::u16string_view text) override { base_.WriteOutput(text); }
    void WriteError(std::u16string_view line) override { base_.WriteError(line); }
    uint64_t NowMicros() override { return base_.NowMicros(); }
    void SleepForMicroseconds(uint64_t micros) override { base_.SleepForMicroseconds(micros); }
    bool IsSeparator(char16_t c) const override { return base_.IsSeparator(c); }
    char16_t Separator() const override { return base_.Separator(); }
    std::u16string FullPath(const std::u16string& path) override { return base_.FullPath(path); }
    platform::Status DocumentsFolder(std::u16string* path) override {
        return base_.DocumentsFolder(path);
    }
    bool FileExists(const std::u16string& path) override { return base_.FileExists(path); }
    bool DirectoryExists(const std::u16string& path) override {
        return base_.DirectoryExists(path);
    }
    platform::Status CreateDirectory(const std::u16string& path) override {
        return base_.CreateDirectory(path);
    }
    platform::Status GetFileInfo(const std::u16string& path, platform::FileInfo* info) override {
        return base_.GetFileInfo(path, info);
    }
    platform::Status NewSequentialFile(const std::u16string& path,
                                       std::unique_ptr<platform::SequentialFile>* file,
                                       platform::FileInfo* info) override {
        return base_.NewSequentialFile(path, file, info);
    }
    platform::Status NewWritableFile(const std::u16string& path, const std::u16string& like,
                                     std::unique_ptr<platform::WritableFile>* file) override {
        return base_.NewWritableFile(path, like, file);
    }
    platform::Status NewAppendableFile(const std::u16string& path,
                                       std::unique_ptr<platform::WritableFile>* file) override {
        return base_.NewAppendableFile(path, file);
    }
    platform::Status ResolveLinks(const std::u16string& path, std::u16string* target) override {
        return base_.ResolveLinks(path, target);
    }
    platform::Status ReplaceFile(const std::u16string& from, const std::u16string& to) override {
        return base_.ReplaceFile(from, to);
    }
    platform::Status RemoveFile(const std::u16string& path) override {
        return base_.RemoveFile(path);
    }
    platform::Status GetChildren(const std::u16string& dir,
                                 std::vector<std::u16string>* names) override {
        return base_.GetChildren(dir, names);
    }
    platform::Status LockFile(const std::u16string& path,
                              std::unique_ptr<platform::FileLock>* lock) override {
        return base_.LockFile(path, lock);
    }
    std::u16string DecodeNative(std::string_view bytes) override {
        return base_.DecodeNative(bytes);
    }
    std::optional<std::string> EncodeNative(std::u16string_view text) override {
        return base_.EncodeNative(text);
    }
    void LowerCase(std::u16string& text) override { base_.LowerCase(text); }
    std::u16string_view NewFileLineEnd() const override { return base_.NewFileLineEnd(); }
    void ShowMessage(const std::u16string& text) override { base_.ShowMessage(text); }
    platform::BroadcastResult Broadcast(const std::u16string& name) override {
        return base_.Broadcast(name);
    }

protected:
    platform::Env& base_;
};

} // namespace testutil
