// libsodium must be initialised once per process before its first use; every user calls this.
#pragma once

namespace velmora::base {
void EnsureSodium();
}
