// The self-update object over a source in memory: offers, installation beside a throw-away
// executable, progress, cancelling, the refusals and the restart hand-over; the Russian texts of
// failures; and the locked account through a real App.
#include "desktop/updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/format.h"
#include "desktop/app_test.h"
#include "support/temp_dir.h"
#include "update/os_error.h"
#include "server/update_area.h"
#include "update/signing_for_tests.h"

namespace velmora::desktop {
namespace {

using update::testing::Envelope;
using update::testing::ManifestJSON;
using update::testing::Sha256Hex;
using update::testing::TestKey;

// Binary mode keeps the bytes as they are on disk, so a build can be compared exactly. A path that
// can't be opened reads as an empty string, not as an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is flushed and closed by its destructor on return,
// so a read that follows sees the whole content. Write errors go unreported.
void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Bare names, sorted because the iteration order is unspecified. Dot files are listed too, so a
// hidden partial download left beside the executable would fail the exact comparisons in the
// tests.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Files in memory, handed out in small pieces; one file may be held after its first piece until
// released or until the reader's context ends.
class memorySource : public update::Source {
 public:
  // Handshake between the test and a held reader: the reader sets `holding` once it is about to
  // block, and `open` lets it go on. `mu` guards both flags.
  struct gate {
    std::mutex mu;
    // The `_any` variant is needed because its wait also accepts a stop token, which lets
    // cancelling the context wake a blocked reader.
    std::condition_variable_any cv;
    bool holding = false;
    bool open = true;
  };

  // The reader gets its own copy of the bytes, so a later put or remove does not disturb a
  // download already under way. The lock is needed because an install may open files on another
  // thread.
  base::Result<std::unique_ptr<update::Reader>> Open(const base::Context& ctx, std::string_view name) override {
    std::lock_guard l(mu_);
    opened_++;
    auto it = files_.find(std::string(name));
    if (it == files_.end()) return base::Errorf("open %s: %w", std::string(name), base::ErrNotExist);
    // The gate is bound here, at opening, so hold() has to be called before the download starts; a
    // reader opened earlier is not affected.
    bool held = std::string(name) == heldName_;
    return std::unique_ptr<update::Reader>(std::make_unique<reader>(it->second, ctx, held ? gate_ : nullptr));
  }

  void put(const std::string& name, std::string data) {
    std::lock_guard l(mu_);
    files_[name] = std::move(data);
  }
  void remove(const std::string& name) {
    std::lock_guard l(mu_);
    files_.erase(name);
  }
  // Holds `name` after its first piece.
  std::shared_ptr<gate> hold(const std::string& name) {
    std::lock_guard l(mu_);
    heldName_ = name;
    // A fresh gate for each call, so `holding` starts false again. A reader still waiting on the
    // previous gate keeps that one alive through its own pointer.
    gate_ = std::make_shared<gate>();
    gate_->open = false;
    return gate_;
  }

 private:
  class reader : public update::Reader {
   public:
    reader(std::string data, base::Context ctx, std::shared_ptr<gate> g)
        : data_(std::move(data)), ctx_(std::move(ctx)), gate_(std::move(g)) {}
    base::Result<size_t> Read(std::span<uint8_t> buf) override {
      // The first piece passes freely, so a held download stops with 1000 bytes delivered and
      // something already written to clean up.
      if (gate_ && pos_ > 0) {
        std::unique_lock l(gate_->mu);
        gate_->holding = true;
        gate_->cv.notify_all();
        gate_->cv.wait(l, ctx_.Token(), [&] { return gate_->open; });
        // The wait ends either on release or on cancellation, so the context is checked
        // afterwards; if both happened, the cancellation wins.
        if (ctx_.Done()) return ctx_.Err();
      }
      // At most 1000 bytes a call, whatever the buffer size: a 300'000-byte build takes 300 reads.
      // At the end of the data n is 0, which is how the end is signalled.
      size_t n = std::min<size_t>({buf.size(), data_.size() - pos_, 1000});
      std::memcpy(buf.data(), data_.data() + pos_, n);
      pos_ += n;
      return n;
    }

   private:
    std::string data_;
    size_t pos_ = 0;
    base::Context ctx_;
    std::shared_ptr<gate> gate_;
  };

  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::string heldName_;
  std::shared_ptr<gate> gate_;
  int opened_ = 0;
};

// Repeatable test content. k * 131 alone repeats every 256 bytes (0, 131, 6, ...), so k >> 12
// shifts the values by one in each 4096-byte block: byte 0 is 0 and byte 4096 is 1. Blocks swapped
// or written twice therefore change the content. A shorter pattern is a prefix of a longer one.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>((k * 131 + (k >> 12)) & 0xff);
  return s;
}

class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dir / "velmora";
    writeFile(exe, "the running program");
    // Has to be set before offer(), which hashes and measures `build` for the manifest.
    build = pattern(300'000);
    offer("v0.4.29", "bin");

    // Locked because progress is emitted during an install, which the cancel test runs on a second
    // thread.
    u.emit = [this](const std::string& name, const base::Json& payload) {
      std::lock_guard l(mu);
      if (name == "update.progress") progress.push_back(payload);
    };
    u.quit = [this] { quits++; };
    u.os = "linux";
    u.arch = "amd64";
    u.exe = [this]() -> base::Result<std::string> { return exe; };
    u.source = [this]() -> base::Result<std::shared_ptr<update::Source>> { return src; };
    // Stands in for starting a process: records the program and then its arguments in one flat
    // list, even when it is told to fail, and returns `startFails`.
    u.start = [this](const std::string& program, const std::vector<std::string>& args) -> base::Status {
      started.push_back(program);
      for (const auto& a : args) started.push_back(a);
      return startFails;
    };
    // The same key signs the manifests in offer(), so these pass verification; a test that wants a
    // refusal signs with a different one.
    u.keys = {key.pub};
  }

  // The signed manifest offers `version` with one build for this machine in `format`.
  void offer(const std::string& version, const std::string& format) {
    // Hash and size are taken from `build`, so the manifest and the stored file agree. A test that
    // needs a mismatch overwrites the file afterwards. Calling offer() again replaces latest.json,
    // while files of other versions stay in the source.
    update::Artifact a{"velmora-desktop", "linux", "amd64", format, "velmora-" + version, Sha256Hex(build),
                       static_cast<int64_t>(build.size())};
    src->put("latest.json", Envelope(ManifestJSON(version, {a}), {key}));
    src->put(a.Path, build);
  }

  // Returns a copy made under the lock, so the caller can walk it without holding `mu`.
  std::vector<base::Json> progressEvents() {
    std::lock_guard l(mu);
    return progress;
  }

  testsupport::TempDir dir;
  std::string exe;
  std::string build;
  TestKey key = TestKey::Make();
  std::shared_ptr<memorySource> src = std::make_shared<memorySource>();
  Updates u;
  std::mutex mu;
  std::vector<base::Json> progress;
  std::vector<std::string> started;
  base::Status startFails;
  int quits = 0;
};

TEST_F(UpdatesTest, CheckOffersTheReleaseAndInstallPutsItInPlace) {
  auto [info, err] = u.CheckUpdate();
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_TRUE(info.Enabled);
  // The fixture sets no current version, so this literal has to match what the code under test
  // reports. The offers are chosen around it: v0.4.29 is newer, v0.4.28 is not.
  EXPECT_EQ(info.Current, "v0.4.28");
  EXPECT_TRUE(info.Available);
  EXPECT_EQ(info.Version, "v0.4.29");
  EXPECT_EQ(info.Notes, "Исправления");
  EXPECT_EQ(info.Size, 300'000);
  EXPECT_EQ(info.Released, "2025-03-01T10:00:00Z");
  // Pins the key order and the omission of empty fields: neither "reason" nor "ready" appears
  // here. After the install below, the version, notes, size and date disappear as well, while
  // "available" is written even when false.
  EXPECT_EQ(base::DumpJson(info.ToJson()),
            R"({"enabled":true,"current":"v0.4.28","available":true,"version":"v0.4.29","notes":"Исправления",)"
            R"("size":300000,"released":"2025-03-01T10:00:00Z"})");

  auto [done, ierr] = u.InstallUpdate();
  ASSERT_TRUE(ierr.ok()) << ierr.Text();
  EXPECT_FALSE(done.Available);
  EXPECT_EQ(done.Ready, "v0.4.29");
  EXPECT_EQ(readFile(exe), build);
  // The running program is moved aside, not overwritten, so its bytes survive under ".old".
  EXPECT_EQ(readFile(exe + ".old"), "the running program");
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mode must come from the installer: writeFile sets no execute bit, and without one the new
  // version could not be started.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"velmora", "velmora.old"})) << "no download left behind";
  EXPECT_EQ(base::DumpJson(u.UpdateState().ToJson()),
            R"({"enabled":true,"current":"v0.4.28","available":false,"ready":"v0.4.29"})");

  // The version just installed is not offered again while it waits for the restart.
  auto [again, aerr] = u.CheckUpdate();
  ASSERT_TRUE(aerr.ok()) << aerr.Text();
  EXPECT_FALSE(again.Available);
  EXPECT_EQ(again.Ready, "v0.4.29");
  // Installing used up the pending release and the repeated check set no new one, so there is
  // nothing to install.
  auto [second, serr] = u.InstallUpdate();
  EXPECT_EQ(serr.Text(), "сначала проверьте, есть ли обновление");
}

TEST_F(UpdatesTest, ProgressComesOncePerWholePercentFromTheFirstBytes) {
  ASSERT_TRUE(u.CheckUpdate().second.ok());
  ASSERT_TRUE(u.InstallUpdate().second.ok());
  auto events = progressEvents();
  ASSERT_FALSE(events.empty());
  // 1000 of 300'000 bytes is 0 percent, and that counts as a report of its own, so the page sees
  // movement before the first full percent.
  EXPECT_EQ(events.front()["done"], 1000) << "the first write reports";
  EXPECT_EQ(events.back()["done"], 300'000);
  // Starts below zero so that the 0 percent event passes the strict comparison.
  int last = -1;
  for (const auto& e : events) {
    EXPECT_EQ(e["version"], "v0.4.29");
    EXPECT_EQ(e["total"], 300'000);
    // Integer division drops the fraction: 2000 bytes still give 0, 3000 give 1. With 1000-byte
    // pieces a new percent comes every third piece.
    int percent = static_cast<int>(e["done"].get<int64_t>() * 100 / 300'000);
    EXPECT_GT(percent, last) << "a whole percent is reported once";
    last = percent;
  }
  EXPECT_EQ(last, 100);
  // 0 to 100 inclusive makes 101 possible values. The lower bound below is loose, so the test does
  // not depend on how reads are grouped into writes.
  EXPECT_LE(events.size(), 101u);
  EXPECT_GT(events.size(), 50u) << "300 small writes cross every percent";
}

TEST_F(UpdatesTest, ACheckFindingNothingNewerClearsTheOffer) {
  ASSERT_TRUE(u.CheckUpdate().first.Available);
  // The offered version now equals the current one. That is a successful check with no result, and
  // unlike a failed check it drops the earlier offer.
  offer("v0.4.28", "bin");
  auto [info, err] = u.CheckUpdate();
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_FALSE(info.Available);
  EXPECT_EQ(info.Version, "");
}

TEST_F(UpdatesTest, AFailedCheckKeepsTheOfferAndSaysWhy) {
  ASSERT_TRUE(u.CheckUpdate().first.Available);
  struct row {
    const char* name;
    std::function<void()> change;
    const char* text;
  };
  // A valid key that is not in u.keys, so a manifest signed with it is well formed but must be
  // refused.
  TestKey other = TestKey::Make();
  std::vector<row> rows = {
      {"missing manifest", [&] { src->remove("latest.json"); },
       "сервер обновлений не отвечает или на нём ещё нет выпуска, попробуйте позже"},
      {"signed by another key",
       [&] { src->put("latest.json", Envelope(ManifestJSON("v0.4.30", {}), {other})); },
       "обновление не прошло проверку подписи и не установлено, сообщите администратору"},
      {"no build for this machine",
       [&] {
         // Signed with the accepted key and newer, but built for windows while the fixture says
         // linux, so the check gets past the signature and fails on the missing build.
         update::Artifact a{"velmora-desktop", "windows", "amd64", "bin", "w", Sha256Hex("x"), 1};
         src->put("latest.json", Envelope(ManifestJSON("v0.4.30", {a}), {key}));
       },
       "в новой версии нет сборки окна для этого компьютера, обновите его вручную"},
  };
  for (const auto& r : rows) {
    // The changes build on one another: the first row removes the manifest and the later ones put
    // a new one in its place. The offer from the check before the loop must outlive them all.
    r.change();
    auto [info, err] = u.CheckUpdate();
    EXPECT_EQ(err.Text(), r.text) << r.name;
    EXPECT_TRUE(info.Available) << r.name << ": the earlier offer stays";
    EXPECT_EQ(info.Version, "v0.4.29") << r.name;
  }
}

TEST_F(UpdatesTest, CancelMidDownloadKeepsTheReleaseAndAllowsANewInstall) {
  ASSERT_TRUE(u.CheckUpdate().second.ok());
  // Must come before the install thread starts, since the source attaches the gate when the file
  // is opened.
  auto g = src->hold("velmora-v0.4.29");
  std::pair<UpdateInfo, base::Status> first;
  std::thread t([&] { first = u.InstallUpdate(); });
  {
    std::unique_lock l(g->mu);
    // Once `holding` is set, the download is surely in progress, so the second install and the
    // cancel below cannot arrive too early. The time limit keeps a broken install from hanging the
    // test here.
    ASSERT_TRUE(g->cv.wait_for(l, std::chrono::seconds(30), [&] { return g->holding; }));
  }
  // Runs while the first install is still blocked, so it must return at once with the busy error
  // and not wait its turn.
  auto [busyInfo, busy] = u.InstallUpdate();
  EXPECT_EQ(busy.Text(), "обновление уже загружается");
  EXPECT_TRUE(busyInfo.Available);
  u.CancelUpdate();
  // `first` is written by the thread, so it may be read only after the join. The gate is never
  // opened in this test: the cancelled context alone has to wake the reader.
  t.join();
  EXPECT_EQ(first.second.Text(), "загрузка обновления отменена");
  EXPECT_TRUE(first.first.Available) << "the release stays pending";
  EXPECT_EQ(first.first.Ready, "");
  EXPECT_EQ(readFile(exe), "the running program");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"velmora"})) << "the partial download is removed";

  src->hold("");  // nothing held any more
  // No new check is made first: this works only because the cancelled install left the release
  // pending.
  auto [done, err] = u.InstallUpdate();
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(done.Ready, "v0.4.29");
}

TEST_F(UpdatesTest, ABuildInAnotherFormatIsRefused) {
  // The check accepts this release, since platform and architecture match; the format is judged at
  // installation, before the executable is touched.
  offer("v0.4.29", "app.tar.gz");
  ASSERT_TRUE(u.CheckUpdate().first.Available);
  auto [info, err] = u.InstallUpdate();
  EXPECT_EQ(err.Text(), "в выпуске v0.4.29 сборка окна в неожиданном виде, сообщите администратору");
  EXPECT_TRUE(info.Available);
  EXPECT_EQ(readFile(exe), "the running program");
}

TEST_F(UpdatesTest, ABuildThatDoesNotMatchItsHashIsNotInstalled) {
  ASSERT_TRUE(u.CheckUpdate().first.Available);
  // Swapped after the check, so the manifest already held still has the old hash. The length stays
  // 300'000 and only the last byte changes, from 102 to '!' (33), so a size comparison would not
  // notice it.
  src->put("velmora-v0.4.29", pattern(299'999) + "!");
  auto [info, err] = u.InstallUpdate();
  EXPECT_EQ(err.Text(), "обновление не прошло проверку подписи и не установлено, сообщите администратору");
  EXPECT_EQ(readFile(exe), "the running program");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"velmora"}));
}

TEST_F(UpdatesTest, RestartHandsOverToTheNewExecutable) {
  // Without an installed version the call is refused before the start function is reached, hence
  // the empty record.
  EXPECT_EQ(u.RestartToUpdate().Text(), "обновление ещё не установлено");
  EXPECT_TRUE(started.empty());
  ASSERT_TRUE(u.CheckUpdate().second.ok());
  ASSERT_TRUE(u.InstallUpdate().second.ok());

  startFails = base::Error::New("exec format error");
  base::Status st = u.RestartToUpdate();
  EXPECT_EQ(st.Text(), "не удалось запустить новую версию, откройте Velmora заново: exec format error");
  EXPECT_EQ(quits, 0) << "a failed start keeps the program running";

  // The failed attempt was recorded too, so it has to be cleared before the exact comparison
  // below.
  started.clear();
  startFails = base::Status::Ok();
  u.restartArgs = {"--automation-port=9333"};
  ASSERT_TRUE(u.RestartToUpdate().ok());
  // The order matters: the new executable's path, the hand-over argument with this process's id,
  // then the extra arguments.
  EXPECT_EQ(started, (std::vector<std::string>{exe, "--after-update=" + std::to_string(::getpid()),
                                               "--automation-port=9333"}));
  // One in total over both attempts: quitting follows a successful start, so a failed one never
  // leaves the user without a running program.
  EXPECT_EQ(quits, 1);
}

TEST_F(UpdatesTest, WhyABuildDoesNotUpdateItself) {
  struct row {
    std::string os;
    bool keys;
    std::string reason;
  };
  std::vector<row> rows = {
      {"freebsd", true, "На этой системе окно обновляется вручную."},
      {"linux", false, "В этой сборке нет ключа обновлений: её обновляют только вручную."},
      {"windows", false, "В этой сборке нет ключа обновлений: её обновляют только вручную."},
      {"linux", true, ""},
      {"windows", true, ""},
  };
  for (const auto& r : rows) {
    u.os = r.os;
    u.keys = r.keys ? std::vector<update::PublicKey>{key.pub} : std::vector<update::PublicKey>{};
    // A build that can't update itself is not an error: the check returns success and the page
    // learns why from Reason.
    if (!r.reason.empty()) {
      auto [info, err] = u.CheckUpdate();
      EXPECT_TRUE(err.ok()) << r.os << ": no check runs";
      EXPECT_EQ(info.Reason, r.reason);
    }
    UpdateInfo info = u.UpdateState();
    EXPECT_EQ(info.Reason, r.reason) << r.os << " keys=" << r.keys;
    // Enabled and Reason go together: a build is enabled exactly when it has no reason to show.
    EXPECT_EQ(info.Enabled, r.reason.empty()) << r.os;
    EXPECT_EQ(info.Current, "v0.4.28");
  }
}

TEST(ExplainDesktopUpdate, TurnsWrappedFailuresIntoTextsInOrder) {
  const std::string server = "сервер обновлений не отвечает или на нём ещё нет выпуска, попробуйте позже";
  const std::string disk = "не удалось записать новую версию рядом с программой: возможно, мало места на диске";
  const std::string perm =
      "нет прав на запись в папку программы: обновите Velmora вручную или запустите её из папки, куда можно писать";
  const std::string sig = "обновление не прошло проверку подписи и не установлено, сообщите администратору";
  struct row {
    const char* name;
    base::Error err;
    std::string text;
  };
  // Several rows fix the precedence. A cancellation inside a fetch mark still reads as cancelled,
  // and ENOENT inside a fetch mark reads as the server's failure, not the disk's. The wrong-hash
  // row wraps no known error and still gets the signature text.
  std::vector<row> rows = {
      {"locked", base::Errorf("update source: %w", ErrUpdateLocked), "разблокируйте Velmora, чтобы проверить обновления"},
      {"cancelled", base::Errorf("read: %w", base::ErrCanceled), "загрузка обновления отменена"},
      {"cancelled while fetching", fetchError(base::ErrCanceled), "загрузка обновления отменена"},
      {"deadline", base::Errorf("check: %w", base::ErrDeadlineExceeded), server},
      {"fetch", fetchError(base::Error::New("update: GET latest.json: 404 Not Found")), server},
      {"fetch of a missing file", fetchError(update::osError("open", "/u/latest.json", ENOENT)), server},
      {"no build", base::Errorf("%w: v1 has no build", update::ErrNoBuild), "в новой версии нет сборки окна для этого компьютера, обновите его вручную"},
      {"permission", update::osError("open", "/opt/velmora/.velmora-update-1", EACCES), perm},
      {"permission wrapped", base::Errorf("update: %w", update::linkError("rename", "/a", "/b", EPERM)), perm},
      {"disk full", update::osError("write", "/opt/velmora/.velmora-update-1", ENOSPC), disk},
      {"rename across devices", update::linkError("rename", "/a", "/b", EXDEV), disk},
      {"bad signature", update::ErrBadSignature, sig},
      {"wrong hash", base::Error::New("update: v: SHA-256 does not match the signed manifest"), sig},
      {"other channel", update::ErrOtherChannel, sig},
  };
  for (const auto& r : rows) EXPECT_EQ(explainDesktopUpdate(r.err), r.text) << r.name;
  // The fetch mark keeps the inner text and identity.
  base::Error inner = base::Error::New("connection refused");
  // Marking must not hide the cause: callers can still match the inner error, which is how a
  // cancelled fetch is told from a silent server.
  base::Error marked = fetchError(inner);
  EXPECT_EQ(marked.Text(), "connection refused");
  EXPECT_TRUE(marked.Is(inner));
}

class UpdatesAppTest : public AppTest {};

TEST_F(UpdatesAppTest, ALockedAccountIsToldToUnlock) {
  App& app = makeApp();
  int quits = 0;
  auto u = NewUpdates(app, nullptr, [&] { quits++; });
  TestKey key = TestKey::Make();
  // Without a key the check would stop early with a reason and no error, and never reach the
  // locked account.
  u->keys = {key.pub};
  auto [info, err] = u->CheckUpdate();
  EXPECT_EQ(err.Text(), "разблокируйте Velmora, чтобы проверить обновления");
  // Being locked is a passing state reported through the error, so the object stays enabled,
  // unlike a build without keys.
  EXPECT_TRUE(info.Enabled);
  // NewUpdates takes the platform from the build, so these two lines hold only where the tests are
  // built for linux on amd64.
  EXPECT_EQ(u->os, "linux");
  EXPECT_EQ(u->arch, "amd64");
  auto path = u->exe();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, std::filesystem::canonical("/proc/self/exe").string());
}

// The whole road: the account's server answers "http/1.1" on its own port from its update area.
TEST_F(UpdatesAppTest, TheAccountsServerOffersAndDeliversTheBuild) {
  testsupport::TempDir tmp;
  const std::string newBuild = tmp / "new-build";
  writeFile(newBuild, pattern(200'000));
  const std::string exe = tmp / "velmora";
  writeFile(exe, "the running program");
  auto area = testserver::UpdateArea::Install(
      *srv_, {.Seed = base::Bytes(32, 7), .Version = "v0.4.29", .ArtifactPath = newBuild});
  ASSERT_TRUE(area.ok()) << area.error().Text();

  makeApp();
  // A freshly made App is locked, as the test above shows, so the account has to be joined before
  // the source can be used.
  joined();
  auto u = NewUpdates(*app_, rec_.emitter(), nullptr);
  // Must be replaced before installing: the default names the running executable, which here is
  // the test binary itself.
  u->exe = [&]() -> base::Result<std::string> { return exe; };
  base::Bytes pub = *base::FromHex((*area)->PublicKeyHex());
  update::PublicKey key{};
  std::copy(pub.begin(), pub.end(), key.begin());
  u->keys = {key};

  (*area)->SetMissingManifest(true);
  auto [missing, merr] = u->CheckUpdate();
  EXPECT_EQ(merr.Text(), "сервер обновлений не отвечает или на нём ещё нет выпуска, попробуйте позже");
  EXPECT_FALSE(missing.Available);

  (*area)->SetMissingManifest(false);
  (*area)->SetSlow(true, 20'000, std::chrono::milliseconds(1));
  auto [info, err] = u->CheckUpdate();
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(info.Version, "v0.4.29");
  EXPECT_EQ(info.Size, 200'000);
  auto [done, ierr] = u->InstallUpdate();
  ASSERT_TRUE(ierr.ok()) << ierr.Text();
  EXPECT_EQ(done.Ready, "v0.4.29");
  EXPECT_EQ(readFile(exe), pattern(200'000));
  std::vector<base::Json> progress;
  for (const auto& [name, payload] : rec_.all()) {
    if (name == "update.progress") progress.push_back(payload);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["done"], 200'000) << "the slow body arrives whole";
  EXPECT_EQ(progress.back()["total"], 200'000);
  // One request brought the whole build. The manifest was fetched twice, once for each check
  // including the failed one, so the install worked from the release kept by the check and did not
  // ask again.
  EXPECT_EQ(srv_->HTTP().Hits("/updates/velmora-desktop-v0.4.29"), 1);
  EXPECT_EQ(srv_->HTTP().Hits("/updates/latest.json"), 2);
}

}  // namespace
}  // namespace velmora::desktop
