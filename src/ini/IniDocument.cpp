/*
 * Turns an INI file's bytes into one Line record per line, answers reads by locating a section's
 * visible headers and walking the lines up to the next header, applies edits to those records, and
 * turns them back into bytes. Parse runs once, from the constructor that takes bytes. After that,
 * every read and write goes through Headers, BlockEnd and VisitLines. Key lines are decoded and
 * reparsed with PartsOf each time they are looked at, so a record holds only raw bytes, a kind
 * and, for headers, a lower-cased name. Serialize is the only place where hidden lines are dropped
 * and line ends are fixed up.
 */
#include "ini/IniDocument.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "base/Encoding.h"
#include "base/Errors.h"

namespace rtl {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\x1A';
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool IsQuote(char16_t c) {
    return c == u'"' || c == u'\'';
}

// A value as the reader gives it back: without one enclosing pair of quotes.
std::u16string_view Unquote(std::u16string_view v) {
    // The size check keeps a lone quote character from being taken as a pair; only the outer pair
    // goes, so "\"\"x\"\"" reads as "\"x\"", and "\"a'" stays as it is.
    if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

// A value as it has to stand in the line so that the reader gives it back:
// in double quotes when it has blanks at an end or is enclosed in quotes.
std::u16string Quoted(std::u16string_view value) {
    // Examples: " a" becomes "\" a\"" and "'x'" becomes "\"'x'\"", which Unquote turns back into "
    // a" and "'x'"; an empty value and "\"a" are written unchanged.
    const bool needs =
        !value.empty() &&
        (IsBlank(value.front()) || IsBlank(value.back()) ||
         (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()));
    return needs ? u"\"" + std::u16string(value) + u"\"" : std::u16string(value);
}

// The text of the line that WriteString adds for a new key.
std::u16string KeyLineText(std::u16string_view key, std::u16string_view value) {
    // The key loses its blanks, and no blanks stand around "=": key " K " with value "v" gives
    // "K=v".
    return std::u16string(Trim(key)) + u"=" + Quoted(value);
}

[[noreturn]] void Refuse(const std::u16string& name, const char16_t* reason) {
    throw EIniFileException(UnableToWrite(name), reason);
}

constexpr char16_t kNotText[] = u"not a text file";
constexpr char16_t kBadName[] = u"a section name or key that would not read back";

// What a section name or key needs besides being line text.
bool HasSectionShape(std::u16string_view section) {
    // A "]" inside the name would end the header early in PartsOf, so the name would read back
    // shorter.
    return section.find(u']') == std::u16string_view::npos;
}

bool HasKeyShape(std::u16string_view key) {
    // Each refused shape would make PartsOf read the line differently: ";" makes a comment, "["
    // can make a header, and "=" would split the key early.
    const std::u16string_view k = Trim(key);
    return !k.empty() && k.find(u'=') == std::u16string_view::npos && k.front() != u';' &&
           k.front() != u'[';
}

} // namespace

bool IsLineText(std::u16string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char16_t c) { return c == 0 || c == u'\r' || c == u'\n'; });
}

// What a line's text is. A header's name is text[nameBegin, nameEnd); a key
// line's key is text[nameBegin, nameEnd), its value text[valueBegin,
// valueEnd).
struct IniDocument::Parts {
    Kind kind = Kind::Other;
    size_t nameBegin = 0, nameEnd = 0, valueBegin = 0, valueEnd = 0;
};

// The tests run in a fixed order: blank, comment, header, then key. So "[a=b" has no "]" and falls
// through to become a key line with key "[a". Example: "  k = v " gives nameBegin 2, nameEnd 3,
// valueBegin 6 and valueEnd 7. The offsets come from pointer differences, which works because Trim
// returns views into `t`.
IniDocument::Parts IniDocument::PartsOf(std::u16string_view t) {
    Parts p;
    size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) {
        ++i;
    }
    if (i == t.size()) {
        p.kind = Kind::Blank;
        return p;
    }
    if (t[i] == u';') {
        p.kind = Kind::Comment;
        return p;
    }
    if (t[i] == u'[') {
        const size_t close = t.find(u']', i + 1);
        if (close != std::u16string_view::npos) {
            const std::u16string_view name = Trim(t.substr(i + 1, close - i - 1));
            p.kind = Kind::Header;
            p.nameBegin = static_cast<size_t>(name.data() - t.data());
            p.nameEnd = p.nameBegin + name.size();
            return p;
        }
    }
    // The search starts after the leading blanks, so the key begins at `i` and only its end needs
    // trimming.
    const size_t eq = t.find(u'=', i);
    if (eq == std::u16string_view::npos) {
        return p;
    }
    const std::u16string_view key = Trim(t.substr(i, eq - i));
    if (key.empty()) { // "=value": no key, so no key line
        return p;
    }
    const std::u16string_view value = Trim(t.substr(eq + 1));
    p.kind = Kind::Key;
    p.nameBegin = i;
    p.nameEnd = i + key.size();
    p.valueBegin = static_cast<size_t>(value.data() - t.data());
    p.valueEnd = p.valueBegin + value.size();
    return p;
}

IniDocument::IniDocument(std::u16string name, TextSystem& system)
    : name_(std::move(name)), system_(system), codec_(FileEncoding::Native, system) {
    const std::u16string_view nl = system_.NewFileLineEnd();
    // Any other answer from the system, including an empty one, is taken as LF.
    newLineEnd_ = nl == u"\r\n" ? Eol::CRLF : nl == u"\r" ? Eol::CR : Eol::LF;
}

IniDocument::IniDocument(std::u16string name, std::string bytes, TextSystem& system)
    : IniDocument(std::move(name), system) {
    existed_ = true;
    original_ = std::move(bytes);
    Parse();
}

// When the data is not text, lines_ stays empty. Headers then finds nothing, and Serialize hands
// back original_ unchanged.
void IniDocument::Parse() {
    codec_ = TextCodec::Detect(original_, system_);
    std::string_view body(original_);
    body.remove_prefix(codec_.Bom().size());
    if (codec_.UnitWidth() == 1) {
        if (body.find('\0') != std::string_view::npos) {
            isText_ = false; // UTF-16 without its mark, or binary data
            return;
        }
    } else if (body.size() % 2 != 0) {
        // The odd byte is held back so that the lines split into whole 16-bit units; Serialize
        // puts it back after everything else.
        trailer_.push_back(body.back());
        body.remove_suffix(1);
    }
    // The lines counted first: the records take their room once, with some
    // to spare for what a run adds (a new section), so that an addition does
    // not hold the records twice while they move.
    size_t count = 0;
    codec_.SplitLines(body, [&](std::string_view, Eol) { ++count; });
    // For example, 160 lines reserve 186 records.
    lines_.reserve(count + count / 16 + 16);
    bool firstEol = true;
    codec_.SplitLines(body, [&](std::string_view raw, Eol eol) {
        // Only the first line that has a line end sets newLineEnd_; a file with no line end at all
        // keeps the system's choice from the constructor.
        if (firstEol && eol != Eol::None) {
            newLineEnd_ = eol;
            firstEol = false;
        }
        Line& line = lines_.emplace_back();
        line.bytes = raw;
        line.eol = eol;
        // The size is read after emplace_back, so the first line gets number 1.
        line.number = static_cast<uint32_t>(lines_.size());
        Classify(line, codec_.Decode(raw));
    });
}

std::u16string IniDocument::Lower(std::u16string_view text) const {
    std::u16string out(text);
    system_.LowerCase(out);
    return out;
}

void IniDocument::Classify(Line& line, std::u16string_view text) const {
    const Parts p = PartsOf(text);
    line.kind = p.kind;
    // Only headers carry an id; key lines are matched through KeyOf instead.
    line.id.clear();
    if (p.kind == Kind::Header) {
        line.id = Lower(text.substr(p.nameBegin, p.nameEnd - p.nameBegin));
    }
}

// Decodes and reparses the bytes on every call. It is only used on Key lines, where the name
// offsets are set.
std::u16string IniDocument::KeyOf(const Line& line) const {
    const std::u16string text = codec_.Decode(line.bytes);
    const Parts p = PartsOf(text);
    return Lower(std::u16string_view(text).substr(p.nameBegin, p.nameEnd - p.nameBegin));
}

// Every header ends a block, hidden ones included. This keeps an erased section's kept blank lines
// out of the block of the visible header before it.
size_t IniDocument::BlockEnd(size_t header) const {
    size_t end = header + 1;
    while (end < lines_.size() && lines_[end].kind != Kind::Header) {
        ++end;
    }
    return end;
}

std::vector<size_t> IniDocument::Headers(std::u16string_view section) const {
    std::vector<size_t> headers;
    if (!isText_) {
        return headers;
    }
    // The name is trimmed and lower-cased as the ids are, so " Foo " matches "[foo]". Hidden
    // headers never match.
    const std::u16string id = Lower(Trim(section));
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        if (l.kind == Kind::Header && !l.hidden && l.id == id) {
            headers.push_back(i);
        }
    }
    return headers;
}

// fn(line) for every line of the section after its headers, in file order.
template <class Fn> void IniDocument::VisitLines(std::u16string_view section, Fn&& fn) const {
    for (const size_t header : Headers(section)) {
        const size_t end = BlockEnd(header);
        for (size_t i = header + 1; i < end; ++i) {
            fn(i);
        }
    }
}

std::optional<size_t> IniDocument::FindKey(std::u16string_view section,
                                           std::u16string_view key) const {
    const std::u16string id = Lower(Trim(key));
    std::optional<size_t> found;
    VisitLines(section, [&](size_t i) {
        // The walk goes on after a match, but `!found` keeps the first key line in file order.
        if (!found && lines_[i].kind == Kind::Key && KeyOf(lines_[i]) == id) {
            found = i;
        }
    });
    return found;
}

std::optional<std::u16string> IniDocument::ReadString(std::u16string_view section,
                                                      std::u16string_view key) const {
    const std::optional<size_t> i = FindKey(section, key);
    if (!i) {
        return std::nullopt;
    }
    // The value is trimmed by PartsOf and then loses one enclosing pair of quotes, which undoes
    // what Quoted added on write.
    const std::u16string text = codec_.Decode(lines_[*i].bytes);
    const Parts p = PartsOf(text);
    return std::u16string(
        Unquote(std::u16string_view(text).substr(p.valueBegin, p.valueEnd - p.valueBegin)));
}

void IniDocument::ReadSectionValues(std::u16string_view section, TStrings& lines) const {
    lines.Clear();
    ForEachKeyLine(section, [&lines](std::u16string_view key, std::u16string_view value, size_t) {
        // The key keeps its case as written. The value is unquoted, so `k=" a"` is listed as "k=
        // a".
        lines.Add(std::u16string(key) + u"=" + std::u16string(value));
    });
}

void IniDocument::ForEachKeyLine(std::u16string_view section, const KeyLineVisitor& fn) const {
    ForEachLine(section, fn, nullptr);
}

void IniDocument::ForEachLine(std::u16string_view section, const KeyLineVisitor& fn,
                              const OtherLineVisitor& other) const {
    VisitLines(section, [&](size_t i) {
        const Line& l = lines_[i];
        // Lines of kind Other reach `other` only when it is set; ForEachKeyLine passes nullptr, so
        // they are skipped there.
        if (l.kind == Kind::Other && other) {
            other(codec_.Decode(l.bytes), l.number);
        } else if (l.kind == Kind::Key) {
            const std::u16string text = codec_.Decode(l.bytes);
            const std::u16string_view t(text);
            const Parts p = PartsOf(t);
            fn(t.substr(p.nameBegin, p.nameEnd - p.nameBegin),
               Unquote(t.substr(p.valueBegin, p.valueEnd - p.valueBegin)), l.number);
        }
    });
}

bool IniDocument::SectionExists(std::u16string_view section) const {
    return !Headers(section).empty();
}

bool IniDocument::Accepts(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value) {
    // These are the same tests as CheckWrite without the not-text check, since no document is
    // involved.
    return IsLineText(value) && IsLineText(section) && HasSectionShape(section) &&
           IsLineText(key) && HasKeyShape(key);
}

void IniDocument::CheckWrite(std::u16string_view section, std::u16string_view key,
                             std::u16string_view value) const {
    // The first failing test decides the reason: not text, then line breaks or NUL, then shape.
    if (!isText_) {
        Refuse(name_, kNotText);
    }
    if (!IsLineText(section) || !IsLineText(key) || !IsLineText(value)) {
        Refuse(name_, kNotLineText);
    }
    if (!HasSectionShape(section) || !HasKeyShape(key)) {
        Refuse(name_, kBadName);
    }
}

std::string IniDocument::Encode(std::u16string_view text, std::vector<Line>* pending) {
    if (std::optional<std::string> bytes = codec_.Encode(text)) {
        bytes->shrink_to_fit(); // a conversion makes room for the longest encoding
        return std::move(*bytes);
    }
    // The old codec is copied before codec_ is replaced, because every existing line must still be
    // decoded with it. The lines in `pending` are not in lines_ yet and are still in the old
    // encoding, so they are converted as well.
    const TextCodec narrow = codec_;
    codec_ = TextCodec(FileEncoding::Utf16LE, system_);
    auto widen = [&](Line& l) { l.bytes = TextToUtf16Bytes(narrow.Decode(l.bytes), false); };
    std::for_each(lines_.begin(), lines_.end(), widen);
    if (pending != nullptr) {
        std::for_each(pending->begin(), pending->end(), widen);
    }
    return *codec_.Encode(text);
}

IniDocument::Line IniDocument::NewLine(std::u16string_view text, std::vector<Line>* pending) {
    Line line;
    // The number stays 0, which marks a line written since the file was read.
    line.bytes = Encode(text, pending);
    line.eol = newLineEnd_;
    Classify(line, text);
    return line;
}

size_t IniDocument::FindOrCreate(std::u16string_view section) {
    if (const std::vector<size_t> headers = Headers(section); !headers.empty()) {
        // There are three outcomes: the first visible header, a header revived from an earlier
        // Erase, or a new header at the end.
        return headers.front();
    }
    // The place of the section erased before, if it was.
    const std::u16string id = Lower(Trim(section));
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Header && lines_[i].hidden && lines_[i].id == id) {
            const size_t end = BlockEnd(i);
            // The revived block runs up to the next header, so the blank lines that Erase kept
            // come back with the header.
            for (size_t j = i; j < end; ++j) {
                lines_[j].hidden = false;
            }
            return i;
        }
    }
    Line header = NewLine(u"[" + std::u16string(Trim(section)) + u"]");
    // With `separated` set, Serialize puts a blank line before the header unless the line before
    // it is already blank.
    header.separated = true;
    lines_.push_back(std::move(header));
    return lines_.size() - 1;
}

void IniDocument::Erase(std::u16string_view section) {
    const std::vector<size_t> headers = Headers(section);
    if (headers.empty()) {
        return;
    }
    // The first header stays as the section's place, with the blank lines
    // that separate it from the next header; its other lines go, and so do
    // the later headers with all their lines.
    const size_t place = headers.front();
    const size_t end = BlockEnd(place);
    size_t keep = end;
    while (keep > place + 1 && lines_[keep - 1].kind == Kind::Blank) {
        --keep;
    }
    std::vector<bool> gone(lines_.size(), false);
    std::fill(gone.begin() + static_cast<ptrdiff_t>(place + 1),
              gone.begin() + static_cast<ptrdiff_t>(keep), true);
    for (size_t h = 1; h < headers.size(); ++h) {
        std::fill(gone.begin() + static_cast<ptrdiff_t>(headers[h]),
                  gone.begin() + static_cast<ptrdiff_t>(BlockEnd(headers[h])), true);
    }
    for (size_t i = place; i < end; ++i) {
        // Lines marked gone get hidden=false here, but they are removed below, so only the kept
        // ones end up hidden.
        lines_[i].hidden = !gone[i];
    }
    size_t to = 0;
    for (size_t from = 0; from < lines_.size(); ++from) {
        if (!gone[from]) {
            if (to != from) {
                lines_[to] = std::move(lines_[from]);
            }
            ++to;
        }
    }
    lines_.resize(to);
    // This is only reached when something was erased; erasing a missing or already erased section
    // leaves modified_ as it is.
    modified_ = true;
}

size_t IniDocument::RawValueOffset(std::string_view raw) const {
    // '=' and the blanks are single code units in every encoding the file
    // can have, so the scan is exact.
    const size_t w = codec_.UnitWidth();
    size_t i = 0;
    while (i + w <= raw.size() && codec_.UnitAt(raw, i) != u'=') {
        i += w;
    }
    // This steps past the "="; when there is no "=", `i` runs past the end, and the min below
    // clamps it.
    i += w;
    while (i + w <= raw.size() && IsBlank(codec_.UnitAt(raw, i))) {
        i += w;
    }
    return std::min(i, raw.size());
}

void IniDocument::WriteString(std::u16string_view section, std::u16string_view key,
                              std::u16string_view value) {
    WriteStrings(section, {{std::u16string(key), std::u16string(value)}});
}

void IniDocument::WriteStrings(std::u16string_view section, KeyValueLines lines) {
    // Every pair is checked before anything changes, so a refusal leaves the document as it was.
    // An empty list still gets checked, but it creates no section.
    for (const auto& [key, value] : lines) {
        CheckWrite(section, key, value);
    }
    if (lines.empty()) {
        return;
    }
    const size_t header = FindOrCreate(section);
    // This is set even when every value turns out to be the same already.
    modified_ = true;
    // The first key line of each key in the section, and the lines to add.
    std::unordered_map<std::u16string, size_t> existing;
    VisitLines(section, [&](size_t i) {
        if (lines_[i].kind == Kind::Key) {
            // emplace keeps the first entry for a key, so a duplicate key line later in the
            // section is never the one written.
            existing.emplace(KeyOf(lines_[i]), i);
        }
    });
    std::vector<Line> added;
    std::unordered_map<std::u16string, size_t> addedKeys;
    for (const auto& [key, value] : lines) {
        const std::u16string id = Lower(Trim(key));
        Line* found = nullptr;
        if (const auto e = existing.find(id); e != existing.end()) {
            found = &lines_[e->second];
        } else if (const auto a = addedKeys.find(id); a != addedKeys.end()) {
            found = &added[a->second];
        }
        if (found == nullptr) {
            addedKeys.emplace(id, added.size());
            Line line = NewLine(KeyLineText(key, value), &added);
            added.push_back(std::move(line));
            continue;
        }
        // The line up to its value stays; only the value is replaced.
        const std::u16string old = codec_.Decode(found->bytes);
        const std::u16string quoted = Quoted(value);
        // The comparison runs to the end of the line. Blanks after an equal value therefore count
        // as a difference, and the rewrite drops them.
        if (old.compare(PartsOf(old).valueBegin, std::u16string::npos, quoted) != 0) {
            // Encode comes before RawValueOffset. If the file turns into UTF-16 here,
            // `found->bytes` has already been widened, and the offset is then counted in the new
            // unit width.
            const std::string encoded = Encode(quoted, &added);
            found->bytes.resize(RawValueOffset(found->bytes));
            found->bytes += encoded;
        }
    }
    // New keys go after the last key line of the section's first header.
    const size_t end = BlockEnd(header);
    size_t at = header + 1;
    // New keys go after the last key line, so blank and comment lines that follow it stay below
    // the new keys. Only the first header's block is searched.
    for (size_t i = header + 1; i < end; ++i) {
        if (lines_[i].kind == Kind::Key) {
            at = i + 1;
        }
    }
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(at),
                  std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

void IniDocument::ReplaceSection(std::u16string_view section, KeyValueLines lines) {
    for (const auto& [key, value] : lines) {
        CheckWrite(section, key, value);
    }
    // Erase runs only after every check has passed. With an empty list the section stays hidden
    // for good, and Serialize leaves its kept lines out.
    Erase(section);
    if (lines.empty()) {
        return;
    }
    const size_t header = FindOrCreate(section);
    modified_ = true;
    std::vector<Line> added;
    added.reserve(lines.size());
    for (auto& [key, value] : lines) {
        Line line = NewLine(KeyLineText(key, value), &added);
        added.push_back(std::move(line));
        // The texts go as their line comes: the two never add up.
        std::u16string().swap(key);
        std::u16string().swap(value);
    }
    // Erased, the section has no key line left: the lines go right after
    // its header.
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(header + 1),
                  std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

std::string IniDocument::Serialize() {
    if (!isText_) {
        return original_;
    }
    std::string out(codec_.Bom());
    size_t size = out.size() + trailer_.size();
    for (const Line& l : lines_) {
        // A line end and a separator line at most besides the bytes.
        size += l.bytes.size() + 8;
    }
    out.reserve(size);
    // The separator is a local line and is never stored in lines_; changes that `put` makes to its
    // eol go nowhere.
    Line separator;
    separator.kind = Kind::Blank;
    separator.eol = newLineEnd_;
    Line* previous = nullptr;
    auto put = [&](Line& l) {
        // These changes are made to the stored lines themselves, so the document keeps the line
        // ends it has written out.
        if (previous != nullptr && previous->eol == Eol::None) {
            previous->eol = newLineEnd_; // something follows it now
            out += codec_.EolBytes(newLineEnd_);
        }
        // This runs after the Eol::None fix, so it also catches a last line that has just been
        // given a CR line end. A line that has bytes already keeps CR and LF apart, which is why
        // only an empty LF line triggers it.
        if (previous != nullptr && previous->eol == Eol::CR && l.bytes.empty() &&
            l.eol == Eol::LF) {
            // "\r" + "\n" would read as one line end.
            previous->eol = Eol::CRLF;
            out += codec_.EolBytes(Eol::LF);
        }
        out += l.bytes;
        out += codec_.EolBytes(l.eol);
        previous = &l;
    };
    for (Line& l : lines_) {
        if (l.hidden) {
            continue;
        }
        // Because `previous` is still null at the start, a new section in an empty file gets no
        // blank line before it.
        if (l.separated && previous != nullptr && previous->kind != Kind::Blank) {
            put(separator);
        }
        put(l);
    }
    // The stray byte of an odd-sized UTF-16 file is written after every line, including lines
    // added at the end.
    out += trailer_;
    return out;
}

} // namespace rtl
