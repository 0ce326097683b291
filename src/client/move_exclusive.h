// Putting a finished file in place without ever replacing one that appeared meanwhile.
#pragma once

#include <string>

namespace velmora::client {

// Moves `from` to `to` only when nothing is at `to`: 0, or the errno (EEXIST when something is
// there), so a file that appeared after a free-name check is never replaced.
int moveExclusive(const std::string& from, const std::string& to);

}  // namespace velmora::client
