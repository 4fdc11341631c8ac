// The text services that the INI layer needs from the system it runs on.
//
// platform::Env provides them for a run; tests of the INI layer alone use a
// small fixed implementation, so a document can be tested from strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rtl {

class TextSystem {
public:
    virtual ~TextSystem() = default;

    // Bytes of a file without a byte-order mark, in the system's legacy
    // encoding (UTF-8 on POSIX, the ANSI code page on Windows), and back.
    // Decoding never fails; encoding gives nothing when a character cannot be
    // held, so the caller can pick a Unicode encoding instead.
    virtual std::u16string DecodeNative(std::string_view bytes) = 0;
    virtual std::optional<std::string> EncodeNative(std::u16string_view text) = 0;
    // Lower-cases code unit by code unit (CharLowerBuffW on Windows).
    virtual void LowerCase(std::u16string& text) = 0;
    // The line end of a new text file: "\n" on POSIX, "\r\n" on Windows. An
    // existing file keeps its own line ends.
    virtual std::u16string_view NewFileLineEnd() const { return u"\n"; }
};

} // namespace rtl
