// A list of texts with the delimited-text splitting that the INI lines use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rtl {

class TStringList {
public:
    char16_t Delimiter = u',';
    char16_t QuoteChar = u'"';
    // Only a delimiter separates fields (spaces belong to them). Strict
    // splitting is the only kind the tool uses; it is the default here.
    bool StrictDelimiter = true;

    int Count() const { return static_cast<int>(items_.size()); }
    // Indexed access; an index outside the list raises EStringListError
    // "List index out of bounds (%d)".
    const std::u16string& operator[](int index) const;
    const std::u16string& Strings(int index) const { return (*this)[index]; }

    void Add(std::u16string text) { items_.push_back(std::move(text)); }
    void Clear() { items_.clear(); }

    // Empties the list, then fills it with the fields of `text` as
    // SplitDelimited splits it (with Delimiter and QuoteChar).
    void SetDelimitedText(std::u16string_view text);

    // For key=value lines: the text before the first '=' and the text after
    // it. A line without '=' has neither a name nor a value: both give "" (as
    // the run-time library's string lists do). Both raise EStringListError
    // for an index outside the list.
    std::u16string Names(int index) const;
    std::u16string ValueFromIndex(int index) const;

private:
    std::vector<std::u16string> items_;
};

using TStrings = TStringList;

// The fields of `text`, the one splitting of the tool's comma fields (the
// line formats set it up in LineFields.h):
// - an empty text gives no fields; n delimiters outside quotes give n + 1;
// - a field that begins with `quote` runs to the next lone `quote`, a doubled
//   `quote` inside stands for one, delimiters inside belong to it; text after
//   the closing quote up to the next delimiter is a further field; an
//   unclosed quote takes the rest of the text;
// - a `quote` that does not begin a field is an ordinary character;
// - nothing is trimmed.
// `unclosedQuote`, when given, is set to whether the last field begins with a
// `quote` that is never closed.
std::vector<std::u16string> SplitDelimited(std::u16string_view text, char16_t delimiter,
                                           char16_t quote, bool* unclosedQuote = nullptr);

} // namespace rtl
