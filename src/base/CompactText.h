// A text kept in one allocation of its length and its code units, or in the
// record itself when it is empty or short: 8 bytes in the record that holds
// it, where a std::u16string takes 32. The units take one byte each when
// every one of them is below 0x100, else two (UTF-16). For the texts of records
// kept by the hundred thousand (the database tree's nodes, the server
// records). It compares with any text, appends its units to a
// std::u16string, gives a std::u16string when one is asked for, and a
// std::u16string_view through a buffer of the caller's (View).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/BlockPool.h"
#include "base/Encoding.h"

namespace rtl {

class CompactText {
public:
    CompactText() noexcept = default;
    explicit CompactText(std::u16string_view text) { Make(text); }
    explicit CompactText(const std::u16string& text) : CompactText(std::u16string_view(text)) {}
    explicit CompactText(const char16_t* text) : CompactText(std::u16string_view(text)) {}
    CompactText(const CompactText& other) { CopyFrom(other); }
    CompactText(CompactText&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
    ~CompactText() { Release(); }

    CompactText& operator=(const CompactText& other) {
        if (this != &other) {
            CompactText made(other);
            std::swap(word_, made.word_);
        }
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept {
        std::swap(word_, other.word_);
        return *this;
    }
    CompactText& operator=(std::u16string_view text) { return Assign(text); }
    CompactText& operator=(const std::u16string& text) { return Assign(text); }
    CompactText& operator=(const char16_t* text) { return Assign(text); }

    CompactText& operator+=(std::u16string_view text) {
        std::u16string joined = str();
        joined += text;
        return Assign(joined);
    }

    // The text as UTF-16 units: a view of the block when it holds them, else
    // of `scratch`, into which they are widened (valid until either changes).
    std::u16string_view View(std::u16string& scratch) const {
        const Kept k = Get();
        if (k.wide) {
            return {static_cast<const char16_t*>(k.units), k.size};
        }
        scratch.clear();
        AppendTo(scratch);
        return scratch;
    }
    // Appends the text's units to `out`.
    void AppendTo(std::u16string& out) const {
        const Kept k = Get();
        if (k.wide) {
            out.append(static_cast<const char16_t*>(k.units), k.size);
            return;
        }
        const size_t at = out.size();
        out.resize(at + k.size);
        const auto* from = static_cast<const unsigned char*>(k.units);
        char16_t* to = out.data() + at;
        for (size_t i = 0; i < k.size; ++i) {
            to[i] = from[i];
        }
    }
    // Calls `f` with the units as they are kept: a std::span of unsigned
    // char (each a unit below 0x100) or of char16_t; for readers that go
    // through the units one by one and need no string.
    template <class F> decltype(auto) Visit(F&& f) const {
        const Kept k = Get();
        if (k.wide) {
            return f(std::span<const char16_t>(static_cast<const char16_t*>(k.units), k.size));
        }
        return f(
            std::span<const unsigned char>(static_cast<const unsigned char*>(k.units), k.size));
    }
    std::u16string str() const {
        std::u16string out;
        AppendTo(out);
        return out;
    }
    operator std::u16string() const { return str(); }

    size_t size() const noexcept { return Get().size; }
    bool empty() const noexcept { return word_ == 0; }
    char16_t operator[](size_t i) const noexcept { return Get().At(i); }
    char16_t front() const noexcept { return (*this)[0]; }
    char16_t back() const noexcept { return (*this)[size() - 1]; }
    bool starts_with(std::u16string_view prefix) const noexcept {
        const Kept k = Get();
        return prefix.size() <= k.size && k.Equal(prefix);
    }
    size_t find(char16_t c, size_t from = 0) const noexcept {
        const Kept k = Get();
        for (size_t i = from; i < k.size; ++i) {
            if (k.At(i) == c) {
                return i;
            }
        }
        return std::u16string_view::npos;
    }

    friend bool operator==(const CompactText& a, const CompactText& b) noexcept {
        // A text has one form only (empty; inline; a block of bytes; a block
        // of UTF-16 units), chosen by its units: equal texts are kept alike.
        const Kept ka = a.Get();
        const Kept kb = b.Get();
        return ka.size == kb.size && ka.wide == kb.wide &&
               (ka.size == 0 ||
                std::memcmp(ka.units, kb.units, ka.size * (ka.wide ? sizeof(char16_t) : 1)) == 0);
    }
    friend bool operator==(const CompactText& a, std::u16string_view b) noexcept {
        const Kept k = a.Get();
        return k.size == b.size() && k.Equal(b);
    }
    friend bool operator==(const CompactText& a, const std::u16string& b) noexcept {
        return a == std::u16string_view(b);
    }
    friend bool operator==(const CompactText& a, const char16_t* b) noexcept {
        return a == std::u16string_view(b);
    }
    friend std::u16string operator+(const CompactText& a, std::u16string_view b) {
        std::u16string out;
        out.reserve(a.size() + b.size());
        a.AppendTo(out);
        out += b;
        return out;
    }
    friend std::u16string operator+(std::u16string_view a, const CompactText& b) {
        std::u16string out;
        out.reserve(a.size() + b.size());
        out += a;
        b.AppendTo(out);
        return out;
    }

private:
    // The 8 bytes hold one of:
    // - nothing (all zero): the empty text;
    // - a text of up to kInline units, all below 0x100, in the bytes after
    //   the first, which holds the length shifted left by one and its low bit
    //   set;
    // - a pointer to a block (its low bit clear: blocks are aligned): a
    //   header, the length shifted left by one with the low bit set when the
    //   units are UTF-16, and then the units, one byte each when every unit
    //   is below 0x100 (half the room), else UTF-16, aligned for char16_t.
    static_assert(std::endian::native == std::endian::little,
                  "the first byte of the word is its low byte");
    static constexpr size_t kInline = sizeof(uint64_t) - 1;
    static constexpr size_t kHeader =
        sizeof(uint32_t) < alignof(char16_t) ? alignof(char16_t) : sizeof(uint32_t);

    struct Kept {
        const void* units = nullptr;
        size_t size = 0;
        bool wide = false;

        char16_t At(size_t i) const noexcept {
            return wide ? static_cast<const char16_t*>(units)[i]
                        : char16_t{static_cast<const unsigned char*>(units)[i]};
        }
        // Whether the units begin with `text`.
        bool Equal(std::u16string_view text) const noexcept {
            if (text.empty()) {
                return true;
            }
            if (wide) {
                return std::memcmp(units, text.data(), text.size() * sizeof(char16_t)) == 0;
            }
            const auto* bytes = static_cast<const unsigned char*>(units);
            char16_t differs = 0;
            for (size_t i = 0; i < text.size(); ++i) {
                differs |= static_cast<char16_t>(bytes[i] ^ text[i]);
            }
            return differs == 0;
        }
    };

    bool Inline() const noexcept { return (word_ & 1) != 0; }
    void* Block() const noexcept { return reinterpret_cast<void*>(static_cast<uintptr_t>(word_)); }
    static uint32_t HeaderOf(const void* block) noexcept {
        uint32_t header;
        std::memcpy(&header, block, sizeof header);
        return header;
    }
    static size_t BlockBytes(uint32_t header) noexcept {
        return kHeader + (header >> 1) * ((header & 1) != 0 ? sizeof(char16_t) : 1);
    }
    Kept Get() const noexcept {
        if (word_ == 0) {
            return {};
        }
        if (Inline()) {
            return {reinterpret_cast<const unsigned char*>(&word_) + 1,
                    static_cast<size_t>((word_ & 0xFF) >> 1), false};
        }
        const uint32_t header = HeaderOf(Block());
        return {static_cast<const char*>(Block()) + kHeader, header >> 1, (header & 1) != 0};
    }

    void Make(std::u16string_view text) {
        word_ = 0;
        if (text.empty()) {
            return;
        }
        char16_t all = 0;
        for (const char16_t c : text) {
            all |= c;
        }
        const bool wide = all >= 0x100;
        if (!wide && text.size() <= kInline) {
            auto* bytes = reinterpret_cast<unsigned char*>(&word_);
            bytes[0] = static_cast<unsigned char>(text.size() << 1 | 1);
            for (size_t i = 0; i < text.size(); ++i) {
                bytes[i + 1] = static_cast<unsigned char>(text[i]);
            }
            return;
        }
        const uint32_t header = static_cast<uint32_t>(text.size()) << 1 | (wide ? 1 : 0);
        void* block = blockpool::Allocate(BlockBytes(header));
        std::memcpy(block, &header, sizeof header);
        char* units = static_cast<char*>(block) + kHeader;
        if (wide) {
            std::memcpy(units, text.data(), text.size() * sizeof(char16_t));
        } else {
            for (size_t i = 0; i < text.size(); ++i) {
                units[i] = static_cast<char>(text[i]);
            }
        }
        word_ = reinterpret_cast<uintptr_t>(block);
    }
    void CopyFrom(const CompactText& other) {
        if (other.word_ == 0 || other.Inline()) {
            word_ = other.word_;
            return;
        }
        const size_t bytes = BlockBytes(HeaderOf(other.Block()));
        void* block = blockpool::Allocate(bytes);
        std::memcpy(block, other.Block(), bytes);
        word_ = reinterpret_cast<uintptr_t>(block);
    }
    // Makes the new text before it lets the old one go: `text` may be a view
    // of this one.
    CompactText& Assign(std::u16string_view text) {
        CompactText made(text);
        std::swap(word_, made.word_);
        return *this;
    }
    void Release() noexcept {
        if (word_ != 0 && !Inline()) {
            blockpool::Free(Block(), BlockBytes(HeaderOf(Block())));
        }
    }

    uint64_t word_ = 0;
};

// A hash of the text: equal texts have equal hashes (not those of the
// same units in other string types).
size_t HashOf(const CompactText& text);

// U8 of the text (an exact match, where U8 of a std::u16string_view and
// of a std::u16string would both take it).
inline std::string U8(const CompactText& text) {
    return U8(std::u16string_view(text.str()));
}

} // namespace rtl
