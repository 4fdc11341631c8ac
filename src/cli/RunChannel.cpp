/*
 * Builds and parses the frames a run sends back to the process that started it. Frame writes a
 * kind letter, the payload's byte length in decimal, a colon, then the payload. SRunEnd encodes
 * its three numbers on one line, then the summary in UTF-8. CFrameReader buffers the bytes it is
 * fed and passes on each complete frame. Once a header is malformed, it refuses all further input.
 */
#include "cli/RunChannel.h"

#include <charconv>

#include "base/Encoding.h"

namespace {

// A report of a settings file of the largest size read is far below this.
constexpr size_t kMaxFrame = size_t{1} << 30;

bool IsKind(char c) {
    return c == static_cast<char>(FrameKind::Log) || c == static_cast<char>(FrameKind::Report) ||
           c == static_cast<char>(FrameKind::End);
}

} // namespace

// Example: Frame(FrameKind::Log, "hi") gives "L2:hi".
std::string Frame(FrameKind kind, std::string_view payload) {
    std::string frame(1, static_cast<char>(kind));
    frame += std::to_string(payload.size());
    frame += ':';
    frame += payload;
    return frame;
}

// Example: Status 0, Errors 2, Changes true and Summary "x" encode as "0 2 1\nx".
std::string SRunEnd::Encode() const {
    return std::to_string(Status) + ' ' + std::to_string(Errors) + ' ' + (Changes ? '1' : '0') +
           '\n' + rtl::Utf16ToUtf8(Summary);
}

bool SRunEnd::Decode(std::string_view payload, SRunEnd* end) {
    const char* p = payload.data();
    const char* last = p + payload.size();
    int changes = 0;
    int* const fields[] = {&end->Status, &end->Errors, &changes};
    // The three numbers must be followed by a space, a space and a newline in turn; anything else,
    // an end of input included, rejects the payload.
    for (int i = 0; i < 3; ++i) {
        const auto [next, error] = std::from_chars(p, last, *fields[i]);
        if (error != std::errc() || next == last || *next != (i < 2 ? ' ' : '\n')) {
            return false;
        }
        p = next + 1;
    }
    // A negative error count, or a change flag other than 0 or 1, is not a valid end.
    if (end->Errors < 0 || (changes != 0 && changes != 1)) {
        return false;
    }
    end->Changes = changes == 1;
    end->Summary = rtl::Utf8ToUtf16(std::string_view(p, static_cast<size_t>(last - p)));
    return true;
}

bool CFrameReader::Feed(std::string_view bytes,
                        const std::function<void(FrameKind, std::string_view)>& frame) {
    if (broken_) {
        return false;
    }
    buffer_ += bytes;
    size_t at = 0;
    for (;;) {
        const std::string_view rest = std::string_view(buffer_).substr(at);
        const size_t colon = rest.find(':');
        // With no colon yet, 21 allows the kind byte plus 20 digits, enough for any 64-bit length.
        if (rest.empty() || colon == std::string_view::npos) {
            // A header on its way: a kind and up to 20 digits so far.
            broken_ = !rest.empty() &&
                      (!IsKind(rest[0]) || rest.size() > 21 ||
                       rest.find_first_not_of("0123456789", 1) != std::string_view::npos);
            break;
        }
        size_t length = 0;
        const auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + colon, length);
        // A colon at index 1 means the header has no digits.
        if (!IsKind(rest[0]) || colon == 1 || error != std::errc() || end != rest.data() + colon ||
            length > kMaxFrame) {
            broken_ = true;
            break;
        }
        if (rest.size() - colon - 1 < length) {
            break; // the rest is still on its way
        }
        frame(static_cast<FrameKind>(rest[0]), rest.substr(colon + 1, length));
        at += colon + 1 + length;
    }
    // Only consumed frames are dropped, so Pending is true exactly while part of a frame remains.
    buffer_.erase(0, at);
    return !broken_;
}
