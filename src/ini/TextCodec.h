// How the bytes of an INI file are text: the byte-order mark, the width and
// order of the code units, and the line ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/TextSystem.h"

namespace rtl {

enum class FileEncoding : uint8_t { Native, Utf8Bom, Utf16LE, Utf16BE };
enum class Eol : uint8_t { None, LF, CRLF, CR };

class TextCodec {
public:
    // The codec of a file's bytes: a UTF-8, UTF-16LE or UTF-16BE byte-order
    // mark, else the system's legacy encoding.
    static TextCodec Detect(std::string_view bytes, TextSystem& system);
    TextCodec(FileEncoding encoding, TextSystem& system) : encoding_(encoding), system_(&system) {}

    FileEncoding Encoding() const { return encoding_; }
    std::string_view Bom() const;
    // 2 for UTF-16, else 1: a line end and every ASCII character of an INI
    // line's syntax are one code unit of this many bytes.
    size_t UnitWidth() const {
        return encoding_ == FileEncoding::Utf16LE || encoding_ == FileEncoding::Utf16BE ? 2 : 1;
    }
    std::u16string Decode(std::string_view raw) const;
    // Nothing when the legacy encoding cannot hold a character of `text`.
    std::optional<std::string> Encode(std::u16string_view text) const;
    std::string_view EolBytes(Eol eol) const;
    // The code unit at byte `offset` (a byte's value for 8-bit encodings).
    char16_t UnitAt(std::string_view bytes, size_t offset) const {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
        switch (encoding_) {
        case FileEncoding::Utf16LE:
            return static_cast<char16_t>(p[0] | p[1] << 8);
        case FileEncoding::Utf16BE:
            return static_cast<char16_t>(p[0] << 8 | p[1]);
        default:
            return p[0];
        }
    }

    // Calls fn(raw, eol) for every line of `body` (the bytes after the mark,
    // a whole number of code units), in order: `raw` without its line end,
    // which is LF, CRLF, a lone CR, or None for a last line that has none.
    template <class Fn> void SplitLines(std::string_view body, Fn&& fn) const {
        const size_t w = UnitWidth();
        if (w == 1) {
            SplitBytes(body, fn);
            return;
        }
        size_t lineStart = 0;
        size_t pos = 0;
        while (pos < body.size()) {
            const char16_t c = UnitAt(body, pos);
            if (c != u'\r' && c != u'\n') {
                pos += w;
                continue;
            }
            size_t next = pos + w;
            Eol eol = Eol::LF;
            if (c == u'\r') {
                eol = Eol::CR;
                if (next < body.size() && UnitAt(body, next) == u'\n') {
                    eol = Eol::CRLF;
                    next += w;
                }
            }
            fn(body.substr(lineStart, pos - lineStart), eol);
            pos = lineStart = next;
        }
        if (lineStart < body.size()) {
            fn(body.substr(lineStart), Eol::None);
        }
    }

private:
    // SplitLines for 8-bit encodings: the next CR and the next LF are found
    // with a fast search each and kept until a line passes them, so every
    // byte is searched once.
    template <class Fn> static void SplitBytes(std::string_view body, Fn& fn) {
        constexpr size_t npos = std::string_view::npos;
        size_t lineStart = 0;
        size_t cr = body.find('\r');
        size_t lf = body.find('\n');
        while (cr != npos || lf != npos) {
            const size_t pos = std::min(cr, lf);
            size_t next = pos + 1;
            Eol eol = Eol::LF;
            if (pos == cr) {
                eol = Eol::CR;
                if (next == lf) {
                    eol = Eol::CRLF;
                    ++next;
                }
            }
            fn(body.substr(lineStart, pos - lineStart), eol);
            lineStart = next;
            if (cr != npos && cr < next) {
                cr = body.find('\r', next);
            }
            if (lf != npos && lf < next) {
                lf = body.find('\n', next);
            }
        }
        if (lineStart < body.size()) {
            fn(body.substr(lineStart), Eol::None);
        }
    }

    FileEncoding encoding_;
    TextSystem* system_;
};

} // namespace rtl
