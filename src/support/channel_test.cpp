/*
 * Tests the channel rules, patches, link codes and JSON forms, together with the address and site
 * parsing they rest on. Most channel tests start from valid(), a channel that passes Validate, and
 * change only what they are about. Since valid() builds a new object on each call, it also serves
 * as the untouched original to compare with. Error messages are compared word for word, so
 * rewording one in Validate means changing it here too.
 */
#include "support/channel.h"

#include <gtest/gtest.h>

#include "support/net.h"

namespace velmora::support {
namespace {

Channel valid() {
  // AllowIPs, Embed, Hint and Phone stay empty, so tests that need them set them. The code is 16
  // characters from the alphabet, as Validate demands.
  return Channel{.ID = "ch_abc", .Code = "abcdefghijklmn23", .Name = "Приёмная", .Kind = "org", .Room = 7,
                 .Created = 100, .Feed = "shared", .Files = true, .FileMB = 10, .FileTypes = {"image", "pdf"},
                 .PerIP10m = 20, .PerDay = 300, .FilesPerVisitorDay = 20, .RetentionDays = 30};
}

TEST(Base32, RFC4648VectorsInLowerCase) {
  // Lengths 1 to 5 leave 3, 1, 4, 2 and 0 bits over, so each case of the final padding is met.
  // "foobar" is 48 bits, more than the 32-bit buffer holds at once.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "my"},          {"fo", "mzxq"},          {"foo", "mzxw6"},
      {"foob", "mzxw6yq"}, {"fooba", "mzxw6ytb"}, {"foobar", "mzxw6ytboi"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Base32Lower(base::AsBytes(in)), want) << in;
}

TEST(Code, FreshCodesAreValidAndDiffer) {
  auto a = NewCode(), b = NewCode();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 16u);
  EXPECT_TRUE(ValidCode(*a));
  // Rests on chance, but two codes of 80 random bits are practically never equal.
  EXPECT_NE(*a, *b);
  // Only 15 characters, all from the alphabet, so the length alone is at fault. The next two have
  // the right length and fail on their characters.
  EXPECT_FALSE(ValidCode("abcdefghijklmn2"));
  EXPECT_FALSE(ValidCode("abcdefghijklmn21"));  // 1 is not in the alphabet
  EXPECT_FALSE(ValidCode("ABCDEFGHIJKLMN23"));
  Channel c = valid();
  ASSERT_TRUE(c.Rotate().ok());
  EXPECT_NE(c.Code, valid().Code);
  EXPECT_TRUE(ValidCode(c.Code));
}

TEST(Channel, ValidateNamesTheFirstFault) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(Channel&);
    std::string want;
  };
  const Case cases[] = {
      {"valid", [](Channel&) {}, ""},
      {"60 Cyrillic letters", [](Channel& c) {
         c.Name.clear();
         // Each letter is two bytes in UTF-8, so the name is 120 bytes long and passes only while
         // Validate counts characters.
         for (int i = 0; i < 60; ++i) c.Name += "я";
       }, ""},
      {"61 letters", [](Channel& c) { c.Name = std::string(61, 'a'); }, "the name must be 1 to 60 characters"},
      {"no name", [](Channel& c) { c.Name = ""; }, "the name must be 1 to 60 characters"},
      {"kind", [](Channel& c) { c.Kind = "shop"; }, R"(unknown kind "shop" (org or site))"},
      {"feed", [](Channel& c) { c.Feed = "open"; }, R"(unknown feed "open" (shared or private))"},
      {"room", [](Channel& c) { c.Room = 0; }, "no room"},
      {"hint", [](Channel& c) { c.Hint = std::string(501, 'x'); }, "the hint is longer than 500 characters"},
      {"phone", [](Channel& c) { c.Phone = std::string(41, '1'); }, "the phone is longer than 40 characters"},
      {"file size 0", [](Channel& c) { c.FileMB = 0; }, "the file size must be 1 to 25 MB"},
      {"file size 26", [](Channel& c) { c.FileMB = 26; }, "the file size must be 1 to 25 MB"},
      {"retention", [](Channel& c) { c.RetentionDays = 366; }, "the history must be kept 1 to 365 days"},
      {"limit", [](Channel& c) { c.PerDay = 100001; }, "limits must be 1 to 100000"},
      {"list", [](Channel& c) { c.Embed.assign(21, "*"); }, "at most 20 addresses, sites or file types"},
      {"file type", [](Channel& c) { c.FileTypes = {"video"}; },
       R"(unknown file type "video" (image, pdf, text, office, archive))"},
      {"address", [](Channel& c) { c.AllowIPs = {"10.0.0.0/33"}; }, R"("10.0.0.0/33" is not an IP address or network)"},
      {"site", [](Channel& c) { c.Embed = {"http://example.org"}; },
       R"("http://example.org" is not a site address like https://example.org)"},
      {"id", [](Channel& c) { c.ID = "abc"; }, "broken channel id or code"},
      {"code", [](Channel& c) { c.Code = "short"; }, "broken channel id or code"},
      {"every list form", [](Channel& c) {
         c.AllowIPs = {"203.0.113.5", "10.0.0.0/8", "2001:db8::/32"};
         // The last site keeps its final slash: Validate accepts that form although Apply would
         // have removed it.
         c.Embed = {"*", "https://example.org", "https://example.org:8443/"};
       }, ""},
  };
  for (const auto& k : cases) {
    // A new channel for each case keeps one edit from leaking into the next.
    Channel c = valid();
    k.edit(c);
    base::Status st = c.Validate();
    // An empty `want` means the channel must pass.
    EXPECT_EQ(st.ok() ? "" : st.error().Text(), k.want) << k.what;
  }
}

TEST(Patch, ApplyTrimsCleansListsAndKeepsTheKind) {
  // Kind is set to a valid but different value, to show that Apply ignores it rather than rejects
  // it.
  Patch p{.Name = "  Касса  ", .Kind = "site", .Feed = " private ", .FileTypes = std::vector<std::string>{" IMAGE", "image", "", "pdf"},
          .Hint = "\tподсказка ", .AllowIPs = std::vector<std::string>{" 10.0.0.1 ", "10.0.0.1"},
          .Embed = std::vector<std::string>{"https://Example.org/", "https://example.org", " "}};
  Channel c = p.Apply(valid());
  EXPECT_EQ(c.Name, "Касса");
  EXPECT_EQ(c.Kind, "org");
  EXPECT_EQ(c.Feed, "private");
  EXPECT_FALSE(c.Shared());
  EXPECT_EQ(c.FileTypes, (std::vector<std::string>{"image", "pdf"}));
  EXPECT_EQ(c.Hint, "подсказка");
  EXPECT_EQ(c.AllowIPs, (std::vector<std::string>{"10.0.0.1"}));
  // The first entry loses its capital and slash and so equals the second; the blank one trims to
  // nothing.
  EXPECT_EQ(c.Embed, (std::vector<std::string>{"https://example.org"}));
  // An empty patch must change nothing, which also shows that cleaning touches only members that
  // are present.
  EXPECT_EQ(Patch{}.Apply(valid()), valid());
  // The JSON carries exactly the members present.
  EXPECT_EQ(base::DumpJson(Patch{.Name = "a", .FileMB = 3}.ToJson()), R"({"name":"a","file_mb":3})");
}

TEST(Channel, ViewAllowedAndSizes) {
  Channel c = valid();
  ChannelView v = c.View("https://s.example.org/s/", true, Stats{.Today = 2});
  EXPECT_EQ(v.Link, "https://s.example.org/s/abcdefghijklmn23");
  EXPECT_TRUE(v.Bound);
  EXPECT_EQ(v.Stats.Today, 2);
  // Every key is present and the lists are lists.
  base::OrderedJson j = v.ToJson();
  for (const char* key : {"id", "code", "link", "name", "kind", "room", "bound", "feed", "name_required", "ask_contact",
                          "files", "file_mb", "file_types", "hint", "phone", "allow_ips", "embed", "per_ip_10m",
                          "per_day", "files_per_visitor_day", "retention_days", "paused", "created", "stats"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_TRUE(j["allow_ips"].is_array());
  EXPECT_TRUE(j["embed"].is_array());
  // ToJson builds an ordered object while FromJson takes the other JSON type, so the trip goes
  // through text.
  auto back = ChannelView::FromJson(base::Json::parse(base::DumpJson(j)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, v);

  // The list is still empty here, so every address is allowed.
  EXPECT_TRUE(c.Allowed("198.51.100.1"));
  // One network and one bare address; the bare one admits just itself, so 2001:db8::2 is refused
  // below.
  c.AllowIPs = {"10.0.0.0/8", "2001:db8::1"};
  EXPECT_TRUE(c.Allowed("10.200.1.1"));
  // An IPv4 address written in its IPv6-mapped form must match an IPv4 network.
  EXPECT_TRUE(c.Allowed("::ffff:10.0.0.9"));
  EXPECT_TRUE(c.Allowed("2001:db8::1"));
  EXPECT_FALSE(c.Allowed("11.0.0.1"));
  EXPECT_FALSE(c.Allowed("2001:db8::2"));
  EXPECT_FALSE(c.Allowed("not an address"));
  EXPECT_EQ(c.MaxBytes(), 10 * 1048576);
}

TEST(Net, CanonicalForms) {
  // Bits beyond the prefix length are cleared: with /8 only the 10 is kept.
  EXPECT_EQ(ParsePrefix("10.1.2.3/8")->Text(true), "10.0.0.0/8");
  EXPECT_EQ(ParsePrefix("2001:db8::1/32")->Text(true), "2001:db8::/32");
  EXPECT_EQ(ParseAddress("::ffff:192.0.2.1")->Text(false), "192.0.2.1");
  EXPECT_EQ(ParseAddress("2001:DB8:0:0::1")->Text(false), "2001:db8::1");
  EXPECT_FALSE(ParsePrefix("10.0.0.0/"));
  EXPECT_FALSE(ParsePrefix("10.0.0.0/x"));
  EXPECT_FALSE(ParseAddress("10.0.0"));
  // The host is lower-cased, the port is kept and the final slash is gone.
  EXPECT_EQ(ParseSite("https://Example.ORG:8443/")->Host, "example.org:8443");
  // Each has one fault: the scheme, a path, a user, a query, a fragment, a space, or no scheme at
  // all.
  for (const char* bad : {"http://example.org", "https://example.org/path", "https://u@example.org",
                          "https://example.org?q", "https://example.org#f", "https://exa mple.org", "example.org"}) {
    EXPECT_FALSE(ParseSite(bad)) << bad;
  }
}

TEST(Page, KeptAsDataUnderItsName) {
  EXPECT_EQ(Page().Name, "page");
  EXPECT_NE(Page().Text.find("<title>Поддержка</title>"), std::string_view::npos);
}

}  // namespace
}  // namespace velmora::support
