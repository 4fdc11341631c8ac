// A platform::Env that hands every call to another one (by default the
// system's). Tests derive from it and override only what they watch or fake.
#pragma once

#include "platform/Platform.h"

namespace testutil {

class ForwardingEnv : public platform::Env {
public:
    explicit ForwardingEnv(platform::Env& base = platform::Env::Default()) : base_(base) {}

    std::vector<std::u16string> Arguments(int argc, char** argv) override {
        return base_.Arguments(argc, argv);
    }
    void WriteOutput(std::u16string_view text) override { base_.WriteOutput(text); }
    void WriteError(std::u16string_view line) override { base_.WriteError(line); }
    bool IsSeparator(char16_t c) const override { return base_.IsSeparator(c); }
    char16_t Separator() const override { return base_.Separator(); }
    std::u16string FullPath(const std::u16string& path) override { return base_.FullPath(path); }
    std::optional<std::u16string> DocumentsFolder() override { return base_.DocumentsFolder(); }
    bool FileExists(const std::u16string& path) override { return base_.FileExists(path); }
    bool DirectoryExists(const std::u16string& path) override {
        return base_.DirectoryExists(path);
    }
    bool CreateDirectory(const std::u16string& path) override {
        return base_.CreateDirectory(path);
    }
    std::optional<std::string> ReadFile(const std::u16string& path) override {
        return base_.ReadFile(path);
    }
    std::u16string ResolveLinks(const std::u16string& path) override {
        return base_.ResolveLinks(path);
    }
    std::unique_ptr<platform::WritableFile> NewTempFile(const std::u16string& target,
                                                        std::u16string* tempPath) override {
        return base_.NewTempFile(target, tempPath);
    }
    bool ReplaceFile(const std::u16string& temp, const std::u16string& target) override {
        return base_.ReplaceFile(temp, target);
    }
    bool RemoveFile(const std::u16string& path) override { return base_.RemoveFile(path); }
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
