// The speech-to-text providers a server may name as the maker of a transcript. Only the names are
// needed here: the provider mark of a transcript is kept when it names one of them.
#pragma once

#include <string_view>

namespace velmora::client {

// True when the lower-cased name is "gemini" or "openrouter".
bool ValidProvider(std::string_view name);

}  // namespace velmora::client
