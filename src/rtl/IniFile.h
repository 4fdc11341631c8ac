// TIniFile: one INI file, read once, changed in memory, committed atomically.
//
// One object per operation and file. The first call reads the file; erases
// and writes change the in-memory copy; UpdateFile() commits every change at
// once (temporary file in the same directory, flushed, renamed over the
// file). An object destroyed without UpdateFile() changes nothing on disk, so
// an error that passes through an operation never leaves a section half
// rewritten. Lines that no write touches keep their bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rtl/StringList.h"

namespace platform {
class Env;
}

namespace rtl {

class TIniFile {
public:
    // Touches no file.
    explicit TIniFile(std::u16string fileName);
    TIniFile(std::u16string fileName, platform::Env& env);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::u16string& FileName() const;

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
    // Removes every header of the section and all its lines. A missing
    // section or file is no error.
    void EraseSection(const std::u16string& section);
    // Replaces the value of the first line with that key, else adds the line
    // after the section's last key line, creating the section (at the end of
    // the file) when it is missing.
    void WriteString(const std::u16string& section, const std::u16string& key,
                     const std::u16string& value);
    // Commits the changes. Writes nothing when nothing changed. Raises
    // EIniFileException "Unable to write to %s" and leaves the old file whole
    // when any step fails; the changes then stay pending.
    void UpdateFile();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace rtl

using rtl::TIniFile;
