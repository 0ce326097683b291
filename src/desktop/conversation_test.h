// What the conversation tests share: a second user with an App of their own on the same test
// server, a room of both, and a reader of the event names that followed a call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/app_test.h"

namespace velmora::desktop {

class ConversationTest : public AppTest {
 protected:
  struct peer {
    Recorder rec;
    std::unique_ptr<App> app;
  };

  // Joins `login` with an App of its own in a folder of its own and waits until it is online.
  std::unique_ptr<peer> otherUser(const std::string& login) {
    auto p = std::make_unique<peer>();
    AppOptions o = options();
    std::filesystem::create_directories(dir_ / login);
    o.StatePath = (dir_ / login / "state.bin").string();
    o.Emit = p->rec.emitter();
    p->app = std::make_unique<App>(std::move(o));
    base::Status st = p->app->Join(invite(), login, "телефон", kPass);
    EXPECT_TRUE(st.ok()) << st.Text();
    int up = p->rec.wait("status", online);
    EXPECT_GE(up, 0);
    EXPECT_GE(p->rec.wait("settings", [](const base::Json& s) { return s["synced"] == true; }, size_t(std::max(up, 0))), 0);
    return p;
  }

  // Replaces the test server with one that announces `features`; call before joining.
  void serverWith(uint64_t features, uint64_t dedupSecs = 0) {
    srv_.reset();
    testserver::Options o;
    o.Cert = cert_;
    o.Features = features;
    o.DedupSecs = dedupSecs;
    auto s = testserver::Server::Start(std::move(o));
    ASSERT_TRUE(s.ok()) << s.error().Text();
    srv_ = std::move(s).value();
  }

  std::shared_ptr<client::Client> cl() {
    auto c = app_->client();
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : nullptr;
  }

  // A room made by this App's user with the given members.
  // A room made through this App's client (its own creation posts no "room" event).
  uint64_t room(const std::string& name, const std::vector<std::string>& members) {
    auto r = cl()->CreateRoom(name, false, members);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r.ok() ? r->ID : 0;
  }

  // The names of the events from index `from` on that are among `names`.
  static std::vector<std::string> names(Recorder& rec, size_t from, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    auto all = rec.all();
    for (size_t i = from; i < all.size(); ++i) {
      if (std::find(names.begin(), names.end(), all[i].first) != names.end()) out.push_back(all[i].first);
    }
    return out;
  }
  // The payloads of the events named `name` from index `from` on.
  static std::vector<base::Json> payloads(Recorder& rec, size_t from, const std::string& name) {
    std::vector<base::Json> out;
    auto all = rec.all();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].first == name) out.push_back(all[i].second);
    }
    return out;
  }

  void goOffline() {
    size_t from = rec_.size();
    app_->Suspend();
    ASSERT_GE(rec_.wait("status", [](const base::Json& s) { return !online(s); }, from), 0);
  }
  // Back online once the connect's own "room" events (one per cached room) are out.
  void goOnline() {
    size_t from = rec_.size();
    size_t rooms = cl()->CachedRooms().size();
    app_->Resume();
    int up = rec_.wait("status", online, from);
    ASSERT_GE(up, 0);
    for (size_t i = 0; i < rooms; ++i) {
      up = rec_.wait("room", nullptr, size_t(up) + 1);
      ASSERT_GE(up, 0);
    }
  }
};

}  // namespace velmora::desktop
