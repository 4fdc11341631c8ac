// The errors that the lower layers raise. Each carries its message as text;
// what() gives it as UTF-8 for diagnostics.
#pragma once

#include <stdexcept>
#include <string>

namespace rtl {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::u16string& message);
    const std::u16string& Message() const noexcept { return message_; }

private:
    std::u16string message_;
};

// "Unable to write to %s": an INI write, erase or commit that the system refused.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// "'%s' is not a valid integer value": the strict integer conversion.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// "List index out of bounds (%d)": indexed access outside a string list.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

} // namespace rtl

using rtl::EConvertError;
using rtl::EIniFileException;
using rtl::EStringListError;
