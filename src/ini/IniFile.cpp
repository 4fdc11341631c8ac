/*
 * Implements TIniFile's lazy load and its commit. Document() reads the file once into an
 * IniDocument, and every read and write method forwards to that document. Commit() serializes the
 * document and replaces the file through platform::WriteFileAtomically. The object keeps the
 * FileInfo from the read and, after each successful commit, the bytes it wrote. HasChanges and the
 * next Commit therefore compare against what the file holds now, not against the first read.
 * UpdateFile is Commit with a failure turned into an exception.
 */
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
    // Only the first successful call reads. A throw leaves document_ empty, so the next call tries
    // the read again.
    if (!document_) {
        std::string bytes;
        const platform::Status s = platform::ReadFileToString(env_, fileName_, &bytes, &info_);
        // A missing file becomes an empty document unless MustExist() was called. Any other
        // failure throws, and so does not-found under MustExist.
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
    // The default is used in two places: when the key is missing, and as StrToIntDef's own default
    // for the value's text.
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

void TIniFile::WriteString(const std::u16string& section, const std::u16string& key,
                           const std::u16string& value) {
    Document().WriteString(section, key, value);
}

void TIniFile::WriteStrings(const std::u16string& section, KeyValueLines lines) {
    Document().WriteStrings(section, std::move(lines));
}

void TIniFile::ReplaceSection(const std::u16string& section, KeyValueLines lines) {
    Document().ReplaceSection(section, std::move(lines));
}

bool TIniFile::HasChanges() {
    // Nothing read or nothing modified means a commit cannot differ, so no serialization is
    // needed.
    if (!document_ || !document_->Modified()) {
        return false;
    }
    // Modified alone is not enough, because writes that restore the same text serialize to the
    // bytes already there.
    return document_->Serialize() != (committed_ ? *committed_ : document_->Original());
}

platform::Status TIniFile::Commit(std::vector<std::u16string>* warnings) {
    if (!document_ || !document_->Modified()) {
        return platform::Status::OK();
    }
    // What the file holds now, as far as this object knows.
    const std::string& current = committed_ ? *committed_ : document_->Original();
    std::string bytes = document_->Serialize();
    if (bytes == current) {
        return platform::Status::OK();
    }
    // The file is expected to exist if it existed at the read or if this object has written it
    // since. info_ and current let the write detect a change made by someone else meanwhile.
    const platform::FileVersion expected{committed_ || document_->Existed(), info_, current};
    platform::WriteOptions options;
    options.Expected = &expected;
    options.Warnings = warnings;
    const platform::Status s = platform::WriteFileAtomically(env_, fileName_, bytes, options);
    if (!s.ok()) {
        return s;
    }
    // What is on disk now is what the next commit has to find.
    committed_ = std::move(bytes);
    platform::FileInfo info;
    // A failed stat after a successful write is not an error; info_ then keeps its earlier
    // metadata.
    if (env_.GetFileInfo(fileName_, &info).ok()) {
        info_ = info;
    }
    return s;
}
void TIniFile::UpdateFile() {
    const platform::Status s = Commit();
    if (!s.ok()) {
        // The status's subject, when set, names the path that failed, such as the folder when no
        // temporary could be made; otherwise the message names the file.
        throw EIniFileException(UnableToWrite(s.Subject().empty() ? fileName_ : s.Subject()),
                                s.Reason());
    }
}

} // namespace rtl
