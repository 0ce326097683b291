// Failures as the user reads them: the server's refusals (by code and text) and the client core's
// connection and account failures become Russian texts; anything no rule covers passes unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::desktop {

// A failure of a server request or of the connection.
base::Error explain(const base::Error& err);
// A failure of opening or creating the account; no error stays no error.
base::Error explainOpen(const base::Error& err);
// The user text of a failed freshness check of a signed service request, when the text is one.
std::optional<std::string> explainFresh(std::string_view text);

}  // namespace velmora::desktop
