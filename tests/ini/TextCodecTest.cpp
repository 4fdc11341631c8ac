// The codec's line splitting: 8-bit files are split with a fast search for
// the line ends, UTF-16 files unit by unit; both find the same lines.
#include "ini/TextCodec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/Encoding.h"
#include "support/PlainText.h"

namespace {

using rtl::Eol;
using rtl::FileEncoding;
using rtl::TextCodec;

// Each line as its text (UTF-8) and its line end.
std::vector<std::pair<std::string, Eol>> Split(const TextCodec& codec, std::string_view body) {
    std::vector<std::pair<std::string, Eol>> out;
    codec.SplitLines(body, [&](std::string_view raw, Eol eol) {
        out.emplace_back(rtl::U8(codec.Decode(raw)), eol);
    });
    return out;
}

TEST(TextCodec, BothWidthsSplitTheSameLines) {
    testutil::PlainText text;
    const TextCodec narrow(FileEncoding::Native, text);
    const TextCodec wide(FileEncoding::Utf16LE, text);
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, Eol>>>> fixed = {
        {"", {}},
        {"a", {{"a", Eol::None}}},
        {"a\n", {{"a", Eol::LF}}},
        {"a\r\nb", {{"a", Eol::CRLF}, {"b", Eol::None}}},
        {"\r\r\n\n\r", {{"", Eol::CR}, {"", Eol::CRLF}, {"", Eol::LF}, {"", Eol::CR}}},
        {"x\n\ry\r", {{"x", Eol::LF}, {"", Eol::CR}, {"y", Eol::CR}}},
    };
    for (const auto& [body, lines] : fixed) {
        EXPECT_EQ(Split(narrow, body), lines) << ::testing::PrintToString(body);
    }
    // Random mixes of line ends, against the unit-by-unit split of UTF-16.
    std::mt19937 rng(20261214);
    const char units[] = {'a', 'b', '\r', '\n'};
    for (int round = 0; round < 2000; ++round) {
        std::string body;
        const size_t size = rng() % 24;
        for (size_t i = 0; i < size; ++i) {
            body += units[rng() % 4];
        }
        EXPECT_EQ(Split(narrow, body), Split(wide, rtl::TextToUtf16Bytes(rtl::U16(body), false)))
            << ::testing::PrintToString(body);
    }
}

} // namespace
