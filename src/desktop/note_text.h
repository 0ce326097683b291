// The Russian text of an outbox note: why an own message still waits in the outbox.
#pragma once

#include <string>
#include <string_view>

namespace velmora::desktop {

std::string noteText(std::string_view note);

}  // namespace velmora::desktop
