/*
 * Tests the conversions between text and numbers. TryStrToInt and StrToIntDef read a whole text as
 * a signed 32-bit integer, and StrToInt reads it the same way but throws EConvertError.
 * StrToUIntPrefix reads a leading unsigned number and never fails. Format and IntToStr build text.
 * Each table is checked case by case, and a failure prints the text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/Convert.h"
#include "base/Errors.h"
#include "support/TestUtil.h"

using rtl::EConvertError;

namespace {

using rtl::Format;
using rtl::StrToUIntPrefix;
using rtl::TryStrToInt;

// A nullopt value means the text must be rejected.
struct IntCase {
    std::u16string text;
    std::optional<int32_t> value;
};

// Only leading spaces are skipped. A sign may come before a hex prefix of 0x, $ or x. Hex may go
// up to $FFFFFFFF, which wraps to -1, while decimal must fit int32. StrToIntDef gives -99 wherever
// TryStrToInt gives nullopt.
TEST(Convert, WholeTextSignedInteger) {
    const std::vector<IntCase> cases = {
        {u"0", 0},
        {u"80", 80},
        {u"-1", -1},
        {u"+7", 7},
        {u"  80", 80},
        {u" -12", -12},
        {u"007", 7},
        {u"70000", 70000},
        {u"2147483647", 2147483647},
        {u"-2147483648", INT32_MIN},
        {u"0x2", 2},
        {u"0X1f", 31},
        {u"$2", 2},
        {u"$50", 80},
        {u"x7", 7},
        {u"X10", 16},
        {u"-$10", -16},
        {u"+0x10", 16},
        {u" $ff", 255},
        {u"$7FFFFFFF", INT32_MAX},
        {u"$80000000", INT32_MIN},
        {u"$FFFFFFFF", -1},
        {u"0x000000000000FF", 255},
        // Rejected.
        {u"", std::nullopt},
        {u" ", std::nullopt},
        {u"-", std::nullopt},
        {u"+", std::nullopt},
        {u"x", std::nullopt},
        {u"$", std::nullopt},
        {u"0x", std::nullopt},
        {u"-$", std::nullopt},
        {u"2x", std::nullopt},
        {u"abc", std::nullopt},
        {u"80 ", std::nullopt},
        {u"8O", std::nullopt},
        {u"1.5", std::nullopt},
        {u"--1", std::nullopt},
        {u"- 1", std::nullopt},
        {u"$-1", std::nullopt},
        {u"00x10", std::nullopt},
        {u"0x$1", std::nullopt},
        {u"\t5", std::nullopt}, // only spaces are leading blanks
        {u"\"80\"", std::nullopt},
        {u"2147483648", std::nullopt},
        {u"-2147483649", std::nullopt},
        {u"99999999999", std::nullopt},
        {u"$100000000", std::nullopt},
        {u"$g", std::nullopt},
        {u"\uFF11", std::nullopt}, // a full-width digit is no digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TryStrToInt(c.text), c.value) << testutil::U8(c.text);
        EXPECT_EQ(rtl::StrToIntDef(c.text, -99), c.value.value_or(-99)) << testutil::U8(c.text);
    }
}

TEST(Convert, CallersKeepingLow16Bits) {
    // Callers that keep the low 16 bits get 70000 - 65536 = 4464, and 65535 for -1.
    EXPECT_EQ(static_cast<uint16_t>(rtl::StrToInt(u"70000")), 4464);
    EXPECT_EQ(static_cast<uint16_t>(rtl::StrToInt(u"-1")), 65535);
}

// A leading space is accepted here too. The message quotes the text as given, an empty one
// included.
TEST(Convert, StrictConversionRaisesWithTheText) {
    EXPECT_EQ(rtl::StrToInt(u" 80"), 80);
    for (const std::u16string text : {u"", u"80 ", u"8O", u"2147483648"}) {
        try {
            (void)rtl::StrToInt(text);
            FAIL() << testutil::U8(text);
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), u"'" + text + u"' is not a valid integer value");
        }
    }
}

// Any leading whitespace is skipped, and the number ends at the first non-digit; no digits give 0.
// A minus wraps modulo 2^32, so -1 gives 4294967295 and -4294967295 gives 1. A magnitude that is
// too large gives 4294967295 with either sign. Hex is not read: "0x10" stops after the 0.
TEST(Convert, UnsignedDatabaseNumber) {
    const std::vector<std::pair<std::u16string, uint32_t>> cases = {
        {u"12", 12},
        {u"0", 0},
        {u"", 0},
        {u"x7", 0},
        {u"abc", 0},
        {u"-", 0},
        {u"42abc", 42},
        {u" 42", 42},
        {u"\t\n42", 42},
        {u"+42", 42},
        {u"42 7", 42},
        {u"-1", 4294967295u},
        {u"-0", 0},
        {u"-4294967295", 1},
        {u"4294967295", 4294967295u},
        {u"4294967296", 4294967295u},
        {u"99999999999", 4294967295u},
        {u"-99999999999", 4294967295u},
        {u"0x10", 0},
        {u"00000000000000000012", 12},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(StrToUIntPrefix(text), value) << testutil::U8(text);
    }
}

TEST(Convert, FormatsKeysAndValues) {
    const uint32_t number = 4294967295u;
    const uint32_t level = 1;
    const bool flag = true;
    const std::u16string name = u"Orders";
    // Arguments go in a braced list. A bool prints as 1, %u of -1 prints 4294967295 and %% is one
    // percent sign. A %s argument is not scanned for specifiers, and a NUL inside it is kept.
    EXPECT_EQ(Format(u"%d,%s,%d", {level, name, 3}), u"1,Orders,3");
    EXPECT_EQ(Format(u",%i", {0}), u",0");
    EXPECT_EQ(Format(u"%s,%s,%u,%d", {u"D:\\a.mdb", u"", number, 1}), u"D:\\a.mdb,,4294967295,1");
    EXPECT_EQ(Format(u"%s,,%d,%d", {u"p", flag, 2}), u"p,,1,2");
    EXPECT_EQ(Format(u"%d %i %u", {-5, INT32_MIN, -1}), u"-5 -2147483648 4294967295");
    EXPECT_EQ(Format(u"100%% %s", {std::u16string_view(u"%d")}), u"100% %d");
    EXPECT_EQ(Format(u"plain", {}), u"plain");
    EXPECT_EQ(Format(u"[%s]", {std::u16string(u"a\0b", 3)}), std::u16string(u"[a\0b]", 5));
}

TEST(Convert, FormatRejectsMismatches) {
    // Each of these throws EConvertError: too few arguments, an argument of the wrong kind for its
    // specifier, an unknown specifier, or a lone percent sign at the end.
    EXPECT_THROW(Format(u"%d", {}), EConvertError);
    EXPECT_THROW(Format(u"%d", {u"text"}), EConvertError);
    EXPECT_THROW(Format(u"%s", {1}), EConvertError);
    EXPECT_THROW(Format(u"%x", {1}), EConvertError);
    EXPECT_THROW(Format(u"50%", {}), EConvertError);
}

TEST(Convert, IntToStr) {
    // IntToStr covers the whole int64 range, INT64_MIN included.
    EXPECT_EQ(rtl::IntToStr(0), u"0");
    EXPECT_EQ(rtl::IntToStr(-42), u"-42");
    EXPECT_EQ(rtl::IntToStr(INT64_MIN), u"-9223372036854775808");
    EXPECT_EQ(rtl::IntToStr(4294967295), u"4294967295");
}

} // namespace
