// Comma fields of the tool's INI lines, shared by the database entry line and
// the server line: the one set-up of the splitter (rtl::SplitDelimited with
// ',' and '"') and the one quoting rule that makes a text read back whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/CompactText.h"
#include "base/StringList.h"

namespace linefields {

inline constexpr char16_t kDelimiter = u',';
inline constexpr char16_t kQuote = u'"';

// The fields of `text`.
std::vector<std::u16string> Split(std::u16string_view text);

// Whether the last field of `text` begins with a double quote that is never
// closed (Split then takes the rest of the text into it).
bool HasUnclosedQuote(std::u16string_view text);

// A key's or value's fields as views into the text split (SplitViews): what
// a string list set up by SetUpSplitter holds, without copies.
class CFieldViews {
public:
    int Count() const { return static_cast<int>(Fields.size()); }
    // EStringListError for an index outside the list, as rtl::TStrings.
    std::u16string_view operator[](int index) const {
        if (index < 0 || index >= Count()) {
            OutOfBounds(index);
        }
        return Fields[static_cast<size_t>(index)];
    }

    std::vector<std::u16string_view> Fields;

private:
    [[noreturn]] static void OutOfBounds(int index);
};

// The fields of `text` into `fields`; false when a field holds a doubled
// quote (which a string list gives as one: only a copy can).
bool SplitViews(std::u16string_view text, CFieldViews& fields);

// Sets a string list up to split a key or value into its fields: delimiter
// kDelimiter, quote character kQuote, strict splitting
// (rtl::TStringList::SetDelimitedText).
void SetUpSplitter(rtl::TStringList& list);

// `text` in double quotes, every double quote inside doubled: what the
// splitter reads back as `text`.
std::u16string Quoted(const std::u16string& text);

// `text` as one field: unchanged when it reads back so (no comma, no leading
// double quote), else Quoted(text).
std::u16string Field(const std::u16string& text);

// Quoted and Field appended to `out`, for writers that build a line in a
// buffer they keep from line to line.
void AppendQuoted(std::u16string& out, std::u16string_view text);
void AppendField(std::u16string& out, std::u16string_view text);
void AppendQuoted(std::u16string& out, const rtl::CompactText& text);
void AppendField(std::u16string& out, const rtl::CompactText& text);

} // namespace linefields
