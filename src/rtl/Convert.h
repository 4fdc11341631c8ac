// Number conversions and formatting of the run-time library the tool was
// written against, with its exact acceptance rules.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace rtl {

// Whole-text signed 32-bit conversion: leading blanks, one optional sign, then
// decimal digits, or hexadecimal digits after "$", "x" or "0x" (x in either
// case). Anything else (an empty text, a trailing character, an overflow)
// gives nothing.
std::optional<int32_t> TryStrToInt(std::u16string_view text);
// The same with a default for a text that does not convert.
int32_t StrToIntDef(std::u16string_view text, int32_t defaultValue);
// The same, raising EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::u16string_view text);

// The lenient unsigned conversion of a database number: leading white space
// skipped, an optional sign (minus negates modulo 2^32), then the decimal
// digits up to the first other character; no digits give 0, a value above
// 4294967295 gives 4294967295.
uint32_t StrToUIntPrefix(std::u16string_view text);

// printf-style formatting for the few conversions the tool uses: "%d" and
// "%i" (signed decimal), "%u" (unsigned decimal), "%s" (a text, unchanged)
// and "%%". Arguments are taken in order.
using FormatArg = std::variant<int64_t, uint64_t, std::u16string_view>;
std::u16string Format(std::u16string_view format, std::initializer_list<FormatArg> args);

std::u16string IntToStr(int64_t value);

} // namespace rtl
