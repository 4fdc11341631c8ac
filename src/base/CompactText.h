// A text kept in one allocation of its length and its code units (no
// allocation at all when it is empty): 8 bytes in the record that holds it,
// where a std::u16string takes 32. The units take one byte each when every
// one of them is below 0x100, else two (UTF-16). For the texts of records
// kept by the hundred thousand (the database tree's nodes, the server
// records). It compares with any text, appends its units to a
// std::u16string, gives a std::u16string when one is asked for, and a
// std::u16string_view through a buffer of the caller's (View).
#pragma once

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
    explicit CompactText(std::u16string_view text) { data_ = Make(text); }
    explicit CompactText(const std::u16string& text) : CompactText(std::u16string_view(text)) {}
    explicit CompactText(const char16_t* text) : CompactText(std::u16string_view(text)) {}
    CompactText(const CompactText& other) : data_(Copy(other.data_)) {}
    CompactText(CompactText&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    ~CompactText() { Release(data_); }

    CompactText& operator=(const CompactText& other) {
        void* made = Copy(other.data_);
        Release(data_);
        data_ = made;
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept {
        std::swap(data_, other.data_);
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
        if (data_ == nullptr) {
            return {};
        }
        if (Wide()) {
            return {WideUnits(), Size()};
        }
        scratch.clear();
        AppendTo(scratch);
        return scratch;
    }
    // Appends the text's units to `out`.
    void AppendTo(std::u16string& out) const {
        if (data_ == nullptr) {
            return;
        }
        if (Wide()) {
            out.append(WideUnits(), Size());
            return;
        }
        const size_t at = out.size();
        out.resize(at + Size());
        const unsigned char* from = NarrowUnits();
        char16_t* to = out.data() + at;
        for (size_t i = 0, n = Size(); i < n; ++i) {
            to[i] = from[i];
        }
    }
    // Calls `f` with the units as they are kept: a std::span of unsigned
    // char (each a unit below 0x100) or of char16_t; for readers that go
    // through the units one by one and need no string.
    template <class F> decltype(auto) Visit(F&& f) const {
        if (data_ != nullptr && Wide()) {
            return f(std::span<const char16_t>(WideUnits(), Size()));
        }
        return f(
            std::span<const unsigned char>(data_ == nullptr ? nullptr : NarrowUnits(), size()));
    }
    std::u16string str() const {
        std::u16string out;
        AppendTo(out);
        return out;
    }
    operator std::u16string() const { return str(); }

    size_t size() const noexcept { return data_ == nullptr ? 0 : Size(); }
    bool empty() const noexcept { return data_ == nullptr; }
    char16_t operator[](size_t i) const noexcept {
        return Wide() ? WideUnits()[i] : char16_t{NarrowUnits()[i]};
    }
    char16_t front() const noexcept { return (*this)[0]; }
    char16_t back() const noexcept { return (*this)[size() - 1]; }
    bool starts_with(std::u16string_view prefix) const noexcept {
        return prefix.size() <= size() && Equal(0, prefix);
    }
    size_t find(char16_t c, size_t from = 0) const noexcept {
        for (size_t i = from, n = size(); i < n; ++i) {
            if ((*this)[i] == c) {
                return i;
            }
        }
        return std::u16string_view::npos;
    }

    friend bool operator==(const CompactText& a, const CompactText& b) noexcept {
        // A text is kept in 8 bits exactly when every unit fits, so a text
        // kept one way never equals one kept the other way.
        if (a.data_ == nullptr || b.data_ == nullptr) {
            return a.data_ == b.data_;
        }
        return a.Header() == b.Header() &&
               std::memcmp(a.Units(), b.Units(), a.Size() * a.UnitBytes()) == 0;
    }
    friend bool operator==(const CompactText& a, std::u16string_view b) noexcept {
        return a.size() == b.size() && a.Equal(0, b);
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
    // The header: the length, shifted left by one, with the low bit set
    // when the units are UTF-16; otherwise each unit is one byte (every unit
    // below 0x100, as most texts of settings files are), half the room. The
    // units follow the header, aligned for char16_t.
    static constexpr size_t kHeader =
        sizeof(uint32_t) < alignof(char16_t) ? alignof(char16_t) : sizeof(uint32_t);

    uint32_t Header() const noexcept {
        uint32_t header;
        std::memcpy(&header, data_, sizeof header);
        return header;
    }
    size_t Size() const noexcept { return Header() >> 1; }
    bool Wide() const noexcept { return (Header() & 1) != 0; }
    size_t UnitBytes() const noexcept { return Wide() ? sizeof(char16_t) : 1; }
    const void* Units() const noexcept { return static_cast<const char*>(data_) + kHeader; }
    const char16_t* WideUnits() const noexcept { return static_cast<const char16_t*>(Units()); }
    const unsigned char* NarrowUnits() const noexcept {
        return static_cast<const unsigned char*>(Units());
    }
    static size_t BlockBytes(uint32_t header) noexcept {
        return kHeader + (header >> 1) * ((header & 1) != 0 ? sizeof(char16_t) : 1);
    }

    // Whether the units from `at` on begin with `text`.
    bool Equal(size_t at, std::u16string_view text) const noexcept {
        if (text.empty()) {
            return true;
        }
        if (Wide()) {
            return std::memcmp(WideUnits() + at, text.data(), text.size() * sizeof(char16_t)) == 0;
        }
        const unsigned char* units = NarrowUnits() + at;
        char16_t differs = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            differs |= static_cast<char16_t>(units[i] ^ text[i]);
        }
        return differs == 0;
    }

    static void* Make(std::u16string_view text) {
        if (text.empty()) {
            return nullptr;
        }
        char16_t all = 0;
        for (const char16_t c : text) {
            all |= c;
        }
        const bool wide = all >= 0x100;
        const uint32_t header = static_cast<uint32_t>(text.size()) << 1 | (wide ? 1 : 0);
        void* data = blockpool::Allocate(BlockBytes(header));
        std::memcpy(data, &header, sizeof header);
        char* units = static_cast<char*>(data) + kHeader;
        if (wide) {
            std::memcpy(units, text.data(), text.size() * sizeof(char16_t));
        } else {
            for (size_t i = 0; i < text.size(); ++i) {
                units[i] = static_cast<char>(text[i]);
            }
        }
        return data;
    }
    static void* Copy(const void* data) {
        if (data == nullptr) {
            return nullptr;
        }
        uint32_t header;
        std::memcpy(&header, data, sizeof header);
        void* made = blockpool::Allocate(BlockBytes(header));
        std::memcpy(made, data, BlockBytes(header));
        return made;
    }
    // Makes the new text before it lets the old one go: `text` may be a view
    // of this one.
    CompactText& Assign(std::u16string_view text) {
        void* made = Make(text);
        Release(data_);
        data_ = made;
        return *this;
    }
    static void Release(void* data) noexcept {
        if (data != nullptr) {
            uint32_t header;
            std::memcpy(&header, data, sizeof header);
            blockpool::Free(data, BlockBytes(header));
        }
    }

    void* data_ = nullptr;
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
