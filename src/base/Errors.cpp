/*
 * Builds an exception's texts. The constructor and Describe both go through Joined, so what() is
 * the UTF-8 of exactly what Describe returns: "message (reason)", or the message alone when the
 * reason is empty.
 */
#include "base/Errors.h"

#include "base/Encoding.h"

namespace rtl {

namespace {

std::u16string Joined(const std::u16string& message, const std::u16string& reason) {
    return reason.empty() ? message : message + u" (" + reason + u")";
}

} // namespace

Exception::Exception(const std::u16string& message, std::u16string reason)
    : std::runtime_error(Utf16ToUtf8(Joined(message, reason))), message_(message),
      reason_(std::move(reason)) {}

std::u16string Exception::Describe() const {
    return Joined(message_, reason_);
}

} // namespace rtl
