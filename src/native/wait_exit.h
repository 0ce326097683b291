// Waiting for the process a freshly updated executable replaces: returns when it has ended, the
// limit has passed on the clock, or it cannot be watched (no such process).
#pragma once

#include <chrono>
#include <sys/types.h>

#include "base/clock.h"

namespace velmora::native {

void waitExit(pid_t pid, std::chrono::milliseconds limit, base::Clock& clock = base::SystemClock());

}  // namespace velmora::native
