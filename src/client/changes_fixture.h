// What the message-change, receipt and history tests share: clients that keep their history in the
// message database, on a test server with message changes on, and a receiver built afresh from the
// server's stored directs so that it can take the room's messages in any order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "store/db_test_fixture.h"
#include "client/rooms_fixture.h"
#include "proto/types.h"

namespace velmora::client {

class ChangesTest : public RoomsTest {
 protected:
  void SetUp() override { startServer(testserver::Options{.Features = proto::FeatureMutations}); }

  struct dbPeer {
    std::unique_ptr<store::dbtest::DB> db = std::make_unique<store::dbtest::DB>();
    std::shared_ptr<std::atomic<int>> saves = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<Client> c;
    store::State st;
    Client* operator->() { return c.get(); }
    Client& operator*() { return *c; }
    uint64_t device() const { return st.DeviceID; }
  };

  // A client over `st` whose history is a fresh message database; connected unless asked.
  dbPeer startDB(store::State st, bool connect = true, base::Clock* clock = nullptr) {
    dbPeer p;
    p.st = st;
    p.db->open();
    std::shared_ptr<store::Repo> repo(std::move(p.db->repo));
    auto saves = p.saves;
    auto c = Client::NewWithRepo(std::make_shared<store::State>(st), [saves](const store::State&) {
      ++*saves;
      return base::Status::Ok();
    }, repo);
    EXPECT_TRUE(c.ok()) << c.error().Text();
    Timeouts t;
    t.Request = std::chrono::seconds(5);
    t.Dial = std::chrono::seconds(5);
    (*c)->SetTimeouts(t);
    if (clock) (*c)->SetClock(*clock);
    p.c = std::move(c).value();
    if (connect) {
      base::Status s = p.c->Connect();
      EXPECT_TRUE(s.ok()) << s.error().Text();
    }
    return p;
  }

  // Waits (bounded) until the client's store has the line.
  static bool waitLine(Client& c, uint64_t room, uint64_t id) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (c.Line(room, id).second) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Queues and delivers an own text; the server's id.
  static uint64_t say(Client& c, uint64_t room, const std::string& text) {
    auto q = c.Queue(room, store::Content{.Text = text}, "");
    EXPECT_TRUE(q.ok()) << q.error().Text();
    if (!q.ok()) return 0;
    auto [line, err] = c.Deliver(room, q->Key);
    EXPECT_TRUE(err.ok()) << err.Text();
    return line.ID;
  }
};

}  // namespace velmora::client
