// The HTTPS client of the update area and the agent gateway: given TLS settings (copied), TLS 1.3,
// HTTP/1.1 only, connect and overall limits, redirects refused, the environment's proxy, and a
// replaceable dial that sends every connection to one fixed address while TLS names the server.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/tls_settings.h"
#include "update/reader.h"

namespace velmora::update {

inline const base::Error errRedirect = base::Error::New("update: redirects are not followed");
// The transfer ran past the client's limit (the connect limit or the whole-request limit).
inline const base::Error ErrHTTPTimeout = base::Error::New("update: the request timed out");

struct HTTPRequest {
  std::string Method = "GET";
  std::string URL;
  // Header names as sent; values as given.
  std::map<std::string, std::string> Header;
  std::string Body;
  // When set, sent in place of Body and without a copy (a large body is then held once); the
  // request keeps it alive for as long as the transfer runs.
  std::shared_ptr<const std::string> SharedBody;
};

struct HTTPResponse {
  int StatusCode = 0;
  // The status as the server wrote it, without the protocol: "404 Not Found".
  std::string Status;
  // Header names in lower case.
  std::map<std::string, std::string> Header;
  // The body, streamed: reading it drives the transfer. Destroying it ends the transfer.
  std::unique_ptr<Reader> Body;
};

class HttpClient {
 public:
  base::TLSSettings TLS;
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(15)};
  std::chrono::milliseconds TLSHandshakeTimeout{std::chrono::seconds(15)};
  // The whole request, body included.
  std::chrono::milliseconds Timeout{std::chrono::minutes(30)};
  // Take the proxy from the environment (https_proxy, no_proxy); loopback hosts never use one.
  bool ProxyFromEnvironment = true;
  // When not empty ("host:port"), every connection goes to this address whatever host a request
  // names; the request and TLS still name the server.
  std::string DialAddress;

  // Sends the request and returns once the status and headers have arrived. A transport failure
  // reads as Go's: `Get "URL": reason`. Cancelling `ctx` ends the transfer with the context's
  // error, also while the body is being read.
  base::Result<HTTPResponse> Do(const base::Context& ctx, const HTTPRequest& req) const;
};

// A client over a copy of `tls` (or, with none, TLS 1.3 as the lowest version and the system's
// trust store); "http/1.1" is the only application protocol offered.
std::shared_ptr<HttpClient> HTTPClient(const base::TLSSettings* tls);

// Sends every connection of `client` to `address` ("host:port") and switches its proxy off.
void DialThrough(HttpClient& client, std::string address);

// Go's net.SplitHostPort: "host:port" or "[v6]:port".
base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view hostport);

}  // namespace velmora::update
