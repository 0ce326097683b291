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

// A send whose reply the server drops, then its discard: the events that follow the discard.
class DiscardTest : public ConversationTest {
 protected:
  std::vector<base::Json> discardAfterNoAnswer(bool sendOnce, std::vector<std::string>& events) {
    serverWith(sendOnce ? proto::FeatureDedup : 0, sendOnce ? 7 * 24 * 3600 : 0);
    App& app = makeApp([](AppOptions& o) {
      o.ClientSetup = [](client::Client& cl) {
        client::Timeouts t;
        t.Request = std::chrono::milliseconds(300);
        t.Dial = std::chrono::seconds(5);
        cl.SetTimeouts(t);
      };
    });
    joined("alice");
    uint64_t r = room("одна", {});
    srv_->SetFault(proto::TypeSend, testserver::FaultSpec{.Kind = testserver::Fault::kDrop, .Times = 1});
    base::Status st = app.SendMessage(r, "дошло ли", 0, "k");
    EXPECT_TRUE(st.Text().starts_with("сервер не ответил: ")) << st.Text();
    for (int i = 0; i < 200 && !app.GetStatus().Online; ++i) {
      rec_.wait("status", online, rec_.size(), std::chrono::milliseconds(50));
    }
    size_t from = rec_.size();
    st = app.DiscardSend(r, "k");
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
