#include "ini/IniDocument.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <iterator>
#include <stdexcept>
#include <type_traits>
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
// copies nothing and leaves at most the rest of one chunk unused. A position
// is 40 bits: the chunk above the low kOffsetBits, the offset in it below.
class Arena {
public:
    // Where `size` bytes from `first` are kept now.
    template <class It> uint64_t Add(It first, size_t size) {
        auto [chunk, at] = Room(size);
        // Within the capacity Room made: no reallocation, no temporary.
        const size_t from = chunk.size();
        chunk.resize(from + size);
        char* out = chunk.data() + from;
        for (size_t i = 0; i < size; ++i, ++first) {
            out[i] = static_cast<char>(*first);
        }
        return at;
    }
    uint64_t Add(std::string_view bytes) {
        auto [chunk, at] = Room(bytes.size());
        chunk += bytes;
        return at;
    }
    std::string_view Get(uint64_t at, uint32_t size) const {
        return std::string_view(chunks_[at >> kOffsetBits]).substr(at & (kChunk - 1), size);
    }

private:
    // Chunks of 64 KiB: they fit into the room that earlier work gave back
    // (the merge's indexes, before a section is written), where chunks of a
    // megabyte took new memory from the top of the heap.
    static constexpr unsigned kOffsetBits = 16;
    static constexpr size_t kChunk = size_t{1} << kOffsetBits;
    static constexpr size_t kMaxChunks = size_t{1} << (40 - kOffsetBits);

    // The chunk that takes the next `size` bytes, and their position.
    std::pair<std::string&, uint64_t> Room(size_t size) {
        if (chunks_.empty() || chunks_.back().size() >= kChunk ||
            chunks_.back().capacity() - chunks_.back().size() < size) {
            if (chunks_.size() == kMaxChunks) {
                throw std::length_error("IniDocument: too many new bytes");
            }
            chunks_.emplace_back().reserve(std::max(kChunk, size));
        }
        std::string& chunk = chunks_.back();
        return {chunk, (uint64_t{chunks_.size() - 1} << kOffsetBits) | chunk.size()};
    }

    std::vector<std::string> chunks_;
};

constexpr uint32_t kNoBlock = UINT32_MAX;

// One line of the file, in 16 bytes: a file of headers alone costs about that
// much a header. Its bytes, without the line end, lie either in the
// document's original bytes or in its arena of new bytes. Where the key and
// the value of a key line are is kept as four short lengths when they fit
// (nearly always); otherwise they are found again from the text when needed.
struct Line {
    uint64_t at : 40 = 0; // in the original bytes, or an arena position
    uint64_t inArena : 1 = 0;
    uint64_t eol : 2 = 0;  // Eol
    uint64_t kind : 3 = 0; // LineKind
    // A header: erased with its section (its lines are then not written).
    uint64_t erased : 1 = 0;
    // A header: its block has an entry in the document's table of extras.
    uint64_t hasExtra : 1 = 0;
    // A key line: whether the lengths below are kept.
    uint64_t packed : 1 = 0;
    uint64_t lead : 15 = 0; // key line: the units before the key
    uint32_t size = 0;
    // A key line: the length of the key (kKeyBits), the units from its end to
    // the value (kGapBits), the units after the value (kTailBits). A header:
    // the next header of its section, or kNoBlock.
    uint32_t aux = 0;

    static constexpr unsigned kKeyBits = 12, kGapBits = 10, kTailBits = 10;

    LineKind Kind() const { return static_cast<LineKind>(kind); }
    Eol LineEnd() const { return static_cast<Eol>(eol); }
    void SetLineEnd(Eol e) { eol = static_cast<uint8_t>(e) & 3u; }
};
static_assert(sizeof(Line) == 16);

// What ClassifyUnits finds in a line's text. A header's name is
// text[nameBegin, nameEnd); a key line's key is text[nameBegin, nameEnd), its
// value text[valueBegin, valueEnd).
struct Parts {
    LineKind kind = LineKind::Other;
    uint32_t nameBegin = 0, nameEnd = 0, valueBegin = 0, valueEnd = 0;
};

// The kind of a line and where its name and value are, from its text: its
// decoded units, or its bytes when they are all ASCII (then each byte is one
// unit in every encoding a file can have).
template <class View> Parts ClassifyUnits(View t) {
    Parts p;
    size_t i = 0;
    while (i < t.size() && IsBlank(Unit(t[i]))) {
        ++i;
    }
    if (i == t.size()) {
        p.kind = LineKind::Blank;
        return p;
    }
    if (Unit(t[i]) == u';') {
        p.kind = LineKind::Comment;
        return p;
    }
    if (Unit(t[i]) == u'[') {
        const size_t close = t.find(static_cast<typename View::value_type>(']'), i + 1);
        if (close != View::npos) {
            size_t b = i + 1;
            size_t e = close;
            TrimRange(t, b, e);
            p.kind = LineKind::Header;
            p.nameBegin = static_cast<uint32_t>(b);
            p.nameEnd = static_cast<uint32_t>(e);
            return p;
        }
    }
    const size_t eq = t.find(static_cast<typename View::value_type>('='), i);
    if (eq == View::npos) {
        return p;
    }
    size_t ke = eq;
    while (ke > i && IsBlank(Unit(t[ke - 1]))) {
        --ke;
    }
    if (ke == i) { // "=value": no key, so no key line
        return p;
    }
    size_t vb = eq + 1;
    size_t ve = t.size();
    TrimRange(t, vb, ve);
    p.kind = LineKind::Key;
    p.nameBegin = static_cast<uint32_t>(i);
    p.nameEnd = static_cast<uint32_t>(ke);
    p.valueBegin = static_cast<uint32_t>(vb);
    p.valueEnd = static_cast<uint32_t>(ve);
    return p;
}

// Sets the kind of `line` from `p`, found in a text of `units` code units,
// and keeps the parts of a key line when they fit. A header starts out as
// the last of its section.
void SetParts(Line& line, const Parts& p, size_t units) {
    line.kind = static_cast<uint8_t>(p.kind) & 7u;
    line.packed = 0;
    line.lead = 0;
    line.aux = 0;
    if (p.kind == LineKind::Header) {
        line.aux = kNoBlock;
        return;
    }
    if (p.kind != LineKind::Key) {
        return;
    }
    const uint64_t lead = p.nameBegin;
    const uint64_t key = p.nameEnd - p.nameBegin;
    const uint64_t gap = p.valueBegin - p.nameEnd;
    const uint64_t tail = units - p.valueEnd;
    if (lead >> 15 != 0 || key >> Line::kKeyBits != 0 || gap >> Line::kGapBits != 0 ||
        tail >> Line::kTailBits != 0) {
        return;
    }
    line.packed = 1;
    line.lead = lead & 0x7FFFu;
    line.aux = static_cast<uint32_t>(key | gap << Line::kKeyBits |
                                     tail << (Line::kKeyBits + Line::kGapBits));
}

void Classify(std::u16string_view text, Line& line) {
    SetParts(line, ClassifyUnits(text), text.size());
}

// Classify, or `*parts` when the caller knows them.
void SetPartsOf(std::u16string_view text, Line& line, const Parts* parts) {
    if (parts == nullptr) {
        Classify(text, line);
        return;
    }
    SetParts(line, *parts, text.size());
}

// Where the key and value of key line `l` are in `text`, its decoded text.
Parts PartsOf(const Line& l, std::u16string_view text) {
    if (!l.packed) {
        return ClassifyUnits(text);
    }
    Parts p;
    p.kind = LineKind::Key;
    p.nameBegin = static_cast<uint32_t>(l.lead);
    p.nameEnd = p.nameBegin + (l.aux & ((1u << Line::kKeyBits) - 1));
    p.valueBegin = p.nameEnd + ((l.aux >> Line::kKeyBits) & ((1u << Line::kGapBits) - 1));
    p.valueEnd = static_cast<uint32_t>(text.size()) - (l.aux >> (Line::kKeyBits + Line::kGapBits));
    return p;
}

template <class View> bool IsAscii(View text) {
    // Without an early exit, so that the compiler can test many units at once.
    char16_t all = 0;
    for (const auto c : text) {
        all |= Unit(c);
    }
    return all < 0x80;
}

// What few blocks have, kept aside so that the others cost nothing for it.
struct Extra {
    // New key lines; they are placed after the last key line of the block,
    // or right after the header when there is none. (A deque: they never
    // move.)
    std::deque<Line> added;
    // The first line still in an erased block that is its section's place
    // (the blank lines that ended it), or 0: all of them.
    uint32_t from = 0;
};

// A section this document created at the end of the file.
struct NewBlock {
    Line header;
    Extra extra;
};

// The document's lines are one vector in file order. A block is a header and
// the lines up to the next header; it is named by the index of its header
// (or, for a section added at the end, the number of lines plus its place
// among those). The lines before the first header are in no block.
struct Section {
    // Its live headers, in file order, as a chain through Line::aux.
    uint32_t first = kNoBlock;
    uint32_t last = kNoBlock;
    // The first header this document erased: a section written again after
    // its erase goes back there, so a rewrite with the same lines changes
    // nothing.
    uint32_t place = kNoBlock;
    bool indexed = false;
    // The new key lines of its first header, once a write has added one
    // (null again when the section is erased or made anew).
    std::deque<Line>* added = nullptr;
    // Written again at its place after an erase: the erased lines of that
    // place not yet passed, [reuse, reuseEnd). A section is mostly written
    // again as it was; a new line with the same text as the erased line in
    // its turn takes that line's bytes instead of new ones.
    uint32_t reuse = 0;
    uint32_t reuseEnd = 0;
    // Hash of the lower-cased key -> its first line (several per hash only
    // when two keys collide; the key itself is compared on lookup).
    std::unordered_multimap<size_t, Line*> keys;
};

[[noreturn]] void Refuse(const std::u16string& name, const char16_t* reason) {
    throw EIniFileException(u"Unable to write to " + name, reason);
}

constexpr char16_t kNotText[] = u"not a text file";
constexpr char16_t kBadName[] = u"a section name or key that would not read back";

// What a section name or key needs besides being line text.
bool HasSectionShape(std::u16string_view section) {
    return section.find(u']') == std::u16string_view::npos;
}

bool HasKeyShape(std::u16string_view key) {
    const std::u16string_view k = Trim(key);
    return !k.empty() && k.find(u'=') == std::u16string_view::npos && k.front() != u';' &&
           k.front() != u'[';
}

bool IsGoodSection(std::u16string_view section) {
    return IsLineText(section) && HasSectionShape(section);
}

bool IsGoodKey(std::u16string_view key) {
    return IsLineText(key) && HasKeyShape(key);
}

// Equality of two texts as units (the standard comparison of char16_t
// texts goes a unit at a time).
bool SameUnits(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

} // namespace

namespace {

template <class Units> bool IsLineUnits(const Units& text) {
    // Almost every text has no unit below 14, which rules out NUL, CR and
    // LF: one pass that the compiler makes many units at a time tells so.
    using Unit = std::remove_cvref_t<decltype(*text.begin())>;
    Unit low = 0;
    for (const auto c : text) {
        low |= static_cast<Unit>(c <= u'\r');
    }
    if (low == 0) {
        return true;
    }
    return std::none_of(text.begin(), text.end(),
                        [](auto c) { return c == 0 || c == u'\r' || c == u'\n'; });
}

} // namespace

bool IsLineText(std::u16string_view text) {
    return IsLineUnits(text);
}

bool IsLineText(const CompactText& text) {
    return text.Visit([](auto units) { return IsLineUnits(units); });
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
    // Every line of the original bytes, in order: line i is line number
    // i + 1. Made to size once and never grown, so a Line* into it stays.
    std::vector<Line> lines;
    uint32_t firstHeader = 0;                   // the lines before it are in no block
    std::unordered_map<uint32_t, Extra> extras; // of the blocks with hasExtra
    std::deque<NewBlock> newBlocks;             // grows without moving its blocks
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
        const Parts p = PartsOf(l, text);
        return Lower(std::u16string_view(text).substr(p.nameBegin, p.nameEnd - p.nameBegin));
    }

    // Puts `bytes` in the arena as the bytes of `line`.
    void Store(Line& line, std::string_view bytes) {
        line.at = arena.Add(bytes);
        line.size = static_cast<uint32_t>(bytes.size());
        line.inArena = 1;
    }

    // ---- blocks --------------------------------------------------------------

    uint32_t LineCount() const { return static_cast<uint32_t>(lines.size()); }

    Line& HeaderOf(uint32_t block) {
        return block < LineCount() ? lines[block] : newBlocks[block - LineCount()].header;
    }

    Extra* ExtraOf(uint32_t block) {
        if (block >= LineCount()) {
            return &newBlocks[block - LineCount()].extra;
        }
        return lines[block].hasExtra ? &extras.find(block)->second : nullptr;
    }

    Extra& MakeExtra(uint32_t block) {
        if (block >= LineCount()) {
            return newBlocks[block - LineCount()].extra;
        }
        lines[block].hasExtra = 1;
        return extras[block];
    }

    // The lines of a block after its header that are still in it: [from, end).
    struct Body {
        uint32_t from, end;
    };
    Body BodyOf(uint32_t block) {
        if (block >= LineCount()) {
            return {LineCount(), LineCount()};
        }
        uint32_t end = block + 1;
        while (end < LineCount() && lines[end].Kind() != LineKind::Header) {
            ++end;
        }
        const Extra* extra = ExtraOf(block);
        return {extra != nullptr && extra->from != 0 ? extra->from : block + 1, end};
    }

    // fn(line, number) for the lines of a block after its header, in file
    // order: its lines up to its last key line, its new key lines (number 0),
    // the rest.
    template <class Fn> void ForEachBodyLine(uint32_t block, Body body, Fn&& fn) {
        uint32_t insertAt = body.end;
        while (insertAt > body.from && lines[insertAt - 1].Kind() != LineKind::Key) {
            --insertAt;
        }
        for (uint32_t i = body.from; i < insertAt; ++i) {
            fn(lines[i], size_t{i} + 1);
        }
        if (Extra* extra = ExtraOf(block)) {
            for (Line& l : extra->added) {
                fn(l, size_t{0});
            }
        }
        for (uint32_t i = insertAt; i < body.end; ++i) {
            fn(lines[i], size_t{i} + 1);
        }
    }

    // fn(block) for the live headers of a section, in file order.
    template <class Fn> void ForEachBlock(const Section& s, Fn&& fn) {
        for (uint32_t b = s.first; b != kNoBlock; b = HeaderOf(b).aux) {
            fn(b);
        }
    }

    // fn(line, startsNewSection) for every line that the file's bytes now
    // have, in order; `startsNewSection` for the header of a section this
    // document added at the end.
    template <class Fn> void ForEachLiveLine(Fn&& fn) {
        for (uint32_t i = 0; i < firstHeader; ++i) {
            fn(lines[i], false);
        }
        for (uint32_t b = firstHeader; b < LineCount();) {
            const Body body = BodyOf(b);
            if (!lines[b].erased) {
                fn(lines[b], false);
                ForEachBodyLine(b, body, [&](Line& l, size_t) { fn(l, false); });
            }
            b = body.end;
        }
        for (NewBlock& nb : newBlocks) {
            if (!nb.header.erased) {
                fn(nb.header, true);
                for (Line& l : nb.extra.added) {
                    fn(l, false);
                }
            }
        }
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
        // Counted first, so that the lines take no more room than they need.
        uint64_t count = 0;
        codec.SplitLines(body, [&count](std::string_view, Eol) { ++count; });
        if (count >= kNoBlock / 2 || original.size() >> 40 != 0) {
            throw std::length_error("IniDocument: file too large");
        }
        lines.reserve(static_cast<size_t>(count));
        firstHeader = kNoBlock;
        bool firstEol = true;
        std::u16string decoded;
        codec.SplitLines(body, [&](std::string_view raw, Eol eol) {
            if (firstEol && eol != Eol::None) {
                newLineEnd = eol;
                firstEol = false;
            }
            Line line;
            line.at = static_cast<uint64_t>(raw.data() - original.data());
            line.size = static_cast<uint32_t>(raw.size());
            line.SetLineEnd(eol);
            const bool ascii = codec.UnitWidth() == 1 && IsAscii(raw);
            Parts parts;
            if (ascii) {
                parts = ClassifyUnits(raw);
                SetParts(line, parts, raw.size());
            } else {
                decoded = codec.Decode(raw);
                parts = ClassifyUnits(std::u16string_view(decoded));
                SetParts(line, parts, decoded.size());
            }
            const uint32_t index = LineCount();
            lines.push_back(line);
            if (parts.kind != LineKind::Header) {
                return;
            }
            if (ascii) {
                decoded.assign(raw.begin() + parts.nameBegin, raw.begin() + parts.nameEnd);
            } else {
                decoded = decoded.substr(parts.nameBegin, parts.nameEnd - parts.nameBegin);
            }
            system.LowerCase(decoded);
            Section& s = sections[decoded];
            if (s.last == kNoBlock) {
                s.first = index;
            } else {
                lines[s.last].aux = index;
            }
            s.last = index;
            if (firstHeader == kNoBlock) {
                firstHeader = index;
            }
        });
        if (firstHeader == kNoBlock) {
            firstHeader = LineCount();
        }
    }

    // The section with at least one live header, or null.
    Section* Find(std::u16string_view section) {
        if (!isText) {
            return nullptr;
        }
        auto it = sections.find(Lower(Trim(section)));
        if (it == sections.end() || it->second.first == kNoBlock) {
            return nullptr;
        }
        return &it->second;
    }

    Line* FindKey(Section& s, const std::u16string& lowerKey) {
        auto [it, end] = s.keys.equal_range(std::hash<std::u16string>{}(lowerKey));
        for (; it != end; ++it) {
            if (LowerKeyOf(*it->second) == lowerKey) {
                return it->second;
            }
        }
        return nullptr;
    }

    void AddKey(Section& s, const std::u16string& lowerKey, Line* line) {
        if (FindKey(s, lowerKey) == nullptr) {
            s.keys.emplace(std::hash<std::u16string>{}(lowerKey), line);
        }
    }

    void Index(Section& s) {
        if (s.indexed) {
            return;
        }
        ForEachBlock(s, [&](uint32_t b) {
            const Body body = BodyOf(b);
            for (uint32_t i = body.from; i < body.end; ++i) {
                if (lines[i].Kind() == LineKind::Key) {
                    AddKey(s, LowerKeyOf(lines[i]), &lines[i]);
                }
            }
            if (Extra* extra = ExtraOf(b)) {
                for (Line& l : extra->added) {
                    if (l.Kind() == LineKind::Key) {
                        AddKey(s, LowerKeyOf(l), &l);
                    }
                }
            }
        });
        s.indexed = true;
    }

    // fn for every key line; other(text, number) for every line that is
    // neither a key line, a comment nor blank (no "=", or nothing before it),
    // when `other` is given.
    template <class Fn>
    void ForEachKeyLine(const Section& s, Fn&& fn,
                        const IniDocument::OtherLineVisitor* other = nullptr) {
        std::u16string text;
        auto visit = [&](const Line& l, size_t number) {
            if (l.Kind() == LineKind::Other && other != nullptr) {
                TextInto(l, text);
                (*other)(text, number);
                return;
            }
            if (l.Kind() != LineKind::Key) {
                return;
            }
            TextInto(l, text);
            const std::u16string_view t(text);
            const Parts p = PartsOf(l, t);
            fn(t.substr(p.nameBegin, p.nameEnd - p.nameBegin),
               Unquote(t.substr(p.valueBegin, p.valueEnd - p.valueBegin)), number);
        };
        ForEachBlock(s, [&](uint32_t b) { ForEachBodyLine(b, BodyOf(b), visit); });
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
            l.inArena = 1;
        };
        for (Line& l : lines) {
            convert(l);
        }
        for (auto& [block, extra] : extras) {
            for (Line& l : extra.added) {
                convert(l);
            }
        }
        for (NewBlock& nb : newBlocks) {
            convert(nb.header);
            for (Line& l : nb.extra.added) {
                convert(l);
            }
        }
        arena = std::move(wide);
        codec = TextCodec(FileEncoding::Utf16LE, system);
    }

    // `parts`: where the name and value of the line are, when the caller
    // made the text and knows (else they are found in it).
    Line NewLine(std::u16string_view text, const Parts* parts = nullptr) {
        Line line;
        if (codec.UnitWidth() == 1 && IsAscii(text)) {
            // ASCII is itself in every 8-bit encoding a file can have.
            line.at = arena.Add(text.begin(), text.size());
            line.size = static_cast<uint32_t>(text.size());
            line.inArena = 1;
        } else {
            Store(line, EncodeOrWiden(text));
        }
        line.SetLineEnd(newLineEnd);
        SetPartsOf(text, line, parts);
        return line;
    }

    // NewLine(text), with the bytes of `old` when they are the text already
    // (ASCII, which every 8-bit encoding writes as it is): a line written
    // again as it was costs no new bytes.
    Line NewLineLike(std::u16string_view text, const Line& old, const Parts* parts = nullptr) {
        const std::string_view bytes = Bytes(old);
        if (codec.UnitWidth() != 1 || bytes.size() != text.size()) {
            return NewLine(text, parts);
        }
        // Any unit that differs from its byte or is not ASCII; without an
        // early exit, so that the compiler can test many units at once.
        char16_t differs = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            differs |= static_cast<char16_t>((text[i] ^ static_cast<unsigned char>(bytes[i])) |
                                             (text[i] & 0xFF80));
        }
        if (differs != 0) {
            return NewLine(text, parts);
        }
        Line line = old; // its bytes: where they are, their length
        line.erased = 0;
        line.hasExtra = 0;
        line.SetLineEnd(newLineEnd);
        SetPartsOf(text, line, parts);
        return line;
    }

    Section& FindOrCreate(std::u16string_view section) {
        if (lastSection == nullptr || !SameUnits(section, lastName)) {
            lastSection = &sections[Lower(Trim(section))];
            lastName = section;
        }
        Section& s = *lastSection;
        if (s.first != kNoBlock) {
            return s;
        }
        s.reuse = s.reuseEnd = 0;
        if (s.place != kNoBlock) {
            Line& header = HeaderOf(s.place);
            header.erased = 0;
            header.aux = kNoBlock;
            s.first = s.last = s.place;
            const Extra* extra = ExtraOf(s.place);
            if (s.place < LineCount() && extra != nullptr && extra->from != 0) {
                s.reuse = s.place + 1;
                s.reuseEnd = extra->from;
            }
        } else {
            const Line header = NewLine(u"[" + std::u16string(Trim(section)) + u"]");
            newBlocks.emplace_back().header = header;
            s.first = s.last = LineCount() + static_cast<uint32_t>(newBlocks.size() - 1);
        }
        s.keys.clear();
        s.indexed = false;
        s.added = nullptr;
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
        // (The section of the last write passed these tests: a writer writes
        // many lines into one section.)
        const bool sameSection = lastSection != nullptr && SameUnits(section, lastName);
        if ((!sameSection && !IsLineText(section)) || !IsLineText(key) || !IsLineText(value)) {
            Refuse(name, kNotLineText);
        }
        if ((!sameSection && !HasSectionShape(section)) || !HasKeyShape(key)) {
            Refuse(name, kBadName);
        }
        Section& s = FindOrCreate(section);
        modified = true;
        const std::u16string_view trimmedKey = Trim(key);
        std::u16string lowerKey;
        Line* found = nullptr;
        if (lookUp) {
            Index(s);
            lowerKey = Lower(trimmedKey);
            found = FindKey(s, lowerKey);
        } else if (s.indexed) {
            s.keys.clear(); // made again on the next lookup
            s.indexed = false;
        }
        if (found != nullptr) {
            const std::u16string valueText = QuotedIfNeeded(value);
            Line& line = *found;
            const std::u16string old = Text(line);
            std::u16string text = old;
            text.resize(PartsOf(line, old).valueBegin);
            text += valueText;
            if (text == old) {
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
        std::u16string& text = newLineText; // keeps its storage from line to line
        text.clear();
        text += trimmedKey;
        text += u'=';
        AppendQuotedIfNeeded(text, value);
        if (s.added == nullptr) {
            s.added = &MakeExtra(s.first).added;
        }
        std::deque<Line>& added = *s.added;
        // The key (trimmed, no "=" in it), "=", the value (quoted where it
        // has blanks at its ends): the parts are known.
        Parts parts;
        parts.kind = LineKind::Key;
        parts.nameEnd = static_cast<uint32_t>(trimmedKey.size());
        parts.valueBegin = parts.nameEnd + 1;
        parts.valueEnd = static_cast<uint32_t>(text.size());
        added.push_back(s.reuse < s.reuseEnd ? NewLineLike(text, lines[s.reuse++], &parts)
                                             : NewLine(text, &parts));
        if (lookUp) {
            s.keys.emplace(std::hash<std::u16string>{}(lowerKey), &added.back());
        }
    }

    void Erase(std::u16string_view section) {
        Section* s = Find(section);
        if (s == nullptr) {
            return;
        }
        if (s->place == kNoBlock) {
            s->place = s->first;
        }
        ForEachBlock(*s, [&](uint32_t b) {
            if (b != s->place) {
                // Never written again: its lines only have to go.
                if (b < LineCount() && lines[b].hasExtra) {
                    extras.erase(b);
                    lines[b].hasExtra = 0;
                } else if (b >= LineCount()) {
                    newBlocks[b - LineCount()].extra = Extra{};
                }
                return;
            }
            // Blank lines at the end of a header's lines separate it from the
            // next; they stay for a section written again in this place.
            const Body body = BodyOf(b);
            uint32_t keep = body.end;
            while (keep > body.from && lines[keep - 1].Kind() == LineKind::Blank) {
                --keep;
            }
            Extra& extra = MakeExtra(b);
            extra.added = {};
            extra.from = keep;
        });
        // (Marked after the walk, which follows the chain through them.)
        for (uint32_t b = s->first; b != kNoBlock;) {
            Line& header = HeaderOf(b);
            header.erased = 1;
            b = header.aux;
        }
        s->first = s->last = kNoBlock;
        s->reuse = s->reuseEnd = 0;
        s->keys.clear();
        s->added = nullptr;
        s->indexed = true;
        modified = true;
    }

    // At least the size of the bytes Serialize gives: the lines that are
    // not erased, each with the longest line end (a line without one may
    // get one, a lone CR may become CRLF), and a separating blank line for
    // each new block. Reserving this, not the original bytes and every byte
    // ever written, keeps the output from holding room it never uses.
    size_t SerializedSizeBound() {
        const size_t eol = codec.EolBytes(Eol::CRLF).size();
        size_t total = codec.Bom().size() + trailer.size();
        ForEachLiveLine([&](const Line& l, bool startsNewSection) {
            total += l.size + eol + (startsNewSection ? eol : 0);
        });
        return total;
    }

    // The file's new bytes, given to `put` a piece at a time. Settles the
    // layout on the way, so that the model stays what the bytes say: an old
    // last line without a line end gets one when something now follows it,
    // and a lone CR before an LF becomes CRLF.
    bool Serialize(const std::function<bool(std::string_view)>& put) {
        if (!isText) {
            return put(original);
        }
        // Pieces of kPiece bytes at most: few calls, and little held at once.
        // The bytes of a line are copied into the piece at hand; what does
        // not fit takes the slow way (`spill`).
        static constexpr size_t kPiece = size_t{64} << 10;
        std::string piece(kPiece, '\0');
        size_t used = 0;   // bytes of `piece` filled
        bool going = true; // `put` has not asked to stop
        // Gives the piece so far; true when `bytes`, too long for any
        // piece, went on their own.
        auto spill = [&](std::string_view bytes) {
            if (used > 0) {
                going = going && put(std::string_view(piece.data(), used));
                used = 0;
            }
            if (bytes.size() < kPiece) {
                return false;
            }
            going = going && put(bytes);
            return true;
        };
        auto out = [&](std::string_view bytes) {
            if (bytes.size() > kPiece - used && spill(bytes)) {
                return;
            }
            if (!bytes.empty()) { // (an empty view may point nowhere)
                std::memcpy(piece.data() + used, bytes.data(), bytes.size());
                used += bytes.size();
            }
        };
        // The bytes of each line end, by Eol.
        std::array<std::string_view, 4> eols;
        for (const Eol eol : {Eol::None, Eol::LF, Eol::CRLF, Eol::CR}) {
            eols[static_cast<size_t>(eol)] = codec.EolBytes(eol);
        }
        out(codec.Bom());
        Line* previous = nullptr; // the last line written
        bool lastBlank = true;
        // (A stop leaves the line ends set so far as they are: a later
        // Serialize gives the same bytes for them.)
        auto emit = [&](Line& l) {
            if (!going) {
                return;
            }
            if (previous != nullptr && previous->LineEnd() == Eol::None) {
                previous->SetLineEnd(newLineEnd);
                out(eols[static_cast<size_t>(newLineEnd)]);
            }
            const std::string_view bytes = Bytes(l);
            if (previous != nullptr && previous->LineEnd() == Eol::CR && bytes.empty() &&
                l.LineEnd() == Eol::LF) {
                // "\r" + "\n" would read as one line end.
                previous->SetLineEnd(Eol::CRLF);
                out(eols[static_cast<size_t>(Eol::LF)]);
            }
            const std::string_view eol = eols[static_cast<size_t>(l.LineEnd())];
            if (bytes.size() + eol.size() <= kPiece - used) {
                // The common case, here rather than in `out`: both fit.
                char* const to = piece.data() + used;
                if (!bytes.empty()) {
                    std::memcpy(to, bytes.data(), bytes.size());
                }
                std::memcpy(to + bytes.size(), eol.data(), eol.size());
                used += bytes.size() + eol.size();
            } else {
                out(bytes);
                out(eol);
            }
            previous = &l;
            lastBlank = l.Kind() == LineKind::Blank;
        };
        // The blank line that separates a section this document added from
        // the line before it.
        // (A deque: `previous` may point to one.)
        std::deque<Line> separators;
        ForEachLiveLine([&](Line& l, bool startsNewSection) {
            if (startsNewSection && previous != nullptr && !lastBlank) {
                Line& blank = separators.emplace_back();
                blank.kind = static_cast<uint8_t>(LineKind::Blank);
                blank.SetLineEnd(newLineEnd);
                emit(blank);
            }
            emit(l);
        });
        out(trailer);
        if (going && used > 0) {
            going = put(std::string_view(piece.data(), used));
        }
        return going;
    }

    std::string Serialize() {
        std::string out;
        out.reserve(SerializedSizeBound());
        Serialize([&](std::string_view piece) {
            out += piece;
            return true;
        });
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
    const Line* l = impl_->FindKey(*s, impl_->Lower(Trim(key)));
    if (l == nullptr) {
        return std::nullopt;
    }
    const std::u16string text = impl_->Text(*l);
    const Parts p = PartsOf(*l, text);
    return std::u16string(
        Unquote(std::u16string_view(text).substr(p.valueBegin, p.valueEnd - p.valueBegin)));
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

void IniDocument::Serialize(const std::function<void(std::string_view)>& put) {
    impl_->Serialize([&](std::string_view piece) {
        put(piece);
        return true;
    });
}

bool IniDocument::SerializeWhile(const std::function<bool(std::string_view)>& put) {
    return impl_->Serialize(put);
}

bool IniDocument::Modified() const {
    return impl_->modified;
}

} // namespace rtl
