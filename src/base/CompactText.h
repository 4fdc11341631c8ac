// A text kept in one allocation of its length and its UTF-16 code units (no
// allocation at all when it is empty): 8 bytes in the record that holds it,
// where a std::u16string takes 32. For the texts of records kept by the
// hundred thousand (the database tree's nodes). It reads as a
// std::u16string_view, compares with any text, and gives a std::u16string
// when one is asked for.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/Encoding.h"

namespace rtl {

namespace textpool {
// Storage for the texts of CompactText: blocks of up to kLargest bytes come
// from chunks kept by size (in steps of kStep bytes), without the allocator's
// own header and rounding, and a freed block goes back to its size's list for
// the next text of that size; larger blocks come from operator new. The
// chunks stay for the life of the process. Each thread takes blocks from
// lists of its own; a block may be freed on any thread.
inline constexpr size_t kStep = 8;
inline constexpr size_t kLargest = 512;
void* Allocate(size_t bytes);
void Free(void* block, size_t bytes) noexcept;
} // namespace textpool

class CompactText {
public:
    CompactText() noexcept = default;
    CompactText(std::u16string_view text) { data_ = Make(text); }
    CompactText(const std::u16string& text) : CompactText(std::u16string_view(text)) {}
    CompactText(const char16_t* text) : CompactText(std::u16string_view(text)) {}
    CompactText(const CompactText& other) : CompactText(other.view()) {}
    CompactText(CompactText&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    ~CompactText() { Release(data_); }

    CompactText& operator=(const CompactText& other) { return Assign(other.view()); }
    CompactText& operator=(CompactText&& other) noexcept {
        std::swap(data_, other.data_);
        return *this;
    }
    CompactText& operator=(std::u16string_view text) { return Assign(text); }
    CompactText& operator=(const std::u16string& text) { return Assign(text); }
    CompactText& operator=(const char16_t* text) { return Assign(text); }

    CompactText& operator+=(std::u16string_view text) {
        std::u16string joined(view());
        joined += text;
        return Assign(joined);
    }

    std::u16string_view view() const noexcept {
        if (data_ == nullptr) {
            return {};
        }
        uint32_t size;
        std::memcpy(&size, data_, sizeof size);
        return {reinterpret_cast<const char16_t*>(static_cast<const char*>(data_) + kHeader), size};
    }
    std::u16string str() const { return std::u16string(view()); }
    operator std::u16string_view() const noexcept { return view(); }
    operator std::u16string() const { return str(); }

    size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return data_ == nullptr; }
    char16_t front() const { return view().front(); }
    char16_t back() const { return view().back(); }
    bool starts_with(std::u16string_view prefix) const noexcept {
        return view().starts_with(prefix);
    }
    size_t find(char16_t c, size_t from = 0) const noexcept { return view().find(c, from); }

    friend bool operator==(const CompactText& a, const CompactText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const CompactText& a, std::u16string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const CompactText& a, const std::u16string& b) noexcept {
        return a.view() == std::u16string_view(b);
    }
    friend bool operator==(const CompactText& a, const char16_t* b) noexcept {
        return a.view() == std::u16string_view(b);
    }
    friend std::u16string operator+(const CompactText& a, std::u16string_view b) {
        std::u16string out;
        out.reserve(a.size() + b.size());
        out += a.view();
        out += b;
        return out;
    }
    friend std::u16string operator+(std::u16string_view a, const CompactText& b) {
        std::u16string out;
        out.reserve(a.size() + b.size());
        out += a;
        out += b.view();
        return out;
    }

private:
    // The length, then the units: the units stay aligned for char16_t.
    static constexpr size_t kHeader =
        sizeof(uint32_t) < alignof(char16_t) ? alignof(char16_t) : sizeof(uint32_t);

    static void* Make(std::u16string_view text) {
        if (text.empty()) {
            return nullptr;
        }
        const auto size = static_cast<uint32_t>(text.size());
        void* data = textpool::Allocate(kHeader + text.size() * sizeof(char16_t));
        std::memcpy(data, &size, sizeof size);
        std::memcpy(static_cast<char*>(data) + kHeader, text.data(),
                    text.size() * sizeof(char16_t));
        return data;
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
            uint32_t size;
            std::memcpy(&size, data, sizeof size);
            textpool::Free(data, kHeader + size * sizeof(char16_t));
        }
    }

    void* data_ = nullptr;
};

// U8 of the text (an exact match, where U8 of a std::u16string_view and
// of a std::u16string would both take it).
inline std::string U8(const CompactText& text) {
    return U8(text.view());
}

} // namespace rtl
