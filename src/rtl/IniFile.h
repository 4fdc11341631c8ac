// TIniFile: one INI file, read once, changed in memory, committed atomically.
//
// One object per operation and file. The first call reads the file; erases
// and writes change the in-memory copy; UpdateFile() commits every change at
// once (temporary file in the same directory, flushed, renamed over the
// file). An object destroyed without UpdateFile() changes nothing on disk, so
// an error that passes through an operation never leaves a section half
// rewritten. Lines that no write touches keep their bytes.
//
// Lines (blanks are space, tab, VT and FF):
// - "[name]" after optional blanks is a section header; the name is the text
//   up to the first "]", without surrounding blanks; text after the "]" is
//   ignored. A "[" without a "]" makes no header.
// - A line starting with ";" after optional blanks is a comment. "#" means
//   nothing special.
// - Any other line with a non-empty key before its first "=" is a key line;
//   key and value come without surrounding blanks, and a value enclosed in one
//   matching pair of single or double quotes reads without them. Other lines
//   (blank, without "=", "=value") are no key lines and are never presented.
// - Section names and keys compare without regard to case (Env::LowerCase).
//   Several headers with one name form one section.
//
// Encoding: a UTF-8, UTF-16LE or UTF-16BE byte-order mark is detected and
// kept; without one the file is in the system's legacy encoding
// (Env::DecodeNative / EncodeNative). When a written text does not fit that
// encoding the whole file turns into UTF-16LE with a mark. The first line end
// of the file is the one new lines get; a new or single-line file gets
// Env::NewFileLineEnd(). A file with NUL bytes and no UTF-16 mark is not
// text; like a file that exists but cannot be read, or a directory, it has no
// sections and WriteString raises EIniFileException on it at once.
//
// Layout of writes (so that a second run with the same input finds nothing
// to change and writes nothing):
// - A write over an existing key keeps the line up to and including the
//   blanks after its "=" byte for byte and replaces only the value.
// - A new key goes after the last key line of the section's last header (right
//   after that header when it has none).
// - A section that this object erased and writes again goes back to the place
//   of its first header (whose line is kept); the blank lines that ended it
//   stay there. A section erased for good takes those blank lines with it.
// - A new section goes to the end of the file, after a blank line unless the
//   file is empty or already ends with one. A last line without a line end gets
//   one when a line follows it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/StringList.h"

namespace platform {
class Env;
}

namespace rtl {

// Whether a text can stand in an INI line as it is: no NUL, CR or LF.
bool IsLineText(std::u16string_view text);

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
    // the file) when it is missing. Raises EIniFileException, changing
    // nothing, when the file is not writable text (see above) or when the
    // section, key or value is no line text (IsLineText).
    void WriteString(const std::u16string& section, const std::u16string& key,
                     const std::u16string& value);
    // Commits the changes. Writes nothing when the new bytes equal the file's
    // (the file keeps its modification time); creates a missing file only when
    // a line was written. A symbolic link stays a link and its final target is
    // replaced; the target's permissions stay (Env::NewTempFile). Raises
    // EIniFileException "Unable to write to %s" and leaves the old file whole
    // when any step fails; the changes then stay pending.
    void UpdateFile();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace rtl

using rtl::TIniFile;
