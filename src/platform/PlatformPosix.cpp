// POSIX backend of platform::Env.
#include <stdexcept>

#include "platform/Platform.h"

namespace platform {
Env& Env::Default() { throw std::logic_error("TODO"); }
} // namespace platform
