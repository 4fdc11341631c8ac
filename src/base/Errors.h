// The errors that the lower layers raise. Each carries its message as text,
// and some a reason that says why (the system's text for a failed file
// operation); what() gives both as UTF-8 for diagnostics.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace rtl {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::u16string& message, std::u16string reason = {});
    // The error's own text, e.g. "Unable to write to /home/u/Quorvel.ini".
    const std::u16string& Message() const noexcept { return message_; }
    // Why, e.g. "No space left on device"; empty when there is nothing to add.
    const std::u16string& Reason() const noexcept { return reason_; }
    // "Message (Reason)", or the message alone.
    std::u16string Describe() const;

private:
    std::u16string message_;
    std::u16string reason_;
};

// "Unable to write to %s": an INI write, erase or commit that the system refused.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// "Unable to write to <what>": the one wording of a write that failed.
inline std::u16string UnableToWrite(std::u16string_view what) {
    return u"Unable to write to " + std::u16string(what);
}

// "Unable to read %s", "Unable to lock %s": a file that exists but cannot be
// read, or that another run keeps locked.
class EInOutError : public Exception {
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
