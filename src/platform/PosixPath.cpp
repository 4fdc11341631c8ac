#include "platform/PosixPath.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Whether an absolute path is already in its normal form: only '/'
// separators, none repeated, no "." or ".." part.
bool IsNormal(std::u16string_view path) {
    if (path.empty() || path.front() != u'/') {
        return false;
    }
    const size_t n = path.size();
    // Most paths hold no "\\" and no "/" followed by "/" or ".": one pass
    // that the compiler makes many units at a time tells so at once.
    const char16_t* const units = path.data();
    char16_t odd = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        const char16_t c = units[i];
        const char16_t d = units[i + 1];
        odd |= static_cast<char16_t>((c == u'\\') | ((c == u'/') & ((d == u'/') | (d == u'.'))));
    }
    if (odd == 0 && path.back() != u'\\') {
        return true;
    }
    auto endsPart = [&](size_t i) { return i == n || IsSeparator(path[i]); };
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = path[i];
        if (c == u'\\') {
            return false;
        }
        if (c != u'/' || i + 1 == n) {
            continue;
        }
        // The part after this separator: empty, "." or "..".
        if (endsPart(i + 1)) {
            return false;
        }
        if (path[i + 1] == u'.' && (endsPart(i + 2) || (path[i + 2] == u'.' && endsPart(i + 3)))) {
            return false;
        }
    }
    return true;
}

} // namespace

bool IsNormalPosixPath(std::u16string_view path) {
    return path.starts_with(u"\\\\") || IsNormal(path);
}

std::u16string NormalizePosixPath(std::u16string_view path, std::u16string_view currentDir) {
    if (path.empty()) {
        return {};
    }
    if (IsNormalPosixPath(path)) {
        return std::u16string(path); // the common case: a stored absolute path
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
