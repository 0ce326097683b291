/*
 * Pins the signed byte layout, the JSON text and the token envelope of the agent gateway's
 * records. The transcript tests build the expected bytes by hand from be32 and item and compare
 * them whole, so a reordered or added field fails. The signing test swaps in a fixed random source
 * to foresee the nonce, and the token tests play the gateway by sealing with a second identity.
 */
#include "agentadmin/pass.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "e2e/errors.h"
#include "e2e/primitives.h"
#include "e2e/seal.h"

namespace velmora::agentadmin {
namespace {

using base::Bytes;

// EXPECT is used because gtest's ASSERT macros work only in functions that return void.
e2e::Identity newIdentity() {
  auto id = e2e::NewIdentity();
  EXPECT_TRUE(id.ok());
  return *id;
}

// Uses e2e::putUint32 as the transcript does, so the byte order here follows that function.
Bytes be32(uint32_t v) {
  Bytes b(4);
  e2e::putUint32(b.data(), v);
  return b;
}

// The expected form of one transcript item: "list" becomes a four-byte length of 4 and then its
// four bytes.
Bytes item(std::string_view s) {
  Bytes b = be32(uint32_t(s.size()));
  base::Append(b, base::AsBytes(s));
  return b;
}

// Each byte string has its own fill value, so two fields swapped in the transcript would show up
// even where their sizes match, as with SignKey and DHKey.
Request sample() {
  return Request{.Op = "connect", .Agent = "helper", .Invite = "https://host/i/abc", .Time = 1700000000123,
                 .Nonce = Bytes(16, 1), .SignKey = Bytes(32, 2), .DHKey = Bytes(32, 3), .DHSig = Bytes(64, 4),
                 .Sig = Bytes(64, 5)};
}

TEST(Transcript, ExactBytes) {
  Request r = sample();
  Bytes want = base::ToBytes("velmora-agent-admin-v1");
  for (std::string_view s : {std::string_view("connect"), std::string_view("helper"),
                             std::string_view("https://host/i/abc"), std::string_view("1700000000123")}) {
    base::Append(want, item(s));
  }
  // The order is part of the format: the four texts come first, then these four byte strings.
  for (const Bytes& b : {r.Nonce, r.SignKey, r.DHKey, r.DHSig}) {
    base::Append(want, be32(uint32_t(b.size())));
    base::Append(want, b);
  }
  EXPECT_EQ(Transcript(r), want);
  // 22 bytes of label, eight four-byte lengths and 188 bytes of content make 242. The label itself
  // has no length before it.
  EXPECT_EQ(want.size(), 22u + 8 * 4 + 7 + 6 + 18 + 13 + 16 + 32 + 32 + 64);

  // Only Sig changes, from fives to nines, and the transcript must stay the same; otherwise a
  // signature would have to cover itself.
  r.Sig = Bytes(64, 9);
  EXPECT_EQ(Transcript(r), want) << "the signature is not signed";

  Request ro = r;
  ro.ReadOnly = true;
  Bytes withRO = want;
  // The read-only tag is appended bare, with no length, after the last fixed item.
  base::Append(withRO, base::ToBytes("read-only"));
  EXPECT_EQ(Transcript(ro), withRO);

  ro.Pass = base::ToBytes("0123456789");
  Bytes withPass = withRO;
  base::Append(withPass, base::ToBytes("pass"));
  base::Append(withPass, item("0123456789"));
  EXPECT_EQ(Transcript(ro), withPass);
  // The pass adds 18 bytes: the four-letter tag, a four-byte length and the ten characters.
  EXPECT_EQ(withPass.size(), withRO.size() + 4 + 4 + 10);
}

TEST(Transcript, TimeDigitsAndEmptyItems) {
  struct Case {
    int64_t time;
    // INT64_MIN has no positive counterpart in int64_t, so it would catch digits made by negating
    // the number first.
    std::string_view digits;
  } cases[] = {{-5, "-5"}, {0, "0"}, {42, "42"}, {INT64_MIN, "-9223372036854775808"}};
  for (const auto& c : cases) {
    Request r{.Op = "list", .Time = c.time};
    Bytes want = base::ToBytes("velmora-agent-admin-v1");
    base::Append(want, item("list"));
    // An empty item still writes its length, four zero bytes, so the two take eight and later
    // fields keep their place.
    base::Append(want, Bytes(8, 0));  // empty Agent and Invite
    base::Append(want, item(c.digits));
    base::Append(want, Bytes(16, 0));  // four empty byte strings
    EXPECT_EQ(Transcript(r), want) << c.time;
  }
}

TEST(SignPass, FillsAndSignsTheRequest) {
  e2e::Identity id = newIdentity();
  // The extra 999 microseconds would turn 123 into 124 if the time were rounded to nearest; the
  // request must carry 123.
  auto now = base::TimePoint(std::chrono::milliseconds(1700000000123) + std::chrono::microseconds(999));
  Bytes nonce(16);
  for (int k = 0; k < 16; ++k) nonce[k] = uint8_t(0xC0 + k);
  // Holds a placeholder error so that r can be declared outside the block and outlive the random
  // source.
  base::Result<Request> r = base::Error::New("unset");
  {
    // The source copies as many bytes as are asked for out of a 16-byte nonce, so it can serve
    // draws of up to 16 bytes. It ends with the block, before the nonce comparison below.
    base::ScopedRandomSource src([&](std::span<uint8_t> out) { std::copy(nonce.begin(), nonce.begin() + out.size(), out.begin()); });
    r = SignPass(id, "link", "helper", "", true, base::ToBytes("secret"), now);
  }
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Op, "link");
  EXPECT_EQ(r->Agent, "helper");
  EXPECT_TRUE(r->ReadOnly);
  EXPECT_EQ(r->Pass, base::ToBytes("secret"));
  EXPECT_EQ(r->Time, 1700000000123) << "whole milliseconds";
  EXPECT_EQ(r->Nonce, nonce);
  EXPECT_EQ(r->SignKey, id.SignPub());
  EXPECT_EQ(r->DHKey, id.DHPub());
  EXPECT_EQ(r->DHSig, id.DHSig());
  EXPECT_TRUE(e2e::Ed25519Verify(id.SignPub(), Transcript(*r), r->Sig));

  // Clearing ReadOnly drops its tag from the transcript, so the old signature must no longer
  // verify.
  Request changed = *r;
  changed.ReadOnly = false;
  EXPECT_FALSE(e2e::Ed25519Verify(id.SignPub(), Transcript(changed), r->Sig));

  // Same identity, arguments and time: the nonce is what must tell the two requests apart.
  auto a = SignPass(id, "list", "", "", false, {}, now);
  auto b = SignPass(id, "list", "", "", false, {}, now);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->Nonce, b->Nonce);
  EXPECT_EQ(a->Nonce.size(), 16u);
}

TEST(RequestJson, ExactFormAndOmissions) {
  Request r{.Op = "list", .Time = -1, .Nonce = Bytes{1}, .SignKey = Bytes{2}, .DHKey = Bytes{3}, .DHSig = Bytes{4},
            .Sig = Bytes{5}};
  // An empty agent is still written, while invite, read_only and pass are left out when unset.
  // Members keep the order in which to_json adds them.
  EXPECT_EQ(base::DumpJson(base::OrderedJson(r)),
            R"({"op":"list","agent":"","time":-1,"nonce":"AQ==","sign_key":"Ag==","dh_key":"Aw==","dh_sig":"BA==","sig":"BQ=="})");
  r.Invite = "inv";
  r.ReadOnly = true;
  // The byte 0xFF encodes to "/w==", which shows the standard alphabet, since the URL-safe one has
  // "_" in place of "/".
  r.Pass = Bytes{0xFF};
  EXPECT_EQ(base::DumpJson(base::OrderedJson(r)),
            R"({"op":"list","agent":"","invite":"inv","read_only":true,"pass":"/w==","time":-1,"nonce":"AQ==","sign_key":"Ag==","dh_key":"Aw==","dh_sig":"BA==","sig":"BQ=="})");
  EXPECT_EQ(base::OrderedJson(r).get<Request>(), r);
}

TEST(ReplyJson, ReadsWhatTheGatewaySends) {
  // Covers an unknown member, a null error and a second agent with just a name, whose other
  // members must stay at their defaults.
  auto j = base::ParseOrderedJson(
      R"({"agents":[{"name":"a","linked":true,"connected":false,"read_only":true,"created":5,"locked":true,"last_used":6},{"name":"b"}],"extra":1,"error":null})");
  ASSERT_TRUE(j.ok());
  Reply r = j->get<Reply>();
  ASSERT_EQ(r.Agents.size(), 2u);
  EXPECT_EQ(r.Agents[0], (Agent{.Name = "a", .Linked = true, .Connected = false, .ReadOnly = true, .Created = 5,
                                .Locked = true, .LastUsed = 6}));
  EXPECT_EQ(r.Agents[1], Agent{.Name = "b"});
  EXPECT_EQ(r.Error, "");
  // linked and connected are written even when false; the remaining members are left out at false
  // or zero.
  EXPECT_EQ(base::DumpJson(base::OrderedJson(Agent{.Name = "b"})), R"({"name":"b","linked":false,"connected":false})");
  EXPECT_EQ(base::OrderedJson(r).get<Reply>(), r);

  EXPECT_EQ(base::OrderedJson::object().get<Reply>(), Reply{});
  auto bad = base::ParseOrderedJson(R"({"sealed":"not base64"})");
  ASSERT_TRUE(bad.ok());
  // The text parses as JSON, so the failure comes later, when get calls from_json and the base64
  // is refused.
  EXPECT_THROW(bad->get<Reply>(), base::OrderedJson::exception);
}

// Error here is the gateway's record, and ToError wraps it in a base::Error that keeps it as
// detail.
TEST(GatewayError, TextIsTheTextAloneAndCarriesTheCode) {
  base::Error e = Error{.Code = "locked", .Text = "agent is locked"}.ToError();
  EXPECT_EQ(e.Text(), "agent is locked");
  ASSERT_NE(e.As<Error>(), nullptr);
  EXPECT_EQ(e.As<Error>()->Code, "locked");
}

// The gateway seals with device numbers 0 and 0, the same pair OpenToken passes to Open.
TEST(OpenToken, OpensWhatTheGatewaySealed) {
  e2e::Identity device = newIdentity(), gateway = newIdentity();
  auto sealed = e2e::Seal(gateway, 0, 0, device.DHPub(), base::ToBytes("pass-for-agent"));
  ASSERT_TRUE(sealed.ok());
  Reply reply{.Code = "locked", .Sealed = *sealed, .From = gateway.DHPub()};
  auto text = OpenToken(device, reply);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "pass-for-agent");

  // Open's errors come back unchanged.
  Reply other = reply;
  // A well-formed key that did not seal the envelope fails authentication, while a 31-byte key is
  // refused as a key.
  other.From = newIdentity().DHPub();
  EXPECT_TRUE(OpenToken(device, other).error().Is(e2e::ErrAuth));
  other.From = Bytes(31);
  EXPECT_TRUE(OpenToken(device, other).error().Is(e2e::ErrBadKey));
  // Restores the right sender key, so that the envelope's length is the one thing wrong.
  other = reply;
  other.Sealed.resize(47);
  EXPECT_TRUE(OpenToken(device, other).error().Is(e2e::ErrMalformed));
  // Sealed with other device numbers: not this construction's token.
  auto numbered = e2e::Seal(gateway, 0, 1, device.DHPub(), base::ToBytes("x"));
  ASSERT_TRUE(numbered.ok());
  EXPECT_TRUE(OpenToken(device, Reply{.Sealed = *numbered, .From = gateway.DHPub()}).error().Is(e2e::ErrAuth));
}

}  // namespace
}  // namespace velmora::agentadmin
