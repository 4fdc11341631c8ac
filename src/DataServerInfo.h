// One cloud data server as a "CloudServerItems" line describes it.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace Vek {

class CDataServerInfo {
public:
    std::u16string Name;  // key field 2
    std::u16string Text1; // value fields 1..4
    std::u16string Text2;
    std::u16string Text3;
    std::u16string Text4;
    uint16_t Port = 80;   // value field 5
    std::u16string Text6; // value field 6
    uint64_t Extra = 0;   // never read, written or compared; always 0 here
    std::u16string Text7; // value fields 7..9
    std::u16string Text8;
    std::u16string Text9;
    uint16_t Number10 = 0; // value field 10
};

} // namespace Vek

using TCloudList = std::list<Vek::CDataServerInfo>;
