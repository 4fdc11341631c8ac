// A 128-bit digest of a sequence of bytes (XXH3 of libxxhash), with their
// count: what stands for a file's content where keeping its bytes would cost
// as much as the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace rtl {

struct ContentDigest {
    uint64_t Size = 0;
    uint64_t Low = 0;
    uint64_t High = 0;

    bool operator==(const ContentDigest&) const = default;
};

// Takes the bytes a piece at a time; the digest is that of their
// concatenation, however they were cut.
class DigestBuilder {
public:
    DigestBuilder();
    ~DigestBuilder();
    DigestBuilder(const DigestBuilder&) = delete;
    DigestBuilder& operator=(const DigestBuilder&) = delete;

    void Add(std::string_view bytes);
    ContentDigest Finish() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    uint64_t size_ = 0;
};

ContentDigest DigestOf(std::string_view bytes);

// A 64-bit hash of a few bytes (XXH3), for indexes kept in memory.
uint64_t Hash64(std::string_view bytes);

} // namespace rtl
