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
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/StringList.h"
#include "base/TextSystem.h"
#include "ini/TextCodec.h"

namespace rtl {

// The key lines of a section as key and value, in order.
using KeyValueLines = std::vector<std::pair<std::u16string, std::u16string>>;

class IniDocument {
public:
    // A file that does not exist yet. `name` only labels errors.
    IniDocument(std::u16string name, TextSystem& system);
    // The bytes of an existing file.
    IniDocument(std::u16string name, std::string bytes, TextSystem& system);
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    const std::u16string& Name() const { return name_; }
    bool Existed() const { return existed_; }
    bool IsText() const { return isText_; }
    // The bytes the document was made from.
    const std::string& Original() const { return original_; }

    // ---- reading -----------------------------------------------------------
    // The value of the first key line with that key, or nothing.
    std::optional<std::u16string> ReadString(std::u16string_view section,
                                             std::u16string_view key) const;
    // Empties `lines`, then adds "key=value" for every key line of the
    // section, in file order, each with its own whole value.
    void ReadSectionValues(std::u16string_view section, TStrings& lines) const;
    // The same without building a list: fn(key, value, line) for every key
    // line, where `line` is its 1-based number in the original bytes (0 for a
    // line written since).
    using KeyLineVisitor =
        std::function<void(std::u16string_view key, std::u16string_view value, size_t line)>;
    void ForEachKeyLine(std::u16string_view section, const KeyLineVisitor& fn) const;
    // The same, and other(text, line) in its place in file order for every
    // line of the section that is no key line but neither a comment nor
    // blank: one without "=", or with nothing before it ("=value"). A read
    // passes such a line over.
    using OtherLineVisitor = std::function<void(std::u16string_view text, size_t line)>;
    void ForEachLine(std::u16string_view section, const KeyLineVisitor& fn,
                     const OtherLineVisitor& other) const;
    bool SectionExists(std::u16string_view section) const;

    // ---- editing -----------------------------------------------------------
    // Replaces the value of the first line with that key, else adds the line
    // (see the layout above), creating the section at the end of the file
    // when it is missing.
    void WriteString(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value);
    // WriteString for each line in turn, in one pass over the file. Every
    // line is checked first: one that WriteString would refuse raises and
    // changes nothing.
    void WriteStrings(std::u16string_view section, KeyValueLines lines);
    // Makes `lines` the section's key lines, in order: every header of the
    // section after its first goes with all its lines, the first keeps its
    // place (see the layout above) and gets these lines, each written as
    // WriteString writes a new key. A line written as it stood keeps its
    // bytes, so a section written back as this tool wrote it changes nothing.
    // A missing section is created at the end of the file. An empty list
    // removes the section (a missing section is no error). Every line is
    // checked first: one that WriteString would refuse raises and changes
    // nothing.
    void ReplaceSection(std::u16string_view section, KeyValueLines lines);
    // Whether WriteString would take these texts as they are.
    static bool Accepts(std::u16string_view section, std::u16string_view key,
                        std::u16string_view value);

    // ---- output -------------------------------------------------------------
    // The file's bytes now; equal to Original() when no edit changed anything.
    // (Settles the line ends that the layout above changes, so that the
    // document stays what its bytes say.)
    std::string Serialize();
    // Whether an edit was made (its bytes may still be the same).
    bool Modified() const { return modified_; }

private:
    enum class Kind : uint8_t { Blank, Comment, Header, Key, Other };

    // One line of the file, in file order in `lines_`.
    struct Line {
        std::string bytes; // in the file's encoding, without the line end
        // A header's section name, lower-cased (a key line's key is read
        // from its bytes when a write or a read by key looks for it: KeyOf).
        std::u16string id;
        // Its 1-based number in the original bytes (a file has fewer than
        // 2^32 lines: its size is bounded); 0 for a line written since.
        uint32_t number = 0;
        Eol eol = Eol::None;
        Kind kind = Kind::Other;
        // A header of a section this document added at the end: a blank line
        // separates it from the line before it.
        bool separated = false;
        // The first header of an erased section and the blank lines that
        // ended it: not in the bytes, kept for the section written again.
        bool hidden = false;
    };

    // Where the name and the value of a line's text are.
    struct Parts;
    static Parts PartsOf(std::u16string_view text);

    void Parse();
    std::u16string Lower(std::u16string_view text) const;
    // Sets the kind and id of `line` from its text.
    void Classify(Line& line, std::u16string_view text) const;
    // A key line's key, lower-cased.
    std::u16string KeyOf(const Line& line) const;
    // The index after the last line of the block that the header at `header`
    // begins (the next header, or the end).
    size_t BlockEnd(size_t header) const;
    // The indexes of the section's headers that are in the bytes, in order.
    std::vector<size_t> Headers(std::u16string_view section) const;
    // The index of the first key line with that key in the section, if any.
    std::optional<size_t> FindKey(std::u16string_view section, std::u16string_view key) const;
    template <class Fn> void VisitLines(std::u16string_view section, Fn&& fn) const;
    // Raises when WriteString would not take these texts.
    void CheckWrite(std::u16string_view section, std::u16string_view key,
                    std::u16string_view value) const;
    // The index of the section's first header, made visible again at its
    // place or added at the end of the file when the section has none.
    size_t FindOrCreate(std::u16string_view section);
    void Erase(std::u16string_view section);
    // A new line of `text`, with the line end of new lines. When the legacy
    // encoding cannot hold the text, the whole file turns into UTF-16LE
    // first, and so do the lines of `pending`.
    Line NewLine(std::u16string_view text, std::vector<Line>* pending = nullptr);
    std::string Encode(std::u16string_view text, std::vector<Line>* pending);
    // The byte offset in a key line's bytes where its value begins.
    size_t RawValueOffset(std::string_view raw) const;

    std::u16string name_;
    TextSystem& system_;
    TextCodec codec_;
    bool existed_ = false;
    bool isText_ = true;
    bool modified_ = false;
    std::string original_;
    // The stray last byte of a UTF-16 file with an odd size.
    std::string trailer_;
    // The line end of new lines: the file's first one.
    Eol newLineEnd_ = Eol::LF;
    std::vector<Line> lines_;
};

// Whether a text can stand in an INI line as it is: no NUL, CR or LF.
bool IsLineText(std::u16string_view text);
// The reason given when a text is not.
inline constexpr char16_t kNotLineText[] = u"a text with a line break or a NUL character";

} // namespace rtl
