#include "ini/IniFile.h"

#include <utility>

#include "base/Convert.h"
#include "base/Errors.h"
#include "platform/Files.h"

namespace rtl {

TIniFile::TIniFile(std::u16string fileName, platform::Env& env)
    : fileName_(std::move(fileName)), env_(env) {}

TIniFile::~TIniFile() = default;

IniDocument& TIniFile::Document() {
    if (!document_) {
        std::string bytes;
        const platform::Status s = platform::ReadFileToString(env_, fileName_, &bytes, &info_);
        if (s.IsNotFound() && !mustExist_) {
            document_ = std::make_unique<IniDocument>(fileName_, env_);
        } else if (!s.ok()) {
            throw EInOutError(u"Unable to read " + fileName_, s.Reason());
        } else {
            document_ = std::make_unique<IniDocument>(fileName_, std::move(bytes), env_);
        }
    }
    return *document_;
}

int32_t TIniFile::ReadInteger(const std::u16string& section, const std::u16string& key,
                              int32_t defaultValue) {
    const auto value = Document().ReadString(section, key);
    return value ? StrToIntDef(*value, defaultValue) : defaultValue;
}

std::u16string TIniFile::ReadString(const std::u16string& section, const std::u16string& key,
                                    const std::u16string& defaultValue) {
    auto value = Document().ReadString(section, key);
    return value ? std::move(*value) : defaultValue;
}

void TIniFile::ReadSectionValues(const std::u16string& section, TStrings& lines) {
    Document().ReadSectionValues(section, lines);
}

void TIniFile::EraseSection(const std::u16string& section) {
    Document().EraseSection(section);
}

void TIniFile::WriteString(const std::u16string& section, const std::u16string& key,
                           const std::u16string& value) {
    Document().WriteString(section, key, value);
}

void TIniFile::AddString(const std::u16string& section, const std::u16string& key,
                         const std::u16string& value) {
    Document().AddString(section, key, value);
}

bool TIniFile::HasChanges() {
    if (!document_ || !document_->Modified()) {
        return false;
    }
    // The new bytes are compared as they are made, never held whole.
    if (committed_) {
        DigestBuilder digest;
        document_->Serialize([&](std::string_view piece) { digest.Add(piece); });
        return digest.Finish() != *committed_;
    }
    // Up to the first piece that tells.
    if (!document_->Existed()) {
        return !document_->SerializeWhile([](std::string_view piece) { return piece.empty(); });
    }
    std::string_view rest = document_->Original();
    const bool same = document_->SerializeWhile([&](std::string_view piece) {
        if (!rest.starts_with(piece)) {
            return false;
        }
        rest.remove_prefix(piece.size());
        return true;
    });
    return !same || !rest.empty();
}

platform::Status TIniFile::Commit(std::vector<std::u16string>* warnings) {
    if (!HasChanges()) {
        return platform::Status::OK();
    }
    platform::FileVersion expected{committed_ || document_->Existed(), info_, {}, committed_};
    if (!committed_) {
        expected.Bytes = document_->Original();
    }
    platform::WriteOptions options;
    options.Expected = &expected;
    options.Warnings = warnings;
    ContentDigest written;
    const platform::Status s = platform::WriteFileAtomically(
        env_, fileName_,
        [&](const platform::PieceSink& put) {
            DigestBuilder digest;
            document_->Serialize([&](std::string_view piece) {
                digest.Add(piece);
                put(piece);
            });
            written = digest.Finish();
        },
        options);
    if (!s.ok()) {
        return s;
    }
    // What is on disk now is what the next commit has to find.
    committed_ = written;
    platform::FileInfo info;
    if (env_.GetFileInfo(fileName_, &info).ok()) {
        info_ = info;
    }
    return s;
}

void TIniFile::UpdateFile() {
    const platform::Status s = Commit();
    if (!s.ok()) {
        throw EIniFileException(
            u"Unable to write to " + (s.Subject().empty() ? fileName_ : s.Subject()), s.Reason());
    }
}

} // namespace rtl
