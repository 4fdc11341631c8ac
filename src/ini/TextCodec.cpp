/*
 * Maps each FileEncoding to its byte-order mark, its text conversion and its line-end bytes.
 * Detect picks the encoding from the leading mark alone. Decode and Encode then convert the body:
 * Native goes through the TextSystem's legacy conversion, and the others through the base Unicode
 * helpers.
 */
#include "ini/TextCodec.h"

#include "base/Encoding.h"

namespace rtl {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEBom = "\xFF\xFE";
constexpr std::string_view kUtf16BEBom = "\xFE\xFF";

} // namespace

TextCodec TextCodec::Detect(std::string_view bytes, TextSystem& system) {
    if (bytes.starts_with(kUtf16LEBom)) {
        return TextCodec(FileEncoding::Utf16LE, system);
    }
    if (bytes.starts_with(kUtf16BEBom)) {
        return TextCodec(FileEncoding::Utf16BE, system);
    }
    if (bytes.starts_with(kUtf8Bom)) {
        return TextCodec(FileEncoding::Utf8Bom, system);
    }
    // Without one of the three marks the bytes are taken as the legacy encoding, even if they
    // happen to be valid UTF-8.
    return TextCodec(FileEncoding::Native, system);
}

std::string_view TextCodec::Bom() const {
    switch (encoding_) {
    case FileEncoding::Native:
        return {};
    case FileEncoding::Utf8Bom:
        return kUtf8Bom;
    case FileEncoding::Utf16LE:
        return kUtf16LEBom;
    case FileEncoding::Utf16BE:
        return kUtf16BEBom;
    }
    // Reached only with a value outside the enum; it gives no mark.
    return {};
}

std::u16string TextCodec::Decode(std::string_view raw) const {
    switch (encoding_) {
    case FileEncoding::Native:
        return system_->DecodeNative(raw);
    case FileEncoding::Utf8Bom:
        return Utf8ToUtf16(raw);
    case FileEncoding::Utf16LE:
        return Utf16BytesToText(raw, false);
    case FileEncoding::Utf16BE:
        return Utf16BytesToText(raw, true);
    }
    // Reached only with a value outside the enum; it decodes to empty text.
    return {};
}

std::optional<std::string> TextCodec::Encode(std::u16string_view text) const {
    switch (encoding_) {
    case FileEncoding::Native:
        return system_->EncodeNative(text);
    case FileEncoding::Utf8Bom:
        return Utf16ToUtf8(text);
    case FileEncoding::Utf16LE:
        return TextToUtf16Bytes(text, false);
    case FileEncoding::Utf16BE:
        return TextToUtf16Bytes(text, true);
    }
    return std::nullopt;
}

std::string_view TextCodec::EolBytes(Eol eol) const {
    // Each table is indexed by the Eol value in declaration order, with None first giving no
    // bytes. The UTF-16 entries carry explicit lengths because they hold zero bytes, where a plain
    // literal would stop.
    static constexpr std::string_view k8[] = {"", "\n", "\r\n", "\r"};
    static constexpr std::string_view kLE[] = {{"", 0}, {"\n\0", 2}, {"\r\0\n\0", 4}, {"\r\0", 2}};
    static constexpr std::string_view kBE[] = {{"", 0}, {"\0\n", 2}, {"\0\r\0\n", 4}, {"\0\r", 2}};
    const auto i = static_cast<size_t>(eol);
    switch (encoding_) {
    case FileEncoding::Utf16LE:
        return kLE[i];
    case FileEncoding::Utf16BE:
        return kBE[i];
    // Native and Utf8Bom share the single-byte line ends.
    default:
        return k8[i];
    }
}

} // namespace rtl
