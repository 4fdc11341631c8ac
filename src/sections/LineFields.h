// Comma fields of the tool's INI lines, shared by the database entry line and
// the server line: the one set-up of the splitter (rtl::SplitDelimited with
// ',' and '"') and the one quoting rule that makes a text read back whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/StringList.h"

namespace linefields {

inline constexpr char16_t kDelimiter = u',';
inline constexpr char16_t kQuote = u'"';

// The fields of `text`.
std::vector<std::u16string> Split(std::u16string_view text);

// Whether the last field of `text` begins with a double quote that is never
// closed (Split then takes the rest of the text into it).
bool HasUnclosedQuote(std::u16string_view text);

// Sets a string list up to split a key or value into its fields: delimiter
// kDelimiter, quote character kQuote, strict splitting
// (rtl::TStringList::SetDelimitedText).
void SetUpSplitter(rtl::TStringList& list);

// Appends `text` in double quotes, every double quote inside doubled: what
// the splitter reads back as `text`.
void AppendQuoted(std::u16string& out, std::u16string_view text);
// Appends `text` as one field: unchanged when it reads back so (no comma, no
// leading double quote), else as AppendQuoted does.
void AppendField(std::u16string& out, std::u16string_view text);

} // namespace linefields
