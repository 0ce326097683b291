// Sending own messages: the outbox's failures as the user reads them, and the limits of a typed
// text. The App's queue-and-deliver path and its bound send calls live in send.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::desktop {

// The longest text a message or an edit may carry, in bytes.
inline constexpr size_t kMaxText = 32768;
inline const base::Error ErrTextTooLong = base::Error::New("сообщение слишком длинное (больше 32 КБ)");

// The text without white space (by the Unicode rules) at either end.
std::string trimSpace(std::string_view s);

// The outbox's failures as Russian texts; anything else goes through `explain`.
base::Error explainSend(const base::Error& err);

}  // namespace velmora::desktop
