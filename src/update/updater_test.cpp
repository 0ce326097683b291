/*
 * Exercises the updater against a local HTTPS peer, a folder and a source that only counts calls.
 * The fixture starts the peer with a fresh certificate, points an Updater at it and makes a new
 * signing key, and publish then puts up a signed manifest and the file it describes. Tests usually
 * run Check first and pass its Release to Download, then look at the error text and at what is
 * left in the target folder. The fixture's tests expect a linux/amd64 build, because that is the
 * platform publish offers and the messages name.
 */
#include "update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "base/format.h"
#include "base/version.h"
#include "https_peer/https_peer.h"
#include "support/certificates.h"
#include "support/temp_dir.h"
#include "update/os_error.h"
#include "update/signing_for_tests.h"

namespace velmora::update {
namespace {

using testing::Envelope;
using testing::ManifestJSON;
using testing::Sha256Hex;
using testing::TestKey;
using testpeer::Fault;
using testpeer::ServeBody;

// The content is computed from the position, so a body of a given length is the same on each run.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>(testpeer::PatternByte(static_cast<int64_t>(k)));
  return s;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  // The directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A source that only counts how often it was asked.
class countingSource : public Source {
 public:
  base::Result<std::unique_ptr<Reader>> Open(const base::Context&, std::string_view) override {
    // The count is the point of this class: a test can prove that a refusal came before the source
    // was asked.
    ++opens;
    return base::Error::New("not reachable");
  }
  int opens = 0;
};

class UpdaterOverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new self-signed certificate for the loopback address, so no certificate has to be stored
    // with the tests.
    auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
    ASSERT_TRUE(cert.ok()) << cert.error().Text();
    auto p = testpeer::HttpsPeer::Start({*cert});
    ASSERT_TRUE(p.ok()) << p.error().Text();
    peer = std::move(*p);

    base::TLSSettings tls;
    tls.ServerName = "127.0.0.1";
    // No authority vouches for a self-signed certificate, so the usual check is turned off and the
    // pin of the peer's own certificate is checked in its place.
    tls.InsecureSkipVerify = true;
    tls.VerifyPin = true;
    tls.Pin = peer->Cert().Pin;
    client = HTTPClient(&tls);
    // The source shares this client object, so a later change to client->Timeout also affects the
    // requests made through up.Source.
    auto src = NewSource(peer->URL("/updates/"), client);
    ASSERT_TRUE(src.ok());

    up.Source = *src;
    up.Keys = {key.pub};
    up.Current = "v1.0.0";
    up.Name = "velmora-desktop";
    // More than four 64 KiB copy blocks, so a download needs several rounds and reports progress
    // more than once.
    artifact = pattern(300'000);
  }

  // Publishes a release whose Linux build is `body` as the manifest says it is.
  void publish(const std::string& version, const std::string& served,
               testpeer::ServeOptions artifactOpts = {}) {
    // Both entries describe the fixture's artifact, not the served text, so a test can serve
    // something else and provoke a mismatch. The Windows entry has the same name and comes first,
    // so picking by name alone would choose the wrong build.
    Artifact win{"velmora-desktop", "windows", "amd64", "bin", "windows/velmora.exe",
                 Sha256Hex(artifact), static_cast<int64_t>(artifact.size())};
    Artifact lin{"velmora-desktop", "linux", "amd64", "bin", "linux/velmora",
                 Sha256Hex(artifact), static_cast<int64_t>(artifact.size())};
    // Replaces the manifest at the same address on each call, signed with the one key that the
    // Updater holds.
    peer->Handle("/updates/latest.json", ServeBody(Envelope(ManifestJSON(version, {win, lin}), {key})));
    peer->Handle("/updates/linux/velmora", ServeBody(served, artifactOpts));
  }

  TestKey key = TestKey::Make();
  std::unique_ptr<testpeer::HttpsPeer> peer;
  std::shared_ptr<HttpClient> client;
  Updater up;
  std::string artifact;
  testsupport::TempDir dir;
  base::Context ctx = base::Context::Background();
};

TEST_F(UpdaterOverHttps, ChecksAndDownloadsTheBuildForThisMachine) {
  publish("v1.1.0", artifact);
  std::vector<std::pair<int64_t, int64_t>> calls;
  up.Progress = [&](int64_t done, int64_t total) { calls.emplace_back(done, total); };

  auto rel = up.Check(ctx);
  ASSERT_TRUE(rel.ok()) << rel.error().Text();
  ASSERT_TRUE(rel->has_value());
  EXPECT_EQ((*rel)->Artifact.Path, "linux/velmora");
  EXPECT_EQ((*rel)->Manifest.Version, "v1.1.0");

  auto path = up.Download(ctx, **rel, dir.path());
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_EQ(readFile(*path), artifact);
  // A result of 0 from rfind with position 0 means that the name starts with the prefix.
  EXPECT_EQ(std::filesystem::path(*path).filename().string().rfind(".velmora-update-", 0), 0u);
  // The kept file must be the only entry, which shows that no second temporary file is left
  // behind.
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{std::filesystem::path(*path).filename()});
  struct stat st;
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The file is created with 0600, so 0755 proves that the mode change for "bin" took place.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_FALSE(calls.empty());
  // The last report must say that everything is done: 300000 of 300000.
  EXPECT_EQ(calls.back(), std::make_pair(int64_t(artifact.size()), int64_t(artifact.size())));
  // Strictly greater, because an empty read ends the copy without a report, so each call stands
  // for at least one new byte.
  for (size_t k = 1; k < calls.size(); ++k) EXPECT_GT(calls[k].first, calls[k - 1].first);
  // Only http/1.1 was offered.
  EXPECT_EQ(peer->LastOfferedProtocols(), std::vector<std::string>{"http/1.1"});
}

TEST_F(UpdaterOverHttps, NoNewerReleaseIsNoError) {
  // The same version as up.Current, so it is valid but not newer.
  publish("v1.0.0", artifact);
  auto rel = up.Check(ctx);
  ASSERT_TRUE(rel.ok()) << rel.error().Text();
  EXPECT_FALSE(rel->has_value());
}

TEST_F(UpdaterOverHttps, ManifestFaults) {
  const std::string url = peer->URL("/updates/latest.json");
  // It lists no builds, which is enough here: each case below ends before an artifact is looked
  // up.
  std::string good = Envelope(ManifestJSON("v2.0.0", {}), {key});

  peer->Handle("/updates/latest.json", ServeBody(good, {Fault::kNotFound}));
  auto notFound = up.Check(ctx);
  EXPECT_TRUE(notFound.error().Is(ErrNotExist)) << notFound.error().Text();
  // The text ends with the wrapped kind's own message, while Is above checks the identity that
  // callers test.
  EXPECT_EQ(notFound.error().Text(), "update: " + url + ": file does not exist");

  peer->Handle("/updates/latest.json", ServeBody(good, {Fault::kServerError}));
  EXPECT_EQ(up.Check(ctx).error().Text(), "update: " + url + ": 500 Internal Server Error");

  peer->Handle("/updates/latest.json", ServeBody(good, {Fault::kRedirect}));
  auto redirected = up.Check(ctx);
  EXPECT_TRUE(redirected.error().Is(errRedirect)) << redirected.error().Text();
  // One request for each of the three checks so far: not found, server error and redirect.
  EXPECT_EQ(peer->Hits("/updates/latest.json"), 3);  // the redirect's target was never asked for

  // The reader stops one byte past the manifest limit, and that byte is what lets the size be
  // refused.
  peer->Handle("/updates/latest.json", ServeBody(good, {Fault::kOversize}));
  EXPECT_TRUE(up.Check(ctx).error().Is(ErrManifestTooLarge));

  // The signature is good and the version newer, so only the channel name can cause the refusal.
  peer->Handle("/updates/latest.json",
               ServeBody(Envelope(ManifestJSON("v2.0.0", {}, "family"), {key})));
  EXPECT_TRUE(up.Check(ctx).error().Is(ErrOtherChannel));
  up.File = "family.json";
  // The opposite mix-up: a manifest without a channel is served where the family channel is
  // expected.
  peer->Handle("/updates/family.json", ServeBody(Envelope(ManifestJSON("v2.0.0", {}), {key})));
  EXPECT_EQ(up.Check(ctx).error().Text(), "update: the manifest is for another channel");
}

TEST_F(UpdaterOverHttps, NoBuildForThisSystem) {
  // The digest and size are placeholders in the right form; nothing is downloaded, so they need
  // not match a file.
  Artifact win{"velmora-desktop", "windows", "amd64", "bin", "w.exe", std::string(64, '0'), 5};
  peer->Handle("/updates/latest.json", ServeBody(Envelope(ManifestJSON("v9.0.0", {win}), {key})));
  auto rel = up.Check(ctx);
  EXPECT_TRUE(rel.error().Is(ErrNoBuild));
  // The text lists version, artifact name and platform, so a user can see which build is lacking.
  EXPECT_EQ(rel.error().Text(),
            "update: no build for this device: v9.0.0 has no velmora-desktop build for linux/amd64");
}

TEST_F(UpdaterOverHttps, DownloadFaultsLeaveNoFile) {
  struct Case {
    const char* name;
    testpeer::ServeOptions opts;
    std::string served;
    std::string want;
  };
  std::string wrong = artifact;
  // Flips a single bit and keeps the length, so the size check passes and only the digest can
  // reveal the change.
  wrong[1000] ^= 1;
  const std::string n = std::to_string(artifact.size());
  // With 300000 bytes promised, the short body gives 299999 and the long one 300001. Download
  // stops at one byte over, so an even longer body would report 300001 as well.
  const Case cases[] = {
      {"short", {Fault::kShortByOne}, artifact,
       "update: linux/velmora: got " + std::to_string(artifact.size() - 1) + " bytes, manifest says " + n},
      {"long", {Fault::kLongByOne}, artifact,
       "update: linux/velmora: got " + std::to_string(artifact.size() + 1) + " bytes, manifest says " + n},
      {"hash", {}, wrong, "update: linux/velmora: SHA-256 does not match the signed manifest"},
      {"missing", {Fault::kNotFound}, artifact,
       "update: " + peer->URL("/updates/linux/velmora") + ": file does not exist"},
  };
  // All cases share one folder, so a file left by one would also show up in the cases after it.
  for (const Case& c : cases) {
    publish("v1.1.0", c.served, c.opts);
    auto rel = up.Check(ctx);
    // The manifest is in order in each case; the fault must appear only in the download.
    ASSERT_TRUE(rel.ok() && rel->has_value()) << c.name;
    auto got = up.Download(ctx, **rel, dir.path());
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    EXPECT_TRUE(listDir(dir.path()).empty()) << c.name;
  }
}

TEST_F(UpdaterOverHttps, StalledDownloadTimesOutAndCancelEnds) {
  publish("v1.1.0", artifact, {Fault::kSlow, 64, std::chrono::milliseconds(20)});
  // Checked while the client still has its normal timeout, so the short one set below concerns the
  // download alone.
  auto rel = up.Check(ctx);
  ASSERT_TRUE(rel.ok() && rel->has_value());

  client->Timeout = std::chrono::milliseconds(300);
  auto timedOut = up.Download(ctx, **rel, dir.path());
  EXPECT_TRUE(timedOut.error().Is(ErrHTTPTimeout)) << timedOut.error().Text();
  EXPECT_TRUE(listDir(dir.path()).empty());

  // Far longer than the test should run, so the cancellation is what ends this download, not the
  // timeout.
  client->Timeout = std::chrono::minutes(30);
  auto [cctx, cancel] = base::Context::WithCancel(ctx);
  up.Progress = [&, cancel = cancel](int64_t done, int64_t) {
    // Cancels from inside the copy, after at least 256 bytes have reached the file, so there is a
    // partial file to clean up.
    if (done >= 256) cancel();
  };
  auto canceled = up.Download(cctx, **rel, dir.path());
  EXPECT_TRUE(canceled.error().Is(base::ErrCanceled)) << canceled.error().Text();
  EXPECT_TRUE(listDir(dir.path()).empty());

  // A deadline on an injected clock ends the copy as soon as the clock passes it.
  base::FakeClock clock;
  auto [dctx, stop] = base::Context::WithTimeout(ctx, clock, std::chrono::seconds(60));
  // Replaces the cancelling callback. The first block moves the clock 61 seconds, past the
  // 60-second deadline, so the test covers expiry without waiting for it.
  up.Progress = [&](int64_t, int64_t) { clock.Advance(std::chrono::seconds(61)); };
  auto late = up.Download(dctx, **rel, dir.path());
  EXPECT_TRUE(late.error().Is(base::ErrDeadlineExceeded)) << late.error().Text();
  EXPECT_TRUE(listDir(dir.path()).empty());
  stop();
}

TEST_F(UpdaterOverHttps, UnsafeNamesAreRefusedWithoutARequest) {
  // One name climbs out of the base with "..", the other contains a single backslash, written here
  // as an escape.
  for (const char* name : {"../x", "a\\b"}) {
    auto got = up.Source->Open(ctx, name);
    EXPECT_EQ(got.error().Text(), base::Sprintf("update: unsafe path %q", name));
  }
  // Joining "../x" to "/updates/" would clean up to "/x", so this is the address a request would
  // have reached.
  EXPECT_EQ(peer->Hits("/x"), 0);
  EXPECT_EQ(peer->Hits("/updates/a\\b"), 0);
}

TEST(UpdaterChecks, RefusalsBeforeTheSource) {
  auto src = std::make_shared<countingSource>();
  Updater up;
  up.Source = src;
  up.Current = "v1.0.0";
  // No keys are set yet, and the version is valid, so this refusal is about the keys alone.
  EXPECT_EQ(up.Check(base::Context::Background()).error().Text(),
            "update: this build has no update key, updates are off");
  up.Keys = {TestKey::Make().pub};
  // Now a key is present, so the check gets as far as the version, which does not parse.
  up.Current = "dev";
  EXPECT_EQ(up.Check(base::Context::Background()).error().Text(),
            "update: running a development build (dev), updates are off");
  // Neither refusal asked the source for anything.
  EXPECT_EQ(src->opens, 0);
}

TEST(UpdaterChecks, BuiltInKeysAndVersion) {
  // The folder need not exist, because New stores the source without opening it.
  auto up = New(std::make_shared<DirSource>("/nonexistent"), "velmora-desktop");
  ASSERT_TRUE(up.ok()) << up.error().Text();
  EXPECT_EQ(up->Current, std::string("v") + base::kProgramVersion);
  EXPECT_TRUE(ParseVersion(up->Current).ok());
  EXPECT_EQ(up->Name, "velmora-desktop");
  // The repository's default build carries no key, so the updater stays off.
  if (std::string(builtinKeyText()).empty()) {
    EXPECT_TRUE(up->Keys.empty());
    EXPECT_TRUE(up->Check(base::Context::Background()).error().Is(ErrNoKeys));
  }
}

TEST(UpdaterFromFolder, ChecksDownloadsAndReportsMissingFiles) {
  testsupport::TempDir src, dst;
  TestKey key = TestKey::Make();
  std::string body = "#!/bin/sh\necho new\n";
  std::filesystem::create_directories(src / "linux");
  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // the updater reads it.
  std::ofstream(src / "linux/velmora", std::ios::binary) << body;
  // Marked "universal" instead of a processor name, so the lookup must accept it for whatever
  // architecture the test runs on.
  Artifact universal{"velmora-desktop", "linux", "universal", "bin", "linux/velmora",
                     Sha256Hex(body), static_cast<int64_t>(body.size())};
  // Only family.json is written; the absence of latest.json is what the first check below relies
  // on.
  std::ofstream(src / "family.json") << Envelope(ManifestJSON("v3.0.0", {universal}, "family"), {key});

  // The path has no "://", so it becomes a folder source and the null client is not used.
  auto source = NewSource(src.path(), nullptr);
  ASSERT_TRUE(source.ok());
  ASSERT_NE(dynamic_cast<DirSource*>(source->get()), nullptr);
  Updater up;
  up.Source = *source;
  up.Keys = {key.pub};
  // Every later number is higher than in v3.0.0, so the major number has to decide the comparison.
  up.Current = "v2.9.9";
  up.Name = "velmora-desktop";

  // With File empty the updater asks for latest.json, and the folder source reports its absence
  // with the same kind as a 404 over HTTPS.
  auto missing = up.Check(base::Context::Background());
  EXPECT_TRUE(missing.error().Is(ErrNotExist)) << missing.error().Text();

  up.File = "family.json";
  auto rel = up.Check(base::Context::Background());
  ASSERT_TRUE(rel.ok() && rel->has_value()) << rel.error().Text();
  EXPECT_EQ((*rel)->Artifact.Arch, "universal");
  auto path = up.Download(base::Context::Background(), **rel, dst.path());
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_EQ(readFile(*path), body);

  for (const char* name : {"../x", "a\\b"}) {
    // The text matches the one from the HTTPS source, because both refuse the name through the
    // same helper.
    EXPECT_EQ(up.Source->Open(base::Context::Background(), name).error().Text(),
              base::Sprintf("update: unsafe path %q", name));
  }
}

TEST(NewSourceTest, Locations) {
  // Refused from the text of the location, before a client is made or a request is sent.
  EXPECT_EQ(NewSource("http://example.org/updates/", nullptr).error().Text(),
            "update: http://example.org/updates/: only https is allowed");
  auto https = NewSource("https://example.org:8443/updates", nullptr);
  ASSERT_TRUE(https.ok());
  auto* hs = dynamic_cast<httpSource*>(https->get());
  ASSERT_NE(hs, nullptr);
  // The missing slash has been added and the port kept.
  EXPECT_EQ(hs->Base, "https://example.org:8443/updates/");
  // No client was passed in, so NewSource must have made one, and by default it accepts nothing
  // older than TLS 1.3.
  ASSERT_TRUE(hs->Client);
  EXPECT_EQ(hs->Client->TLS.MinVersion, base::TLSSettings::Version::kTLS13);
}

}  // namespace
}  // namespace velmora::update
