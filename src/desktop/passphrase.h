// The rules a new passphrase must meet: at least 10 characters, and not one that a guesser tries
// first (a common password, one character repeated, or a run along the keyboard or the alphabet).
#pragma once

#include <string_view>

#include "base/result.h"

namespace velmora::desktop {

inline constexpr size_t kMinPassphraseChars = 10;

base::Status CheckNewPassphrase(std::string_view passphrase);
bool simplePassphrase(std::string_view passphrase);

}  // namespace velmora::desktop
