/*
 * Checks link previews from the inside out. The address filter, URL check, HTML walk, charset
 * decoding and cache are called directly. The preview client then fetches from a loopback peer
 * whose seam maps test names to chosen addresses, and last the app's own call runs with its media
 * setting and cache. The fixture starts the peer and writes its certificate before a test body
 * runs, because the helpers that build URLs and seams read the peer's port and the certificate
 * path. Refusals are told apart by their user-visible text, so rewording an error means changing
 * it here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/app_test.h"
#include "desktop/link_preview.h"
#include "desktop/preview_charset.h"
#include "desktop/preview_html.h"
#include "desktop/public_ip.h"
#include "https_peer/https_peer.h"
#include "support/certificates.h"

namespace velmora::desktop {
namespace {

using namespace std::chrono_literals;

TEST(PublicIP, LocalNetworksAndTheirIPv6Forms) {
  struct C {
    const char* addr;
    bool want;
  } cases[] = {
      {"8.8.8.8", true},          {"172.32.0.1", true},          {"100.128.0.1", true},
      {"2001:4860:4860::8888", true}, {"64:ff9b::808:808", true}, {"2002:808:808::1", true},
      {"[2001:db8::1]", true},    {"127.0.0.1", false},          {"127.9.9.9", false},
      {"10.1.2.3", false},        {"172.16.0.1", false},         {"172.31.255.255", false},
      {"192.168.1.10", false},    {"100.64.0.1", false},         {"100.127.255.255", false},
      {"169.254.1.1", false},     {"224.0.0.1", false},          {"239.1.1.1", false},
      {"0.0.0.0", false},         {"0.1.2.3", false},            {"198.18.0.1", false},
      {"198.19.255.255", false},  {"240.0.0.1", false},          {"255.255.255.255", false},
      {"::", false},              {"::1", false},                {"fc00::1", false},
      {"fd12::1", false},         {"fe80::1", false},            {"fec0::1", false},
      {"ff01::1", false},         {"ff02::1", false},            {"ff05::1", false},
      {"::ffff:192.168.1.10", false}, {"::ffff:8.8.8.8", true},  {"64:ff9b::c0a8:10a", false},
      {"64:ff9b::7f00:1", false}, {"2002:c0a8:10a::", false},    {"2002:7f00:1::1", false},
      {"example.org", false},     {"", false},
  };
  // A host name and an empty string give false, so text that is not an address never counts as
  // public. Square brackets around an IPv6 address are accepted.
  for (const auto& c : cases) EXPECT_EQ(publicIP(c.addr), c.want) << c.addr;
}

TEST(PreviewKey, OnlyHttpAndHttpsWithAHostAndNoUser) {
  struct C {
    const char* url;
    const char* want;  // null: refused
  } cases[] = {
      {"HTTPS://Example.ORG", "https://Example.ORG/"},
      {"http://example.org:8080/a?b=c#d", "http://example.org:8080/a?b=c#d"},
      {"ftp://example.org/", nullptr},
      {"http://user:pw@example.org/", nullptr},
      {"http://user@example.org/", nullptr},
      {"http://@example.org/", nullptr},
      {"http:///path", nullptr},
      {"javascript:alert(1)", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    auto k = previewKey(c.url);
    if (c.want) {
      // ASSERT leaves the test here on failure, so the next line never dereferences a failed
      // result.
      ASSERT_TRUE(k.ok()) << c.url;
      EXPECT_EQ(*k, c.want);
    } else {
      // One text covers a wrong scheme, user information, a missing host and unparsable input
      // alike.
      EXPECT_EQ(k.status().Text(), "предпросмотр только для адресов http и https") << c.url;
    }
  }
}

// Tag and attribute names match in any case, and the first og:title wins over a later one. The
// "<body>" inside the script string neither ends the walk nor yields its meta, whereas the real
// body tag stops it before og:description.
TEST(PreviewPage, TitlesMetaAndTheStopAtTheBody) {
  pageHead h = parsePreview(
      "<!doctype html><HTML><Head><title>Заголовок &amp; ещё</title>"
      "<meta property=\"og:title\" content=\"Первый\"><META NAME='og:title' content='Второй'>"
      "<meta name=\"description\" property=\"twitter:description\" content=\"описание\">"
      "<script>var x = '<body><meta name=\"og:site_name\" content=\"нет\">';</script>"
      "</head><body><meta name=\"og:description\" content=\"после тела\"></body>");
  EXPECT_EQ(h.title, "Заголовок & ещё");
  EXPECT_EQ(h.meta.at("og:title"), "Первый");
  EXPECT_EQ(h.meta.count("description"), 0u);  // the later of name and property counts
  EXPECT_EQ(h.meta.at("twitter:description"), "описание");
  EXPECT_EQ(h.meta.count("og:site_name"), 0u);
  EXPECT_EQ(h.meta.count("og:description"), 0u);

  Preview p = finishPreview(h, "https://www.example.org:8443/a");
  EXPECT_EQ(p.Title, "Первый");
  EXPECT_EQ(p.Description, "описание");
  EXPECT_EQ(p.Site, "example.org");
  // Compared as a string, so the order of the keys is part of what is checked, and Cyrillic must
  // stay unescaped.
  EXPECT_EQ(base::DumpJson(p.ToJson()),
            R"({"url":"https://www.example.org:8443/a","site":"example.org","title":"Первый","description":"описание"})");

  // A start tag "body" ends the walk even without a head.
  EXPECT_TRUE(parsePreview("<body><meta property=og:title content=x>").meta.empty());
  // The title: empty, blank meta skipped, 250 characters cut to 199 and "…".
  EXPECT_EQ(finishPreview(parsePreview("<title></title>"), "http://a/").Title, "");
  // og:title is two spaces and is passed over. twitter:title comes next, ahead of the title
  // element, and its outer spaces are dropped and the inner pair becomes one.
  h = parsePreview("<meta property=og:title content='  '><meta name=twitter:title content=' Т  два '><title>t</title>");
  EXPECT_EQ(finishPreview(h, "http://a/").Title, "Т два");
  std::string longTitle;
  for (int i = 0; i < 250; ++i) longTitle += "ж";
  Preview cut = finishPreview(parsePreview("<title>" + longTitle + "</title>"), "http://a/");
  // Length counts characters, not bytes: "ж" takes two bytes in UTF-8, so 199 * 2 = 398 bytes are
  // the first 199 characters, and "…" makes 200.
  EXPECT_EQ(cut.Title, longTitle.substr(0, 199 * 2) + "…");
  h = parsePreview("<meta property=og:site_name content='Сайт'><title>x</title>");
  EXPECT_EQ(finishPreview(h, "http://www.a.org/").Site, "Сайт");
  // An unclosed title runs to the end of the input, which matters because a long page is cut at
  // the body cap.
  EXPECT_EQ(finishPreview(parsePreview("<title>x"), "http://a.org/").Title, "x");
  // Cut inside a tag: the walk stops without it.
  EXPECT_TRUE(parsePreview("<meta property=og:title content=\"x").meta.empty());
  // Hexadecimal 41 is "A" and decimal 66 is "B". An unknown name, a reference without digits and a
  // lone "&" stay as written.
  EXPECT_EQ(decodeEntities("&#x41;&#66;&lt;&bogus;&#;&"), "AB<&bogus;&#;&");
}

// A byte-order mark beats the header's charset. Where neither mark, header nor meta names an
// encoding, valid UTF-8 is kept and other bytes are read as windows-1252. An undecodable label and
// an empty body give no text at all.
TEST(PreviewPage, EncodingSniffing) {
  const std::string cp1251Title = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет"
  struct C {
    const char* name;
    // A std::string can hold zero bytes. The UTF-16 row passes its length, 8 (two mark bytes and
    // three two-byte units), since without it the text would end at the first zero.
    std::string body, contentType;
    std::optional<std::string> want;
  } cases[] = {
      {"byte-order mark over a header", "\xef\xbb\xbf<title>\xd0\xaf</title>", "text/html; charset=windows-1251",
       "<title>Я</title>"},
      {"header charset", "<title>" + cp1251Title + "</title>", "text/html; charset=\"CP1251\"", "<title>Привет</title>"},
      {"meta charset", "<meta charset=windows-1251><title>" + cp1251Title, "text/html", "<meta charset=windows-1251><title>Привет"},
      {"meta http-equiv", "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>\xf0", "text/html",
       "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>П"},
      {"valid UTF-8", "<title>\xd0\xaf</title>", "text/html", "<title>Я</title>"},
      {"otherwise windows-1252", "<title>caf\xe9</title>", "text/html", "<title>café</title>"},
      {"UTF-16 declared inside means UTF-8", "<meta charset=utf-16><p>\xd0\xaf", "", "<meta charset=utf-16><p>Я"},
      {"UTF-16 by its mark", std::string("\xff\xfe<\0p\0>\0", 8), "", "<p>"},
      {"an undecodable label", "<meta charset=iso-2022-kr>x", "", std::nullopt},
      {"empty", "", "text/html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pageToUTF8(c.body, c.contentType), c.want) << c.name;
  // Labels are trimmed and matched in any case; Latin1 means windows-1252, as the WHATWG Encoding
  // Standard has it.
  EXPECT_EQ(encodingOfLabel(" Latin1 "), "windows-1252");
  EXPECT_EQ(encodingOfLabel("x-cp1251"), "windows-1251");
  EXPECT_EQ(encodingOfLabel("nonsense"), std::nullopt);
}

TEST(PreviewCache, FirstInFirstOut) {
  previewCacheT cache;
  // 257 keys for 256 places: storing k256 pushes out k0.
  for (int i = 0; i < 257; ++i) cache.put("k" + std::to_string(i), Preview{.Title = std::to_string(i)});
  EXPECT_FALSE(cache.get("k0"));
  EXPECT_TRUE(cache.get("k1"));
  // Storing again replaces in place: k1 is still the oldest and goes next.
  cache.put("k1", Preview{.Title = "new"});
  EXPECT_EQ(cache.get("k1")->Title, "new");
  // k1 goes although it was just read and stored again, so neither a read nor a replacement renews
  // a key's place in the order.
  cache.put("k257", Preview{});
  EXPECT_FALSE(cache.get("k1"));
  EXPECT_TRUE(cache.get("k2"));
}

// A test site on loopback: HTTPS (names mapped by the seam, its certificate trusted) or plain HTTP.
class PreviewSite : public ::testing::Test {
 protected:
  // The self-signed certificate doubles as the authority the client trusts through CAFile. Its DNS
  // names must include the hosts fetched over HTTPS, or the handshake fails.
  void SetUp() override {
    testsupport::CertOptions o = testsupport::LoopbackOptions();
    o.DNSNames = {"site.test", "www.site.test", "public.test"};
    auto cert = testsupport::MakeSelfSigned(o);
    ASSERT_TRUE(cert.ok());
    auto p = testpeer::HttpsPeer::Start(testpeer::PeerOptions{.Cert = *cert});
    ASSERT_TRUE(p.ok());
    peer_ = std::move(p).value();
    // The process id keeps test processes running side by side from overwriting one another's
    // file.
    ca_ = std::filesystem::temp_directory_path() / ("velmora-preview-ca-" + std::to_string(::getpid()) + ".pem");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // client opens it.
    std::ofstream(ca_) << cert->CertPEM;
  }
  // Runs even when SetUp stopped at an ASSERT. In that case peer_ may be null and ca_ empty, and
  // both calls do nothing.
  void TearDown() override {
    peer_.reset();
    std::filesystem::remove(ca_);
  }
  std::string port() const { return std::to_string(peer_->Port()); }
  // Maps two names to the peer and the others to private, shared, link-local and NAT64 addresses
  // that must be refused. Needs a running peer, since the entries carry its port.
  previewSeam seam(bool loopback = true) {
    previewSeam s;
    s.CAFile = ca_.string();
    s.AllowLoopback = loopback;
    for (const char* name : {"site.test", "www.site.test"}) s.Resolve.push_back(std::string(name) + ":" + port() + ":127.0.0.1");
    s.Resolve.push_back("lan.test:" + port() + ":192.168.1.10");
    s.Resolve.push_back("cgnat.test:" + port() + ":100.64.0.1");
    s.Resolve.push_back("link.test:" + port() + ":[fe80::1]");
    s.Resolve.push_back("nat64.test:" + port() + ":[64:ff9b::c0a8:10a]");
    s.Resolve.push_back("lan.test:80:192.168.1.10");
    // Short limits keep the timeout tests quick, and headers stays well below total so a test can
    // tell which of them fired. The size caps keep their defaults.
    s.Limits.headers = 300ms;
    s.Limits.total = 1500ms;
    return s;
  }
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + port() + path;
  }
  // The handler outlives this call, so it owns copies of the body and type.
  void page(const std::string& path, std::string body, std::string type = "text/html") {
    peer_->Handle(path, [body = std::move(body), type](const testpeer::Request&, testpeer::ResponseWriter& w) {
      w.SetHeader("Content-Type", type);
      w.WriteHead(int64_t(body.size()));
      w.Write(body);
    });
  }
  // `to` is sent as given, so it may be a path on the same host or a full URL.
  void redirect(const std::string& path, std::string to) {
    peer_->Handle(path, [to = std::move(to)](const testpeer::Request&, testpeer::ResponseWriter& w) {
      w.SetStatus(302);
      w.SetHeader("Location", to);
      w.WriteHead(0);
    });
  }

  std::unique_ptr<testpeer::HttpsPeer> peer_;
  std::filesystem::path ca_;
};

TEST_F(PreviewSite, LocalAddressesAreRefusedBeforeAnyConnection) {
  page("/", "<title>локальный</title>");
  previewClient strict(seam(false));
  previewClient open(seam());
  for (const char* host : {"site.test", "lan.test", "cgnat.test", "link.test", "nat64.test"}) {
    // site.test maps to loopback and goes to the client that forbids it. The other hosts go to the
    // client that allows loopback, which shows that this permission does not extend to other local
    // addresses.
    auto r = (std::string(host) == "site.test" ? strict : open).fetchPreview(url(host, "/"));
    EXPECT_EQ(r.status().Text(), "адрес в локальной сети: предпросмотр не загружается") << host;
  }
  // Zero hits show that the refusal came before a request was sent, not after an answer.
  EXPECT_EQ(peer_->Hits("/"), 0);
  redirect("/away", "http://lan.test/");
  // The address check is repeated after a redirect: the first host is allowed, its target is not,
  // and the error names the local address rather than a silent site.
  EXPECT_EQ(open.fetchPreview(url("site.test", "/away")).status().Text(),
            "адрес в локальной сети: предпросмотр не загружается");
  // A name the seam does not map is never looked up.
  EXPECT_FALSE(open.fetchPreview("https://unmapped.example/").ok());
}

TEST_F(PreviewSite, RedirectsStatusesTypesAndTitles) {
  previewClient c(seam());
  page("/page", "<html><head><title>Страница</title><meta name=description content='о ней'></head>");
  redirect("/r1", "/r2");
  redirect("/r2", url("www.site.test", "/page"));
  auto p = c.fetchPreview(url("site.test", "/r1"));
  ASSERT_TRUE(p.ok()) << p.status().Text();
  // The card carries the address the redirects ended at, not the one asked for.
  EXPECT_EQ(p->URL, url("www.site.test", "/page"));
  EXPECT_EQ(p->Site, "site.test");
  EXPECT_EQ(p->Title, "Страница");
  EXPECT_EQ(p->Description, "о ней");
  EXPECT_EQ(peer_->Hits("/r1") + peer_->Hits("/r2") + peer_->Hits("/page"), 3);
  // /r1 already takes three requests: /r1, /r2 and /page. Starting at /r0 would need four, one
  // more than is made.
  redirect("/r0", "/r1");
  EXPECT_EQ(c.fetchPreview(url("site.test", "/r0")).status().Text(), "сайт не ответил");
  EXPECT_EQ(peer_->Hits("/page"), 1) << "the fourth request is never made";
  // A redirect may not leave http and https, and is reported as a site that did not answer.
  redirect("/ftp", "ftp://site.test/x");
  EXPECT_EQ(c.fetchPreview(url("site.test", "/ftp")).status().Text(), "сайт не ответил");

  page("/png", "\x89PNG\r\n", "image/png");
  page("/empty", "<title>   </title>");
  page("/nothing", "", "text/html");
  page("/xhtml", "<title>x</title>", "application/xhtml+xml; charset=utf-8");
  // A non-HTML type, a blank title, an empty body and a path without a handler end in the same
  // error: the site was reached but gave nothing to show.
  for (const char* path : {"/png", "/empty", "/nothing", "/missing"}) {
    EXPECT_EQ(c.fetchPreview(url("site.test", path)).status().Text(), "у страницы нет описания") << path;
  }
  EXPECT_TRUE(c.fetchPreview(url("site.test", "/xhtml")).ok());
  page("/1251", "<meta charset=\"windows-1251\"><title>\xcf\xf0\xe8\xe2\xe5\xf2</title>");
  auto r = c.fetchPreview(url("site.test", "/1251"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Title, "Привет");
}

TEST_F(PreviewSite, CapsAndTimeLimits) {
  previewClient c(seam());
  // Only the first 512 KiB are read: a title after them is never seen.
  page("/big", std::string(600 * 1024, ' ') + "<title>поздно</title>");
  EXPECT_EQ(c.fetchPreview(url("site.test", "/big")).status().Text(), "у страницы нет описания");
  // Going over the body cap is not an error: the part already read is parsed, and the title is in
  // it.
  page("/fits", "<title>рано</title>" + std::string(600 * 1024, ' '));
  EXPECT_TRUE(c.fetchPreview(url("site.test", "/fits")).ok());
  peer_->Handle("/head", [](const testpeer::Request&, testpeer::ResponseWriter& w) {
    w.SetHeader("Content-Type", "text/html");
    // 70 KiB is 71680 bytes, above the 65536 allowed for the response head, so the fetch fails
    // instead of parsing the small page.
    w.SetHeader("X-Big", std::string(70 * 1024, 'a'));
    w.Write("<title>x</title>");
  });
  EXPECT_EQ(c.fetchPreview(url("site.test", "/head")).status().Text(), "сайт не ответил");

  peer_->Handle("/slowhead", [](const testpeer::Request&, testpeer::ResponseWriter& w) {
    // Waits up to 100 * 20 ms = 2 s before sending a head, but leaves early when the peer is
    // stopping so teardown is not held up.
    for (int i = 0; i < 100 && !w.Stopping(); ++i) std::this_thread::sleep_for(20ms);
    w.SetHeader("Content-Type", "text/html");
    w.Write("<title>x</title>");
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(c.fetchPreview(url("site.test", "/slowhead")).status().Text(), "сайт не ответил");
  // Finishing under 1500 ms, the total limit, shows that the 300 ms header limit ended the
  // request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  // The head goes out at once, so the header limit is met and the total limit has to end the
  // exchange. The body would trickle for about 200 * 20 ms = 4 s; the 3 s bound below leaves slack
  // over the 1.5 s limit yet stays under that.
  peer_->Handle("/slowbody", [](const testpeer::Request&, testpeer::ResponseWriter& w) {
    w.SetHeader("Content-Type", "text/html");
    w.WriteHead(std::nullopt);
    for (int i = 0; i < 200 && !w.Stopping() && w.Write("<!-- -->"); ++i) std::this_thread::sleep_for(20ms);
  });
  started = std::chrono::steady_clock::now();
  // Unlike a body cut at the size cap, one cut by time is an error, not a page without a
  // description.
  EXPECT_EQ(c.fetchPreview(url("site.test", "/slowbody")).status().Text(), "сайт не ответил");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(AppTest, LinkPreviewsFollowTheSettingsAndAreCached) {
  // Plain HTTP, so the seam below needs no certificate file.
  auto plain = testpeer::HttpsPeer::Start(testpeer::PeerOptions{.Cert = cert_, .Plain = true});
  ASSERT_TRUE(plain.ok());
  auto& site = **plain;
  site.Handle("/", [](const testpeer::Request& req, testpeer::ResponseWriter& w) {
    w.SetHeader("Content-Type", "text/html; charset=utf-8");
    // Echoing the query makes each numbered link's title distinct, so a card served for the wrong
    // key would show.
    w.Write("<title>стр " + req.Query + "</title>");
  });
  previewSeam s;
  s.AllowLoopback = true;
  s.Resolve.push_back("plain.test:" + std::to_string(site.Port()) + ":127.0.0.1");
  App& app = makeApp([&](AppOptions& o) { o.PreviewSeam = s; });
  // The account is checked first, before the setting and the URL.
  EXPECT_EQ(app.LinkPreview("http://plain.test/").status().Text(), "аккаунт закрыт");
  joined();
  std::string base = "http://plain.test:" + std::to_string(site.Port()) + "/?";
  // Previews are off right after joining. The refusal comes before the cache and the network are
  // touched, so it adds no hit to the count below.
  EXPECT_EQ(app.LinkPreview(base + "0").status().Text(), "предпросмотр ссылок выключен в настройках");
  auto ms = app.GetMediaSettings();
  ASSERT_TRUE(ms.ok());
  ms->LinkPreview = true;
  ASSERT_TRUE(app.SaveMediaSettings(*ms).ok());
  EXPECT_EQ(app.LinkPreview("ftp://plain.test/").status().Text(), "предпросмотр только для адресов http и https");

  // The query makes 257 different keys while the path stays "/", so one counter sees them all.
  // Storing link 256 evicts link 0.
  for (int i = 0; i < 257; ++i) {
    auto p = app.LinkPreview(base + std::to_string(i));
    ASSERT_TRUE(p.ok()) << i << " " << p.status().Text();
    EXPECT_EQ(p->Title, "стр " + std::to_string(i));
  }
  EXPECT_EQ(site.Hits("/"), 257);
  ASSERT_TRUE(app.LinkPreview(base + "256").ok());
  EXPECT_EQ(site.Hits("/"), 257) << "from the cache";
  ASSERT_TRUE(app.LinkPreview(base + "0").ok());
  EXPECT_EQ(site.Hits("/"), 258) << "the first one was evicted";
  // Locking keeps the cache.
  app.Lock();
  ASSERT_TRUE(app.Unlock(kPass).ok());
  // Link 256 is still among the last 256 stored, so a rising count here would mean that locking
  // had emptied the cache.
  ASSERT_TRUE(app.LinkPreview(base + "256").ok());
  EXPECT_EQ(site.Hits("/"), 258);
}

}  // namespace
}  // namespace velmora::desktop
