// Comma fields of the tool's INI lines, shared by the database entry line and
// the server line.
#pragma once

#include <string>

#include "base/StringList.h"

namespace linefields {

// Sets a string list up to split a key or value into its fields: delimiter
// ',', quote character '"', strict splitting (rtl::TStringList::SetDelimitedText).
void SetUpSplitter(TStringList& list);

// `text` in double quotes, every double quote inside doubled: what the
// splitter reads back as `text`.
std::u16string Quoted(const std::u16string& text);

// `text` as one field: unchanged when it reads back so (no comma, no leading
// double quote), else Quoted(text).
std::u16string Field(const std::u16string& text);

} // namespace linefields
