// IniDocument: the text of one INI file in memory. Bytes in, edits, bytes
// out; no file system (TIniFile loads and commits it through platform::Env).
//
// Lines (blanks are space, tab, VT, FF and the end-of-file mark 0x1A, which
// the profile functions trim like a blank):
// - "[name]" after optional blanks is a section header; the name is the text
//   up to the first "]", without surrounding blanks; text after the "]" is
//   ignored. A "[" without a "]" makes no header.
// - A line starting with ";" after optional blanks is a comment. "#" means
//   nothing special.
// - Any other line with a non-empty key before its first "=" is a key line;
//   key and value come without surrounding blanks, and a value enclosed in one
//   matching pair of single or double quotes reads without them. Other lines
//   (blank, without "=", "=value") are no key lines and are never presented.
// - Section names and keys compare without regard to case
//   (TextSystem::LowerCase). Several headers with one name form one section:
//   reading gives their key lines in file order.
//
// Encoding: a UTF-8, UTF-16LE or UTF-16BE byte-order mark is detected and
// kept; without one the file is in the system's legacy encoding. When a
// written text does not fit that encoding the whole file turns into UTF-16LE
// with a mark. The first line end of the file is the one new lines get; a file
// without one gets TextSystem::NewFileLineEnd(). A UTF-16 file with an odd
// number of bytes keeps its stray last byte as its last byte, whatever is
// added before it. A file with NUL bytes and no UTF-16 mark is not text: it
// has no sections and every write into it raises.
//
// Writes read back as written (otherwise they raise EIniFileException, naming
// the document, and change nothing):
// - a section name, key or value with NUL, CR or LF is refused; so is a
//   section name with "]", and a key that is empty, holds "=" or begins with
//   ";" or "[" (after its blanks, which are not part of it);
// - a value with blanks at either end, or enclosed in a pair of quotes, is
//   written inside double quotes, so that reading gives it back whole.
//
// Layout of writes (so that a second run with the same input finds nothing to
// change and writes nothing):
// - A write over an existing key keeps the line up to and including the
//   blanks after its "=" byte for byte and replaces only the value.
// - A new key goes after the last key line of the section's first header
//   (right after that header when it has none), where the desktop
//   application's profile functions, which read only the first header, see
//   it.
// - A section that this document erased and writes again goes back to the
//   place of its first header (whose line is kept); the blank lines that
//   ended it stay there. A section erased for good takes those blank lines
//   with it.
// - A new section goes to the end of the file, after a blank line unless the
//   file is empty or already ends with one. A last line without a line end
//   gets one when a line follows it.
// - A lone CR line end is never followed directly by an LF line end (the two
//   would read as one CRLF and a line would vanish): such a CR becomes CRLF.
// Untouched lines keep their bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/CompactText.h"
#include "base/StringList.h"
#include "base/TextSystem.h"

namespace rtl {

class IniDocument {
public:
    // A file that does not exist yet. `name` only labels errors.
    IniDocument(std::u16string name, TextSystem& system);
    // The bytes of an existing file.
    IniDocument(std::u16string name, std::string bytes, TextSystem& system);
    ~IniDocument();
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    const std::u16string& Name() const;
    bool Existed() const;
    bool IsText() const;
    // The bytes the document was made from.
    const std::string& Original() const;

    // ---- reading -----------------------------------------------------------
    // The value of the first key line with that key, or nothing.
    std::optional<std::u16string> ReadString(std::u16string_view section, std::u16string_view key);
    // Empties `lines`, then adds "key=value" for every key line of the
    // section, in file order, each with its own whole value.
    void ReadSectionValues(std::u16string_view section, TStrings& lines);
    // The same without building a list: fn(key, value, line) for every key
    // line, where `line` is its 1-based number in the original bytes (0 for a
    // line written since).
    using KeyLineVisitor =
        std::function<void(std::u16string_view key, std::u16string_view value, size_t line)>;
    void ForEachKeyLine(std::u16string_view section, const KeyLineVisitor& fn);
    // The same, and other(text, line) in its place in file order for every
    // line of the section that is no key line but neither a comment nor
    // blank: one without "=", or with nothing before it ("=value"). A read
    // passes such a line over.
    using OtherLineVisitor = std::function<void(std::u16string_view text, size_t line)>;
    void ForEachLine(std::u16string_view section, const KeyLineVisitor& fn,
                     const OtherLineVisitor& other);
    bool SectionExists(std::u16string_view section);

    // ---- editing -----------------------------------------------------------
    // Removes every header of the section and all its lines. A missing
    // section is no error.
    void EraseSection(std::u16string_view section);
    // Replaces the value of the first line with that key, else adds the line
    // (see the layout above), creating the section at the end of the file
    // when it is missing.
    void WriteString(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value);
    // WriteString for a key that the section does not have (a section just
    // erased, written with keys the caller makes unique): the line is added
    // without looking for the key. With a key the section has, the section
    // would hold it twice.
    void AddString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
    // Whether WriteString would take these texts as they are.
    static bool Accepts(std::u16string_view section, std::u16string_view key,
                        std::u16string_view value);

    // ---- output -------------------------------------------------------------
    // The file's bytes now; equal to Original() when no edit changed anything.
    std::string Serialize();
    // The same bytes given to `put` in pieces of some tens of kilobytes, in
    // order, without ever holding them all.
    void Serialize(const std::function<void(std::string_view)>& put);
    // Serialize, stopped as soon as `put` returns false (a comparison that
    // has seen a difference); whether every piece was given.
    bool SerializeWhile(const std::function<bool(std::string_view)>& put);
    // Whether an edit was made (its bytes may still be the same).
    bool Modified() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether a text can stand in an INI line as it is: no NUL, CR or LF.
bool IsLineText(std::u16string_view text);
bool IsLineText(const CompactText& text);
// The reason given when a text is not.
inline constexpr char16_t kNotLineText[] = u"a text with a line break or a NUL character";

} // namespace rtl
