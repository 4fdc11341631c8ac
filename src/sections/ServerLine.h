// The server line of a "CloudServerItems" section (the record and the format
// are described in DataServerInfo.h): reading a split value into a record,
// and the key and value the writer makes of one.
#pragma once

#include <cstdint>
#include <string>

#include "base/StringList.h"
#include "sections/DataServerInfo.h"

namespace serverline {

// The record of value fields 0..9 (more are ignored; fewer raise
// EStringListError). Port and Number10 go through rtl::StrToInt
// (EConvertError) and keep their low 16 bits. The fields are read in
// ascending order, so the first fault in that order decides the error. Name
// stays empty: it is key field 1.
Vek::CDataServerInfo ParseValue(const TStrings& fields);

// The key of the record at `position` (from 0): "0,<Name>,<position>".
std::u16string Key(const Vek::CDataServerInfo& record, int64_t position);
// The value: the nine texts quoted (inner quotes doubled), Port and Number10
// unsigned.
std::u16string Value(const Vek::CDataServerInfo& record);
// Whether the record has a form in a line: no "=" in its Name, no NUL, CR or
// LF in any text.
bool FitsInLine(const Vek::CDataServerInfo& record);

} // namespace serverline
