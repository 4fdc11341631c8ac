/*
 * Defines, in the rtl namespace, the number conversion and formatting functions declared in
 * rtl/Convert.h, with the same signatures the header gives.
 */
#include "rtl/Convert.h"

#include <stdexcept>

namespace rtl {
std::optional<int32_t> TryStrToInt(std::u16string_view) { throw std::logic_error("TODO"); }
int32_t StrToIntDef(std::u16string_view, int32_t) { throw std::logic_error("TODO"); }
int32_t StrToInt(std::u16string_view) { throw std::logic_error("TODO"); }
uint32_t StrToUIntPrefix(std::u16string_view) { throw std::logic_error("TODO"); }
std::u16string Format(std::u16string_view, std::initializer_list<FormatArg>) { throw std::logic_error("TODO"); }
std::u16string IntToStr(int64_t) { throw std::logic_error("TODO"); }
} // namespace rtl
