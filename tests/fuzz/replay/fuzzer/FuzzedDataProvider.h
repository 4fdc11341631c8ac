// For the corpus replays of builds without clang: the part of libFuzzer's
// FuzzedDataProvider that the targets use, consuming the input exactly as
// libFuzzer's does (integers from the end, strings from the start), so that a
// corpus file drives a target the same way in both builds. Only the replay
// builds see this folder; the libFuzzer build takes clang's own header.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

class FuzzedDataProvider {
public:
    FuzzedDataProvider(const uint8_t* data, size_t size) : data_(data), remaining_(size) {}

    size_t remaining_bytes() const { return remaining_; }

    // A value in [min, max] from as few bytes off the end as the range needs;
    // `min` when the input is used up.
    template <typename T> T ConsumeIntegralInRange(T min, T max) {
        static_assert(std::is_integral<T>::value && sizeof(T) <= sizeof(uint64_t));
        if (min > max) {
            std::abort();
        }
        const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
        uint64_t result = 0;
        for (size_t offset = 0;
             offset < sizeof(T) * CHAR_BIT && (range >> offset) > 0 && remaining_ != 0;
             offset += CHAR_BIT) {
            --remaining_;
            result = (result << CHAR_BIT) | data_[remaining_];
        }
        if (range != std::numeric_limits<uint64_t>::max()) {
            result %= range + 1;
        }
        return static_cast<T>(static_cast<uint64_t>(min) + result);
    }

    template <typename T> T ConsumeIntegral() {
        return ConsumeIntegralInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    }

    bool ConsumeBool() { return (ConsumeIntegral<uint8_t>() & 1) != 0; }

    // Bytes from the start, at most `maxLength`: "\\" stands for one
    // backslash, a backslash before anything else ends the string.
    std::string ConsumeRandomLengthString(size_t maxLength) {
        std::string result;
        for (size_t i = 0; i < maxLength && remaining_ != 0; ++i) {
            char next = static_cast<char>(Take());
            if (next == '\\' && remaining_ != 0) {
                next = static_cast<char>(Take());
                if (next != '\\') {
                    break;
                }
            }
            result += next;
        }
        return result;
    }
    std::string ConsumeRandomLengthString() { return ConsumeRandomLengthString(remaining_); }

private:
    uint8_t Take() {
        --remaining_;
        return *data_++;
    }

    const uint8_t* data_;
    size_t remaining_;
};
