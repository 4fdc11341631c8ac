// The tests' name for the forwarding Env of the core.
#pragma once

#include "platform/ForwardingEnv.h"

namespace testutil {

using ForwardingEnv = platform::ForwardingEnv;

} // namespace testutil
