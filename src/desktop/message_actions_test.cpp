/*
 * Drives the message actions through alice's App on the test server and compares the results with
 * the exact Russian texts and the events the page would get. Where a test needs a certain age, a
 * deleted mark or a pin, the line is written straight into alice's store; the other way is to send
 * real messages and watch bob's App record their changes. Several tests go offline on purpose, to
 * show which checks come before the connection. The last one is a plain table of texts and needs
 * neither App nor server.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "client/changes.h"
#include "desktop/conversation_test.h"
#include "desktop/message_actions.h"

namespace velmora::desktop {
namespace {

// In milliseconds, the unit of NowMs() and of a line's time.
constexpr int64_t kHour = 3'600'000;

store::Line stored(uint64_t id, const std::string& from, int64_t t) {
  store::Line l;
  l.ID = id;
  l.From = from;
  // Ownership follows from the name, so these lines fit only an account that joined as alice.
  l.Own = from == "alice";
  l.Text = "строка " + std::to_string(id);
  l.Time = t;
  return l;
}

class ActionsTest : public ConversationTest {
 protected:
  // Writes past the App: the server and bob know nothing of such a line, and no event is emitted.
  // The lock is the one the client itself uses for its repository.
  void put(uint64_t r, const store::Line& l) {
    auto c = cl();
    std::lock_guard g(c->mu);
    ASSERT_TRUE(c->Repo().AddLine(r, l).ok());
  }
};

TEST_F(ActionsTest, DeleteForAllChecksEveryLineBeforeSending) {
  App& app = makeApp();
  joined("alice");
  auto bob = otherUser("bob");
  // Bob's room: alice is no admin there, so the 48 hours bind her.
  size_t from = rec_.size();
  auto made = (*bob->app->client())->CreateRoom("у боба", false, {"alice"});
  ASSERT_TRUE(made.ok()) << made.error().Text();
  uint64_t r = made->ID;
  // Alice's App has to learn of the room first; only then are lines put into it.
  ASSERT_GE(rec_.wait("room", [r](const base::Json& v) { return v.value("id", uint64_t(0)) == r; }, from), 0);
  int64_t now = base::SystemClock().NowMs();
  put(r, stored(1, "alice", now - kHour));
  put(r, stored(2, "alice", now - 2 * kHour));
  put(r, stored(3, "alice", now - 49 * kHour));
  store::Line gone = stored(4, "alice", now);
  gone.Deleted = true;
  put(r, gone);
  // Compared again after the refusals. In {1, 2, 3} the first two lines could be deleted, so an
  // unchanged count shows that the whole batch was checked before anything went out.
  int sends = srv_->Requests(proto::TypeSend);

  struct {
    std::vector<uint64_t> ids;
    std::string want;
  } cases[] = {
      {{1, 2, 3}, "изменить или удалить у всех можно только в течение 48 часов после отправки"},
      {{1, 99}, "сообщения нет в истории на этом устройстве"},
      {{4}, "сообщение уже удалено"},
  };
  for (const auto& c : cases) EXPECT_EQ(app.DeleteMessages(r, c.ids, true).Text(), c.want);
  EXPECT_EQ(srv_->Requests(proto::TypeSend), sends);

  goOffline();
  EXPECT_EQ(app.DeleteMessages(r, {1}, true).Text(), "нет связи с сервером, попробуйте через минуту");
}

TEST_F(ActionsTest, ChangesAndForwardsReachTheOtherClient) {
  serverWith(proto::FeatureMutations);
  App& app = makeApp();
  joined("alice");
  auto bob = otherUser("bob");
  uint64_t r = room("общая", {"bob"});
  uint64_t r2 = room("вторая", {"bob"});
  ASSERT_TRUE(app.SendMessage(r, "черновик", 0, "k").ok());
  int got = bob->rec.wait("message", [](const base::Json& m) { return m["line"].value("text", "") == "черновик"; });
  ASSERT_GE(got, 0);
  // wait returned the position of the event, which gives the message id from bob's side. Alice's
  // calls below use the same id, so both clients must know the message by it.
  uint64_t id = bob->rec.all()[size_t(got)].second["line"]["id"];

  // No start position is passed, so the predicate has to tell the steps apart. Each one asks for
  // something only its own step brings: the new text, a reaction, the pin, the deleted mark.
  auto changedTo = [&](std::function<bool(const base::Json&)> pred) {
    return bob->rec.wait("changed", [&](const base::Json& e) { return e["line"]["id"] == id && pred(e["line"]); });
  };
  size_t from = rec_.size();
  base::Status st = app.EditMessage(r, id, "  чистовик ");
  ASSERT_TRUE(st.ok()) << st.Text();
  // The changed line must be reported before the room view that follows from it.
  EXPECT_EQ(names(rec_, from, {"changed", "room"}), (std::vector<std::string>{"changed", "room"}));
  EXPECT_GE(changedTo([](const base::Json& l) { return l.value("text", "") == "чистовик"; }), 0);

  st = app.React(r, id, "\xF0\x9F\x91\x8D", true);
  ASSERT_TRUE(st.ok()) << st.Text();
  EXPECT_GE(changedTo([](const base::Json& l) { return l.contains("reactions") && !l["reactions"].empty(); }), 0);

  st = app.PinMessage(r, id, true);
  ASSERT_TRUE(st.ok()) << st.Text();
  EXPECT_GE(changedTo([](const base::Json& l) { return l.value("pinned", false); }), 0);
  auto pins = app.Pins(r);
  ASSERT_TRUE(pins.ok());
  ASSERT_EQ(pins->size(), 1u);

  st = app.ForwardMessages(r, {id}, r2);
  ASSERT_TRUE(st.ok()) << st.Text();
  // The forwarded message carries the edited text, not the first draft, and is marked as
  // forwarded.
  EXPECT_GE(bob->rec.wait("message", [r2](const base::Json& m) {
    return m["room"] == r2 && m["line"].value("text", "") == "чистовик" && m["line"].contains("forward");
  }), 0);

  st = app.DeleteMessages(r, {id}, true);
  ASSERT_TRUE(st.ok()) << st.Text();
  EXPECT_GE(changedTo([](const base::Json& l) { return l.value("deleted", false); }), 0);

  // Hiding works offline and names exactly the given lines.
  auto page = app.ShowRoom(r2, 10);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->Lines.size(), 1u);
  // The forwarded message is a line of its own in the second room with its own id, and deleting
  // the original has not touched it.
  uint64_t fwd = page->Lines[0].ID;
  goOffline();
  from = rec_.size();
  st = app.DeleteMessages(r2, {fwd}, false);
  ASSERT_TRUE(st.ok()) << st.Text();
  auto hidden = payloads(rec_, from, "hidden");
  ASSERT_EQ(hidden.size(), 1u);
  // One event names the whole batch, here a list holding a single id.
  EXPECT_EQ(hidden[0], base::Json({{"room", r2}, {"ids", {fwd}}}));
}

TEST_F(ActionsTest, EditTextRulesComeBeforeTheConnection) {
  App& app = makeApp();
  joined("alice");
  goOffline();
  // Offline and with a room that was never made, both texts are still refused for what they are;
  // 32769 bytes is one more than 32 KB. The valid text gets as far as the connection check.
  EXPECT_EQ(app.EditMessage(1, 1, "   ").Text(), "текст пустой: чтобы убрать сообщение, удалите его");
  EXPECT_EQ(app.EditMessage(1, 1, std::string(32769, 'a')).Text(), "сообщение слишком длинное (больше 32 КБ)");
  EXPECT_EQ(app.EditMessage(1, 1, "новый").Text(), "нет связи с сервером, попробуйте через минуту");
  EXPECT_EQ(app.React(1, 1, "\xF0\x9F\x91\x8D", true).Text(), "нет связи с сервером, попробуйте через минуту");
  EXPECT_EQ(app.PinMessage(1, 1, true).Text(), "нет связи с сервером, попробуйте через минуту");
}

TEST_F(ActionsTest, ForwardCheckAndRefusals) {
  App& app = makeApp();
  joined("alice");
  auto bob = otherUser("bob");
  uint64_t a = room("первая", {"bob"});
  uint64_t b = room("вторая", {});
  int64_t now = base::SystemClock().NowMs();
  store::Line file = stored(1, "bob", now);
  file.File = store::Attachment{.ID = 5, .Name = "a.pdf", .Size = 10, .Mime = "application/pdf"};
  put(a, file);
  put(a, stored(2, "alice", now));
  store::Line gone = stored(3, "bob", now);
  // A deleted line that still carries its attachment, to show that the mark decides and not the
  // file.
  gone.Deleted = true;
  gone.File = file.File;
  put(a, gone);

  auto fc = app.CheckForward(a, {1, 2, 3, 77}, b);
  ASSERT_TRUE(fc.ok()) << fc.error().Text();
  // Going through base::Json sorts the keys, so the text does not depend on the order in ToJson.
  // There is no "agents" key because the target has none.
  EXPECT_EQ(base::DumpJson(base::Json(fc->ToJson())), R"({"agentWarning":false,"files":1,"room":"вторая"})");
  auto same = app.CheckForward(a, {1}, a);
  ASSERT_TRUE(same.ok());
  // Within the same room the attachment is not sent again, so the count is zero.
  EXPECT_EQ(same->Files, 0);
  EXPECT_EQ(app.CheckForward(a, {1}, 12345).error().Text(), "комната не найдена");

  EXPECT_EQ(app.ForwardMessages(a, {2, 3}, b).Text(), "удалённое или нерасшифрованное сообщение переслать нельзя");
  EXPECT_EQ(app.ForwardMessages(a, {2, 42}, b).Text(), "сообщения нет в истории на этом устройстве");
  EXPECT_EQ(app.ForwardMessages(a, {2}, 12345).Text(), "комната не найдена");
}

TEST_F(ActionsTest, PinsAreTheStoredPinnedLines) {
  App& app = makeApp();
  // Called before joining, when no account is open yet.
  EXPECT_EQ(app.Pins(1).error().Text(), "аккаунт закрыт");
  joined("alice");
  uint64_t r = room("одна", {});
  int64_t now = base::SystemClock().NowMs();
  store::Line pinned = stored(1, "alice", now);
  pinned.Pinned = 9;
  put(r, pinned);
  put(r, stored(2, "alice", now));
  auto pins = app.Pins(r);
  ASSERT_TRUE(pins.ok());
  ASSERT_EQ(pins->size(), 1u);
  EXPECT_EQ((*pins)[0].ID, 1u);
}

// An unknown reason gives an empty text. Among the errors, the failed save has no text in
// explainAction and shows the fall-through to the sending texts. The late answer is wrapped, which
// shows that matching looks inside and that the wrapper's words are not shown.
TEST(ActionTexts, Tables) {
  struct {
    std::string reason;
    std::vector<std::string> outdated;
    std::string want;
  } reasons[] = {
      {"room", {}, "комната закрыта для записи"},
      {"server", {}, "сервер ещё не обновлён: правка, удаление у всех, реакции и закрепления появятся после его обновления"},
      {"storage", {}, "история на этом устройстве ещё в старом формате: перезапустите Velmora, чтобы её перенести"},
      {"outdated", {"bob", "eve"},
       "у bob, eve старая версия Velmora. Пока они не обновятся, правка, удаление у всех, реакции и закрепления "
       "выключены: их приложение продолжало бы показывать удалённое"},
      {"other", {}, ""},
  };
  for (const auto& c : reasons) EXPECT_EQ(mutationsReason(c.reason, c.outdated), c.want) << c.reason;

  struct {
    base::Error err;
    std::string want;
  } errs[] = {
      {client::ErrChangeWindow, "изменить или удалить у всех можно только в течение 48 часов после отправки"},
      {client::ErrNotPermitted, "это действие с сообщением вам недоступно"},
      {client::ErrMessageDeleted, "сообщение уже удалено"},
      {client::ErrNotInHistory, "сообщения нет в истории на этом устройстве"},
      {store::errNotSupported, "история на этом устройстве ещё в старом формате: перезапустите Velmora"},
      {client::ErrCouldNotSave, "не удалось сохранить сообщение на диск, оно не отправлено"},
      {client::ReactionsOffError({"bob", "eve"}), "ещё 8 реакций появятся, когда обновят Velmora: bob, eve"},
      {client::MutationsOffError({.Reason = "room"}), "комната закрыта для записи"},
      {base::Errorf("%w (late)", client::ErrNoAnswer), "сервер не ответил: изменение могло дойти до других, проверьте позже"},
  };
  for (const auto& c : errs) EXPECT_EQ(explainAction(c.err).Text(), c.want);
}

}  // namespace
}  // namespace velmora::desktop
