#include "base/StringList.h"

#include <algorithm>

#include "base/Convert.h"
#include "base/Errors.h"

namespace rtl {

namespace {

// The one walk over the fields of `text` (see SplitDelimited). `sink` is
// told each field: Begin() starts it, Units(view) appends units of `text`,
// Quote() appends the one quote a doubled quote stands for. A sink whose
// Quote returns false ends the walk early; the walk then returns false.
template <class Sink>
bool SplitInto(std::u16string_view text, char16_t delimiter, char16_t quote, Sink& sink) {
    const size_t n = text.size();
    size_t pos = 0;
    // Each turn takes one field starting at `pos`; the loop ends when a field
    // ends at the end of the text. A delimiter at the very end leaves one
    // more (empty) field to take.
    while (pos < n) {
        sink.Begin();
        if (text[pos] == quote) {
            // Quoted field: up to the next lone quote; a doubled quote is one.
            // The units between quotes are taken a run at a time.
            ++pos;
            while (pos < n) {
                const size_t at = std::min(text.find(quote, pos), n);
                sink.Units(text.substr(pos, at - pos));
                pos = at;
                if (pos == n) {
                    break;
                }
                if (pos + 1 < n && text[pos + 1] == quote) {
                    if (!sink.Quote()) {
                        return false;
                    }
                    pos += 2;
                    continue;
                }
                ++pos; // the closing quote
                break;
            }
            // Whatever follows the closing quote up to the next delimiter is
            // taken by the next turn as a field of its own.
        } else {
            const size_t start = pos;
            while (pos < n && text[pos] != delimiter) {
                ++pos;
            }
            sink.Units(text.substr(start, pos - start));
        }
        if (pos < n && text[pos] == delimiter) {
            ++pos;
            if (pos == n) {
                sink.Begin(); // a trailing delimiter ends an empty field
            }
        }
    }
    return true;
}

// Fills one string after another that `next` hands out empty.
template <class Next> class CStringSink {
public:
    CStringSink(Next next, char16_t quote) : next_(next), quote_(quote) {}
    void Begin() { field_ = &next_(); }
    void Units(std::u16string_view units) { field_->append(units); }
    bool Quote() {
        *field_ += quote_;
        return true;
    }

private:
    Next next_;
    char16_t quote_;
    std::u16string* field_ = nullptr;
};

template <class Next>
void SplitIntoStrings(std::u16string_view text, char16_t delimiter, char16_t quote, Next next) {
    CStringSink<Next> sink(next, quote);
    SplitInto(text, delimiter, quote, sink);
}

// Views into the text; a doubled quote, which only a copy can give, stops it.
class CViewSink {
public:
    explicit CViewSink(std::vector<std::u16string_view>& fields) : fields_(fields) {}
    void Begin() { fields_.emplace_back(); }
    // A field is one run of units: before a doubled quote, the only one.
    void Units(std::u16string_view units) { fields_.back() = units; }
    bool Quote() { return false; }

private:
    std::vector<std::u16string_view>& fields_;
};

} // namespace

const std::u16string& TStringList::operator[](int index) const {
    if (index < 0 || index >= Count()) {
        throw EStringListError(Format(u"List index out of bounds (%d)", {index}));
    }
    return items_[static_cast<size_t>(index)];
}

std::u16string& TStringList::NextSlot() {
    if (count_ == items_.size()) {
        items_.emplace_back();
    }
    std::u16string& slot = items_[count_++];
    slot.clear();
    return slot;
}

void TStringList::SetDelimitedText(std::u16string_view text) {
    Clear();
    SplitIntoStrings(text, Delimiter, QuoteChar,
                     [this]() -> std::u16string& { return NextSlot(); });
}

std::vector<std::u16string> SplitDelimited(std::u16string_view text, char16_t delimiter,
                                           char16_t quote) {
    std::vector<std::u16string> fields;
    SplitIntoStrings(text, delimiter, quote,
                     [&fields]() -> std::u16string& { return fields.emplace_back(); });
    return fields;
}

bool SplitDelimitedViews(std::u16string_view text, char16_t delimiter, char16_t quote,
                         std::vector<std::u16string_view>& fields) {
    fields.clear();
    CViewSink sink(fields);
    return SplitInto(text, delimiter, quote, sink);
}

std::u16string TStringList::Names(int index) const {
    const std::u16string& line = (*this)[index];
    const size_t eq = line.find(u'=');
    return eq == std::u16string::npos ? std::u16string() : line.substr(0, eq);
}

std::u16string TStringList::ValueFromIndex(int index) const {
    const std::u16string& line = (*this)[index];
    const size_t eq = line.find(u'=');
    return eq == std::u16string::npos ? std::u16string() : line.substr(eq + 1);
}

} // namespace rtl
