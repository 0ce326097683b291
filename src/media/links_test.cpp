/*
 * Pins down link extraction at two levels: whole texts go through Links, while cleanLink gets
 * single candidates directly, which shows trimming and rejection without the pattern in front of
 * it. Separate tests cover the length limit, malformed UTF-8 and the JSON form.
 */
#include "media/links.h"

#include <gtest/gtest.h>

namespace velmora::media {
namespace {

std::vector<Link> L(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<Link> out;
  for (const auto& [t, u] : list) out.push_back({t, u});
  return out;
}

TEST(Links, Cases) {
  struct Case { std::string text; std::vector<Link> want; };
  const Case cases[] = {
      {"see https://example.com.", L({{"https://example.com", "https://example.com"}})},
      {"https://a.ru/x, http://b.ru: https://c.ru! https://d.ru? https://e.ru\u2026",
       L({{"https://a.ru/x", "https://a.ru/x"}, {"http://b.ru", "http://b.ru"},
          {"https://c.ru", "https://c.ru"}, {"https://d.ru", "https://d.ru"},
          {"https://e.ru", "https://e.ru"}})},
      {"(see https://example.com/page)", L({{"https://example.com/page", "https://example.com/page"}})},
      {"https://en.wikipedia.org/wiki/Foo_(bar)",
       L({{"https://en.wikipedia.org/wiki/Foo_(bar)", "https://en.wikipedia.org/wiki/Foo_(bar)"}})},
      {"(https://en.wikipedia.org/wiki/Foo_(bar))",
       L({{"https://en.wikipedia.org/wiki/Foo_(bar)", "https://en.wikipedia.org/wiki/Foo_(bar)"}})},
      {"[https://x.org/a] {https://y.org}", L({{"https://x.org/a", "https://x.org/a"}, {"https://y.org", "https://y.org"}})},
      {"www.example.com", L({{"www.example.com", "https://www.example.com"}})},
      {"WWW.EXAMPLE.COM/Path", L({{"WWW.EXAMPLE.COM/Path", "https://WWW.EXAMPLE.COM/Path"}})},
      {"HTTPS://Example.com", L({{"HTTPS://Example.com", "HTTPS://Example.com"}})},
      {"bare www. and www.localhost and https:/ and https:// ok", {}},
      {"https:///path", {}},
      {"visit www... or www.?", {}},
      {"xhttps://example.com and _www.example.com", {}},
      {"\u00ABhttps://example.com\u00BB, \"https://q.com\" 'https://s.com' [https://b.com]",
       L({{"https://example.com", "https://example.com"}, {"https://q.com", "https://q.com"},
          {"https://s.com", "https://s.com"}, {"https://b.com", "https://b.com"}})},
      {"\u0441\u043C.https://example.com", L({{"https://example.com", "https://example.com"}})},
      {"https://a.com https://a.com", L({{"https://a.com", "https://a.com"}, {"https://a.com", "https://a.com"}})},
      {"https://a.com<b>https://b.com\u00A0https://c.com\u3000x", L({{"https://a.com", "https://a.com"},
          {"https://b.com", "https://b.com"}, {"https://c.com", "https://c.com"}})},
      {"go to https://a.com/\u043F\u0443\u0442\u044C.", L({{"https://a.com/\u043F\u0443\u0442\u044C", "https://a.com/\u043F\u0443\u0442\u044C"}})},
      {"https://a.com/x?y=1&z=2#frag;", L({{"https://a.com/x?y=1&z=2#frag", "https://a.com/x?y=1&z=2#frag"}})},
      {"ends with https://a.com/\u2026\u00BB).", L({{"https://a.com/", "https://a.com/"}})},
      {"", {}},
  };
  // The input is printed on a mismatch, since the cases carry no names.
  for (const Case& c : cases) EXPECT_EQ(Links(c.text), c.want) << c.text;
}

TEST(Links, LengthLimitCountsCharacters) {
  const std::string prefix = "https://a.ru/";  // 13 characters
  auto withPath = [&](size_t chars, const std::string& unit) {
    std::string s = prefix;
    // Counts units, not bytes: for 2,048 characters it appends 2,035 units to the prefix, which
    // with a two-byte letter makes 13 + 4,070 = 4,083 bytes.
    for (size_t k = prefix.size(); k < chars; ++k) s += unit;
    return s;
  };
  EXPECT_EQ(Links(withPath(2048, "x")).size(), 1u);
  // One character over the limit drops the link altogether; it is not cut to fit.
  EXPECT_TRUE(Links(withPath(2049, "x")).empty());
  // 2,048 characters of which most take two bytes: counted as characters, it is accepted.
  EXPECT_EQ(Links(withPath(2048, "\u044F")).size(), 1u);
  EXPECT_TRUE(Links(withPath(2049, "\u044F")).empty());
  // The limit applies after trimming.
  EXPECT_EQ(Links(withPath(2048, "x") + "...").size(), 1u);
}

// Stray bytes before a link and a lone lead byte at its end must not stop the search for later
// links. For the first link only its presence is checked, not its text.
TEST(Links, InvalidUtf8DoesNotBreakTheScan) {
  const std::string text = "\xFF\xFEhttps://a.com/\xC3 and https://b.com";
  auto found = Links(text);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].Text, "https://b.com");
}

// Fixes the key names and their order, and that an empty list is written as [] and not as null.
TEST(Links, Json) {
  EXPECT_EQ(base::DumpJson(base::Json(Link{"www.a.com", "https://www.a.com"})),
            R"({"text":"www.a.com","url":"https://www.a.com"})");
  EXPECT_EQ(base::DumpJson(base::Json(Links("none"))), "[]");
}

TEST(CleanLink, Trimming) {
  struct Case { const char* in; const char* text; bool ok; };
  const Case cases[] = {
      {"https://a.com).", "https://a.com", true},
      {"https://a.com/(x)", "https://a.com/(x)", true},
      {"https://a.com/(x)).", "https://a.com/(x)", true},
      {"https://a.com/]]", "https://a.com/", true},
      {"https://a.com/x\u2026\u2026", "https://a.com/x", true},
      {"https://a.com!?;:,.", "https://a.com", true},
      {"https://", "", false},
      {"www..", "", false},  // trimmed to "www", which is no link at all
      {"www.abc", "", false},
      {"www.abc/with.dot", "", false},
  };
  for (const Case& c : cases) {
    cleaned r = cleanLink(c.in);
    EXPECT_EQ(r.accepted, c.ok) << c.in;
    // A rejected candidate is told by the flag alone, so its text is not compared.
    if (c.ok) {
      EXPECT_EQ(r.text, c.text) << c.in;
    }
  }
}

}  // namespace
}  // namespace velmora::media
