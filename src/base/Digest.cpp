/*
 * Computes the digests and hashes declared in Digest.h with XXH3, compiled into this file.
 * DigestBuilder keeps the streaming 128-bit state behind a pointer, so the header needs no xxhash
 * declarations, and counts the bytes fed to it. Finish reads the digest without ending the state.
 */
#include "base/Digest.h"

// Compiled into this file (no library to link, on any system).
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace rtl {

struct DigestBuilder::State {
    XXH3_state_t xxh;
};

DigestBuilder::DigestBuilder() : state_(std::make_unique<State>()) {
    XXH3_128bits_reset(&state_->xxh);
}

DigestBuilder::~DigestBuilder() = default;

void DigestBuilder::Add(std::string_view bytes) {
    if (!bytes.empty()) {
        XXH3_128bits_update(&state_->xxh, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
}

ContentDigest DigestBuilder::Finish() const {
    const XXH128_hash_t h = XXH3_128bits_digest(&state_->xxh);
    return {size_, h.low64, h.high64};
}

ContentDigest DigestOf(std::string_view bytes) {
    DigestBuilder builder;
    builder.Add(bytes);
    return builder.Finish();
}

// A separate 64-bit XXH3 hash, unrelated to the 128-bit digest's halves.
uint64_t Hash64(std::string_view bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
}

} // namespace rtl
