// What the room and trust tests share: logged-in clients of several users on one test server, a
// sender that seals a distribution and a room message through the client's own keys and request
// path, and small readers of the event queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "base/random.h"
#include "store/envelope.h"
#include "client/rooms.h"
#include "client/session_fixture.h"
#include "e2e/seal.h"
#include "proto/delivery.h"
#include "server/rooms.h"

namespace velmora::client {

// A room message sealed by one client: the directs that hand its sender key to the trusted
// devices that lack it, and the body.
struct sealedMessage {
  std::vector<proto::SendDirect> directs;
  base::Bytes body;
};

class RoomsTest : public SessionTest {
 protected:
  struct peer {
    store::State st;
    std::unique_ptr<Client> c;
    std::shared_ptr<std::atomic<int>> saves = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> failSaves = std::make_shared<std::atomic<bool>>(false);
    Client& operator*() { return *c; }
    Client* operator->() { return c.get(); }
    uint64_t device() const { return st.DeviceID; }
  };

  // A client over `st` that counts its saves and can be told to fail them; connected unless asked.
  peer start(store::State st, bool connect = true) {
    peer p;
    p.st = st;
    auto saves = p.saves;
    auto fail = p.failSaves;
    auto c = Client::New(st, [saves, fail](const store::State&) {
      ++*saves;
      return fail->load() ? base::Status(base::Error::New("disk full")) : base::Status::Ok();
    });
    EXPECT_TRUE(c.ok()) << c.error().Text();
    Timeouts t;
    t.Request = std::chrono::seconds(5);
    t.Dial = std::chrono::seconds(5);
    (*c)->SetTimeouts(t);
    p.c = std::move(c).value();
    if (connect) {
      base::Status s = p.c->Connect();
      EXPECT_TRUE(s.ok()) << s.error().Text();
    }
    return p;
  }

  // Alice and bob, each trusting every device it meets, in one room of alice's that bob has heard of.
  void aliceAndBobInARoom(peer& alice, peer& bob, uint64_t& room) {
    alice = start(registered("alice"));
    bob = start(registered("bob"));
    alice->TrustNewDevices();
    bob->TrustNewDevices();
    auto r = alice->CreateRoom("r", false, {"bob"});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    room = r->ID;
    ASSERT_TRUE(next(*bob, EventRoom));
  }

  // Registers `name` and makes its device another device of `owner`.
  store::State secondDevice(const std::string& owner, const std::string& name) {
    store::State st = registered(name);
    EXPECT_TRUE(testserver::MoveDevice(*srv_, st.DeviceID, owner));
    st.UserID = srv_->model().Locked([&](testserver::World& w) { return w.userByLogin(owner)->ID; });
    st.Username = owner;
    return st;
  }

  // Seals `content` for `room` with the client's sender key, making the key when the room has
  // none for its epoch, and a distribution for every trusted device that lacks it.
  static sealedMessage seal(Client& c, uint64_t room, const store::Content& content) {
    sealedMessage out;
    auto desc = c.Room(room);
    EXPECT_NE(desc, nullptr);
    if (!desc) return out;
    std::lock_guard lock(c.mu);
    store::State& st = c.State();
    auto id = e2e::IdentityFromBytes(st.Identity);
    auto key = st.SenderKeys.find(room);
    if (key == st.SenderKeys.end() || key->second.Epoch != desc->Epoch) {
      auto k = e2e::NewSenderKey(room, desc->Epoch);
      key = st.SenderKeys.insert_or_assign(room, *k).first;
      st.Distributed.erase(room);
    }
    for (const proto::Member& m : desc->Members) {
      for (const proto::Device& d : m.Devices) {
        if (d.ID == st.DeviceID || st.Distributed[room][d.ID] || !c.trustedDeviceLocked(d.ID).first) continue;
        store::Envelope env{.Dist = key->second.Distribution()};
        auto sealed = e2e::Seal(*id, st.DeviceID, d.ID, d.DHKey, proto::Marshal(env));
        EXPECT_TRUE(sealed.ok());
        out.directs.push_back(proto::SendDirect{.ToDevice = d.ID, .Body = *sealed});
        st.Distributed[room][d.ID] = true;
      }
    }
    out.body = key->second.Encrypt(st.DeviceID, proto::Marshal(content));
    c.persistLocked();
    return out;
  }

  static void sendDirects(Client& c, const sealedMessage& m) {
    for (const proto::SendDirect& d : m.directs) {
      auto r = c.request(proto::TypeSendDirect, d);
      EXPECT_TRUE(r.ok()) << r.error().Text();
    }
  }

  // Seals and sends one message; returns the server's id.
  static uint64_t send(Client& c, uint64_t room, const store::Content& content) {
    sealedMessage m = seal(c, room, content);
    sendDirects(c, m);
    auto r = c.request(proto::TypeSend, proto::Send{.RoomID = room, .Body = m.body, .ClientID = base::RandomBytes(16)});
    EXPECT_TRUE(r.ok()) << r.error().Text();
    proto::SendOK ok;
    if (r.ok()) {
      EXPECT_TRUE(ok.Unmarshal(r->Payload).ok());
    }
    return ok.ID;
  }

  // Every event queued now; a Sync first, so that whatever the server pushed before its reply has
  // been handled.
  static std::vector<Event> drain(Client& c, bool sync = true) {
    if (sync) {
      EXPECT_TRUE(c.Sync().ok());
    }
    std::vector<Event> out;
    while (auto ev = c.Events.TryTake()) out.push_back(std::move(*ev));
    return out;
  }

  // Waits (real time, bounded) for the next event of `kind`; others are kept in `seen`.
  static std::optional<Event> next(Client& c, EventKind kind, std::vector<Event>* seen = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      auto ev = c.Events.TakeFor(std::chrono::milliseconds(20));
      if (!ev) continue;
      if (ev->Kind == kind) return ev;
      if (seen) seen->push_back(std::move(*ev));
    }
    return std::nullopt;
  }

  static std::vector<Event> only(const std::vector<Event>& evs, EventKind kind) {
    std::vector<Event> out;
    for (const Event& e : evs) {
      if (e.Kind == kind) out.push_back(e);
    }
    return out;
  }

  uint64_t acked(uint64_t device, uint64_t room) {
    return srv_->model().Locked([&](testserver::World& w) { return w.acked[device][room]; });
  }

  // Waits (bounded) until the server has the acknowledgement of `upTo`, which goes out from a
  // worker of the client.
  bool waitAcked(uint64_t device, uint64_t room, uint64_t upTo) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (acked(device, room) >= upTo) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

}  // namespace velmora::client
