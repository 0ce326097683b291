/*
 * Checks how TLS settings are derived from an address, a pin and the insecure flag, then dials a
 * local test server with them. The settings tests need no network. The dial tests start a server
 * with a fresh self-signed certificate each time and vary the pin, the trusted roots and the
 * expected name, so that each check is seen to refuse on its own.
 */
#include "client/tls.h"

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "server/server.h"
#include "support/certificates.h"

namespace velmora::client {
namespace {

TEST(TLSConfigTest, Settings) {
  // Thirty-two equal bytes have the length of a SHA-256 digest, and the decoded pin must give them
  // back.
  std::string pin = base::Base64(base::Bytes(32, 7));
  auto s = TLSConfig("chat.example:443", pin, false);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s->ServerName, "chat.example");
  EXPECT_EQ(s->MinVersion, base::TLSSettings::Version::kTLS13);
  EXPECT_EQ(s->NextProtos, std::vector<std::string>{"velmora/1"});
  EXPECT_TRUE(s->VerifyPin);
  EXPECT_FALSE(s->InsecureSkipVerify);
  EXPECT_EQ(s->Pin, base::Bytes(32, 7));

  auto insecure = TLSConfig("[::1]:8443", pin, true);
  ASSERT_TRUE(insecure.ok());
  // The brackets belong to the address syntax and must not reach the server name.
  EXPECT_EQ(insecure->ServerName, "::1");
  EXPECT_TRUE(insecure->InsecureSkipVerify);

  auto plain = TLSConfig("chat.example:443", "", false);
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->VerifyPin);
  EXPECT_FALSE(plain->InsecureSkipVerify);
}

TEST(TLSConfigTest, Refusals) {
  auto noPin = TLSConfig("chat.example:443", "", true);
  ASSERT_FALSE(noPin.ok());
  EXPECT_EQ(noPin.error().Text(), "client: a self-signed server needs a pin");

  // The space and the exclamation mark lie outside the Base64 alphabet.
  auto badPin = TLSConfig("chat.example:443", "not base64!", false);
  ASSERT_FALSE(badPin.ok());
  EXPECT_TRUE(badPin.error().Is(errBadPin));
  // rfind with position 0 is a prefix test; the decoder's own reason follows the prefix.
  EXPECT_EQ(badPin.error().Text().rfind("client: bad pin: ", 0), 0u) << badPin.error().Text();

  auto noPort = TLSConfig("chat.example", "", false);
  ASSERT_FALSE(noPort.ok());
  EXPECT_EQ(noPort.error().Text(), "address chat.example: missing port in address");
}

class DialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
    ASSERT_TRUE(cert.ok());
    // Kept because the tests take both the right pin and the trusted root from the certificate the
    // server presents.
    cert_ = *cert;
    auto s = testserver::Server::Start({.Cert = cert_});
    ASSERT_TRUE(s.ok()) << s.error().Text();
    srv_ = std::move(s).value();
  }
  base::Result<std::unique_ptr<tlsConn>> dial(const base::TLSSettings& s) {
    return tlsConn::Dial(srv_->Address(), s, std::chrono::seconds(5));
  }
  testsupport::Certificate cert_;
  std::unique_ptr<testserver::Server> srv_;
};

TEST_F(DialTest, PinnedInsecureConnects) {
  auto s = TLSConfig(srv_->Address(), cert_.PinBase64(), true);
  ASSERT_TRUE(s.ok());
  auto c = dial(*s);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ((*c)->ALPN(), "velmora/1");
  // Seen from the server's side: the client offered this one protocol and no other.
  EXPECT_EQ(srv_->LastOfferedProtocols(), std::vector<std::string>{"velmora/1"});
}

TEST_F(DialTest, PinsThatDoNotMatchAreRefused) {
  base::Bytes right = cert_.Pin;
  base::Bytes wrong = right;
  // One flipped bit keeps the length, so this case reaches the digest comparison, while the next
  // two fail on their size.
  wrong[0] ^= 1;
  base::Bytes shorter(right.begin(), right.end() - 1);
  base::Bytes longer = right;
  longer.push_back(0);
  for (const base::Bytes& pin : {wrong, shorter, longer}) {
    auto s = TLSConfig(srv_->Address(), base::Base64(pin), true);
    // Settings accept a pin of any length, so the refusal has to come from the dial.
    ASSERT_TRUE(s.ok());
    auto c = dial(*s);
    ASSERT_FALSE(c.ok()) << "pin of " << pin.size() << " bytes";
    EXPECT_TRUE(c.error().Is(base::ErrPinMismatch)) << c.error().Text();
    EXPECT_EQ(c.error().Text(), "server certificate does not match the pin");
  }
}

TEST_F(DialTest, WithoutInsecureTheChainIsCheckedToo) {
  // The pin matches, but the self-signed certificate is in no trusted store.
  auto s = TLSConfig(srv_->Address(), cert_.PinBase64(), false);
  ASSERT_TRUE(s.ok());
  auto c = dial(*s);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().Text().find("certificate verify failed"), std::string::npos) << c.error().Text();

  // Trusted and for the right address: the chain, the address and the pin all pass.
  s->RootCAsPEM = cert_.CertPEM;
  auto ok = dial(*s);
  EXPECT_TRUE(ok.ok()) << ok.error().Text();

  // Trusted, but named for another host.
  s->ServerName = "elsewhere.example";
  auto named = dial(*s);
  // The chain and the pin still pass here, so the name check alone must refuse.
  EXPECT_FALSE(named.ok());
}

TEST_F(DialTest, NothingListening) {
  // Expects no listener on port 1 of the loopback, so that the system refuses at once instead of
  // running into the two-second limit.
  auto s = TLSConfig("127.0.0.1:1", cert_.PinBase64(), true);
  ASSERT_TRUE(s.ok());
  auto c = tlsConn::Dial("127.0.0.1:1", *s, std::chrono::seconds(2));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Text().rfind("client: dial 127.0.0.1:1: ", 0), 0u) << c.error().Text();
  EXPECT_TRUE(c.error().Is(ErrConnRefused)) << c.error().Text();
}

}  // namespace
}  // namespace velmora::client
