#include "base/CompactText.h"

#include <string>
#include <string_view>

#include "base/Digest.h"

namespace rtl {

size_t HashOf(const CompactText& text) {
    // The units' bytes as they are kept: a text kept in one byte a unit
    // never equals one kept in two.
    return text.Visit([](auto units) {
        return static_cast<size_t>(Hash64(
            std::string_view(reinterpret_cast<const char*>(units.data()), units.size_bytes())));
    });
}

} // namespace rtl
