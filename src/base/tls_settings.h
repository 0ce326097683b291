// The TLS client settings of one server: what the account's session builds from its "server", "pin"
// and "insecure" and what the HTTPS clients of the update area and the agent gateway copy, so that
// those packages need not depend on the client core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace velmora::base {

// Failures of the pin check that runs after every completed handshake.
inline const Error ErrNoServerCertificate = Error::New("no server certificate");
inline const Error ErrPinMismatch = Error::New("server certificate does not match the pin");

struct TLSSettings {
  enum class Version : uint16_t { kTLS12 = 0x0303, kTLS13 = 0x0304 };

  // The name checked against the certificate and sent as the name indication.
  std::string ServerName;
  Version MinVersion = Version::kTLS13;
  // Application protocols offered (ALPN), in order.
  std::vector<std::string> NextProtos;
  // Chain and host-name verification switched off; the pin is then the only check.
  bool InsecureSkipVerify = false;
  // When set, the SHA-256 of the leaf certificate's DER SubjectPublicKeyInfo must equal Pin, and
  // Pin must be exactly 32 bytes long (a pin of another length never matches).
  bool VerifyPin = false;
  Bytes Pin;
  // PEM certificates to trust instead of the system's store (tests); empty means the system's.
  std::string RootCAsPEM;
};

}  // namespace velmora::base
