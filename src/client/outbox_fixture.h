// What the outbox tests share: a test server with send-once (48 h window), clients whose saved
// account record survives them so that a test can restart one, and readers of what the server
// stored for a room.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/rooms_fixture.h"
#include "proto/types.h"

namespace velmora::client {

class OutboxTest : public RoomsTest {
 protected:
  void SetUp() override {
    startServer(testserver::Options{.Features = proto::FeatureDedup, .DedupSecs = 48 * 3600});
  }

  // The last state a client saved; a restarted client starts from it.
  struct disk {
    std::mutex mu;
    store::State st;
  };

  struct sender {
    std::shared_ptr<disk> d = std::make_shared<disk>();
    std::unique_ptr<Client> c;
    Client* operator->() { return c.get(); }
    Client& operator*() { return *c; }
  };

  // A client over the saved record (the state-file store), connected unless asked otherwise.
  sender restart(sender s, bool connect = true, std::chrono::milliseconds request = std::chrono::seconds(5)) {
    s.c.reset();
    store::State st;
    {
      std::lock_guard lock(s.d->mu);
      st = s.d->st;
    }
    auto d = s.d;
    auto c = Client::New(st, [d](const store::State& now) {
      std::lock_guard lock(d->mu);
      d->st = now;
      return base::Status::Ok();
    });
    EXPECT_TRUE(c.ok()) << c.error().Text();
    Timeouts t;
    t.Request = request;
    t.Dial = std::chrono::seconds(5);
    (*c)->SetTimeouts(t);
    s.c = std::move(c).value();
    if (connect) {
      base::Status st2 = s.c->Connect();
      EXPECT_TRUE(st2.ok()) << st2.error().Text();
    }
    return s;
  }

  sender newSender(const store::State& st, std::chrono::milliseconds request = std::chrono::seconds(5)) {
    sender s;
    s.d->st = st;
    return restart(std::move(s), true, request);
  }

  std::vector<proto::Message> stored(uint64_t room) {
    return srv_->model().Locked([&](testserver::World& w) { return w.messages[room]; });
  }

  static uint64_t keyIDOf(const base::Bytes& body) {
    uint64_t id = 0;
    for (size_t i = 0; i < 8 && i < body.size(); ++i) id = id << 8 | body[i];
    return id;
  }
  static uint32_t iterationOf(const base::Bytes& body) {
    uint32_t n = 0;
    for (size_t i = 8; i < 12 && i < body.size(); ++i) n = n << 8 | body[i];
    return n;
  }

  // The texts of the room's history that decrypted.
  static std::vector<std::string> readable(Client& c, uint64_t room) {
    std::vector<std::string> out;
    for (const store::Line& l : c.History(room)) {
      if (!l.Failed) out.push_back(l.Text);
    }
    return out;
  }

  // Waits (bounded) until the client's readable history of the room has `n` lines.
  static std::vector<std::string> waitReadable(Client& c, uint64_t room, size_t n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> got;
    while (std::chrono::steady_clock::now() < until) {
      got = readable(c, room);
      if (got.size() >= n) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
  }
};

}  // namespace velmora::client
