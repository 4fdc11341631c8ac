#include "sections/LineFields.h"

namespace linefields {

std::vector<std::u16string> Split(std::u16string_view text) {
    return rtl::SplitDelimited(text, kDelimiter, kQuote);
}

bool HasUnclosedQuote(std::u16string_view text) {
    // The splitter's walk (rtl::SplitDelimited), keeping only whether a
    // quoted field ends.
    const size_t n = text.size();
    size_t pos = 0;
    while (pos < n) {
        if (text[pos] == kQuote) {
            ++pos;
            bool closed = false;
            while (pos < n) {
                if (text[pos] == kQuote) {
                    if (pos + 1 < n && text[pos + 1] == kQuote) {
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    closed = true;
                    break;
                }
                ++pos;
            }
            if (!closed) {
                return true;
            }
        } else {
            while (pos < n && text[pos] != kDelimiter) {
                ++pos;
            }
        }
        if (pos < n && text[pos] == kDelimiter) {
            ++pos;
        }
    }
    return false;
}

void SetUpSplitter(rtl::TStringList& list) {
    list.StrictDelimiter = true;
    list.Delimiter = kDelimiter;
    list.QuoteChar = kQuote;
}

std::u16string Quoted(const std::u16string& text) {
    std::u16string out;
    AppendQuoted(out, text);
    return out;
}

std::u16string Field(const std::u16string& text) {
    std::u16string out;
    AppendField(out, text);
    return out;
}

void AppendQuoted(std::u16string& out, std::u16string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back(kQuote);
    for (char16_t c : text) {
        out.push_back(c);
        if (c == kQuote) {
            out.push_back(kQuote);
        }
    }
    out.push_back(kQuote);
}

namespace {

// Whether `text` holds `unit`; without an early exit, so that the compiler
// can test many units at once.
bool Holds(std::u16string_view text, char16_t unit) {
    char16_t least = 0xFFFF;
    for (const char16_t c : text) {
        const auto d = static_cast<char16_t>(c ^ unit);
        least = d < least ? d : least;
    }
    return least == 0;
}

} // namespace

void AppendField(std::u16string& out, std::u16string_view text) {
    if (!Holds(text, kDelimiter) && (text.empty() || text.front() != kQuote)) {
        out += text;
    } else {
        AppendQuoted(out, text);
    }
}

} // namespace linefields
