// What the App tests share: a test server with a per-test certificate, a state folder, a recording
// emitter, a secret keeper that seals without a keyring, and an App built over them.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/vault.h"
#include "desktop/app.h"
#include "server/server.h"
#include "support/certificates.h"

namespace velmora::desktop {

// Seals by prefixing a marker; `refuse` makes opening fail as a changed keyring would.
class FakeSecrets : public native::SecretKeeper {
 public:
  bool present = true;
  bool refuse = false;
  int forgot = 0;
  bool available() override { return present; }
  base::Result<base::Bytes> seal(const std::string&, base::BytesView data) override {
    base::Bytes out{'s', ':'};
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
  base::Result<base::Bytes> open(const std::string&, base::BytesView blob) override {
    if (refuse || blob.size() < 2 || blob[0] != 's' || blob[1] != ':') return base::Error::New("keyring: no such key");
    return base::Bytes(blob.begin() + 2, blob.end());
  }
  void forget(const std::string&) override { ++forgot; }
};

// Every event the App emits, in order, with a wait for one that matches.
class Recorder {
 public:
  // Called before recording; a test may make it block to stand for a hanging task.
  std::function<void(const std::string&, const base::Json&)> before;

  Emitter emitter() {
    return [this](const std::string& name, const base::Json& payload) {
      if (before) before(name, payload);
      std::lock_guard l(mu_);
      events_.emplace_back(name, payload);
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  // Waits (really, bounded) for the first event after index `from` named `name` that `pred`
  // accepts; returns its index or -1.
  int wait(const std::string& name, std::function<bool(const base::Json&)> pred = nullptr, size_t from = 0,
           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(mu_);
    int found = -1;
    cv_.wait_for(l, limit, [&] {
      for (size_t i = from; i < events_.size(); ++i) {
        if (events_[i].first == name && (!pred || pred(events_[i].second))) {
          found = int(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  int count(const std::string& name) {
    std::lock_guard l(mu_);
    int n = 0;
    for (const auto& e : events_) n += e.first == name;
    return n;
  }
  size_t size() {
    std::lock_guard l(mu_);
    return events_.size();
  }
  std::vector<std::pair<std::string, base::Json>> all() {
    std::lock_guard l(mu_);
    return events_;
  }
  // The payloads of the events named `name` from index `from` on that `thread` emitted: a call's
  // own events, apart from those of the App's background tasks.
  std::vector<base::Json> emittedBy(std::thread::id thread, size_t from, const std::string& name) {
    std::lock_guard l(mu_);
    std::vector<base::Json> out;
    for (size_t i = from; i < events_.size(); ++i) {
      if (threads_[i] == thread && events_[i].first == name) out.push_back(events_[i].second);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, base::Json>> events_;
  std::vector<std::thread::id> threads_;  // the emitting thread of each event
};

// Holds every thread that emits an event named `name` inside the recorder until released, as a
// hanging task would hang. Its state lives as long as the recorder's hook, and going out of scope
// releases it, so no thread is left waiting on a test that has ended.
class EmitGate {
 public:
  // Install before the App is made: the hook is not changed while threads emit.
  EmitGate(Recorder& rec, std::string name) : s_(std::make_shared<state>()) {
    rec.before = [s = s_, name = std::move(name)](const std::string& n, const base::Json&) {
      if (n != name) return;
      std::unique_lock l(s->mu);
      s->held = true;
      s->cv.notify_all();
      s->cv.wait(l, [&] { return s->released; });
    };
  }
  ~EmitGate() { release(); }
  EmitGate(const EmitGate&) = delete;
  EmitGate& operator=(const EmitGate&) = delete;

  // Whether a thread is being held (waits for one, bounded).
  bool waitHeld(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(s_->mu);
    return s_->cv.wait_for(l, limit, [&] { return s_->held; });
  }
  void release() {
    {
      std::lock_guard l(s_->mu);
      s_->released = true;
    }
    s_->cv.notify_all();
  }

 private:
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, released = false;
  };
  std::shared_ptr<state> s_;
};

inline bool online(const base::Json& s) { return s.value("online", false); }
inline bool unlocked(const base::Json& s) { return s.value("unlocked", false); }

class AppTest : public ::testing::Test {
 protected:
  static constexpr const char* kPass = "лодка плывёт 42";

  void SetUp() override {
    store::setArgon2CostForTests({1, 64, 2});
    auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
    ASSERT_TRUE(cert.ok()) << cert.error().Text();
    cert_ = *cert;
    testserver::Options o;
    o.Cert = cert_;
    auto s = testserver::Server::Start(std::move(o));
    ASSERT_TRUE(s.ok()) << s.error().Text();
    srv_ = std::move(s).value();
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-app-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    secrets_ = std::make_shared<FakeSecrets>();
  }
  void TearDown() override {
    app_.reset();
    srv_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string statePath() const { return (dir_ / "state.bin").string(); }

  AppOptions options() {
    AppOptions o;
    o.StatePath = statePath();
    o.Emit = rec_.emitter();
    o.Secrets = secrets_;
    o.Downloads = (dir_ / "downloads").string();
    o.ClientSetup = [](client::Client& c) {
      client::Timeouts t;
      t.Request = std::chrono::seconds(5);
      t.Dial = std::chrono::seconds(5);
      c.SetTimeouts(t);
    };
    return o;
  }
  App& makeApp(std::function<void(AppOptions&)> edit = nullptr) {
    AppOptions o = options();
    if (edit) edit(o);
    app_ = std::make_unique<App>(std::move(o));
    return *app_;
  }

  // The pin as a query value.
  std::string pin() const {
    std::string out;
    for (char c : cert_.PinBase64()) {
      if (c == '+') out += "%2B";
      else if (c == '/') out += "%2F";
      else if (c == '=') out += "%3D";
      else out += c;
    }
    return out;
  }
  std::string invite() {
    return "velmora://" + srv_->Address() + "?invite=" + srv_->AddInvite() + "&pin=" + pin();
  }
  // Makes alice's account files through a short-lived server and locks it; afterwards no server
  // answers, so every connect of the unlocked account fails.
  void joinedThenServerGone(App& app) {
    testserver::Options o;
    o.Cert = cert_;
    auto s = testserver::Server::Start(std::move(o));
    ASSERT_TRUE(s.ok());
    srv_ = std::move(s).value();
    ASSERT_TRUE(app.Join(invite(), "alice", "pc", kPass).ok());
    app.Lock();
    srv_.reset();
  }
  // Joins as `login` and waits until the first connection is up and has fetched the server's
  // settings, so the connect's own events are out before a test counts events.
  void joined(const std::string& login = "alice") {
    base::Status st = app_->Join(invite(), login, "ноутбук", kPass);
    ASSERT_TRUE(st.ok()) << st.Text();
    int up = rec_.wait("status", online);
    ASSERT_GE(up, 0);
    ASSERT_GE(rec_.wait("settings", [](const base::Json& s) { return s["synced"] == true; }, size_t(up)), 0);
  }

  testsupport::Certificate cert_;
  std::unique_ptr<testserver::Server> srv_;
  std::filesystem::path dir_;
  std::shared_ptr<FakeSecrets> secrets_;
  Recorder rec_;
  std::unique_ptr<App> app_;
};

}  // namespace velmora::desktop
