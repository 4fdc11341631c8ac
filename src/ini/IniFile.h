// TIniFile: one INI file, read once, changed in memory, committed atomically.
//
// The file is read on first use into an IniDocument (see there for how lines
// are read and written); writes and replaced sections change that document;
// UpdateFile() commits every change at once through
// platform::WriteFileAtomically. A
// TIniFile destroyed without a commit changes nothing on disk, so an error
// that passes through an operation never leaves a section half rewritten.
//
// A missing file reads as empty and is created by the first commit that has
// a line to write. A file that exists but cannot be read, or is no regular
// file, or is larger than platform::kMaxFileSize, raises EInOutError
// "Unable to read %s" with the reason on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/StringList.h"
#include "ini/IniDocument.h"
#include "platform/Platform.h"

namespace rtl {

class TIniFile {
public:
    // Touches no file.
    TIniFile(std::u16string fileName, platform::Env& env);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::u16string& FileName() const { return fileName_; }
    // Whether the file has been read (Document() succeeded).
    bool Loaded() const { return document_ != nullptr; }
    // From now on a file that is missing when it is read raises EInOutError
    // "Unable to read %s" with the system's reason, instead of reading as
    // empty: for a file that has to be there.
    void MustExist() { mustExist_ = true; }
    // The file's document, read on first use.
    IniDocument& Document();

    // StrToIntDef of the value; the default when the file, section or key is
    // missing.
    int32_t ReadInteger(const std::u16string& section, const std::u16string& key,
                        int32_t defaultValue);
    std::u16string ReadString(const std::u16string& section, const std::u16string& key,
                              const std::u16string& defaultValue);
    // Empties `lines`, then adds "key=value" for every key line of the
    // section, in file order, each with its own whole value. A missing file
    // or section gives an empty list.
    void ReadSectionValues(const std::u16string& section, TStrings& lines);
    // Replaces the value of the first line with that key, else adds the line,
    // creating the section (at the end of the file) when it is missing.
    // Raises EIniFileException, changing nothing, when the file is not text
    // or a text would not read back (IniDocument::Accepts).
    void WriteString(const std::u16string& section, const std::u16string& key,
                     const std::u16string& value);
    // WriteString for each line in turn (IniDocument::WriteStrings).
    void WriteStrings(const std::u16string& section, KeyValueLines lines);
    // Makes `lines` the section's key lines (IniDocument::ReplaceSection); an
    // empty list removes the section, and a missing section or file is then
    // no error.
    void ReplaceSection(const std::u16string& section, KeyValueLines lines);

    // Whether a commit would change the file's bytes.
    bool HasChanges();
    // Whether a Commit of this object has written the file.
    bool Written() const { return committed_.has_value(); }
    // Commits the changes: nothing when the new bytes equal the file's (the
    // file keeps its modification time); a missing file is created only when
    // a line was written. The file must still be what was read (else Changed,
    // and nothing is written); see platform::WriteFileAtomically for the rest.
    // On failure the changes stay pending.
    // Warnings about the replacement (an owner not kept, other names of the
    // file) are added to *warnings, when given.
    platform::Status Commit(std::vector<std::u16string>* warnings = nullptr);
    // Commit(), raising EIniFileException "Unable to write to %s" with the
    // reason when it fails.
    void UpdateFile();

private:
    std::u16string fileName_;
    platform::Env& env_;
    bool mustExist_ = false;
    std::unique_ptr<IniDocument> document_;
    platform::FileInfo info_; // of the file as it was read
    // The bytes of the last commit: what the file holds since.
    std::optional<std::string> committed_;
};

} // namespace rtl
