/*
 * Parses and prints integers in UTF-16 text by the run-time library's rules, and expands
 * printf-style formats. TryStrToInt does the strict whole-text parse that StrToIntDef and StrToInt
 * wrap, while StrToUIntPrefix is a separate, lenient prefix reader. All printing ends in
 * AppendDecimal, which AppendSigned feeds with a magnitude and a sign. Format, AppendFormatD and
 * AppendFormatU first cut the value to its low 32 bits; IntToStr keeps all 64.
 */
#include "base/Convert.h"

#include <iterator>
#include <limits>

#include "base/Errors.h"

namespace rtl {

namespace {

// Gives 0..15 for a hexadecimal digit in either case, and -1 for any other unit, which the caller
// takes as a failed conversion.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

bool IsDecimalDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// White space as the C library's wide classification knows it in ASCII.
bool IsWhiteSpace(char16_t c) {
    // The range covers tab, line feed, vertical tab, form feed and carriage return.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

void AppendDecimal(std::u16string& out, uint64_t magnitude, bool negative) {
    // A lone digit needs no buffer: 7 becomes u'7'.
    if (magnitude < 10 && !negative) {
        out += static_cast<char16_t>(u'0' + magnitude); // a level, a kind, a flag
        return;
    }
    // Filled from the end, then appended at once.
    char16_t digits[24];
    // 24 units hold the 20 digits of the largest uint64_t plus a minus sign; `first` counts down
    // from the end as digits are written.
    size_t first = std::size(digits);
    do {
        // 305 writes '5', then '0', then '3' from the end backwards, so the units from `first` on
        // read "305".
        digits[--first] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        digits[--first] = u'-';
    }
    out.append(digits + first, std::size(digits) - first);
}

void AppendSigned(std::u16string& out, int64_t value) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also covers the least int64_t: -9223372036854775808 gives a
    // magnitude of 9223372036854775808, which int64_t negation cannot hold.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : uint64_t(value);
    AppendDecimal(out, magnitude, negative);
}

[[noreturn]] void ThrowFormatError(std::u16string_view format) {
    throw EConvertError(u"Format '" + std::u16string(format) +
                        u"' invalid or incompatible with argument");
}

} // namespace

std::optional<int32_t> TryStrToInt(std::u16string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    // "$", "x" or "X" is a one-unit prefix; "0x" needs a further unit, so "0" alone stays decimal.
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Empty text, a bare sign or a bare prefix ("-", "$", "0x") leaves no digits.
    if (i == n) {
        return std::nullopt; // no digits at all
    }
    uint32_t magnitude = 0;
    if (hex) {
        for (; i < n; ++i) {
            const int digit = HexDigit(text[i]);
            // A magnitude above 0x0FFFFFFF would lose bits on the next shift, so a ninth
            // significant digit fails; leading zeros keep the magnitude at 0 and do not count.
            if (digit < 0 || magnitude > 0x0FFFFFFFu) {
                return std::nullopt;
            }
            magnitude = magnitude << 4 | static_cast<uint32_t>(digit);
        }
        // Any 32-bit pattern: "$FFFFFFFF" is -1, and a sign applies to it.
        const uint32_t bits = negative ? 0u - magnitude : magnitude;
        return static_cast<int32_t>(bits);
    }
    // A negative number may reach 2147483648, one more than a positive one.
    const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    for (; i < n; ++i) {
        if (!IsDecimalDigit(text[i])) {
            return std::nullopt;
        }
        const uint32_t digit = text[i] - u'0';
        // Same as magnitude * 10 + digit > limit, but without overflow: for limit 2147483647 and
        // magnitude 214748364, digit 7 passes ((2147483640) / 10 = 214748364) and digit 8 fails
        // (214748363).
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt; // beyond the signed 32-bit range
        }
        magnitude = magnitude * 10 + digit;
    }
    // "-2147483648" gives 0x80000000, whose negation is 0x80000000, read as -2147483648.
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

int32_t StrToIntDef(std::u16string_view text, int32_t defaultValue) {
    return TryStrToInt(text).value_or(defaultValue);
}

int32_t StrToInt(std::u16string_view text) {
    if (const auto value = TryStrToInt(text)) {
        return *value;
    }
    throw EConvertError(u"'" + std::u16string(text) + u"' is not a valid integer value");
}

uint32_t StrToUIntPrefix(std::u16string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsWhiteSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    uint64_t value = 0;
    for (; i < n && IsDecimalDigit(text[i]); ++i) {
        // The check after each digit keeps `value` at most 4294967295 here, so times 10 plus 9
        // still fits in 64 bits.
        value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
        if (value > kMax) {
            // "-5000000000" also gives 4294967295: the sign is not applied to a saturated value.
            return kMax; // saturates, whatever the sign
        }
    }
    const auto magnitude = static_cast<uint32_t>(value);
    // "-1" gives 4294967295.
    return negative ? 0u - magnitude : magnitude;
}

std::u16string Format(std::u16string_view format, std::initializer_list<FormatArg> args) {
    // A reserve only: each integer is counted at 11 units, the length of "-2147483648", so the
    // output is seldom grown.
    size_t size = format.size();
    for (const FormatArg& arg : args) {
        size += arg.IsText() ? arg.Text().size() : 11;
    }
    std::u16string out;
    out.reserve(size);
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        // A '%' at the end of the format has no conversion.
        if (++i == format.size()) {
            ThrowFormatError(format);
        }
        const char16_t conv = format[i];
        if (conv == u'%') {
            out += u'%';
            continue;
        }
        // Arguments are taken in order; running out raises, and any left over are never read.
        if (next == args.end()) {
            ThrowFormatError(format);
        }
        const FormatArg& arg = *next++;
        if (conv == u's') {
            if (!arg.IsText()) {
                ThrowFormatError(format);
            }
            out += arg.Text();
            continue;
        }
        if ((conv != u'd' && conv != u'i' && conv != u'u') || arg.IsText()) {
            ThrowFormatError(format);
        }
        // An int64_t -1 becomes 0xFFFFFFFF, which %u prints as 4294967295 and %d or %i as -1.
        const auto bits = static_cast<uint32_t>(arg.Bits());
        if (conv == u'u') {
            AppendDecimal(out, bits, false);
        } else {
            AppendSigned(out, static_cast<int32_t>(bits));
        }
    }
    return out;
}

void AppendFormatD(std::u16string& out, int64_t value) {
    AppendSigned(out, static_cast<int32_t>(static_cast<uint32_t>(value)));
}

void AppendFormatU(std::u16string& out, uint64_t value) {
    AppendDecimal(out, static_cast<uint32_t>(value), false);
}

// Unlike Format's %d, the whole 64-bit value is printed.
std::u16string IntToStr(int64_t value) {
    std::u16string out;
    AppendSigned(out, value);
    return out;
}

} // namespace rtl
