#include "base/StringList.h"

#include <algorithm>

#include "base/Convert.h"
#include "base/Errors.h"

namespace rtl {

const std::u16string& TStringList::operator[](int index) const {
    if (index < 0 || index >= Count()) {
        throw EStringListError(Format(u"List index out of bounds (%d)", {index}));
    }
    return items_[static_cast<size_t>(index)];
}

void TStringList::SetDelimitedText(std::u16string_view text) {
    items_ = SplitDelimited(text, Delimiter, QuoteChar);
}

std::vector<std::u16string> SplitDelimited(std::u16string_view text, char16_t delimiter,
                                           char16_t quote, bool* unclosedQuote) {
    std::vector<std::u16string> fields;
    bool unclosed = false;
    const size_t n = text.size();
    size_t pos = 0;
    // Each turn takes one field starting at `pos`; the loop ends when a field
    // ends at the end of the text. A delimiter at the very end leaves one
    // more (empty) field to take.
    while (pos < n) {
        std::u16string& field = fields.emplace_back();
        if (text[pos] == quote) {
            // Quoted field: up to the next lone quote; a doubled quote is one.
            ++pos;
            unclosed = true;
            while (pos < n) {
                const size_t at = std::min(text.find(quote, pos), n);
                field.append(text.substr(pos, at - pos));
                pos = at;
                if (pos == n) {
                    break;
                }
                if (pos + 1 < n && text[pos + 1] == quote) {
                    field += quote;
                    pos += 2;
                    continue;
                }
                ++pos; // the closing quote
                unclosed = false;
                break;
            }
            // Whatever follows the closing quote up to the next delimiter is
            // taken by the next turn as a field of its own.
        } else {
            const size_t start = pos;
            while (pos < n && text[pos] != delimiter) {
                ++pos;
            }
            field.append(text.substr(start, pos - start));
        }
        if (pos < n && text[pos] == delimiter) {
            ++pos;
            if (pos == n) {
                fields.emplace_back(); // a trailing delimiter ends an empty field
            }
        }
    }
    if (unclosedQuote != nullptr) {
        *unclosedQuote = unclosed;
    }
    return fields;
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
