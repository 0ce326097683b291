#include "base/sodium_init.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace velmora::base {

void EnsureSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without a working random source nothing the program seals would be safe.
    if (sodium_init() < 0) std::abort();
  });
}

}  // namespace velmora::base
