#include "ini/IniDocument.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "ini/TextCodec.h"

namespace rtl {

namespace {

enum class LineKind : uint8_t { Blank, Comment, Header, Key, Other };

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\x1A';
}

// The code unit of a character of either kind of view.
char16_t Unit(char16_t c) {
    return c;
}
char16_t Unit(char c) {
    return static_cast<unsigned char>(c);
}

// Narrows [b, e) of `s` to leave out the blanks at both ends.
template <class View> void TrimRange(View s, size_t& b, size_t& e) {
    while (b < e && IsBlank(Unit(s[b]))) {
        ++b;
    }
    while (e > b && IsBlank(Unit(s[e - 1]))) {
        --e;
    }
}

std::u16string_view Trim(std::u16string_view s) {
    size_t b = 0;
    size_t e = s.size();
    TrimRange(s, b, e);
    return s.substr(b, e - b);
}

bool IsQuote(char16_t c) {
    return c == u'"' || c == u'\'';
}

// A value as the reader gives it back: without one enclosing pair of quotes.
std::u16string_view Unquote(std::u16string_view v) {
    if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

// A value as it has to stand in the line so that Unquote(Trim(line value))
// gives it back.
// The same appended to `out`.
void AppendQuotedIfNeeded(std::u16string& out, std::u16string_view value) {
    const bool needs =
        !value.empty() &&
        (IsBlank(value.front()) || IsBlank(value.back()) ||
         (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()));
    if (!needs) {
        out += value;
        return;
    }
    out.reserve(out.size() + value.size() + 2);
    out += u'"';
    out += value;
    out += u'"';
}

std::u16string QuotedIfNeeded(std::u16string_view value) {
    std::u16string out;
    AppendQuotedIfNeeded(out, value);
    return out;
}

// The bytes of new and changed lines, in chunks that never move: growing it
// copies nothing and leaves at most the rest of one chunk unused.
class Arena {
public:
    // Where `size` bytes from `first` are kept now.
    template <class It> uint64_t Add(It first, size_t size) {
        if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < size) {
            chunks_.emplace_back().reserve(std::max(kChunk, size));
        }
        std::string& chunk = chunks_.back();
        const size_t from = chunk.size();
        const uint64_t at = (uint64_t{chunks_.size() - 1} << 32) | from;
        // Within the capacity reserved above: no reallocation, no temporary.
        chunk.resize(from + size);
        char* out = chunk.data() + from;
        for (size_t i = 0; i < size; ++i, ++first) {
            out[i] = static_cast<char>(*first);
        }
        return at;
    }
    uint64_t Add(std::string_view bytes) {
        if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < bytes.size()) {
            chunks_.emplace_back().reserve(std::max(kChunk, bytes.size()));
        }
        std::string& chunk = chunks_.back();
        const uint64_t at = (uint64_t{chunks_.size() - 1} << 32) | chunk.size();
        chunk += bytes;
        return at;
    }
    std::string_view Get(uint64_t at, uint32_t size) const {
        return std::string_view(chunks_[at >> 32]).substr(at & 0xFFFFFFFFu, size);
    }
    size_t Size() const {
        size_t total = 0;
        for (const std::string& chunk : chunks_) {
            total += chunk.size();
        }
        return total;
    }

private:
    static constexpr size_t kChunk = size_t{1} << 20;
    std::vector<std::string> chunks_;
};

// One line of the file. Its bytes, without the line end, lie either in the
// document's original bytes or in its arena of new bytes.
struct Line {
    uint64_t at = 0;
    uint32_t size = 0;
    bool inArena = false;
    Eol eol = Eol::None;
    LineKind kind = LineKind::Other;
    uint32_t number = 0; // 1-based in the original bytes; 0 for a new line
    // Header: the name is text[nameBegin, nameEnd). Key line: the key is
    // text[nameBegin, nameEnd), the value text[valueBegin, valueEnd).
    uint32_t nameBegin = 0, nameEnd = 0, valueBegin = 0, valueEnd = 0;
};

// Sets the kind of a line and where its name and value are, from its text:
// its decoded units, or its bytes when they are all ASCII (then each byte is
// one unit in every encoding a file can have).
template <class View> void ClassifyUnits(View t, Line& line) {
    size_t i = 0;
    while (i < t.size() && IsBlank(Unit(t[i]))) {
        ++i;
    }
    line.kind = LineKind::Other;
    if (i == t.size()) {
        line.kind = LineKind::Blank;
        return;
    }
    if (Unit(t[i]) == u';') {
        line.kind = LineKind::Comment;
        return;
    }
    if (Unit(t[i]) == u'[') {
        const size_t close = t.find(static_cast<typename View::value_type>(']'), i + 1);
        if (close != View::npos) {
            size_t b = i + 1;
            size_t e = close;
            TrimRange(t, b, e);
            line.kind = LineKind::Header;
            line.nameBegin = static_cast<uint32_t>(b);
            line.nameEnd = static_cast<uint32_t>(e);
            return;
        }
    }
    const size_t eq = t.find(static_cast<typename View::value_type>('='), i);
    if (eq == View::npos) {
        return;
    }
    size_t ke = eq;
    while (ke > i && IsBlank(Unit(t[ke - 1]))) {
        --ke;
    }
    if (ke == i) { // "=value": no key, so no key line
        return;
    }
    size_t vb = eq + 1;
    size_t ve = t.size();
    TrimRange(t, vb, ve);
    line.kind = LineKind::Key;
    line.nameBegin = static_cast<uint32_t>(i);
    line.nameEnd = static_cast<uint32_t>(ke);
    line.valueBegin = static_cast<uint32_t>(vb);
    line.valueEnd = static_cast<uint32_t>(ve);
}

void Classify(std::u16string_view text, Line& line) {
    ClassifyUnits(text, line);
}

template <class View> bool IsAscii(View text) {
    // Without an early exit, so that the compiler can test many units at once.
    char16_t all = 0;
    for (const auto c : text) {
        all |= Unit(c);
    }
    return all < 0x80;
}

// The new key lines of a block: a deque (it grows without moving its lines),
// made on the first one. Most blocks never get any, and an empty std::deque
// already holds a buffer of several hundred bytes: a file of many headers
// would cost that much a header.
class AddedLines {
public:
    size_t size() const { return lines_ ? lines_->size() : 0; }
    Line& operator[](size_t i) { return (*lines_)[i]; }
    void push_back(const Line& line) {
        if (!lines_) {
            lines_ = std::make_unique<std::deque<Line>>();
        }
        lines_->push_back(line);
    }
    void clear() { lines_.reset(); }
    std::deque<Line>::iterator begin() { return lines_ ? lines_->begin() : Empty().begin(); }
    std::deque<Line>::iterator end() { return lines_ ? lines_->end() : Empty().end(); }
    std::deque<Line>::const_iterator begin() const {
        return lines_ ? lines_->cbegin() : Empty().cbegin();
    }
    std::deque<Line>::const_iterator end() const {
        return lines_ ? lines_->cend() : Empty().cend();
    }

private:
    static std::deque<Line>& Empty() {
        static std::deque<Line> empty; // never written to
        return empty;
    }
    std::unique_ptr<std::deque<Line>> lines_;
};

// A header and the lines up to the next header (or, for the first block, the
// lines before any header).
// (80 bytes: a file of headers alone costs this much a header.)
struct Block {
    Line header;
    std::vector<Line> lines;
    // New key lines; they are placed after lines[0, insertAt), that is after
    // the last key line, or right after the header when there is none.
    AddedLines added;
    uint32_t insertAt = 0;
    bool hasHeader = false;
    bool erased = false;
    bool isNew = false; // a section this document created at the end of the file
};

struct LineRef {
    Block* block;
    bool added;
    uint32_t index;
    Line& Get() const { return added ? block->added[index] : block->lines[index]; }
};

struct Section {
    std::vector<Block*> blocks; // its live headers, in file order
    // The first header this document erased: a section written again after
    // its erase goes back there, so a rewrite with the same lines changes
    // nothing.
    Block* place = nullptr;
    bool indexed = false;
    // Hash of the lower-cased key -> its first line (several per hash only
    // when two keys collide; the key itself is compared on lookup).
    std::unordered_multimap<size_t, LineRef> keys;
};

[[noreturn]] void Refuse(const std::u16string& name, const char16_t* reason) {
    throw EIniFileException(u"Unable to write to " + name, reason);
}

constexpr char16_t kNotText[] = u"not a text file";
constexpr char16_t kBadName[] = u"a section name or key that would not read back";

bool IsGoodSection(std::u16string_view section) {
    return IsLineText(section) && section.find(u']') == std::u16string_view::npos;
}

bool IsGoodKey(std::u16string_view key) {
    const std::u16string_view k = Trim(key);
    return IsLineText(key) && !k.empty() && k.find(u'=') == std::u16string_view::npos &&
           k.front() != u';' && k.front() != u'[';
}

} // namespace

bool IsLineText(std::u16string_view text) {
    // Almost every text has no unit below 14: its least unit, which the
    // compiler can find many units at a time, rules out NUL, CR and LF.
    char16_t least = 0xFFFF;
    for (const char16_t c : text) {
        least = c < least ? c : least;
    }
    if (least > u'\r') {
        return true;
    }
    return text.find_first_of(std::u16string_view(u"\0\r\n", 3)) == std::u16string_view::npos;
}

struct IniDocument::Impl {
    std::u16string name;
    TextSystem& system;
    TextCodec codec;
    bool existed = false;
    bool isText = true;
    std::string original;
    Arena arena;         // bytes of new and changed lines
    std::string trailer; // the stray last byte of a UTF-16 file with an odd size
    Eol newLineEnd = Eol::LF;
    std::deque<Block> blocks; // grows without moving its blocks
    std::unordered_map<std::u16string, Section> sections;
    bool modified = false;
    // The section of the last write, so a batch of writes into one section
    // does not look its name up again each time.
    std::u16string lastName;
    Section* lastSection = nullptr;
    // The text of the line a write adds, kept from write to write.
    std::u16string newLineText;

    Impl(std::u16string n, TextSystem& s)
        : name(std::move(n)), system(s), codec(FileEncoding::Native, s) {
        const std::u16string_view nl = system.NewFileLineEnd();
        newLineEnd = nl == u"\r\n" ? Eol::CRLF : nl == u"\r" ? Eol::CR : Eol::LF;
        blocks.emplace_back();
    }

    // ---- lines ---------------------------------------------------------------

    std::string_view Bytes(const Line& l) const {
        return l.inArena ? arena.Get(l.at, l.size)
                         : std::string_view(original).substr(static_cast<size_t>(l.at), l.size);
    }

    std::u16string Text(const Line& l) const { return codec.Decode(Bytes(l)); }
    // The same into `out`, which keeps its storage from line to line.
    void TextInto(const Line& l, std::u16string& out) const {
        const std::string_view bytes = Bytes(l);
        if (codec.UnitWidth() == 1 && IsAscii(bytes)) {
            out.resize(bytes.size());
            char16_t* to = out.data();
            for (size_t i = 0; i < bytes.size(); ++i) {
                to[i] = static_cast<unsigned char>(bytes[i]);
            }
        } else {
            out = codec.Decode(bytes);
        }
    }

    std::u16string Lower(std::u16string_view s) {
        std::u16string out(s);
        system.LowerCase(out);
        return out;
    }

    std::u16string LowerKeyOf(const Line& l) {
        const std::u16string text = Text(l);
        return Lower(std::u16string_view(text).substr(l.nameBegin, l.nameEnd - l.nameBegin));
    }

    // Puts `bytes` in the arena as the bytes of `line`.
    void Store(Line& line, std::string_view bytes) {
        line.at = arena.Add(bytes);
        line.size = static_cast<uint32_t>(bytes.size());
        line.inArena = true;
    }

    // ---- reading -------------------------------------------------------------

    void Parse() {
        codec = TextCodec::Detect(original, system);
        std::string_view body(original);
        body.remove_prefix(codec.Bom().size());
        if (codec.UnitWidth() == 1) {
            if (body.find('\0') != std::string_view::npos) {
                isText = false; // UTF-16 without its mark, or binary data
                return;
            }
        } else if (body.size() % 2 != 0) {
            trailer.push_back(body.back());
            body.remove_suffix(1);
        }
        bool firstEol = true;
        uint32_t number = 0;
        codec.SplitLines(body, [&](std::string_view raw, Eol eol) {
            if (firstEol && eol != Eol::None) {
                newLineEnd = eol;
                firstEol = false;
            }
            Line line;
            line.at = static_cast<uint64_t>(raw.data() - original.data());
            line.size = static_cast<uint32_t>(raw.size());
            line.eol = eol;
            line.number = ++number;
            if (codec.UnitWidth() == 1 && IsAscii(raw)) {
                ClassifyUnits(raw, line);
            } else {
                Classify(codec.Decode(raw), line);
            }
            if (line.kind == LineKind::Header) {
                const std::u16string text = codec.Decode(raw);
                Block& block = blocks.emplace_back();
                block.hasHeader = true;
                block.header = line;
                sections[Lower(std::u16string_view(text).substr(line.nameBegin,
                                                                line.nameEnd - line.nameBegin))]
                    .blocks.push_back(&block);
                return;
            }
            Block& block = blocks.back();
            block.lines.push_back(line);
            if (line.kind == LineKind::Key) {
                block.insertAt = static_cast<uint32_t>(block.lines.size());
            }
        });
    }

    // The section with at least one live header, or null.
    Section* Find(std::u16string_view section) {
        if (!isText) {
            return nullptr;
        }
        auto it = sections.find(Lower(Trim(section)));
        if (it == sections.end() || it->second.blocks.empty()) {
            return nullptr;
        }
        return &it->second;
    }

    LineRef* FindKey(Section& s, const std::u16string& lowerKey) {
        auto [it, end] = s.keys.equal_range(std::hash<std::u16string>{}(lowerKey));
        for (; it != end; ++it) {
            if (LowerKeyOf(it->second.Get()) == lowerKey) {
                return &it->second;
            }
        }
        return nullptr;
    }

    void AddKey(Section& s, const std::u16string& lowerKey, LineRef ref) {
        if (FindKey(s, lowerKey) == nullptr) {
            s.keys.emplace(std::hash<std::u16string>{}(lowerKey), ref);
        }
    }

    void Index(Section& s) {
        if (s.indexed) {
            return;
        }
        for (Block* b : s.blocks) {
            for (size_t i = 0; i < b->lines.size(); ++i) {
                if (b->lines[i].kind == LineKind::Key) {
                    AddKey(s, LowerKeyOf(b->lines[i]), LineRef{b, false, static_cast<uint32_t>(i)});
                }
            }
            for (size_t i = 0; i < b->added.size(); ++i) {
                if (b->added[i].kind == LineKind::Key) {
                    AddKey(s, LowerKeyOf(b->added[i]), LineRef{b, true, static_cast<uint32_t>(i)});
                }
            }
        }
        s.indexed = true;
    }

    // fn for every key line; other(text, number) for every line that is
    // neither a key line, a comment nor blank (no "=", or nothing before it),
    // when `other` is given.
    template <class Fn>
    void ForEachKeyLine(const Section& s, Fn&& fn,
                        const IniDocument::OtherLineVisitor* other = nullptr) {
        std::u16string text;
        auto visit = [&](const Line& l) {
            if (l.kind == LineKind::Other && other != nullptr) {
                TextInto(l, text);
                (*other)(text, l.number);
                return;
            }
            if (l.kind != LineKind::Key) {
                return;
            }
            TextInto(l, text);
            const std::u16string_view t(text);
            fn(t.substr(l.nameBegin, l.nameEnd - l.nameBegin),
               Unquote(t.substr(l.valueBegin, l.valueEnd - l.valueBegin)), l.number);
        };
        for (const Block* b : s.blocks) {
            for (size_t i = 0; i < b->insertAt; ++i) {
                visit(b->lines[i]);
            }
            for (const Line& l : b->added) {
                visit(l);
            }
            for (size_t i = b->insertAt; i < b->lines.size(); ++i) {
                visit(b->lines[i]);
            }
        }
    }

    // ---- writing -------------------------------------------------------------

    // The bytes of `text` for a line; when the legacy encoding cannot hold
    // it, the whole file turns into UTF-16LE with a mark first.
    std::string EncodeOrWiden(std::u16string_view text) {
        if (auto bytes = codec.Encode(text)) {
            return std::move(*bytes);
        }
        Widen();
        return *codec.Encode(text);
    }

    void Widen() {
        const TextCodec old = codec;
        Arena wide;
        auto convert = [&](Line& l) {
            const std::string bytes = TextToUtf16Bytes(old.Decode(Bytes(l)), false);
            l.at = wide.Add(bytes);
            l.size = static_cast<uint32_t>(bytes.size());
            l.inArena = true;
        };
        for (Block& block : blocks) {
            Block* b = &block;
            if (b->hasHeader) {
                convert(b->header);
            }
            for (Line& l : b->lines) {
                convert(l);
            }
            for (Line& l : b->added) {
                convert(l);
            }
        }
        arena = std::move(wide);
        codec = TextCodec(FileEncoding::Utf16LE, system);
    }

    Line NewLine(std::u16string_view text) {
        Line line;
        if (codec.UnitWidth() == 1 && IsAscii(text)) {
            // ASCII is itself in every 8-bit encoding a file can have.
            line.at = arena.Add(text.begin(), text.size());
            line.size = static_cast<uint32_t>(text.size());
            line.inArena = true;
        } else {
            Store(line, EncodeOrWiden(text));
        }
        line.eol = newLineEnd;
        Classify(text, line);
        return line;
    }

    Section& FindOrCreate(std::u16string_view section) {
        if (lastSection == nullptr || section != lastName) {
            lastSection = &sections[Lower(Trim(section))];
            lastName = section;
        }
        Section& s = *lastSection;
        if (!s.blocks.empty()) {
            return s;
        }
        if (s.place != nullptr) {
            s.place->erased = false;
            s.blocks.push_back(s.place);
        } else {
            Block& block = blocks.emplace_back();
            block.hasHeader = true;
            block.isNew = true;
            block.header = NewLine(u"[" + std::u16string(Trim(section)) + u"]");
            s.blocks.push_back(&block);
        }
        s.keys.clear();
        s.indexed = false;
        return s;
    }

    // The offset in a key line's bytes where its value begins: after the
    // first '=' and the blanks that follow it. '=' and the blanks are single
    // code units in every encoding the file can have, so the scan is exact.
    size_t RawValueOffset(std::string_view raw) const {
        const size_t w = codec.UnitWidth();
        size_t i = 0;
        while (i + w <= raw.size() && codec.UnitAt(raw, i) != u'=') {
            i += w;
        }
        i += w;
        while (i + w <= raw.size() && IsBlank(codec.UnitAt(raw, i))) {
            i += w;
        }
        return std::min(i, raw.size());
    }

    // `lookUp` false: the caller knows that the section has no line with the
    // key (a section just erased, written with keys it makes unique); the
    // line is added without a lookup, and the section's key index is made
    // again when it is next needed.
    void Write(std::u16string_view section, std::u16string_view key, std::u16string_view value,
               bool lookUp = true) {
        if (!isText) {
            Refuse(name, kNotText);
        }
        if (!IsLineText(section) || !IsLineText(key) || !IsLineText(value)) {
            Refuse(name, kNotLineText);
        }
        if (!IsGoodSection(section) || !IsGoodKey(key)) {
            Refuse(name, kBadName);
        }
        Section& s = FindOrCreate(section);
        modified = true;
        const std::u16string_view trimmedKey = Trim(key);
        std::u16string lowerKey;
        LineRef* ref = nullptr;
        if (lookUp) {
            Index(s);
            lowerKey = Lower(trimmedKey);
            ref = FindKey(s, lowerKey);
        } else if (s.indexed) {
            s.keys.clear(); // made again on the next lookup
            s.indexed = false;
        }
        if (ref != nullptr) {
            const std::u16string valueText = QuotedIfNeeded(value);
            Line& line = ref->Get();
            std::u16string text = Text(line);
            text.resize(line.valueBegin);
            text += valueText;
            if (text == Text(line)) {
                return;
            }
            std::optional<std::string> encoded = codec.Encode(valueText);
            if (!encoded) {
                Widen();
                encoded = codec.Encode(valueText);
            }
            const std::string_view raw = Bytes(line);
            std::string bytes(raw.substr(0, RawValueOffset(raw)));
            bytes += *encoded;
            Store(line, bytes);
            Classify(text, line);
            return;
        }
        Block* b = s.blocks.front();
        std::u16string& text = newLineText; // keeps its storage from line to line
        text.clear();
        text += trimmedKey;
        text += u'=';
        AppendQuotedIfNeeded(text, value);
        b->added.push_back(NewLine(text));
        if (lookUp) {
            s.keys.emplace(std::hash<std::u16string>{}(lowerKey),
                           LineRef{b, true, static_cast<uint32_t>(b->added.size() - 1)});
        }
    }

    void Erase(std::u16string_view section) {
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
            b->lines.erase(b->lines.begin(), b->lines.begin() + static_cast<ptrdiff_t>(keep));
            b->lines.shrink_to_fit();
            b->added.clear();
            b->insertAt = 0;
            b->erased = true;
        }
        if (s->place == nullptr) {
            s->place = s->blocks.front();
        }
        s->blocks.clear();
        s->keys.clear();
        s->indexed = true;
        modified = true;
    }

    // At least the size of the bytes Serialize gives: the lines that are
    // not erased, each with the longest line end (a line without one may
    // get one, a lone CR may become CRLF), and a separating blank line for
    // each new block. Reserving this, not the original bytes and every byte
    // ever written, keeps the output from holding room it never uses.
    size_t SerializedSizeBound() const {
        const size_t eol = codec.EolBytes(Eol::CRLF).size();
        size_t total = codec.Bom().size() + trailer.size();
        auto add = [&](const Line& l) { total += l.size + eol; };
        for (const Block& b : blocks) {
            if (b.erased) {
                continue;
            }
            if (b.isNew) {
                total += eol;
            }
            if (b.hasHeader) {
                add(b.header);
            }
            for (const Line& l : b.lines) {
                add(l);
            }
            for (const Line& l : b.added) {
                add(l);
            }
        }
        return total;
    }

    // The file's new bytes. Settles the layout on the way, so that the model
    // stays what the bytes say: an old last line without a line end gets one
    // when something now follows it, and a lone CR before an LF becomes CRLF.
    std::string Serialize() {
        if (!isText) {
            return original;
        }
        std::string out;
        out.reserve(SerializedSizeBound());
        out += codec.Bom();
        Line* previous = nullptr; // the last line written
        bool lastBlank = true;
        auto emit = [&](Line& l) {
            if (previous != nullptr && previous->eol == Eol::None) {
                previous->eol = newLineEnd;
                out += codec.EolBytes(newLineEnd);
            }
            const std::string_view bytes = Bytes(l);
            if (previous != nullptr && previous->eol == Eol::CR && bytes.empty() &&
                l.eol == Eol::LF) {
                // "\r" + "\n" would read as one line end.
                previous->eol = Eol::CRLF;
                out += codec.EolBytes(Eol::LF);
            }
            out += bytes;
            out += codec.EolBytes(l.eol);
            previous = &l;
            lastBlank = l.kind == LineKind::Blank;
        };
        // The blank line that separates a section this document added from
        // the line before it.
        // (A deque: `previous` may point to one.)
        std::deque<Line> separators;
        for (Block& block : blocks) {
            Block* b = &block;
            if (b->erased) {
                continue;
            }
            if (b->isNew && previous != nullptr && !lastBlank) {
                Line& blank = separators.emplace_back();
                blank.kind = LineKind::Blank;
                blank.eol = newLineEnd;
                emit(blank);
            }
            if (b->hasHeader) {
                emit(b->header);
            }
            for (size_t i = 0; i < b->insertAt; ++i) {
                emit(b->lines[i]);
            }
            for (Line& l : b->added) {
                emit(l);
            }
            for (size_t i = b->insertAt; i < b->lines.size(); ++i) {
                emit(b->lines[i]);
            }
        }
        out += trailer;
        return out;
    }
};

IniDocument::IniDocument(std::u16string name, TextSystem& system)
    : impl_(std::make_unique<Impl>(std::move(name), system)) {}

IniDocument::IniDocument(std::u16string name, std::string bytes, TextSystem& system)
    : impl_(std::make_unique<Impl>(std::move(name), system)) {
    impl_->existed = true;
    impl_->original = std::move(bytes);
    impl_->Parse();
}

IniDocument::~IniDocument() = default;

const std::u16string& IniDocument::Name() const {
    return impl_->name;
}

bool IniDocument::Existed() const {
    return impl_->existed;
}

bool IniDocument::IsText() const {
    return impl_->isText;
}

const std::string& IniDocument::Original() const {
    return impl_->original;
}

std::optional<std::u16string> IniDocument::ReadString(std::u16string_view section,
                                                      std::u16string_view key) {
    Section* s = impl_->Find(section);
    if (s == nullptr) {
        return std::nullopt;
    }
    impl_->Index(*s);
    const LineRef* ref = impl_->FindKey(*s, impl_->Lower(Trim(key)));
    if (ref == nullptr) {
        return std::nullopt;
    }
    const Line& l = ref->Get();
    const std::u16string text = impl_->Text(l);
    return std::u16string(
        Unquote(std::u16string_view(text).substr(l.valueBegin, l.valueEnd - l.valueBegin)));
}

void IniDocument::ReadSectionValues(std::u16string_view section, TStrings& lines) {
    lines.Clear();
    ForEachKeyLine(section, [&lines](std::u16string_view key, std::u16string_view value, size_t) {
        std::u16string item;
        item.reserve(key.size() + 1 + value.size());
        item += key;
        item += u'=';
        item += value;
        lines.Add(std::move(item));
    });
}

void IniDocument::ForEachKeyLine(std::u16string_view section, const KeyLineVisitor& fn) {
    if (const Section* s = impl_->Find(section)) {
        impl_->ForEachKeyLine(*s, fn);
    }
}

void IniDocument::ForEachLine(std::u16string_view section, const KeyLineVisitor& fn,
                              const OtherLineVisitor& other) {
    if (const Section* s = impl_->Find(section)) {
        impl_->ForEachKeyLine(*s, fn, &other);
    }
}

bool IniDocument::SectionExists(std::u16string_view section) {
    return impl_->Find(section) != nullptr;
}

void IniDocument::EraseSection(std::u16string_view section) {
    impl_->Erase(section);
}

void IniDocument::WriteString(std::u16string_view section, std::u16string_view key,
                              std::u16string_view value) {
    impl_->Write(section, key, value);
}

void IniDocument::AddString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view value) {
    impl_->Write(section, key, value, false);
}

bool IniDocument::Accepts(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value) {
    return IsLineText(value) && IsGoodSection(section) && IsGoodKey(key);
}

std::string IniDocument::Serialize() {
    return impl_->Serialize();
}

bool IniDocument::Modified() const {
    return impl_->modified;
}

} // namespace rtl
