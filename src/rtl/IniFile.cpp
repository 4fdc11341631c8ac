/*
 * Keeps an INI file as a list of blocks of lines, where each line holds both its raw bytes and its
 * decoded text, so lines that no write touches go back out byte for byte. Load reads the file
 * once, on first use; Parse splits it into lines, Classify sorts each line by kind, and each
 * header opens a new block that a Section groups under its lower-cased name. Reads go through Find
 * and a per-section key index built on first lookup. Writes either edit a line's value bytes in
 * place or queue new lines in a block's added list, and erases mark blocks as gone. Update
 * serializes the blocks in order and calls Commit, which writes a temporary file and replaces the
 * target, only when the result differs from what was read or, for a missing file, is not empty.
 */
#include "rtl/IniFile.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "rtl/Convert.h"
#include "rtl/Encoding.h"
#include "rtl/Errors.h"

namespace rtl {

namespace {

// Decode, Encode, Bom and Parse switch on this value; only the two UTF-16 kinds use two-byte code
// units.
enum class FileEncoding { Native, Utf8Bom, Utf16LE, Utf16BE };
// Serialize uses these values as indexes into its eols table, so None, LF, CRLF and CR must keep
// this order.
enum class Eol : uint8_t { None, LF, CRLF, CR };
enum class LineKind : uint8_t { Blank, Comment, Header, Key, Other };

// Only these four count as blanks, so any other whitespace, such as a no-break space, stays part
// of names and values.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

// Narrows [b, e) of `s` to leave out the blanks at both ends.
void TrimRange(std::u16string_view s, size_t& b, size_t& e) {
    // With s = "  ab \t", b = 0 and e = 6, the loops leave b = 2 and e = 4; on an all-blank range
    // b moves all the way to e.
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
}

// The result is a view into s, so it is valid only while the viewed string lives.
std::u16string_view Trim(std::u16string_view s) {
    size_t b = 0;
    size_t e = s.size();
    TrimRange(s, b, e);
    return s.substr(b, e - b);
}

// Serialize writes raw back as it is, which is why an untouched line keeps its exact bytes, while
// Classify and lookups work on text; all the offsets index text, not raw.
struct Line {
    std::string raw;     // the bytes in the file's encoding, without the line end
    std::u16string text; // the same as text
    // None only for a file's last line when it had no line end; Serialize gives it newLineEnd once
    // another line follows it.
    Eol eol = Eol::None;
    LineKind kind = LineKind::Other;
    // Header: the name is text[nameBegin, nameEnd). Key line: the key is
    // text[nameBegin, nameEnd) and the value text[valueBegin, valueEnd).
    size_t nameBegin = 0, nameEnd = 0, valueBegin = 0, valueEnd = 0;

    std::u16string_view Name() const {
        return std::u16string_view(text).substr(nameBegin, nameEnd - nameBegin);
    }
    // Strips one pair of matching outer quotes, so x in double quotes reads as x, while a lone
    // quote character or a mismatched pair such as 'x" comes back unchanged.
    std::u16string_view Value() const {
        std::u16string_view v = std::u16string_view(text).substr(valueBegin, valueEnd - valueBegin);
        if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        return v;
    }
};

// Decides from text alone, testing in this order: blank, ';' comment, header, key. For "  key =
// value" it gives Key with name [2,5) and value [8,13). "[a=b" has no ']', so it falls through and
// becomes a key line named "[a". Text after a value, such as " ;x", stays part of the value.
void Classify(Line& line) {
    const std::u16string& t = line.text;
    size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) {
        ++i;
    }
    if (i == t.size()) {
        line.kind = LineKind::Blank;
        return;
    }
    if (t[i] == u';') {
        line.kind = LineKind::Comment;
        return;
    }
    if (t[i] == u'[') {
        // The first ']' ends the name: "[ a ]x" gives the name "a" at [2,3), and the x is ignored.
        const size_t close = t.find(u']', i + 1);
        if (close != std::u16string::npos) {
            size_t b = i + 1;
            size_t e = close;
            TrimRange(t, b, e);
            line.kind = LineKind::Header;
            line.nameBegin = b;
            line.nameEnd = e;
            return;
        }
    }
    // Searching from i finds the line's first '=', so a value may hold '=' but a parsed key never
    // does.
    const size_t eq = t.find(u'=', i);
    if (eq == std::u16string::npos) {
        line.kind = LineKind::Other;
        return;
    }
    size_t ke = eq;
    while (ke > i && IsBlank(t[ke - 1])) {
        --ke;
    }
    if (ke == i) { // "=value": no key, so no key line
        line.kind = LineKind::Other;
        return;
    }
    size_t vb = eq + 1;
    size_t ve = t.size();
    TrimRange(t, vb, ve);
    line.kind = LineKind::Key;
    line.nameBegin = i;
    line.nameEnd = ke;
    line.valueBegin = vb;
    line.valueEnd = ve;
}

// A header and the lines up to the next header (or, for the first block, the
// lines before any header).
struct Block {
    // False only for the first block, which holds the lines before any header.
    bool hasHeader = false;
    Line header;
    std::vector<Line> lines;
    // New key lines; they are placed after lines[0, insertAt), that is after
    // the last key line, or right after the header when there is none.
    std::vector<Line> added;
    // Kept one past the last key line by AddParsedLine: with lines k1, blank, ;c it is 1, so new
    // keys land between k1 and the blank line.
    size_t insertAt = 0;
    // Set by Erase; Serialize then skips the whole block, header line and kept blanks included.
    bool erased = false;
    bool isNew = false; // a section this object created at the end of the file
};

// Locates a line by block and index instead of by pointer, because push_back on lines or added can
// move Line objects; Block addresses stay fixed because blocks owns them through unique_ptr.
struct LineRef {
    Block* block;
    bool added;
    size_t index;
    Line& Get() const { return added ? block->added[index] : block->lines[index]; }
};

struct Section {
    std::vector<Block*> blocks; // its live headers, in file order
    // The first header this object erased: a section written again after its
    // erase goes back there, so a rewrite with the same lines changes nothing.
    Block* place = nullptr;
    bool indexed = false;
    // try_emplace keeps the first entry for a name, so when keys repeat, the earliest indexed line
    // is the one read and rewritten.
    std::unordered_map<std::u16string, LineRef> keys; // lower-cased key -> first line
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEBom = "\xFF\xFE";
constexpr std::string_view kUtf16BEBom = "\xFE\xFF";

} // namespace

struct TIniFile::Impl {
    std::u16string fileName;
    platform::Env& env;

    bool loaded = false;
    bool existed = false; // the file was read
    bool writable = true; // false: not text, unreadable, or a directory
    // Update compares new bytes with this to skip unchanged writes, and replaces it only after
    // Commit succeeds.
    std::string original; // the bytes as read or last committed
    FileEncoding encoding = FileEncoding::Native;
    // Starts as Env::NewFileLineEnd() in Load and becomes the file's first line end if Parse finds
    // one.
    Eol newLineEnd = Eol::LF;
    // Never empty after Load: the first block exists even when no lines precede a header.
    std::vector<std::unique_ptr<Block>> blocks;
    // Keyed by lower-cased trimmed name. unordered_map keeps element addresses when it rehashes,
    // so lastSection survives inserts; only Parse clears the map, and it resets lastSection when
    // it does.
    std::unordered_map<std::u16string, Section> sections;
    // Set by every accepted Write and by an Erase that found its section; Update does nothing
    // while it is false.
    bool dirty = false;
    // The section of the last write, so a batch of writes into one section
    // does not look its name up again each time.
    std::u16string lastName;
    Section* lastSection = nullptr;

    Impl(std::u16string name, platform::Env& e) : fileName(std::move(name)), env(e) {}

    // Raised both for refused writes and for failed commit steps, always with the file name this
    // object holds.
    [[noreturn]] void Fail() const { throw EIniFileException(u"Unable to write to " + fileName); }

    // Folds case through the environment, and both parsed names and looked-up names pass through
    // here, so they match.
    std::u16string Lower(std::u16string_view s) {
        std::u16string out(s);
        env.LowerCase(out);
        return out;
    }

    // Parse, EolBytes and RawValueOffset step through raw bytes by this width.
    size_t UnitWidth() const {
        return encoding == FileEncoding::Utf16LE || encoding == FileEncoding::Utf16BE ? 2 : 1;
    }

    std::u16string Decode(std::string_view raw) {
        switch (encoding) {
        case FileEncoding::Native:
            return env.DecodeNative(raw);
        case FileEncoding::Utf8Bom:
            return Utf8ToUtf16(raw);
        case FileEncoding::Utf16LE:
            return Utf16BytesToText(raw, false);
        case FileEncoding::Utf16BE:
            return Utf16BytesToText(raw, true);
        }
        return {};
    }

    // nullopt means the text does not fit the current encoding; callers then widen the file and
    // encode again.
    std::optional<std::string> Encode(std::u16string_view text) {
        switch (encoding) {
        case FileEncoding::Native:
            return env.EncodeNative(text);
        case FileEncoding::Utf8Bom:
            return Utf16ToUtf8(text);
        case FileEncoding::Utf16LE:
            return TextToUtf16Bytes(text, false);
        case FileEncoding::Utf16BE:
            return TextToUtf16Bytes(text, true);
        }
        return std::nullopt;
    }

    // Encodes text for a line; when the file's legacy encoding cannot hold it,
    // the whole file turns into UTF-16LE with a mark first.
    std::string EncodeOrWiden(std::u16string_view text) {
        // Widening happens only when an encode actually fails, so a file whose writes all fit
        // keeps its encoding.
        if (auto bytes = Encode(text)) {
            return std::move(*bytes);
        }
        // Widen runs before the second Encode, so this text comes out as UTF-16LE like every other
        // line.
        Widen();
        return *Encode(text);
    }

    // Rebuilds every raw from its text, so after widening no line keeps its old bytes and the
    // whole file is rewritten behind a UTF-16LE mark; line ends follow too, because EolBytes reads
    // encoding at serialization time.
    void Widen() {
        encoding = FileEncoding::Utf16LE;
        for (auto& b : blocks) {
            if (b->hasHeader) {
                b->header.raw = TextToUtf16Bytes(b->header.text, false);
            }
            for (Line& l : b->lines) {
                l.raw = TextToUtf16Bytes(l.text, false);
            }
            for (Line& l : b->added) {
                l.raw = TextToUtf16Bytes(l.text, false);
            }
        }
    }

    std::string_view Bom() const {
        switch (encoding) {
        case FileEncoding::Native:
            return {};
        case FileEncoding::Utf8Bom:
            return kUtf8Bom;
        case FileEncoding::Utf16LE:
            return kUtf16LEBom;
        case FileEncoding::Utf16BE:
            return kUtf16BEBom;
        }
        return {};
    }

    // In UTF-16 files each line-end character takes two bytes in the file's byte order, so CRLF is
    // four bytes; otherwise each character is one byte.
    std::string EolBytes(Eol eol) const {
        std::u16string_view text;
        switch (eol) {
        case Eol::None:
            return {};
        case Eol::LF:
            text = u"\n";
            break;
        case Eol::CRLF:
            text = u"\r\n";
            break;
        case Eol::CR:
            text = u"\r";
            break;
        }
        if (UnitWidth() == 2) {
            return TextToUtf16Bytes(text, encoding == FileEncoding::Utf16BE);
        }
        return std::string(text.begin(), text.end());
    }

    // ---- reading -----------------------------------------------------------

    void Load() {
        // loaded is set before the read, so a file that could not be read is not tried again on
        // later calls.
        if (loaded) {
            return;
        }
        loaded = true;
        const std::u16string_view nl = env.NewFileLineEnd();
        // Set before the read so that a missing, empty or single-line file still has a line end
        // for new lines.
        newLineEnd = nl == u"\r\n" ? Eol::CRLF : nl == u"\r" ? Eol::CR : Eol::LF;
        auto data = env.ReadFile(fileName);
        if (!data) {
            // A file that exists but cannot be read (or a directory) must not
            // be replaced by the few lines this object would write.
            if (env.FileExists(fileName) || env.DirectoryExists(fileName)) {
                writable = false;
            }
            // Keeps blocks non-empty. For a missing file this empty block writes nothing, so a new
            // section opens the file with no blank line before it.
            blocks.push_back(std::make_unique<Block>());
            return;
        }
        existed = true;
        original = std::move(*data);
        Parse();
    }

    void Parse() {
        // lastSection is reset because clearing sections destroys the Section it may point to.
        blocks.clear();
        sections.clear();
        lastSection = nullptr;
        blocks.push_back(std::make_unique<Block>());
        const std::string_view bytes(original);
        size_t start = 0;
        if (bytes.starts_with(kUtf16LEBom)) {
            encoding = FileEncoding::Utf16LE;
            start = 2;
        } else if (bytes.starts_with(kUtf16BEBom)) {
            encoding = FileEncoding::Utf16BE;
            start = 2;
        } else {
            encoding = bytes.starts_with(kUtf8Bom) ? FileEncoding::Utf8Bom : FileEncoding::Native;
            start = encoding == FileEncoding::Utf8Bom ? 3 : 0;
            // Only the 8-bit encodings are checked for NUL, since UTF-16 text holds zero bytes as
            // a matter of course. On a hit only the empty first block remains, so reads return
            // defaults and Write fails.
            if (bytes.find('\0') != std::string_view::npos) {
                // UTF-16 without its mark, or binary data: not text.
                writable = false;
                return;
            }
        }
        bool firstEol = true;
        size_t lineStart = start;
        if (UnitWidth() == 1) {
            for (;;) {
                // A CR directly followed by LF counts as one CRLF, so "a\r\nb" gives "a" ending in
                // CRLF and "b" with Eol::None.
                const size_t pos = bytes.find_first_of("\r\n", lineStart);
                if (pos == std::string_view::npos) {
                    break;
                }
                size_t next = pos + 1;
                Eol eol = Eol::LF;
                if (bytes[pos] == '\r') {
                    eol = Eol::CR;
                    if (next < bytes.size() && bytes[next] == '\n') {
                        eol = Eol::CRLF;
                        ++next;
                    }
                }
                if (firstEol) {
                    // Only the file's first line end sets the one new lines get; every parsed line
                    // keeps its own eol, even in a file with mixed line ends.
                    newLineEnd = eol;
                    firstEol = false;
                }
                AddParsedLine(bytes.substr(lineStart, pos - lineStart), eol);
                lineStart = next;
            }
        } else {
            const bool be = encoding == FileEncoding::Utf16BE;
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
            // Stops the scan at a whole number of two-byte units after the mark, so unit() never
            // reads past the buffer.
            const size_t end = bytes.size() - (bytes.size() - start) % 2;
            // In UTF-16BE the first byte of a pair is the high byte; in UTF-16LE it is the second.
            auto unit = [&](size_t i) -> char16_t {
                return be ? static_cast<char16_t>(p[i] << 8 | p[i + 1])
                          : static_cast<char16_t>(p[i] | p[i + 1] << 8);
            };
            size_t pos = lineStart;
            while (pos < end) {
                const char16_t c = unit(pos);
                if (c != u'\r' && c != u'\n') {
                    pos += 2;
                    continue;
                }
                size_t next = pos + 2;
                Eol eol = Eol::LF;
                if (c == u'\r') {
                    eol = Eol::CR;
                    if (next < end && unit(next) == u'\n') {
                        eol = Eol::CRLF;
                        next += 2;
                    }
                }
                if (firstEol) {
                    newLineEnd = eol;
                    firstEol = false;
                }
                AddParsedLine(bytes.substr(lineStart, pos - lineStart), eol);
                pos = lineStart = next;
            }
        }
        // A last line without a line end gets Eol::None; a file that ends in a line end adds no
        // empty line after it.
        if (lineStart < bytes.size()) {
            AddParsedLine(bytes.substr(lineStart), Eol::None);
        }
    }

    // Repeated headers with one name add their blocks to the same Section; every non-header line
    // goes to the current last block.
    void AddParsedLine(std::string_view raw, Eol eol) {
        Line line;
        line.raw.assign(raw);
        line.text = Decode(raw);
        line.eol = eol;
        Classify(line);
        if (line.kind == LineKind::Header) {
            auto block = std::make_unique<Block>();
            block->hasHeader = true;
            block->header = std::move(line);
            sections[Lower(block->header.Name())].blocks.push_back(block.get());
            blocks.push_back(std::move(block));
            return;
        }
        Block& block = *blocks.back();
        block.lines.push_back(std::move(line));
        if (block.lines.back().kind == LineKind::Key) {
            // Moved after each key line, so it ends one past the block's last key line.
            block.insertAt = block.lines.size();
        }
    }

    // The section with at least one live header, or null.
    Section* Find(std::u16string_view name) {
        // Every read and erase comes through here, so the first call of any kind loads the file.
        Load();
        auto it = sections.find(Lower(Trim(name)));
        // A section whose headers were all erased keeps its map entry, for its place, so an empty
        // blocks list also counts as missing.
        if (it == sections.end() || it->second.blocks.empty()) {
            return nullptr;
        }
        return &it->second;
    }

    // Runs once per section, scanning each block's parsed lines and then its added lines;
    // FindOrCreate clears indexed when it gives an emptied section a block again.
    void Index(Section& s) {
        if (s.indexed) {
            return;
        }
        for (Block* b : s.blocks) {
            for (size_t i = 0; i < b->lines.size(); ++i) {
                if (b->lines[i].kind == LineKind::Key) {
                    s.keys.try_emplace(Lower(b->lines[i].Name()), LineRef{b, false, i});
                }
            }
            for (size_t i = 0; i < b->added.size(); ++i) {
                if (b->added[i].kind == LineKind::Key) {
                    s.keys.try_emplace(Lower(b->added[i].Name()), LineRef{b, true, i});
                }
            }
        }
        s.indexed = true;
    }

    const Line* FindKey(std::u16string_view section, std::u16string_view key) {
        Section* s = Find(section);
        if (s == nullptr) {
            return nullptr;
        }
        Index(*s);
        // The key is lowered and trimmed the same way the stored names were, so " Key " and "key"
        // find the same line.
        auto it = s->keys.find(Lower(Trim(key)));
        return it == s->keys.end() ? nullptr : &it->second.Get();
    }

    // ---- writing -----------------------------------------------------------

    Line NewLine(std::u16string text) {
        // A written line is encoded first, which may widen the file, then gets newLineEnd and is
        // classified like a parsed line, so it may turn out not to be a key line.
        Line line;
        line.raw = EncodeOrWiden(text);
        line.text = std::move(text);
        line.eol = newLineEnd;
        Classify(line);
        return line;
    }

    Section& FindOrCreate(std::u16string_view name) {
        // The cache compares the name as passed, not lower-cased, so another spelling of the same
        // section only repeats the map lookup.
        if (lastSection == nullptr || name != lastName) {
            lastSection = &sections[Lower(Trim(name))];
            lastName = name;
        }
        Section& s = *lastSection;
        if (!s.blocks.empty()) {
            return s;
        }
        // A section that was erased goes back to its first erased block, which still holds its
        // header line and trailing blanks, instead of getting a new header at the end.
        if (s.place != nullptr) {
            s.place->erased = false;
            s.blocks.push_back(s.place);
        } else {
            auto block = std::make_unique<Block>();
            block->hasHeader = true;
            block->isNew = true;
            // The header uses the name untrimmed and in its given case; lookups still go by the
            // lower-cased trimmed name.
            block->header = NewLine(u"[" + std::u16string(name) + u"]");
            s.blocks.push_back(block.get());
            blocks.push_back(std::move(block));
        }
        // Erase left keys empty and indexed set, so both are reset here and Index rebuilds from
        // the restored block.
        s.keys.clear();
        s.indexed = false;
        return s;
    }

    // The offset in a key line's bytes where its value begins: after the
    // first '=' and the blanks that follow it. '=' and the blanks are single
    // code units in every encoding the file can have, so the scan is exact.
    size_t RawValueOffset(const std::string& raw) const {
        const size_t w = UnitWidth();
        const bool be = encoding == FileEncoding::Utf16BE;
        auto unit = [&](size_t i) -> char16_t {
            if (w == 1) {
                return static_cast<unsigned char>(raw[i]);
            }
            // For UTF-16BE the high byte comes first in each pair, so lo and hi swap positions.
            const auto lo = static_cast<unsigned char>(raw[i + (be ? 1 : 0)]);
            const auto hi = static_cast<unsigned char>(raw[i + (be ? 0 : 1)]);
            return static_cast<char16_t>(lo | hi << 8);
        };
        // Example: raw "k = v" stops at the '=' at 2, skips the blank at 3 and returns 4, the
        // offset of 'v', which matches the text's valueBegin; without any '=' the scan runs past
        // the end and min clamps it to raw.size().
        size_t i = 0;
        while (i + w <= raw.size() && unit(i) != u'=') {
            i += w;
        }
        i += w;
        while (i + w <= raw.size() && IsBlank(unit(i))) {
            i += w;
        }
        return std::min(i, raw.size());
    }

    void Write(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
        Load();
        if (!writable) {
            Fail();
        }
        // A NUL, CR or LF would not read back as the line that was written.
        if (!IsLineText(section) || !IsLineText(key) || !IsLineText(value)) {
            Fail();
        }
        // Both checks come before FindOrCreate, so a rejected write creates no section and leaves
        // dirty unset.
        Section& s = FindOrCreate(section);
        Index(s);
        // Set even when the value turns out unchanged; Update then finds the bytes equal to
        // original and writes nothing.
        dirty = true;
        std::u16string lowerKey = Lower(Trim(key));
        auto it = s.keys.find(lowerKey);
        if (it != s.keys.end()) {
            Line& line = it->second.Get();
            // Keeps the key, the '=' and the blanks after it; the old value, its quotes and any
            // blanks after it are all replaced. The same value gives the same text, and the early
            // return leaves raw untouched.
            std::u16string text = line.text.substr(0, line.valueBegin);
            text += value;
            if (text == line.text) {
                return;
            }
            std::optional<std::string> encoded = Encode(value);
            // Widen also re-encodes this line's raw, so RawValueOffset below scans UTF-16LE bytes
            // and the kept prefix matches the encoded value.
            if (!encoded) {
                Widen();
                encoded = Encode(value);
            }
            line.raw = line.raw.substr(0, RawValueOffset(line.raw)) + *encoded;
            line.text = std::move(text);
            // The offsets are recomputed because the value's length may have changed.
            Classify(line);
            return;
        }
        // New keys go into the section's last header block, where Serialize places them after its
        // last key line.
        Block* b = s.blocks.back();
        std::u16string text;
        // The key is stored as given, blanks included; Classify trims them from the name, so a key
        // " a " reads back as a.
        text.reserve(key.size() + 1 + value.size());
        text += key;
        text += u'=';
        text += value;
        b->added.push_back(NewLine(std::move(text)));
        const Line& line = b->added.back();
        // Example: key "a=b" with value "c" gives the line "a=b=c", whose key is a and whose value
        // is b=c, so the index gets "a"; try_emplace leaves an existing a entry alone.
        if (line.kind == LineKind::Key) {
            // A key holding '=' or starting with ';' reads back as another key
            // (or none), as with the profile functions.
            s.keys.try_emplace(line.Name() == Trim(key) ? std::move(lowerKey) : Lower(line.Name()),
                               LineRef{b, true, b->added.size() - 1});
        }
    }

    // The header lines stay inside the erased blocks, so FindOrCreate can reopen the first one.
    void Erase(const std::u16string& section) {
        Section* s = Find(section);
        if (s == nullptr) {
            return;
        }
        for (Block* b : s->blocks) {
            // Blank lines at the end of a header's lines separate it from the
            // next; they stay for a section written again in this place.
            size_t keep = b->lines.size();
            while (keep > 0 && b->lines[keep - 1].kind == LineKind::Blank) {
                --keep;
            }
            // With lines k1, k2, blank, blank, keep is 2, so the two blanks stay and everything
            // before them goes.
            b->lines.erase(b->lines.begin(), b->lines.begin() + static_cast<ptrdiff_t>(keep));
            b->added.clear();
            b->insertAt = 0;
            b->erased = true;
        }
        // Only the first erase records place, so a section written again and erased again keeps
        // going back to the same header.
        if (s->place == nullptr) {
            s->place = s->blocks.front();
        }
        s->blocks.clear();
        s->keys.clear();
        // indexed stays true with keys empty, so Index does not rebuild; nothing can be found
        // until FindOrCreate reopens the section.
        s->indexed = true;
        dirty = true;
    }

    // The file's new bytes. Settles the layout on the way, so that the model
    // stays what the bytes say: an old last line without a line end gets one
    // when something now follows it, and the blank line that separates a new
    // section from the line before becomes that line's block's last line.
    std::string Serialize() {
        std::string out;
        out.reserve(original.size() + 1024);
        out += Bom();
        // Built once per call, after any widening, so the line ends match the final encoding.
        const std::string eols[] = {EolBytes(Eol::None), EolBytes(Eol::LF), EolBytes(Eol::CRLF),
                                    EolBytes(Eol::CR)};
        Line* pending = nullptr;   // the last line written, when it has no line end
        Block* previous = nullptr; // the last block that wrote a line
        // Starts true so that a new section at the very start of the output gets no blank line
        // before it.
        bool lastBlank = true;
        auto endPending = [&] {
            if (pending != nullptr) {
                // The model changes along with the bytes, so a later Serialize writes the same
                // line end again.
                pending->eol = newLineEnd;
                out += eols[static_cast<int>(newLineEnd)];
                pending = nullptr;
            }
        };
        auto emit = [&](Line& l) {
            endPending();
            out += l.raw;
            out += eols[static_cast<int>(l.eol)];
            // Only a line without a line end stays pending; its line end is written when another
            // line follows, and only then.
            pending = l.eol == Eol::None ? &l : nullptr;
            lastBlank = l.kind == LineKind::Blank;
        };
        for (auto& b : blocks) {
            if (b->erased) {
                continue;
            }
            if (b->isNew) {
                // Cleared so that a later Serialize of the same model treats the section as an
                // ordinary block.
                b->isNew = false;
                // Example: "[a]\nk=v" plus a new section b gives "[a]\nk=v\n\n[b]\n", where
                // endPending ends k=v and a blank line is added to a's block.
                if (previous != nullptr && !lastBlank) {
                    // endPending runs before push_back because pending may point into
                    // previous->lines, and the push can move that vector's elements.
                    endPending();
                    Line blank;
                    blank.kind = LineKind::Blank;
                    blank.eol = newLineEnd;
                    // Appended after insertAt, so keys written to that section later still go
                    // before this separating blank line.
                    previous->lines.push_back(std::move(blank));
                    emit(previous->lines.back());
                }
            }
            const size_t before = out.size();
            if (b->hasHeader) {
                emit(b->header);
            }
            // Order within a block: header, lines up to the last key, new keys, then the remaining
            // parsed lines; ReadSectionValues walks the blocks the same way.
            for (size_t i = 0; i < b->insertAt; ++i) {
                emit(b->lines[i]);
            }
            for (Line& l : b->added) {
                emit(l);
            }
            for (size_t i = b->insertAt; i < b->lines.size(); ++i) {
                emit(b->lines[i]);
            }
            // A block that wrote nothing, such as the empty first block of a missing file, does
            // not become previous.
            if (out.size() != before) {
                previous = b.get();
            }
        }
        return out;
    }

    void Commit(const std::string& bytes) {
        // Resolving links first means the temporary file and the replacement both act on the final
        // target, so a link stays a link.
        const std::u16string target = env.ResolveLinks(fileName);
        std::u16string temp;
        std::unique_ptr<platform::WritableFile> file = env.NewTempFile(target, &temp);
        if (!file) {
            Fail();
        }
        // Close runs even after a failed append or sync, and a failed close also counts as
        // failure.
        bool ok = file->Append(bytes) && file->Sync();
        ok = file->Close() && ok;
        // The handle is destroyed before ReplaceFile moves the temporary file over the target.
        file.reset();
        if (!ok || !env.ReplaceFile(temp, target)) {
            // On failure original and dirty stay as they were, so the changes remain pending and a
            // later UpdateFile tries again.
            env.RemoveFile(temp);
            Fail();
        }
    }

    void Update() {
        if (!loaded || !dirty) {
            return;
        }
        std::string bytes = Serialize();
        // A missing file is created only when there is something to write; an existing one is
        // rewritten only when its bytes changed.
        if (existed ? bytes == original : bytes.empty()) {
            dirty = false;
            return;
        }
        Commit(bytes);
        // original becomes the committed bytes, so a second UpdateFile without new changes writes
        // nothing.
        original = std::move(bytes);
        existed = true;
        dirty = false;
    }
};

bool IsLineText(std::u16string_view text) {
    // The explicit length 3 keeps the leading NUL in the set; a view built from the bare literal
    // would stop at that NUL and come out empty.
    return text.find_first_of(std::u16string_view(u"\0\r\n", 3)) == std::u16string_view::npos;
}

TIniFile::TIniFile(std::u16string fileName)
    : TIniFile(std::move(fileName), platform::Env::Default()) {}

TIniFile::TIniFile(std::u16string fileName, platform::Env& env)
    : impl_(std::make_unique<Impl>(std::move(fileName), env)) {}

TIniFile::~TIniFile() = default;

const std::u16string& TIniFile::FileName() const {
    return impl_->fileName;
}

int32_t TIniFile::ReadInteger(const std::u16string& section, const std::u16string& key,
                              int32_t defaultValue) {
    const Line* line = impl_->FindKey(section, key);
    // defaultValue serves twice: for a missing file, section or key, and as StrToIntDef's
    // fallback.
    return line == nullptr ? defaultValue : StrToIntDef(line->Value(), defaultValue);
}

std::u16string TIniFile::ReadString(const std::u16string& section, const std::u16string& key,
                                    const std::u16string& defaultValue) {
    const Line* line = impl_->FindKey(section, key);
    // Copies the value out of the line's text, without its enclosing quotes.
    return line == nullptr ? defaultValue : std::u16string(line->Value());
}

void TIniFile::ReadSectionValues(const std::u16string& section, TStrings& lines) {
    // Cleared first, so a missing section leaves lines empty instead of holding old items.
    lines.Clear();
    Section* s = impl_->Find(section);
    if (s == nullptr) {
        return;
    }
    // Non-key lines are skipped; each item keeps the key as spelled in the file and the value
    // after quote stripping, and repeated keys all appear.
    auto add = [&lines](const Line& l) {
        if (l.kind == LineKind::Key) {
            std::u16string item(l.Name());
            item += u'=';
            item += l.Value();
            lines.Add(std::move(item));
        }
    };
    // Walks each header block in the order Serialize writes it, so items come out in the order
    // they will stand in the file.
    for (const Block* b : s->blocks) {
        for (size_t i = 0; i < b->insertAt; ++i) {
            add(b->lines[i]);
        }
        for (const Line& l : b->added) {
            add(l);
        }
        for (size_t i = b->insertAt; i < b->lines.size(); ++i) {
            add(b->lines[i]);
        }
    }
}

void TIniFile::EraseSection(const std::u16string& section) {
    impl_->Erase(section);
}

void TIniFile::WriteString(const std::u16string& section, const std::u16string& key,
                           const std::u16string& value) {
    impl_->Write(section, key, value);
}

void TIniFile::UpdateFile() {
    impl_->Update();
}

} // namespace rtl
