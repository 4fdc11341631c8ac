/*
 * Tests the text encodings. Valid UTF-8 converts to UTF-16 and back, bytes that are not valid
 * UTF-8 still come back unchanged, and UTF-16 text turns into bytes and back in either byte order.
 */
#include <gtest/gtest.h>

#include "base/Encoding.h"

using rtl::Utf16ToUtf8;
using rtl::Utf8ToUtf16;

TEST(Encoding, Utf8RoundTripsValidText) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x82\xAC \xF0\x9F\x98\x80";
    const std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide, u"Grüße € \U0001F600");
    EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Encoding, InvalidUtf8BytesSurviveARoundTrip) {
    // Latin-1 bytes, a truncated sequence, an overlong form, an encoded surrogate.
    for (const std::string bytes : {"caf\xE9", "\xC3", "\xC0\xAF", "\xED\xA0\x80",
                                    "a\xFF\xFE"
                                    "b"}) {
        const std::u16string wide = Utf8ToUtf16(bytes);
        EXPECT_EQ(Utf16ToUtf8(wide), bytes);
    }
    // An invalid byte becomes the unit 0xDC00 plus the byte.
    EXPECT_EQ(Utf8ToUtf16("caf\xE9"), std::u16string(u"caf") + char16_t(0xDCE9));
}

TEST(Encoding, Utf16BytesBothOrders) {
    const std::u16string text = u"A\u00e9\u20ac";
    for (bool be : {false, true}) {
        EXPECT_EQ(rtl::Utf16BytesToText(rtl::TextToUtf16Bytes(text, be), be), text);
    }
    // Little-endian puts the low byte first, and big-endian puts the high byte first.
    EXPECT_EQ(rtl::TextToUtf16Bytes(u"A", false), std::string("A\0", 2));
    EXPECT_EQ(rtl::TextToUtf16Bytes(u"A", true), std::string("\0A", 2));
}
