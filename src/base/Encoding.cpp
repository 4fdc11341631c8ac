/*
 * Converts between UTF-8 bytes, UTF-16 byte pairs and UTF-16 text. A byte that does not decode
 * becomes the unit kEscapeBase + byte, and Utf16ToUtf8 turns a lone unit of U+DC80..U+DCFF back
 * into its byte. The two UTF-8 conversions size their output for the worst case once, write
 * through a raw pointer, then cut the string to what was written.
 */
#include "base/Encoding.h"

namespace rtl {

namespace {

// Bytes that fail UTF-8 decoding are all 0x80 or above, so their escapes land in U+DC80..U+DCFF,
// the range Utf16ToUtf8 restores.
constexpr char16_t kEscapeBase = 0xDC00;

} // namespace

std::u16string Utf8ToUtf16(std::string_view bytes) {
    // One code unit at most per byte: the output is sized once and written
    // through a pointer, then cut to what was written.
    std::u16string out(bytes.size(), u'\0');
    char16_t* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // C0 and C1 could only start overlong two-byte forms and F5 and above values past
        // U+10FFFF; these and stray continuation bytes keep len at 0 and are escaped.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        // A sequence cut short by the end of the input fails too.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
        }
        // Overlong forms, encoded surrogates and values past U+10FFFF are not
        // valid UTF-8; escaping them keeps their bytes intact.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            // E0 80 80 decodes to 0, below its minimum 0x800, and ED A0 80 to the surrogate
            // U+D800; both fail.
            ok = false;
        }
        if (ok) {
            if (cp < 0x10000) {
                *o++ = static_cast<char16_t>(cp);
            } else {
                // U+1F600 leaves 0xF600, giving the high unit 0xD800 + 0x3D = 0xD83D and the low
                // unit 0xDC00 + 0x200 = 0xDE00.
                cp -= 0x10000;
                *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
                *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            }
            i += len;
        } else {
            *o++ = static_cast<char16_t>(kEscapeBase + b);
            // Only the lead byte is taken: the bytes after it are read again, each as a possible
            // start of its own sequence.
            ++i;
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    // Three bytes at most per code unit (a pair of units makes four).
    std::string out(text.size() * 3, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = text[i];
        if (cp < 0x80) {
            *o++ = static_cast<unsigned char>(cp);
            continue;
        }
        // Two units are combined only when a high surrogate is followed by a low one; the pair
        // test comes first, so a high surrogate followed by U+DC80..U+DCFF makes one code point
        // and is not read as an escape.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            *o++ = static_cast<unsigned char>(cp - kEscapeBase);
            continue;
        }
        // Lone surrogates other than the escapes are below 0x10000 and reach the three-byte form.
        if (cp < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
    return out;
}

std::u16string Utf16BytesToText(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2 + 1);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Whole pairs only; an odd byte at the end is kept separately below.
    const size_t pairs = bytes.size() / 2;
    for (size_t i = 0; i < pairs; ++i) {
        const unsigned a = p[2 * i];
        const unsigned b = p[2 * i + 1];
        // Bytes 41 00 give U+0041 read as little-endian and U+4100 as big-endian.
        out.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    if (bytes.size() % 2 != 0) {
        out.push_back(static_cast<char16_t>(kEscapeBase + p[bytes.size() - 1]));
    }
    return out;
}

std::string TextToUtf16Bytes(std::u16string_view text, bool bigEndian) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        // Each unit becomes exactly two bytes; no unit is read as an escape here.
        const char hi = static_cast<char>(c >> 8);
        const char lo = static_cast<char>(c & 0xFF);
        if (bigEndian) {
            out.push_back(hi);
            out.push_back(lo);
        } else {
            out.push_back(lo);
            out.push_back(hi);
        }
    }
    return out;
}

} // namespace rtl
