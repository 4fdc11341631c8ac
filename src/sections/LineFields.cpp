/*
 * Writes and reads comma fields with one delimiter and quote: Split and HasUnclosedQuote share
 * rtl::SplitDelimited, and SetUpSplitter gives string lists the same settings.
 */
#include "sections/LineFields.h"

namespace linefields {

std::vector<std::u16string> Split(std::u16string_view text) {
    return rtl::SplitDelimited(text, kDelimiter, kQuote);
}

bool HasUnclosedQuote(std::u16string_view text) {
    bool unclosed = false;
    rtl::SplitDelimited(text, kDelimiter, kQuote, &unclosed);
    return unclosed;
}

void SetUpSplitter(rtl::TStringList& list) {
    list.StrictDelimiter = true;
    list.Delimiter = kDelimiter;
    list.QuoteChar = kQuote;
}

void AppendQuoted(std::u16string& out, std::u16string_view text) {
    out += kQuote;
    for (const char16_t c : text) {
        out += c;
        // Doubling each quote lets the splitter read it back as one character.
        if (c == kQuote) {
            out += kQuote;
        }
    }
    out += kQuote;
}

void AppendField(std::u16string& out, std::u16string_view text) {
    // A leading quote forces quoting even without a comma; an empty text stays bare.
    if (text.find(kDelimiter) == std::u16string_view::npos &&
        (text.empty() || text.front() != kQuote)) {
        out += text;
    } else {
        AppendQuoted(out, text);
    }
}

} // namespace linefields
