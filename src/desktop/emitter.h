// The function that sends a named event with a JSON payload to the page. The App, the System host
// and the updater each hold one; an empty Emitter drops events.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"

namespace velmora::desktop {

using Emitter = std::function<void(const std::string& name, const base::Json& payload)>;

}  // namespace velmora::desktop
