#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/format.h"
#include "desktop/conversation_test.h"
#include "desktop/send.h"
#include "proto/types.h"

namespace velmora::desktop {
namespace {

const std::vector<std::string> kOwn = {"line", "message", "room"};

bool textIs(const base::Json& ev, const std::string& text) {
  return ev.contains("line") && ev["line"].value("text", "") == text;
}

TEST_F(ConversationTest, SendOnlineOfflineAndTheFlushAfterConnect) {
  App& app = makeApp();
  joined("alice");
  auto bob = otherUser("bob");
  uint64_t r = room("общая", {"bob"});
  ASSERT_NE(r, 0u);

  // Online: shown as "sending", then the accepted line with its ID, then "message" and "room".
  size_t from = rec_.size();
  ASSERT_TRUE(app.SendMessage(r, "  привет  ", 0, "k1").ok());
  EXPECT_EQ(names(rec_, from, kOwn), (std::vector<std::string>{"line", "room", "line", "message", "room"}));
  auto lines = payloads(rec_, from, "line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["line"]["status"], "sending");
  EXPECT_EQ(lines[0]["line"]["text"], "привет");
  EXPECT_EQ(lines[1]["line"]["status"], "sent");
  EXPECT_GT(lines[1]["line"]["id"].get<uint64_t>(), 0u);
  EXPECT_GE(bob->rec.wait("message", [](const base::Json& m) { return textIs(m, "привет"); }), 0);

  // Offline: one "line" in status "queued" and one "room"; the same key cannot queue twice.
  goOffline();
  from = rec_.size();
  ASSERT_TRUE(app.SendMessage(r, "пока офлайн", 0, "k2").ok());
  EXPECT_EQ(names(rec_, from, kOwn), (std::vector<std::string>{"line", "room"}));
  EXPECT_EQ(payloads(rec_, from, "line")[0]["line"]["status"], "queued");
  // The room row shows the waiting message and its state, not the line accepted before it.
  base::Json row = payloads(rec_, from, "room").at(0);
  EXPECT_EQ(row["last"]["text"], "пока офлайн");
  EXPECT_EQ(row["last"]["status"], "queued");
  auto rooms = app.Rooms();
  ASSERT_TRUE(rooms.ok());
  ASSERT_EQ(rooms->size(), 1u);
  ASSERT_TRUE(rooms->front().Last.has_value());
  EXPECT_EQ(rooms->front().Last->Text, "пока офлайн");
  EXPECT_EQ(rooms->front().Last->Status, "queued");
  EXPECT_EQ(app.SendMessage(r, "пока офлайн", 0, "k2").Text(), "это сообщение уже отправляется");
  EXPECT_EQ(app.RetrySend(r, "k2").Text(), "нет связи с сервером, попробуйте через минуту");

  // The next connect's flush delivers it: "line" as sent, "message", "room". The App runs that flush
  // itself after connecting; the explicit call covers a connect whose flush came before the record.
  goOnline();
  from = rec_.size();
  app.flushOutbox(*cl());
  int sent = rec_.wait("line", [](const base::Json& e) { return textIs(e, "пока офлайн") && e["line"]["status"] == "sent"; });
  ASSERT_GE(sent, 0);
  // The events after the accepted line come from the flushing thread: wait for them, bounded.
  std::vector<std::string> after;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until; std::this_thread::yield()) {
    after = names(rec_, size_t(sent), kOwn);
    if (after.size() >= 3) break;
  }
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3), kOwn);
  EXPECT_GE(bob->rec.wait("message", [](const base::Json& m) { return textIs(m, "пока офлайн"); }), 0);
  auto page = app.ShowRoom(r, 10);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->Lines.size(), 2u);
  EXPECT_EQ(page->Lines[1].Text, "пока офлайн");
  EXPECT_EQ(page->Lines[1].Status, "sent");
  EXPECT_EQ(app.RetrySend(r, "k2").Text(), "сообщение уже отправляется или его нет");
}

TEST_F(ConversationTest, TextLimitsAndClosedAccount) {
  App& app = makeApp();
  EXPECT_EQ(app.SendMessage(1, "привет", 0, "").Text(), "аккаунт закрыт");
  joined("alice");
  uint64_t r = room("одна", {});
  goOffline();
  size_t from = rec_.size();
  EXPECT_TRUE(app.SendMessage(r, " \t\n ", 0, "").ok());
  EXPECT_EQ(rec_.size(), from);
  EXPECT_TRUE(app.SendMessage(r, std::string(kMaxText, 'a'), 0, "").ok());
  EXPECT_EQ(app.SendMessage(r, std::string(kMaxText + 1, 'a'), 0, "").Text(), "сообщение слишком длинное (больше 32 КБ)");
}

TEST_F(ConversationTest, DiscardOfAQueuedMessageRemovesItWithoutALine) {
  App& app = makeApp();
  joined("alice");
  uint64_t r = room("одна", {});
  goOffline();
  ASSERT_TRUE(app.SendMessage(r, "передумал", 0, "k").ok());
  size_t from = rec_.size();
  ASSERT_TRUE(app.DiscardSend(r, "k").ok());
  EXPECT_EQ(names(rec_, from, {"line", "message", "room", "warning"}), (std::vector<std::string>{"room"}));
  EXPECT_TRUE(cl()->Pending(r).empty());
  EXPECT_EQ(app.DiscardSend(r, "k").Text(), "сообщения уже нет");
}

// A send whose reply the server drops, with no flush to settle it afterwards, and a way to keep
// the App from hearing of a closed link for a while (its pump is held inside one event).
class NoAnswerTest : public ConversationTest {
 protected:
  static constexpr const char* kHoldPump = "test: the pump waits here";

  void SetUp() override {
    ConversationTest::SetUp();
    rec_.before = [this](const std::string& name, const base::Json& payload) {
      if (name != "warning" || payload != kHoldPump) return;
      std::unique_lock l(gateMu_);
      pumpHeld_ = true;
      gateCv_.notify_all();
      gateCv_.wait(l, [&] { return pumpFree_; });
    };
  }
  void TearDown() override {
    freePump();
    if (noFlush_.owns_lock()) noFlush_.unlock();
    ConversationTest::TearDown();
  }

  void requestTimeout(std::chrono::milliseconds d) {
    client::Timeouts t;
    t.Request = d;
    t.Dial = std::chrono::seconds(5);
    cl()->SetTimeouts(t);
  }

  // Joins, makes a room and sends "дошло ли" under key "k" with its reply dropped; returns the room
  // once the App is online again. The flush after each connect would settle the message with the
  // server before the test could: none runs from here on (one still running is waited for).
  uint64_t sendWithoutAnswer(bool sendOnce) {
    serverWith(sendOnce ? proto::FeatureDedup : 0, sendOnce ? 7 * 24 * 3600 : 0);
    App& app = makeApp();
    joined("alice");
    uint64_t r = room("одна", {});
    noFlush_ = cl()->HoldFlushes();
    srv_->SetFault(proto::TypeSend, testserver::FaultSpec{.Kind = testserver::Fault::kDrop, .Times = 1});
    // Only the send's own wait is short; the reconnect after it has the usual limits.
    requestTimeout(std::chrono::milliseconds(300));
    size_t sent = rec_.size();
    base::Status st = app.SendMessage(r, "дошло ли", 0, "k");
    requestTimeout(std::chrono::seconds(5));
    EXPECT_EQ(st.Text(), sendOnce ? "сервер не ответил: после восстановления связи сообщение сверится с сервером и не задвоится"
                                  : "сервер не ответил: сообщение могло дойти, проверьте, прежде чем отправлять снова");
    // The time-out closed the link: the App goes offline and connects again.
    reconnected(sent);
    return r;
  }

  void reconnected(size_t from) {
    int down = rec_.wait("status", [](const base::Json& s) { return !online(s); }, from);
    EXPECT_GE(down, 0);
    EXPECT_GE(rec_.wait("status", online, size_t(std::max(down, 0))), 0);
  }

  // Returns once the App's pump waits inside an event; until `freePump` it sees nothing more.
  void holdPump() {
    {
      // The App's lock (taken by cl()) comes before the client's, as everywhere in the App.
      auto c = cl();
      std::lock_guard l(c->mu);
      c->warnLocked(kHoldPump);
    }
    std::unique_lock l(gateMu_);
    ASSERT_TRUE(gateCv_.wait_for(l, std::chrono::seconds(10), [&] { return pumpHeld_; }));
  }
  void freePump() {
    std::lock_guard l(gateMu_);
    pumpFree_ = true;
    gateCv_.notify_all();
  }

  std::unique_lock<std::mutex> noFlush_;
  std::mutex gateMu_;
  std::condition_variable gateCv_;
  bool pumpHeld_ = false, pumpFree_ = false;
};

// A retry that finds the link just gone while the App still counts as online: the message keeps
// its id and waits for the next connect's flush, and the user is not shown the client's own text.
TEST_F(NoAnswerTest, ARetryThatMeetsALinkJustGoneWaitsForTheNextFlush) {
  uint64_t r = sendWithoutAnswer(true);
  holdPump();
  auto c = cl();
  c->Close();
  ASSERT_TRUE(app_->GetStatus().Online);
  size_t from = rec_.size();
  base::Status st = app_->RetrySend(r, "k");
  EXPECT_TRUE(st.ok()) << st.Text();
  auto lines = payloads(rec_, from, "line");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["line"]["status"], "unknown");
  EXPECT_EQ(lines[0]["line"].value("note", ""), "ждёт связи с сервером");
  auto rec = c->PendingRecord(r, "k");
  ASSERT_TRUE(rec);
  EXPECT_TRUE(c->SafeRetry(*rec));

  // Online again, the flush finds the server holding it: stored once, shown as sent.
  size_t back = rec_.size();
  freePump();
  reconnected(back);
  noFlush_.unlock();
  app_->flushOutbox(*c);
  EXPECT_GE(rec_.wait("line", [](const base::Json& e) { return e["line"]["status"] == "sent"; }, back), 0);
  EXPECT_TRUE(c->Pending(r).empty());
  EXPECT_EQ(srv_->model().Locked([&](testserver::World& w) { return w.messages[r].size(); }), 1u);
}

class DiscardTest : public NoAnswerTest {
 protected:
  std::vector<base::Json> discardAfterNoAnswer(bool sendOnce, std::vector<std::string>& events) {
    uint64_t r = sendWithoutAnswer(sendOnce);
    size_t from = rec_.size();
    base::Status st = app_->DiscardSend(r, "k");
    EXPECT_TRUE(st.ok()) << st.Text();
    // A reconnect's own "room" events may interleave; the order of the discard's own ones counts.
    events = names(rec_, from, {"line", "message", "warning"});
    auto all = names(rec_, from, {"line", "message", "warning", "room"});
    EXPECT_FALSE(all.empty());
    if (!all.empty()) {
      EXPECT_EQ(all.back(), "room");
    }
    auto out = payloads(rec_, from, "warning");
    for (auto& l : payloads(rec_, from, "line")) out.push_back(l["line"]["status"]);
    return out;
  }
};

TEST_F(DiscardTest, TheServerHadStoredIt) {
  std::vector<std::string> events;
  auto got = discardAfterNoAnswer(true, events);
  EXPECT_EQ(events, (std::vector<std::string>{"line", "message", "warning"}));
  EXPECT_EQ(got, (std::vector<base::Json>{"сообщение уже было принято сервером, отменить его нельзя", "sent"}));
}

TEST_F(DiscardTest, TheServerCouldNotBeAsked) {
  std::vector<std::string> events;
  auto got = discardAfterNoAnswer(false, events);
  EXPECT_EQ(events, (std::vector<std::string>{"warning"}));
  EXPECT_EQ(got, (std::vector<base::Json>{"сообщение убрано из окна, но сервер не подтвердил отмену: оно могло дойти"}));
}

TEST(ExplainSend, OutboxFailures) {
  EXPECT_EQ(explainSend(client::ErrCouldNotSave).Text(), "не удалось сохранить сообщение на диск, оно не отправлено");
  EXPECT_EQ(explainSend(base::Errorf("%w: disk", client::errBeingSent)).Text(), "это сообщение уже отправляется");
  EXPECT_EQ(trimSpace("\xC2\xA0 текст\u3000"), "текст");
}

}  // namespace
}  // namespace velmora::desktop
