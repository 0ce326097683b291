#include <future>
#include <thread>
#include <utility>

#include "client/outbox.h"
#include "client/outbox_fixture.h"

namespace velmora::client {
namespace {

using namespace std::chrono_literals;
using testserver::Fault;
using testserver::FaultSpec;

store::Content text(const std::string& t) { return store::Content{.Text = t}; }

class DeliverTest : public OutboxTest {
 protected:
  // Alice (restartable) and bob in one room, bob's device known to alice.
  void SetUp() override {
    OutboxTest::SetUp();
    bobSt_ = registered("bob");
    alice_ = newSender(registered("alice"), 400ms);
    bob_ = start(bobSt_);
    auto r = alice_->CreateRoom("r", false, {"bob"});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    room_ = r->ID;
    ASSERT_TRUE(next(*bob_, EventRoom));
  }

  std::string queue(const std::string& t, const std::string& key = "") {
    auto l = alice_->Queue(room_, text(t), key);
    EXPECT_TRUE(l.ok()) << l.error().Text();
    return l.ok() ? l->Key : "";
  }

  store::State bobSt_;
  sender alice_;
  peer bob_;
  uint64_t room_ = 0;
};

TEST_F(DeliverTest, ALostReplyAReconnectAndARestartStillStoreTheMessageOnce) {
  std::string key = queue("exactly once");
  srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = Fault::kDrop, .Times = 1});
  auto [line, err] = alice_->Deliver(room_, key);
  ASSERT_TRUE(err.Is(ErrNoAnswer)) << err.Text();
  EXPECT_EQ(line.Status, "unknown");
  EXPECT_TRUE(alice_->Done().IsClosed());  // the time-out closed the link
  ASSERT_EQ(stored(room_).size(), 1u);

  // Reconnected, the flush's query is lost with the link: nothing changes.
  ASSERT_TRUE(alice_->Connect().ok());
  srv_->SetFault(proto::TypeSendQuery, FaultSpec{.Kind = Fault::kCloseAfter, .Times = 1});
  EXPECT_FALSE(alice_->Flush(nullptr).ok());
  ASSERT_EQ(alice_->Pending(room_).size(), 1u);
  EXPECT_EQ(alice_->Pending(room_)[0].Status, "unknown");

  // Restarted, the flush learns that the server holds it and moves it into history.
  alice_ = restart(std::move(alice_));
  std::vector<store::Line> reported;
  ASSERT_TRUE(alice_->Flush([&](uint64_t, const store::Line& l, bool sent) {
                EXPECT_TRUE(sent);
                reported.push_back(l);
              }).ok());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].ID, stored(room_)[0].ID);
  EXPECT_TRUE(alice_->Pending(room_).empty());
  ASSERT_EQ(stored(room_).size(), 1u);
  EXPECT_EQ(waitReadable(*bob_, room_, 1), (std::vector<std::string>{"exactly once"}));
  std::vector<store::Line> h = alice_->History(room_);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Status, "sent");
  EXPECT_EQ(h[0].Key, key);
}

TEST_F(DeliverTest, AReplyWithoutALineIDLeavesTheMessageUnknown) {
  std::string key = queue("no id");
  testserver::Handler store = srv_->HandlerOf(proto::TypeSend);
  srv_->Handle(proto::TypeSend, [store](testserver::Session& s, const proto::Frame& f) -> std::optional<testserver::Reply> {
    (void)store(s, f);  // stored, but the answer says nothing
    return testserver::Reply{f.Type, {}};
  });
  auto [line, err] = alice_->Deliver(room_, key);
  EXPECT_TRUE(err.Is(ErrNoAnswer)) << err.Text();
  EXPECT_EQ(line.Status, "unknown");
  EXPECT_EQ(line.ID, 0u);
  ASSERT_EQ(alice_->Pending(room_).size(), 1u);
  EXPECT_EQ(alice_->Pending(room_)[0].Status, "unknown");
  EXPECT_TRUE(alice_->History(room_).empty());

  // The flush asks the server, which holds it: sent under its real id, stored once.
  srv_->Handle(proto::TypeSend, store);
  ASSERT_TRUE(alice_->Flush(nullptr).ok());
  EXPECT_TRUE(alice_->Pending(room_).empty());
  ASSERT_EQ(stored(room_).size(), 1u);
  std::vector<store::Line> h = alice_->History(room_);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Status, "sent");
  EXPECT_EQ(h[0].ID, stored(room_)[0].ID);
}

TEST_F(DeliverTest, ALinkBrokenBeforeOrAfterStoringIsResentUnderTheSameID) {
  for (Fault f : {Fault::kClose, Fault::kCloseAfter}) {
    size_t before = stored(room_).size();
    std::string key = queue(f == Fault::kClose ? "before" : "after");
    srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = f, .Times = 1});
    auto [line, err] = alice_->Deliver(room_, key);
    ASSERT_TRUE(err.Is(ErrNoAnswer)) << err.Text();
    auto rec = alice_->PendingRecord(room_, key);
    ASSERT_TRUE(rec);
    base::Bytes cid = rec->ClientID, body = rec->Body;
    alice_ = restart(std::move(alice_));
    ASSERT_TRUE(alice_->Flush(nullptr).ok());
    EXPECT_FALSE(alice_->PendingRecord(room_, key));
    auto all = stored(room_);
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back().Body, body);
    EXPECT_EQ(srv_->model().Locked([&](testserver::World& w) { return w.outbox.ids.count(cid); }), 1u);
  }
  EXPECT_EQ(waitReadable(*bob_, room_, 2), (std::vector<std::string>{"before", "after"}));
}

TEST_F(DeliverTest, MessagesOfARoomGoOutInQueueOrder) {
  std::vector<std::string> keys;
  for (const char* t : {"1", "2", "3", "4", "5"}) keys.push_back(queue(t));
  std::vector<std::string> hooked;
  auto [line, err] = alice_->DeliverInOrder(room_, keys.back(), [&](uint64_t, const store::Line& l, bool sent) {
    EXPECT_TRUE(sent);
    hooked.push_back(l.Text);
  });
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(line.Status, "sent");
  EXPECT_EQ(hooked, (std::vector<std::string>{"1", "2", "3", "4"}));
  auto all = stored(room_);
  ASSERT_EQ(all.size(), 5u);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(iterationOf(all[i - 1].Body), iterationOf(all[i].Body));
  EXPECT_EQ(waitReadable(*bob_, room_, 5), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(DeliverTest, AFailedEarlierMessageLeavesALaterOneQueued) {
  std::string a = queue("a"), b = queue("b");
  srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = Fault::kClose, .Times = 1});
  auto [line, err] = alice_->Deliver(room_, b);
  // b never left the device: it waits without an error; a is in doubt.
  EXPECT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(line.Status, "queued");
  auto rb = alice_->PendingRecord(room_, b);
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->Note, "waiting");
  EXPECT_EQ(rb->FirstSent, 0);
  EXPECT_EQ(alice_->PendingLine(room_, a)->Status, "unknown");
}

TEST_F(DeliverTest, OfflineTheRecordWaitsAndKeepsItsID) {
  std::string key = queue("later");
  alice_->Close();
  alice_->Wait();
  auto [line, err] = alice_->Deliver(room_, key);
  EXPECT_TRUE(err.Is(ErrNotConnected)) << err.Text();
  auto r = alice_->PendingRecord(room_, key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Line.Status, "queued");
  EXPECT_EQ(r->Note, "waiting");
  EXPECT_EQ(r->FirstSent, 0);
  EXPECT_EQ(r->Tries, 1);
  ASSERT_TRUE(alice_->Connect().ok());
  ASSERT_TRUE(alice_->Flush(nullptr).ok());
  EXPECT_TRUE(alice_->Pending(room_).empty());
  EXPECT_EQ(waitReadable(*bob_, room_, 1), (std::vector<std::string>{"later"}));
}

TEST_F(DeliverTest, ServerRefusalsBecomeNotes) {
  struct {
    uint64_t code;
    std::string text, note;
  } cases[] = {{proto::CodeConflict, "taken", "conflict"}, {proto::CodeForbidden, "x", "refused:4:x"}};
  for (const auto& c : cases) {
    std::string key = queue("refused");
    srv_->Handle(proto::TypeSend, [&](testserver::Session&, const proto::Frame&) -> std::optional<testserver::Reply> {
      return testserver::Reply::Fail(c.code, c.text);
    });
    auto [line, err] = alice_->Deliver(room_, key);
    ASSERT_NE(err.As<proto::Error>(), nullptr) << err.Text();
    EXPECT_EQ(line.Status, "failed");
    EXPECT_EQ(alice_->PendingRecord(room_, key)->Note, c.note);
    ASSERT_TRUE(alice_->Discard(room_, key));
  }
}

TEST_F(DeliverTest, QueryAnswersThatCannotBeMatchedChangeNothing) {
  auto second = alice_->CreateRoom("s", false, {"bob"});
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(next(*bob_, EventRoom));
  // One message in doubt in each room (stored, then the link broke).
  for (uint64_t room : {room_, second->ID}) {
    auto l = alice_->Queue(room, text("asked"), "");
    ASSERT_TRUE(l.ok());
    srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = Fault::kCloseAfter, .Times = 1});
    ASSERT_TRUE(alice_->Deliver(room, l->Key).second.Is(ErrNoAnswer));
    ASSERT_TRUE(alice_->Connect().ok());
  }
  int sends = srv_->Requests(proto::TypeSend);
  for (auto edit : {+[](testserver::World& w) { w.outbox.QueryExtra = -1; },
                    +[](testserver::World& w) { w.outbox.QueryExtra = 1; },
                    +[](testserver::World& w) { w.outbox.QueryReversed = true; }}) {
    srv_->model().Locked([&](testserver::World& w) {
      w.outbox.QueryExtra = 0;
      w.outbox.QueryReversed = false;
      edit(w);
    });
    base::Status st = alice_->Flush(nullptr);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().Is(errBadStatusReply)) << st.error().Text();
    EXPECT_EQ(alice_->PendingRecords(0).size(), 2u);
    EXPECT_EQ(srv_->Requests(proto::TypeSend), sends);  // nothing re-sent
  }
  srv_->model().Locked([&](testserver::World& w) {
    w.outbox.QueryExtra = 0;
    w.outbox.QueryReversed = false;
  });
  ASSERT_TRUE(alice_->Flush(nullptr).ok());
  EXPECT_TRUE(alice_->PendingRecords(0).empty());
  EXPECT_EQ(stored(room_).size(), 1u);
  EXPECT_EQ(stored(second->ID).size(), 1u);
}

TEST_F(DeliverTest, CancelReturnsEachOutcome) {
  // Never sent: removed without asking.
  std::string never = queue("never");
  int queries = srv_->Requests(proto::TypeSendQuery);
  auto [l1, r1, e1] = alice_->Cancel(room_, never);
  EXPECT_TRUE(e1.ok());
  EXPECT_EQ(r1, CancelResult::Removed);
  EXPECT_EQ(l1.Text, "never");
  EXPECT_EQ(srv_->Requests(proto::TypeSendQuery), queries);

  // Stored by the server though the answer was lost: delivered.
  std::string held = queue("held");
  srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = Fault::kDrop, .Times = 1});
  ASSERT_TRUE(alice_->Deliver(room_, held).second.Is(ErrNoAnswer));
  ASSERT_TRUE(alice_->Connect().ok());
  auto [l2, r2, e2] = alice_->Cancel(room_, held);
  EXPECT_TRUE(e2.ok()) << e2.Text();
  EXPECT_EQ(r2, CancelResult::Delivered);
  EXPECT_EQ(l2.ID, stored(room_).back().ID);
  EXPECT_EQ(l2.Status, "sent");

  // Lost before the server stored it: the server confirms, and the id is withdrawn.
  std::string lost = queue("lost");
  srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = Fault::kClose, .Times = 1});
  ASSERT_TRUE(alice_->Deliver(room_, lost).second.Is(ErrNoAnswer));
  base::Bytes cid = alice_->PendingRecord(room_, lost)->ClientID, body = alice_->PendingRecord(room_, lost)->Body;
  ASSERT_TRUE(alice_->Connect().ok());
  auto [l3, r3, e3] = alice_->Cancel(room_, lost);
  EXPECT_TRUE(e3.ok()) << e3.Text();
  EXPECT_EQ(r3, CancelResult::Removed);
  auto late = alice_->request(proto::TypeSend, proto::Send{.RoomID = room_, .Body = body, .ClientID = cid});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().As<proto::Error>()->Code, proto::CodeForbidden);

  // Without send-once nobody can tell: removed, unsure.
  std::string unsure = queue("unsure");
  srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = Fault::kClose, .Times = 1});
  ASSERT_TRUE(alice_->Deliver(room_, unsure).second.Is(ErrNoAnswer));
  srv_->Configure([](testserver::Options& o) { o.Features = 0; });
  ASSERT_TRUE(alice_->Connect().ok());
  EXPECT_FALSE(alice_->SendOnce().first);
  EXPECT_FALSE(alice_->SafeRetry(*alice_->PendingRecord(room_, unsure)));
  auto [l4, r4, e4] = alice_->Cancel(room_, unsure);
  EXPECT_TRUE(e4.ok());
  EXPECT_EQ(r4, CancelResult::RemovedUnsure);

  auto [l5, r5, e5] = alice_->Cancel(room_, "missing");
  EXPECT_TRUE(e5.Is(store::errNoSuchQueued));
  EXPECT_EQ(r5, CancelResult::kNone);
  EXPECT_TRUE(alice_->Pending(room_).empty());
}

// A record sent before, whose fate the server alone knows, at the edge of the send-once window
// (the window sums: 48 h gives 24 h, 10 h gives 5 h, 72 h gives 48 h; exactly at FirstSent +
// window it is over), or with a body that no longer matches the room's sender key (another key id,
// a key of another epoch, 11 bytes that are never fresh): the cancelling query comes before any
// re-seal, and its answer decides the outcome.
TEST_F(DeliverTest, SendOnceWindowsAndStaleBodies) {
  enum tamper { none, keyID, keyEpoch, short11 };
  struct Case {
    const char* name;
    uint64_t dedupHours;
    std::chrono::hours window;
    std::chrono::milliseconds past;  // since the window's end (negative: before it)
    tamper body;
    bool flush;
    Fault lost;  // how the first send went: kClose loses it, kCloseAfter stores it
    bool safe;   // what SafeRetry says
    int cancels, sends;  // cancelling queries and sends it took
    std::string status, note;  // "sent": delivered and out of the outbox
    bool reset;
  } cases[] = {
      {"48 h, just inside", 48, 24h, -1ms, none, true, Fault::kClose, true, 0, 1, "sent", "", false},
      {"48 h, at the end", 48, 24h, 0ms, none, true, Fault::kClose, false, 1, 0, "unknown", "expired", false},
      {"10 h, just inside", 10, 5h, -1ms, none, true, Fault::kClose, true, 0, 1, "sent", "", false},
      {"10 h, at the end", 10, 5h, 0ms, none, true, Fault::kClose, false, 1, 0, "unknown", "expired", false},
      {"72 h, just inside", 72, 48h, -1ms, none, true, Fault::kClose, true, 0, 1, "sent", "", false},
      {"72 h, at the end, held", 72, 48h, 0ms, none, false, Fault::kCloseAfter, false, 1, 0, "sent", "", false},
      {"at the end, explicit", 48, 24h, 0ms, none, false, Fault::kClose, false, 1, 1, "sent", "", false},
      {"another key id", 48, 24h, -1h, keyID, true, Fault::kClose, true, 1, 0, "failed", "room-changed", true},
      {"a key of another epoch", 48, 24h, -1h, keyEpoch, true, Fault::kClose, true, 1, 0, "failed", "room-changed", true},
      {"11 bytes", 48, 24h, -1h, short11, true, Fault::kClose, true, 1, 0, "failed", "room-changed", true},
      {"another key id, held", 48, 24h, -1h, keyID, false, Fault::kCloseAfter, true, 1, 0, "sent", "", false},
      {"another key id, explicit", 48, 24h, -1h, keyID, false, Fault::kClose, true, 1, 1, "sent", "", false},
  };
  std::atomic<int> cancels{0};
  srv_->Handle(proto::TypeSendQuery, [&cancels, inner = srv_->HandlerOf(proto::TypeSendQuery)](
                                         testserver::Session& s, const proto::Frame& f) {
    proto::SendQuery q;
    if (q.Unmarshal(f.Payload).ok() && q.Cancel) ++cancels;
    return inner(s, f);
  });
  base::FakeClock clock;
  alice_->Close();
  alice_->Wait();
  alice_->SetClock(clock);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    srv_->Configure([&](testserver::Options& o) { o.DedupSecs = tc.dedupHours * 3600; });
    ASSERT_TRUE(alice_->Connect().ok());
    std::string key = queue(tc.name);
    srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = tc.lost, .Times = 1});
    ASSERT_TRUE(alice_->Deliver(room_, key).second.Is(ErrNoAnswer));
    ASSERT_TRUE(alice_->Connect().ok());
    auto [on, window] = alice_->SendOnce();
    ASSERT_TRUE(on);
    EXPECT_EQ(window, tc.window);
    store::OutboxRecord rec = *alice_->PendingRecord(room_, key);
    clock.Set(base::TimePoint(std::chrono::milliseconds(rec.FirstSent) + window + tc.past));
    {
      std::lock_guard lock(alice_->mu);
      if (tc.body == keyID) rec.Body[0] ^= 1;
      if (tc.body == short11) rec.Body.resize(11);
      if (tc.body == keyEpoch) ++alice_->State().SenderKeys[room_].Epoch;
      ASSERT_TRUE(alice_->Repo().Put(rec).ok());
    }
    EXPECT_EQ(alice_->SafeRetry(rec), tc.safe);
    size_t held = stored(room_).size();
    int asked = cancels, sends = srv_->Requests(proto::TypeSend);
    if (tc.flush) {
      EXPECT_TRUE(alice_->Flush(nullptr).ok());
    } else {
      auto [line, err] = alice_->Deliver(room_, key);
      EXPECT_TRUE(err.ok()) << err.Text();
    }
    EXPECT_EQ(cancels - asked, tc.cancels);
    EXPECT_EQ(srv_->Requests(proto::TypeSend) - sends, tc.sends);
    auto after = alice_->PendingRecord(room_, key);
    if (tc.status == "sent") {
      EXPECT_FALSE(after) << after->Line.Status << " " << after->Note;
      EXPECT_EQ(stored(room_).size(), held + size_t(tc.sends)) << "stored once";
    } else {
      ASSERT_TRUE(after);
      EXPECT_EQ(after->Line.Status, tc.status);
      EXPECT_EQ(after->Note, tc.note);
      EXPECT_EQ(after->ClientID != rec.ClientID, tc.reset);
      EXPECT_EQ(after->FirstSent == 0 && after->Body.empty(), tc.reset);
      EXPECT_EQ(stored(room_).size(), held);
      EXPECT_TRUE(alice_->Discard(room_, key));
    }
    if (tc.body == keyEpoch) {
      std::lock_guard lock(alice_->mu);
      --alice_->State().SenderKeys[room_].Epoch;
    }
  }
  alice_->SetClock(base::SystemClock());  // the fake one ends with this test
}

TEST_F(DeliverTest, ARecordInFlightCannotBeCancelledOrDiscarded) {
  std::string key = queue("in flight");
  srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = Fault::kStall, .Times = 1});
  std::thread t([&] { (void)alice_->Deliver(room_, key); });
  auto until = std::chrono::steady_clock::now() + 5s;
  while (alice_->PendingLine(room_, key)->Status != "sending" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  auto [l, r, e] = alice_->Cancel(room_, key);
  EXPECT_TRUE(e.Is(errBeingSent)) << e.Text();
  EXPECT_FALSE(alice_->Discard(room_, key));
  t.join();
  EXPECT_EQ(alice_->PendingLine(room_, key)->Status, "unknown");
  EXPECT_TRUE(alice_->Discard(room_, key));
  EXPECT_FALSE(alice_->Discard(room_, key));
}

TEST_F(DeliverTest, ASecondFlushReturnsAtOnce) {
  std::string key = queue("slow");
  alice_->Close();
  alice_->Wait();
  (void)alice_->Deliver(room_, key);
  ASSERT_TRUE(alice_->Connect().ok());
  srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = Fault::kLate, .Delay = 150ms, .Times = 1});
  std::thread t([&] { EXPECT_TRUE(alice_->Flush(nullptr).ok()); });
  auto until = std::chrono::steady_clock::now() + 5s;
  while (srv_->Requests(proto::TypeSend) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  int sends = srv_->Requests(proto::TypeSend);
  EXPECT_TRUE(alice_->Flush(nullptr).ok());
  EXPECT_EQ(srv_->Requests(proto::TypeSend), sends);
  t.join();
  EXPECT_TRUE(alice_->Pending(room_).empty());
}

// A reconnect's link is current before its login is answered; a message sent meanwhile waits
// for the connection instead of being refused as not logged in.
TEST_F(DeliverTest, AMessageSentWhileALoginIsAnsweredWaitsForTheConnection) {
  std::string key = queue("during the login");
  // A long limit: the login stays unanswered until this test closes the link.
  alice_ = restart(std::move(alice_), true, 5s);
  alice_->Close();
  alice_->Wait();
  int logins = srv_->Requests(proto::TypeLogin);
  srv_->SetFault(proto::TypeLogin, FaultSpec{.Kind = Fault::kStall, .Times = 1});
  std::thread connecting([&] { EXPECT_FALSE(alice_->Connect().ok()); });
  auto until = std::chrono::steady_clock::now() + 5s;
  while (srv_->Requests(proto::TypeLogin) == logins && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(srv_->Requests(proto::TypeLogin), logins);

  EXPECT_TRUE(alice_->Sync().error().Is(ErrNotConnected));
  // A ping meanwhile neither goes out nor closes the link that is logging in.
  int pings = srv_->Requests(proto::TypePing);
  EXPECT_TRUE(alice_->Ping().Is(ErrNotConnected));
  EXPECT_EQ(srv_->Requests(proto::TypePing), pings);
  auto [line, err] = alice_->Deliver(room_, key);
  EXPECT_TRUE(err.Is(ErrNotConnected)) << err.Text();
  EXPECT_EQ(line.Status, "queued");
  auto rec = alice_->PendingRecord(room_, key);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Note, "waiting");
  EXPECT_EQ(rec->FirstSent, 0);
  EXPECT_EQ(srv_->Requests(proto::TypeSend), 0);
  alice_->Close();
  connecting.join();

  ASSERT_TRUE(alice_->Connect().ok());
  ASSERT_TRUE(alice_->Flush(nullptr).ok());
  EXPECT_TRUE(alice_->Pending(room_).empty());
  EXPECT_EQ(waitReadable(*bob_, room_, 1), (std::vector<std::string>{"during the login"}));
}

// Between a reconnect's dial and its Challenge the new link has announced nothing yet; a retry
// then still counts on send-once and keeps the message's id, so it is stored once.
TEST_F(DeliverTest, ARetryBeforeTheNewLinksChallengeKeepsTheMessagesID) {
  alice_ = restart(std::move(alice_), true, 5s);
  std::string key = queue("once only");
  srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = Fault::kDrop, .Times = 1});
  // The dropped reply is awaited for this limit, then the link closes.
  Timeouts t;
  t.Request = 300ms;
  t.Dial = 5s;
  alice_->SetTimeouts(t);
  ASSERT_TRUE(alice_->Deliver(room_, key).second.Is(ErrNoAnswer));
  t.Request = 5s;
  alice_->SetTimeouts(t);
  base::Bytes id = alice_->PendingRecord(room_, key)->ClientID;

  int hellos = srv_->Requests(proto::TypeHello);
  srv_->SetFault(proto::TypeHello, FaultSpec{.Kind = Fault::kStall, .Times = 1});
  std::thread connecting([&] { EXPECT_FALSE(alice_->Connect().ok()); });
  auto until = std::chrono::steady_clock::now() + 5s;
  while (srv_->Requests(proto::TypeHello) == hellos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(srv_->Requests(proto::TypeHello), hellos);
  EXPECT_TRUE(alice_->SendOnce().first);
  auto [line, err] = alice_->Deliver(room_, key);
  EXPECT_TRUE(err.Is(ErrNotConnected)) << err.Text();
  EXPECT_EQ(line.Status, "unknown");
  EXPECT_EQ(alice_->PendingRecord(room_, key)->ClientID, id);
  alice_->Close();
  connecting.join();

  ASSERT_TRUE(alice_->Connect().ok());
  ASSERT_TRUE(alice_->Flush(nullptr).ok());
  EXPECT_TRUE(alice_->Pending(room_).empty());
  EXPECT_EQ(stored(room_).size(), 1u);
}

// A flush that listed a message queued under the room's held send lock leaves it to the delivery
// that holds the lock: the message goes out once, from the call that queued it.
TEST_F(DeliverTest, AFlushLeavesAMessageQueuedUnderTheSendLockToItsDelivery) {
  // An earlier message in the first room makes the flush's progress visible: its report comes
  // after the flush listed every record, the new one in the later room included.
  auto later = alice_->CreateRoom("later", false, {"bob"});
  ASSERT_TRUE(later.ok()) << later.error().Text();
  ASSERT_GT(later->ID, room_);
  queue("earlier");
  auto sendLock = alice_->lockSend(later->ID);
  auto mine = alice_->Queue(later->ID, text("mine"), "");
  ASSERT_TRUE(mine.ok()) << mine.error().Text();

  std::promise<void> listed;
  bool reported = false;
  std::thread flushing([&] {
    EXPECT_TRUE(alice_->Flush([&](uint64_t room, const store::Line&, bool) {
                  if (room == room_ && !std::exchange(reported, true)) listed.set_value();
                }).ok());
  });
  ASSERT_EQ(listed.get_future().wait_for(10s), std::future_status::ready);
  auto [line, err] = alice_->DeliverInOrder(later->ID, mine->Key, nullptr, std::move(sendLock));
  flushing.join();
  EXPECT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(line.Status, "sent");
  EXPECT_EQ(stored(later->ID).size(), 1u);
  EXPECT_TRUE(alice_->Pending(0).empty());
}

TEST_F(DeliverTest, SendTextDeliversAndCancelsWhenUnsure) {
  ASSERT_TRUE(alice_->SendText(room_, "plain").ok());
  EXPECT_TRUE(alice_->Pending(room_).empty());
  srv_->SetFault(proto::TypeSend, FaultSpec{.Kind = Fault::kClose, .Times = 1});
  base::Status st = alice_->SendText(room_, "cut");
  // The query after the cut needs a link; without one the message is removed unsure.
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(ErrNoAnswer)) << st.error().Text();
  EXPECT_TRUE(alice_->Pending(room_).empty());
  // An answer that does not read as a send's, on a link that stays up: the server is asked,
  // withdraws the id, and the caller is told to send again.
  ASSERT_TRUE(alice_->Connect().ok());
  testserver::Handler store = srv_->HandlerOf(proto::TypeSend);
  srv_->Handle(proto::TypeSend, [](testserver::Session&, const proto::Frame& f) -> std::optional<testserver::Reply> {
    return testserver::Reply{f.Type, base::Bytes{0xff}};
  });
  st = alice_->SendText(room_, "garbled");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(ErrCancelledResend)) << st.error().Text();
  EXPECT_TRUE(alice_->Pending(room_).empty());
  srv_->Handle(proto::TypeSend, store);
  EXPECT_TRUE(alice_->SendText(room_, "again").ok());
  EXPECT_EQ(waitReadable(*bob_, room_, 2), (std::vector<std::string>{"plain", "again"}));
}

}  // namespace
}  // namespace velmora::client
