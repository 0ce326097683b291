// Certificates made at test time with OpenSSL: self-signed or signed by a test authority, for a
// host name or an IP address, with their PEM forms and the SPKI SHA-256 pin a client checks.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace velmora::testsupport {

struct CertOptions {
  // Subject alternative names; the first DNS name (or IP) is also the common name.
  std::vector<std::string> DNSNames;
  std::vector<std::string> IPAddresses;
  bool IsCA = false;
  int ValidDays = 7;
};

struct Certificate {
  std::string CertPEM;
  std::string KeyPEM;
  base::Bytes CertDER;
  // SHA-256 of the DER SubjectPublicKeyInfo: what a pinned client compares.
  base::Bytes Pin;
  std::string PinBase64() const { return base::Base64(Pin); }
};

// The usual loopback server certificate: "localhost" and 127.0.0.1.
CertOptions LoopbackOptions();

base::Result<Certificate> MakeSelfSigned(const CertOptions& opts);
// A certificate for `opts` signed by `ca` (made with IsCA).
base::Result<Certificate> MakeSignedBy(const Certificate& ca, const CertOptions& opts);

}  // namespace velmora::testsupport
