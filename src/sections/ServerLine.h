// The server line of a "CloudServerItems" section (the record and the format
// are described in DataServerInfo.h): the fields' positions, reading a split
// line into a record, and the key and value the writer makes of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/StringList.h"
#include "sections/DataServerInfo.h"
#include "sections/LineFields.h"

namespace serverline {

// Where each field stands, from 0 as the line is split.
inline constexpr int kNameField = 1;  // of the key
inline constexpr int kText1Field = 0; // of the value; Text2..Text4 follow
inline constexpr int kText2Field = 1;
inline constexpr int kPortField = 4;
inline constexpr int kNumber10Field = 9; // the last one read
inline constexpr int kValueFields = 10;  // the value fields a line needs

// The record of value fields 0..9 (more are ignored; fewer raise
// EStringListError). Port and Number10 go through rtl::StrToInt
// (EConvertError) and keep their low 16 bits. The fields are read in
// ascending order, so the first fault in that order decides the error. Name
// stays empty: it is key field 1.
Vek::CDataServerInfo ParseValue(const rtl::TStrings& fields);

// Reads lines into records; one object serves a whole section.
class CReader {
public:
    CReader();
    // The record of one line: ParseValue of the value's fields, then the
    // Name from the key's (EStringListError for fewer than two).
    Vek::CDataServerInfo Read(std::u16string_view key, std::u16string_view value);

    // The fields of the last line read (split even when Read raised).
    rtl::TStringList Keys;
    rtl::TStringList Values;
};

// The key of the record at `position` (from 0): "0,<Name>,<position>".
std::u16string Key(const Vek::CDataServerInfo& record, int64_t position);
// The value: the nine texts quoted (inner quotes doubled), Port and Number10
// unsigned.
std::u16string Value(const Vek::CDataServerInfo& record);
// Key and Value into `out` (its text replaced), which the writer keeps from
// line to line.
void KeyInto(const Vek::CDataServerInfo& record, int64_t position, std::u16string& out);
void ValueInto(const Vek::CDataServerInfo& record, std::u16string& out);
// Whether the record has a form in a line: no "=" in its Name, no NUL, CR or
// LF in any text.
bool FitsInLine(const Vek::CDataServerInfo& record);

} // namespace serverline
