/*
 * Adds the extended-length prefix by matching the path's first characters against four shapes, in
 * order: prefixed or device paths, NT paths, drive paths, and UNC paths.
 */
#include "platform/ExtendedPath.h"

namespace platform {

namespace {

bool IsSlash(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool IsDriveLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::u16string WithBackslashes(std::u16string_view path) {
    std::u16string text(path);
    for (char16_t& c : text) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    return text;
}

} // namespace

std::u16string ExtendedLengthPath(std::u16string_view path) {
    if (path.size() >= 4 && IsSlash(path[0]) && IsSlash(path[1]) &&
        (path[2] == u'?' || path[2] == u'.') && IsSlash(path[3])) {
        return std::u16string(path); // "\\?\..." or "\\.\..."
    }
    if (path.starts_with(u"\\??\\")) {
        return std::u16string(path);
    }
    // Example: C:/a/b becomes \\?\C:\a\b. Slashes are turned only in paths that get the prefix.
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' && IsSlash(path[2])) {
        return u"\\\\?\\" + WithBackslashes(path);
    }
    if (path.size() >= 3 && IsSlash(path[0]) && IsSlash(path[1]) && !IsSlash(path[2])) {
        return u"\\\\?\\UNC\\" + WithBackslashes(path.substr(2));
    }
    return std::u16string(path);
}

} // namespace platform
