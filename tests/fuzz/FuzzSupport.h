// Shared pieces of the libFuzzer targets: a check that stops the run with a
// message (libFuzzer then keeps the input as a crash), and the split of an
// input into its parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Encoding.h"

// Aborts with the failed condition and a note when `cond` does not hold; also
// in builds without assertions.
#define FUZZ_CHECK(cond, note)                                                                     \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", __FILE__, __LINE__, #cond,     \
                         std::string(note).c_str());                                               \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

// The separator between the parts of an input that holds two files. Seeds are
// easy to write by hand, and libFuzzer finds it through its comparisons.
inline constexpr std::string_view kSeparator = "\n%%\n";

// The bytes before the first separator and (when there is one) after it.
struct Parts {
    std::string_view First;
    std::string_view Second;
    bool HasSecond = false;
};

inline Parts SplitInput(std::string_view bytes) {
    Parts parts;
    const size_t at = bytes.find(kSeparator);
    if (at == std::string_view::npos) {
        parts.First = bytes;
        return parts;
    }
    parts.First = bytes.substr(0, at);
    parts.Second = bytes.substr(at + kSeparator.size());
    parts.HasSecond = true;
    return parts;
}

// A text for diagnostics.
inline std::string Show(std::u16string_view text) {
    return rtl::Utf16ToUtf8(text);
}

} // namespace fuzz
