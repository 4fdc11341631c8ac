// One cloud data server as a "CloudServerItems" line describes it.
//
// The server line:
//   0,<Name>,<position>="<Text1>","<Text2>","<Text3>","<Text4>",<Port>,"<Text6>",
//                       "<Text7>","<Text8>","<Text9>",<Number10>
// Key and value split into comma fields by TStringList (delimiter ',', quote '"',
// strict); fields are numbered from 0 as the line is split, here and in
// ServerLine.h. The reader takes key field 1 as Name and value fields 0..9
// by index (more are ignored; fewer raise EStringListError); Port and
// Number10 go through rtl::StrToInt (EConvertError) and keep the low 16 bits,
// and the texts may also come without quotes. The writer numbers the records
// from 0 and writes exactly the form above, with two additions so that every
// record reads back unchanged: a double quote inside a text is doubled, and a
// Name that holds a comma or begins with a double quote is written as a
// quoted key field (inner quotes doubled). A Name with '=' and a text or Name
// with a line break or NUL have no form in a line (an INI key ends at its
// first '=', a line at its break); the writer refuses them (see
// serverlist::Save). Lines read from a file never hold them.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace Vek {

class CDataServerInfo {
public:
    std::u16string Name;  // key field 1
    std::u16string Text1; // value fields 0..3
    std::u16string Text2;
    std::u16string Text3;
    std::u16string Text4;
    uint16_t Port = 80;   // value field 4
    std::u16string Text6; // value field 5
    uint64_t Extra = 0;   // never read or written; always 0 here
    std::u16string Text7; // value fields 6..8
    std::u16string Text8;
    std::u16string Text9;
    uint16_t Number10 = 0; // value field 9

    // Every field, Extra too: it is 0 in every record this tool makes, so it
    // never tells two of them apart.
    bool operator==(const CDataServerInfo&) const = default;
};

} // namespace Vek

using TCloudList = std::list<Vek::CDataServerInfo>;
