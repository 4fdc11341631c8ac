#include "sections/LineFields.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "base/Convert.h"
#include "base/Errors.h"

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

void CFieldViews::OutOfBounds(int index) {
    throw rtl::EStringListError(rtl::Format(u"List index out of bounds (%d)", {index}));
}

bool SplitViews(std::u16string_view text, CFieldViews& fields) {
    return rtl::SplitDelimitedViews(text, kDelimiter, kQuote, fields.Fields);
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

namespace {

// Whether `text` holds `unit`; without an early exit, so that the compiler
// can test many units at once.
// (`unit` is ASCII: bytes are compared as bytes.)
template <class Units> bool Holds(const Units& text, char16_t unit) {
    using Unit = std::remove_cvref_t<decltype(*text.begin())>;
    const auto wanted = static_cast<Unit>(unit);
    Unit found = 0;
    for (const auto c : text) {
        found |= static_cast<Unit>(c == wanted);
    }
    return found != 0;
}

// The units appended as they are (widened, when they are bytes).
template <class Units> void AppendUnits(std::u16string& out, const Units& text) {
    const size_t at = out.size();
    out.resize(at + text.size());
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

template <class Units> void AppendQuotedUnits(std::u16string& out, const Units& text) {
    if (!Holds(text, kQuote)) {
        // The common case: the units between two quotes, made room for once.
        const size_t at = out.size();
        out.resize(at + text.size() + 2);
        char16_t* const to = out.data() + at;
        to[0] = kQuote;
        std::copy(text.begin(), text.end(), to + 1);
        to[text.size() + 1] = kQuote;
        return;
    }
    out.reserve(out.size() + text.size() + 2);
    out.push_back(kQuote);
    for (const auto c : text) {
        out.push_back(static_cast<char16_t>(c));
        if (c == kQuote) {
            out.push_back(kQuote);
        }
    }
    out.push_back(kQuote);
}

template <class Units> void AppendFieldUnits(std::u16string& out, const Units& text) {
    if (!Holds(text, kDelimiter) && (text.empty() || text.front() != kQuote)) {
        AppendUnits(out, text);
    } else {
        AppendQuotedUnits(out, text);
    }
}

} // namespace

void AppendQuoted(std::u16string& out, std::u16string_view text) {
    AppendQuotedUnits(out, text);
}

void AppendField(std::u16string& out, std::u16string_view text) {
    AppendFieldUnits(out, text);
}

// The texts of nodes and records, through their units as they are kept.
void AppendQuoted(std::u16string& out, const rtl::CompactText& text) {
    text.Visit([&](auto units) { AppendQuotedUnits(out, units); });
}

void AppendField(std::u16string& out, const rtl::CompactText& text) {
    text.Visit([&](auto units) { AppendFieldUnits(out, units); });
}

} // namespace linefields
