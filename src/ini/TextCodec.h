// How the bytes of an INI file are text: the byte-order mark, the width and
// order of the code units, and the line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
        if (UnitWidth() == 1) {
            SplitByteLines(body, fn);
            return;
        }
        const size_t w = UnitWidth();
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
    // SplitLines for 8-bit code units: the line ends are found with memchr,
    // the next LF once for as many lines as end before it (a file of lone CR
    // line ends is not searched to its end for every line).
    template <class Fn> static void SplitByteLines(std::string_view body, Fn& fn) {
        const char* const data = body.data();
        const size_t n = body.size();
        size_t pos = 0;
        size_t lf = 0; // the next LF at or after pos, or n
        bool lfKnown = false;
        while (pos < n) {
            if (!lfKnown || lf < pos) {
                const void* hit = std::memchr(data + pos, '\n', n - pos);
                lf = hit == nullptr ? n : static_cast<size_t>(static_cast<const char*>(hit) - data);
                lfKnown = true;
            }
            const void* cr = std::memchr(data + pos, '\r', lf - pos);
            if (cr != nullptr) {
                const size_t at = static_cast<size_t>(static_cast<const char*>(cr) - data);
                if (at + 1 < n && data[at + 1] == '\n') {
                    fn(body.substr(pos, at - pos), Eol::CRLF);
                    pos = at + 2;
                } else {
                    fn(body.substr(pos, at - pos), Eol::CR);
                    pos = at + 1;
                }
                continue;
            }
            if (lf == n) {
                break;
            }
            fn(body.substr(pos, lf - pos), Eol::LF);
            pos = lf + 1;
        }
        if (pos < n) {
            fn(body.substr(pos), Eol::None);
        }
    }

    FileEncoding encoding_;
    TextSystem* system_;
};

} // namespace rtl
