/*
 * Runs HttpClient against a local HTTPS server with certificates made for each test, to show which
 * of the chain, name, pin and TLS version checks decides. Each TLS test starts a peer that answers
 * "/hello", builds settings, and fetches through `get`, which turns a non-200 status into an
 * error. The peer's hit counter shows whether a refused request got as far as the server's
 * handler. The remaining tests check the client's defaults and splitHostPort without any network.
 */
#include "update/http_client.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "https_peer/https_peer.h"
#include "support/certificates.h"

namespace velmora::update {
namespace {

using testpeer::HttpsPeer;
using testpeer::ServeBody;

// Reads until a read returns zero bytes, the end of the body. A failure midway returns the error
// and drops the part already read.
base::Result<std::string> get(const HttpClient& c, const std::string& url) {
  HTTPRequest req;
  req.URL = url;
  VELMORA_ASSIGN_OR_RETURN(HTTPResponse resp, c.Do(base::Context::Background(), req));
  if (resp.StatusCode != 200) return base::Error::New("status " + resp.Status);
  std::string body;
  uint8_t buf[4096];
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(size_t n, resp.Body->Read(buf));
    if (n == 0) return body;
    body.append(reinterpret_cast<char*>(buf), n);
  }
}

std::unique_ptr<HttpsPeer> startPeer(const testsupport::Certificate& cert, int maxVersion = 0) {
  auto p = HttpsPeer::Start({cert, maxVersion});
  EXPECT_TRUE(p.ok()) << p.error().Text();
  (*p)->Handle("/hello", ServeBody("hello"));
  return std::move(*p);
}

// Chain and name checks are switched off, so the pin alone decides whether the server is accepted.
base::TLSSettings pinned(const std::string& name, base::Bytes pin) {
  base::TLSSettings tls;
  tls.ServerName = name;
  tls.InsecureSkipVerify = true;
  tls.VerifyPin = true;
  tls.Pin = std::move(pin);
  return tls;
}

TEST(HttpClientTls, PinDecidesForASelfSignedServer) {
  auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
  ASSERT_TRUE(cert.ok());
  auto peer = startPeer(*cert);

  auto tls = pinned("127.0.0.1", cert->Pin);
  EXPECT_EQ(get(*HTTPClient(&tls), peer->URL("/hello")).value_or("failed"), "hello");

  base::Bytes wrong = cert->Pin;
  // One flipped bit keeps the pin at its full length, so the client has to connect and compare it
  // with the server's key.
  wrong[0] ^= 1;
  auto bad = pinned("127.0.0.1", wrong);
  auto got = get(*HTTPClient(&bad), peer->URL("/hello"));
  EXPECT_TRUE(got.error().Is(base::ErrPinMismatch)) << got.error().Text();
  EXPECT_EQ(got.error().Text(), "Get \"" + peer->URL("/hello") +
                                    "\": server certificate does not match the pin");

  // With 31 bytes the length check fails before any connection is made, yet the caller sees the
  // same error as for a pin that differs.
  auto shortPin = pinned("127.0.0.1", base::Bytes(cert->Pin.begin(), cert->Pin.begin() + 31));
  EXPECT_TRUE(get(*HTTPClient(&shortPin), peer->URL("/hello")).error().Is(base::ErrPinMismatch));

  // Without the insecure switch the self-signed chain is refused even with the right pin.
  auto strict = pinned("127.0.0.1", cert->Pin);
  strict.InsecureSkipVerify = false;
  EXPECT_FALSE(get(*HTTPClient(&strict), peer->URL("/hello")).ok());
  // Of the four requests only the first was served. The others ended before an HTTP request was
  // sent, so none of them reached the handler.
  EXPECT_EQ(peer->Hits("/hello"), 1);
}

TEST(HttpClientTls, ChainAndNameAreCheckedWhenNotInsecure) {
  // A private authority signs the server's certificate, so the chain check can pass only when that
  // authority is given as a root.
  auto ca = testsupport::MakeSelfSigned({.IsCA = true});
  ASSERT_TRUE(ca.ok());
  auto leaf = testsupport::MakeSignedBy(*ca, {.DNSNames = {"updates.velmora.test"}});
  ASSERT_TRUE(leaf.ok());
  auto peer = startPeer(*leaf);

  base::TLSSettings tls;
  tls.ServerName = "updates.velmora.test";
  tls.RootCAsPEM = ca->CertPEM;
  auto c = HTTPClient(&tls);
  // The request names the server; every connection goes to the peer's address.
  DialThrough(*c, peer->Address());
  // The port in the URL plays no part in the connection, since the dial address replaces host and
  // port. The name is still the one TLS checks.
  EXPECT_EQ(get(*c, "https://updates.velmora.test:443/hello").value_or("failed"), "hello");

  // Both checks at once: the chain and the pin.
  tls.VerifyPin = true;
  tls.Pin = leaf->Pin;
  auto both = HTTPClient(&tls);
  DialThrough(*both, peer->Address());
  EXPECT_EQ(get(*both, "https://updates.velmora.test/hello").value_or("failed"), "hello");

  // A name the certificate does not carry fails the host-name check.
  auto other = HTTPClient(&tls);
  DialThrough(*other, peer->Address());
  // These settings still carry the right root and the right pin, so the name is the only thing
  // that can fail: a matching pin does not stand in for it.
  EXPECT_FALSE(get(*other, "https://elsewhere.velmora.test/hello").ok());

  // An untrusted authority fails the chain check.
  auto otherCA = testsupport::MakeSelfSigned({.IsCA = true});
  tls.RootCAsPEM = otherCA->CertPEM;
  // The pin is switched off so that the unknown authority is the only possible reason for the
  // refusal.
  tls.VerifyPin = false;
  auto untrusted = HTTPClient(&tls);
  DialThrough(*untrusted, peer->Address());
  EXPECT_FALSE(get(*untrusted, "https://updates.velmora.test/hello").ok());
}

TEST(HttpClientTls, RefusesAServerWithoutTls13) {
  auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
  ASSERT_TRUE(cert.ok());
  // The peer goes no higher than TLS 1.2, while the settings keep their default minimum of 1.3.
  // The pin is correct, so the version is what stops the connection.
  auto peer = startPeer(*cert, TLS1_2_VERSION);
  auto tls = pinned("127.0.0.1", cert->Pin);
  EXPECT_FALSE(get(*HTTPClient(&tls), peer->URL("/hello")).ok());
  // The handshake fails before any request is sent, so the handler must not have run.
  EXPECT_EQ(peer->Hits("/hello"), 0);
}

TEST(HttpClientSettings, Defaults) {
  auto tls = pinned("h", base::Bytes(32, 1));
  // Protocols that the client must not offer, to show that HTTPClient replaces this list while
  // copying the rest, such as the pin.
  tls.NextProtos = {"velmora/1", "h2"};
  auto c = HTTPClient(&tls);
  EXPECT_EQ(c->TLS.NextProtos, std::vector<std::string>{"http/1.1"});
  EXPECT_EQ(c->TLS.Pin, tls.Pin);
  EXPECT_EQ(c->ConnectTimeout, std::chrono::seconds(15));
  EXPECT_EQ(c->TLSHandshakeTimeout, std::chrono::seconds(15));
  EXPECT_EQ(c->Timeout, std::chrono::minutes(30));
  EXPECT_TRUE(c->ProxyFromEnvironment);
  // Dialling a fixed address also has to turn the proxy off, which was on by default just above.
  DialThrough(*c, "10.0.0.1:443");
  EXPECT_FALSE(c->ProxyFromEnvironment);
  EXPECT_EQ(c->DialAddress, "10.0.0.1:443");
}

TEST(SplitHostPort, Forms) {
  EXPECT_EQ(*splitHostPort("example.org:443"), std::make_pair(std::string("example.org"), std::string("443")));
  EXPECT_EQ(*splitHostPort("[::1]:8443"), std::make_pair(std::string("::1"), std::string("8443")));
  EXPECT_FALSE(splitHostPort("example.org").ok());
  // Without brackets the last colon could belong to the address or mark the port, so this form is
  // refused instead of guessed at.
  EXPECT_FALSE(splitHostPort("::1:80").ok());
}

}  // namespace
}  // namespace velmora::update
