#include "platform/PosixPath.h"

#include <vector>

namespace platform {

namespace {

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

} // namespace

std::u16string NormalizePosixPath(std::u16string_view path, std::u16string_view currentDir) {
    if (path.empty()) {
        return {};
    }
    if (path.starts_with(u"\\\\")) {
        return std::u16string(path);
    }
    std::u16string whole;
    if (!IsSeparator(path.front())) {
        whole = currentDir;
        whole += u'/';
    }
    whole += path;

    std::vector<std::u16string_view> parts;
    const std::u16string_view all(whole);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = start;
        while (end < all.size() && !IsSeparator(all[end])) {
            ++end;
        }
        const std::u16string_view part = all.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == u".") {
            continue;
        }
        if (part == u"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    std::u16string result;
    for (const auto& part : parts) {
        result += u'/';
        result += part;
    }
    if (result.empty() || IsSeparator(all.back())) {
        result += u'/';
    }
    return result;
}

} // namespace platform
