// The browser profile's own preferences, set before every start. The window holds the account's
// passphrase in a password field; the browser must never offer to keep it (nor any other form
// entry) in its profile, where it would lie beside the account, readable without the passphrase.
#pragma once

#include <string>

#include "base/result.h"

namespace velmora::shell {

// Merges the settings that turn off the password manager, form autofill and translation into
// "Default/Preferences" under the profile folder, keeping whatever else the browser stored there.
// A file that is not a JSON object is replaced: the browser would throw it away too.
base::Status WriteBrowserPreferences(const std::string& profileDir);

}  // namespace velmora::shell
