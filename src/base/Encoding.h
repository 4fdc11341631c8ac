// Byte <-> UTF-16 conversions that do not depend on the system.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// UTF-8 to UTF-16. A byte that is not part of a valid UTF-8 sequence becomes
// the lone surrogate U+DC00 + byte (as Python's "surrogateescape"), so that
// Utf16ToUtf8 gives the very same bytes back.
std::u16string Utf8ToUtf16(std::string_view bytes);
// UTF-16 to UTF-8. A lone U+DC80..U+DCFF becomes its escaped byte again; any
// other lone surrogate is written as its three-byte form.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16 code units from and to little- or big-endian bytes. An odd last byte
// is kept as an escaped code unit (U+DC00 + byte) on decoding.
std::u16string Utf16BytesToText(std::string_view bytes, bool bigEndian);
std::string TextToUtf16Bytes(std::u16string_view text, bool bigEndian);

// Convenience for literals and diagnostics.
inline std::u16string U16(std::string_view utf8) {
    return Utf8ToUtf16(utf8);
}
inline std::string U8(std::u16string_view text) {
    return Utf16ToUtf8(text);
}

} // namespace rtl
