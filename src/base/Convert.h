// Number conversions and formatting of the run-time library the tool was
// written against, with its exact acceptance rules.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// Whole-text signed 32-bit conversion: leading spaces, one optional sign,
// then decimal digits, or hexadecimal digits after "$", "x" or "0x" (x in
// either case). Anything else (an empty text, a trailing character, an
// overflow) gives nothing. As the run-time library the tool was written
// against:
// - only spaces count as leading blanks (a tab is an ordinary character, so
//   "\t5" does not convert); INI values reach here with their blanks trimmed;
// - a sign may stand before the hexadecimal prefix ("-$10" is -16);
// - a hexadecimal number may use all 32 bits and is read as their pattern
//   ("$FFFFFFFF" is -1, "$80000000" is -2147483648); nine or more significant
//   hexadecimal digits overflow. Decimal numbers must lie in
//   -2147483648..2147483647.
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
// and "%%". Arguments are taken in order. Integers are formatted as the C
// run-time's 32-bit int: the argument's low 32 bits, read as signed for %d
// and %i and as unsigned for %u (so -1 with %u gives 4294967295). No flags,
// widths or other conversions; a conversion without its argument, of the
// wrong type, or unknown raises EConvertError
// "Format '%s' invalid or incompatible with argument". Extra arguments are
// ignored.
class FormatArg {
public:
    template <std::integral T> FormatArg(T value) : bits_(static_cast<uint64_t>(value)) {}
    FormatArg(std::u16string_view text) : text_(text), isText_(true) {}
    FormatArg(const std::u16string& text) : text_(text), isText_(true) {}
    FormatArg(const char16_t* text) : text_(text), isText_(true) {}

    bool IsText() const { return isText_; }
    std::u16string_view Text() const { return text_; }
    uint64_t Bits() const { return bits_; }

private:
    uint64_t bits_ = 0;
    std::u16string_view text_;
    bool isText_ = false;
};
std::u16string Format(std::u16string_view format, std::initializer_list<FormatArg> args);

std::u16string IntToStr(int64_t value);

// Appends what Format's %d gives of `value` (its low 32 bits, signed), and
// what %u gives (unsigned): for writers that build a line in a buffer they
// keep from line to line.
void AppendFormatD(std::u16string& out, int64_t value);
void AppendFormatU(std::u16string& out, uint64_t value);

} // namespace rtl
