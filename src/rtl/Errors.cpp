/*
 * Builds the base exception so that what() carries the message as UTF-8 while Message() returns
 * the UTF-16 text unchanged.
 */
#include "rtl/Errors.h"

#include "rtl/Encoding.h"

namespace rtl {

Exception::Exception(const std::u16string& message)
    : std::runtime_error(Utf16ToUtf8(message)), message_(message) {}

} // namespace rtl
