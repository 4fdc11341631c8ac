#include "base/StringList.h"

#include "base/Convert.h"
#include "base/Errors.h"

namespace rtl {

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
    const size_t n = text.size();
    size_t pos = 0;
    // Each turn takes one field starting at `pos`; the loop ends when a field
    // ends at the end of the text. A delimiter at the very end leaves one
    // more (empty) field to take.
    while (pos < n) {
        std::u16string& field = NextSlot();
        if (text[pos] == QuoteChar) {
            // Quoted field: up to the next lone quote; a doubled quote is one.
            ++pos;
            while (pos < n) {
                if (text[pos] == QuoteChar) {
                    if (pos + 1 < n && text[pos + 1] == QuoteChar) {
                        field += QuoteChar;
                        pos += 2;
                        continue;
                    }
                    ++pos; // the closing quote
                    break;
                }
                field += text[pos++];
            }
            // Whatever follows the closing quote up to the next delimiter is
            // taken by the next turn as a field of its own.
        } else {
            const size_t start = pos;
            while (pos < n && text[pos] != Delimiter) {
                ++pos;
            }
            field.assign(text.substr(start, pos - start));
        }
        if (pos < n && text[pos] == Delimiter) {
            ++pos;
            if (pos == n) {
                NextSlot(); // a trailing delimiter ends an empty field
            }
        }
    }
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
