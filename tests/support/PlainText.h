// A fixed rtl::TextSystem for tests of the INI layer alone: UTF-8 (with
// surrogate escapes) as the legacy encoding, A-Z and the Latin-1 capitals
// lower-cased, and a chosen line end for new files.
#pragma once

#include <string>

#include "base/Encoding.h"
#include "base/TextSystem.h"

namespace testutil {

class PlainText : public rtl::TextSystem {
public:
    explicit PlainText(std::u16string lineEnd = u"\n") : lineEnd_(std::move(lineEnd)) {}

    std::u16string DecodeNative(std::string_view bytes) override { return rtl::Utf8ToUtf16(bytes); }
    std::optional<std::string> EncodeNative(std::u16string_view text) override {
        return rtl::Utf16ToUtf8(text);
    }
    void LowerCase(std::u16string& text) override {
        for (char16_t& c : text) {
            if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
                c = static_cast<char16_t>(c + 0x20);
            }
        }
    }
    std::u16string_view NewFileLineEnd() const override { return lineEnd_; }

private:
    std::u16string lineEnd_;
};

} // namespace testutil
