// Keeps a secret for the current user so the window can open the account without asking: the
// secret is sealed under a random key that the user's keyring (the freedesktop Secret Service)
// holds, and only the sealed blob is written to disk. Without a keyring the feature is absent —
// there is never a key built into the program.
#pragma once

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace velmora::native {

class SecretKeeper {
 public:
  virtual ~SecretKeeper() = default;
  virtual bool available() = 0;
  virtual base::Result<base::Bytes> seal(const std::string& statePath, base::BytesView data) = 0;
  virtual base::Result<base::Bytes> open(const std::string& statePath, base::BytesView blob) = 0;
  virtual void forget(const std::string& statePath) = 0;
};

// The keeper backed by the Secret Service on the session bus.
std::unique_ptr<SecretKeeper> systemSecrets();

}  // namespace velmora::native
