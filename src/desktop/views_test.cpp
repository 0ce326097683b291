/*
 * Checks how stored lines, attachments, rooms and warnings turn into what the page shows. The
 * plain tests call the view functions directly with hand-built records and stub callbacks, and
 * need no App. The AppTest ones start an App and join; those about rooms then write lines into the
 * client's Repo under its mu and compare what the App's methods return. Where events matter, the
 * test remembers rec_.size() and reads only what was recorded after it. Russian texts are compared
 * word for word, so a new wording in the views has to be repeated here.
 */
#include <gtest/gtest.h>

#include "store/repo.h"
#include "desktop/app.h"
#include "desktop/app_test.h"
#include "desktop/line_views.h"
#include "desktop/note_text.h"
#include "desktop/room_views.h"

namespace velmora::desktop {
namespace {

// A stored line with only the fields the tests care about; Own, Key, Status and the rest keep
// their defaults and are set by the caller. The default time of 1000 is the "t" in the JSON texts
// below.
store::Line line(uint64_t id, std::string from, std::string text, int64_t t = 1000) {
  store::Line l;
  l.ID = id;
  l.From = std::move(from);
  l.Text = std::move(text);
  l.Time = t;
  return l;
}

TEST(Clip, CollapsesWhiteSpaceAndCutsByCharacters) {
  EXPECT_EQ(clip("  a \n\t b  ", 200), "a b");
  std::string longText;
  // Each letter takes two bytes in UTF-8, so 300 of them are 600 bytes. A cut that counted bytes
  // would keep too few letters or split one.
  for (int i = 0; i < 300; ++i) longText += "ж";
  std::string got = clip(longText, 200);
  std::string want;
  // The ellipsis counts towards the limit: 199 letters and "…" make 200.
  for (int i = 0; i < 199; ++i) want += "ж";
  EXPECT_EQ(got, want + "…");
  // A text exactly as long as the limit stays whole and gets no ellipsis.
  EXPECT_EQ(clip("abc", 3), "abc");
}

// A dot is the awkward character, since logins may contain it: in "@ivan.k." it ends the sentence
// and the mention counts, in "@ivan.k.x" it continues into a longer login and the mention does
// not.
TEST(MentionsRule, WholeLoginOnly) {
  struct {
    const char* text;
    bool want;
  } cases[] = {
      {"привет @Ivan.K", true}, {"@ivan.k, смотри", true}, {"конец @ivan.k.", true}, {"@ivan.kx", false},
      {"a@ivan.k", false},      {"@ivan.k.x", false},      {"(@ivan.k)", true},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Mentions(c.text, "ivan.k"), c.want) << c.text;
  // With an empty login a bare "@" would otherwise match everybody's text.
  EXPECT_FALSE(Mentions("@ anything", ""));

  struct {
    const char* text;
    bool want;
  } anna[] = {
      {"@Anna!", true},      {"ну @anna.", true},     {"@anna_b", false},   {"@anna-b", false},
      {"@anna.b", false},    {"x@anna", false},       {"@anna", true},      {"@ANNA, да", true},
      {"@annaанна", true},   {"ё@anna", true},        {"@anna. да", true},  {"@an @anna", true},
  };
  // Only characters that could belong to a login block a match: the Latin "x@anna" fails, while
  // Cyrillic letters touching either end do not matter. "@an @anna" needs the search to go on
  // after its first "@" has failed.
  for (const auto& c : anna) EXPECT_EQ(Mentions(c.text, "anna"), c.want) << c.text;
  // Lower-casing covers all of Unicode: the Kelvin sign is a capital K.
  EXPECT_TRUE(Mentions("@\u212Aate привет", "kate"));
  EXPECT_TRUE(Mentions("@ЖЕНЯ", "женя"));
}

// The needle is a lower-case beginning of "@login" and may only let too much through, never too
// little. It has to stop before a "k", because the Kelvin sign also lower-cases to that letter and
// a search for plain "k" would miss it: "Bob.K" gives "@bob." and "kate" just "@". It stops before
// the "i" of "mike" and before non-ASCII letters as well.
TEST(MentionsRule, TheStoreSieveLetsEveryMentionThrough) {
  EXPECT_EQ(mentionNeedle("anna"), "@anna");
  EXPECT_EQ(mentionNeedle("Bob.K"), "@bob.");
  EXPECT_EQ(mentionNeedle("kate"), "@");
  EXPECT_EQ(mentionNeedle("mike"), "@m");
  EXPECT_EQ(mentionNeedle("женя"), "@");
}

TEST(FileViewRule, KindsSizesAndVoice) {
  // The width is out of bounds and the height is not, yet both must come back as 0, so the page
  // never gets half a size.
  store::Attachment big{.ID = 7, .Name = "photo.jpg", .Size = 10, .Mime = "image/jpeg", .Width = 40000, .Height = 100};
  FileView f = fileView(big);
  EXPECT_EQ(f.Kind, "image");
  EXPECT_EQ(f.Width, 0u);
  EXPECT_EQ(f.Height, 0u);

  // A length makes no sense for a PDF, so the 5000 sent with it is dropped.
  store::Attachment pdf{.ID = 8, .Name = "a.pdf", .Mime = "application/pdf", .Duration = 5000};
  EXPECT_EQ(fileView(pdf).Duration, 0u);

  // The sender's Voice flag is not enough: with a video type the file is shown as an ordinary one.
  store::Attachment fakeVoice{.Name = "clip.mp4", .Mime = "video/mp4", .Voice = true};
  EXPECT_FALSE(fileView(fakeVoice).Voice);

  // The type fits here, so the flag holds, and a wave of 60 bytes is cut to 48.
  store::Attachment voice{.Name = "voice.m4a", .Mime = "audio/mp4", .Voice = true, .Wave = base::Bytes(60, 9),
                           .NoTranscribe = true};
  FileView v = fileView(voice);
  EXPECT_TRUE(v.Voice);
  EXPECT_TRUE(v.NoTranscribe);
  EXPECT_EQ(v.Wave.size(), 48u);

  // The part up to the backslash is dropped as a folder, and ":" and "?" each become "_".
  store::Attachment odd{.Name = "..\\evil:name?.txt"};
  EXPECT_EQ(fileView(odd).Name, "evil_name_.txt");
}

TEST(LineViewRule, OwnOutboxQuoteReactionsAndRights) {
  LineContext cx;
  cx.Login = "me";
  cx.Pending = [](const std::string& key) -> std::optional<std::pair<std::string, bool>> {
    if (key == "k1") return std::pair{noteText("waiting"), false};
    return std::nullopt;
  };
  cx.Allowed = [](const store::Line& l, const std::string&) { return l.Own; };
  cx.Lookup = [](uint64_t id) -> std::optional<store::Line> {
    if (id == 5) return line(5, "bob", "из истории");
    return std::nullopt;
  };

  store::Line stored = line(10, "me", "моё");
  stored.Own = true;
  store::Line queued = line(0, "me", "в очереди");
  queued.Own = true;
  queued.Key = "k1";
  queued.Status = "queued";
  store::Line replyPage = line(11, "bob", "ответ");
  replyPage.ReplyTo = 10;
  store::Line replyStore = line(12, "bob", "ещё");
  replyStore.ReplyTo = 5;
  store::Line replyGone = line(13, "bob", "и ещё");
  replyGone.ReplyTo = 99;
  store::Line reacted = line(14, "bob", "@me привет");
  // Two people share one emoji, and the flag beside the name marks an agent: Count is 2, but
  // Agents lists only "bot".
  reacted.Reactions = {{"👍", {{"me", false}, {"bot", true}}}};
  store::Line gone = line(15, "me", "");
  gone.Own = true;
  gone.Deleted = true;

  auto v = views(cx, {stored, queued, replyPage, replyStore, replyGone, reacted, gone});
  EXPECT_EQ(v[0].Status, "sent");
  EXPECT_TRUE(v[0].CanEdit && v[0].CanDelete);
  // A line still in the outbox has no server ID yet, so 0 is right here and the Key tells it
  // apart.
  EXPECT_EQ(v[1].ID, 0u);
  EXPECT_EQ(v[1].Key, "k1");
  EXPECT_EQ(v[1].Status, "queued");
  EXPECT_EQ(v[1].Note, "ждёт связи с сервером");
  EXPECT_EQ(v[2].Quote->Text, "моё");  // from the page
  EXPECT_EQ(v[3].Quote->Text, "из истории");
  EXPECT_TRUE(v[4].Quote->Missing);
  EXPECT_EQ(v[4].Quote->From, "");
  EXPECT_TRUE(v[5].Mention);
  ASSERT_EQ(v[5].Reactions.size(), 1u);
  EXPECT_EQ(v[5].Reactions[0].Count, 2);
  EXPECT_TRUE(v[5].Reactions[0].Mine);
  EXPECT_EQ(v[5].Reactions[0].Agents, std::vector<std::string>{"bot"});
  // Allowed says yes to this line because it is Own, so the refusal has to come from Deleted.
  EXPECT_FALSE(v[6].CanEdit || v[6].CanDelete);

  // The exact text pins the order of the keys and also which ones are left out: the queued line
  // has no "quote" or "reactions", and the one from bob below has no "own".
  EXPECT_EQ(base::DumpJson(v[1].ToJson()),
            R"({"id":0,"t":1000,"from":"me","own":true,"text":"в очереди","status":"queued","key":"k1",)"
            R"("note":"ждёт связи с сервером"})");
  EXPECT_EQ(base::DumpJson(v[4].ToJson()),
            R"({"id":13,"t":1000,"from":"bob","text":"и ещё","replyTo":99,)"
            R"("quote":{"id":99,"from":"","text":"","missing":true}})");
}

// Known notes get a Russian text. "refused:6:" is recognised by its number, while "refused:x:odd"
// has none that can be read and falls back to the server's own words, "odd". A note nobody knows
// passes through unchanged, so it still reaches the user.
TEST(NoteTextTable, Notes) {
  struct {
    const char* note;
    const char* want;
  } cases[] = {
      {"", ""},
      {"closed", "комната закрыта для записи"},
      {"not-member", "вы больше не участник комнаты"},
      {"refused:6:server storage is full", "на сервере кончилось место для сообщений"},
      {"refused:x:odd", "ошибка сервера: odd"},
      {"something new", "something new"},
  };
  for (const auto& c : cases) EXPECT_EQ(noteText(c.note), c.want) << c.note;
}

TEST(RoomViewRule, PreferencesAndOrder) {
  RoomView v;
  store::RoomPrefs p{.Muted = true, .MutedUntil = 500, .Quiet = "device", .QuietFrom = 1, .QuietTo = 2};
  // The mute ran out at 500 and the clock says 1000, so both Muted and MutedUntil are cleared in
  // the view. With Quiet set to "device" the stored 1 and 2 are ignored in favour of the defaults,
  // the same 1380 and 480 that an untouched view prints below.
  applyPrefs(v, p, 1000);
  EXPECT_FALSE(v.Muted);
  EXPECT_EQ(v.MutedUntil, 0);
  EXPECT_EQ(v.QuietFrom, 1380);
  EXPECT_EQ(v.QuietTo, 480);
  p.Quiet = "own";
  p.MutedUntil = 5000;
  // The same view is filled a second time, so whatever the first call cleared or defaulted must be
  // written again: 5000 is still ahead of 1000, and "own" brings the stored hours back.
  applyPrefs(v, p, 1000);
  EXPECT_TRUE(v.Muted);
  EXPECT_EQ(v.MutedUntil, 5000);
  EXPECT_EQ(v.QuietFrom, 1);

  auto room = [](std::string name, bool pinned, int64_t order, int64_t t) {
    RoomView r;
    r.Name = std::move(name);
    r.Pinned = pinned;
    r.PinOrder = order;
    // A time of 0 leaves Last unset, which makes a room without messages.
    if (t) r.Last = LineView{.T = t};
    return r;
  };
  std::vector<RoomView> rooms{room("b", false, 0, 0), room("new", false, 0, 900), room("pin2", true, 2, 1),
                              room("a", false, 0, 0), room("pin1", true, 1, 1)};
  // Pinned rooms come first by PinOrder, whatever their times; then "new", which has a message;
  // then the silent rooms by name, so "a" precedes "b" although it was added later.
  sortRooms(rooms);
  std::vector<std::string> names;
  for (const auto& r : rooms) names.push_back(r.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"pin1", "pin2", "new", "a", "b"}));

  // Apart from ID, Name and Bot nothing is set, so the text shows the defaults and that empty
  // strings and lists are written out, not dropped.
  RoomView empty;
  empty.ID = 3;
  empty.Name = "x";
  empty.Bot = "off";
  EXPECT_EQ(base::DumpJson(empty.ToJson()),
            R"({"id":3,"name":"x","noAgents":false,"members":[],"unread":0,"mentions":0,"muted":false,)"
            R"("notify":"","sound":"","quiet":"","quietFrom":1380,"quietTo":480,"remind":"","remindEvery":0,)"
            R"("remindTimes":0,"pinned":false,"pinOrder":0,"archived":false,"readOnly":false,"retentionSecs":0,)"
            R"("transcribe":false,"bot":"off","botContext":30,)"
            R"("actions":{"mutations":false,"admin":false,"reactions":[],"editHours":48}})");
}

// The kind is read from the wording, and a login can contain any of its words: "ivan.invalid" must
// still give "new". The last text has "invalid" outside the known phrase and falls back to
// "changed".
TEST(AlertKinds, WholeWarningTexts) {
  struct {
    const char* text;
    uint64_t device;
    const char* want;
  } cases[] = {
      {"bob has a new device 5; compare safety numbers before trusting it (velmora verify bob)", 5, "new"},
      {"ivan.invalid has a new device 7; compare safety numbers before trusting it (velmora verify ivan.invalid)", 7,
       "new"},
      {"device 9 has an invalid key signature, ignoring it", 9, "invalid"},
      {"device 9 changed its identity key; ignoring it until verified", 9, "changed"},
      {"something invalid about device 9", 9, "changed"},
  };
  for (const auto& c : cases) EXPECT_EQ(alertKind(c.text, c.device), c.want) << c.text;
}

TEST_F(AppTest, WarningsBecomeAlertsOnce) {
  App& app = makeApp();
  joined();
  auto c = app.client();
  ASSERT_TRUE(c.ok());
  // Starting and joining have already recorded events, so counting begins here.
  size_t from = rec_.size();
  client::Event ev{.Kind = client::EventWarning,
                   .Text = "device 9 changed its identity key; ignoring it until verified",
                   .Device = 9};
  app.warn(**c, ev);
  // The repeated warning must add nothing: the first call gives a "warning" and an "alerts" event,
  // and the one about saving gives a warning alone, three in all.
  app.warn(**c, ev);
  client::Event save{.Kind = client::EventWarning, .Text = "saving state failed: disk full"};
  app.warn(**c, save);
  // Only the warnings and alerts count: the connection's own events ("settings", "room") may come meanwhile.
  std::vector<std::pair<std::string, base::Json>> got;
  auto all = rec_.all();
  for (size_t i = from; i < all.size(); ++i) {
    if (all[i].first == "warning" || all[i].first == "alerts") got.push_back(all[i]);
  }
  ASSERT_EQ(got.size(), 3u);
  // No user is known for device 9 in this test, hence the "?" and the empty device name.
  EXPECT_EQ(got[0].second.get<std::string>(),
            "У ? сменился ключ шифрования на устройстве \"\". Пока вы не сверите код безопасности, сообщения с "
            "этого устройства не принимаются.");
  EXPECT_EQ(got[1].first, "alerts");
  EXPECT_EQ(got[1].second.dump(), R"([{"device":"","deviceId":9,"kind":"changed","user":"?"}])");
  EXPECT_EQ(got[2].second.get<std::string>(), "не удалось сохранить данные на диск: disk full");
}

TEST_F(AppTest, RoomPageFromStoredLines) {
  App& app = makeApp();
  joined();
  auto c = app.client();
  ASSERT_TRUE(c.ok());
  {
    std::lock_guard l((*c)->mu);
    // Odd lines are from bob and even ones are alice's own, so 1, 3 and 5 can be unread.
    for (uint64_t id = 1; id <= 5; ++id) {
      store::Line ln = line(id, id % 2 ? "bob" : "alice", "строка " + std::to_string(id), int64_t(id) * 1000);
      ln.Own = ln.From == "alice";
      ASSERT_TRUE((*c)->Repo().AddLine(7, ln).ok());
    }
    store::OutboxRecord rec;
    rec.Room = 7;
    rec.Line = line(0, "alice", "ещё не ушло", 9000);
    rec.Line.Own = true;
    rec.Line.Key = "k";
    // "failed" keeps the flush that runs after connecting away from the record, so nothing but
    // this test changes it.
    rec.Line.Status = "failed";
    rec.Note = "waiting";
    ASSERT_TRUE((*c)->Repo().Put(rec).ok());
  }
  // The limit of 3 counts stored lines only: the page holds 3, 4 and 5, and the outbox line is
  // added after them as the fourth.
  auto p = app.ShowRoom(7, 3);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  ASSERT_EQ(p->Lines.size(), 4u);
  EXPECT_EQ(p->Lines[0].ID, 3u);
  EXPECT_EQ(p->Lines[3].Key, "k");
  EXPECT_EQ(p->Lines[3].Note, "ждёт связи с сервером");
  EXPECT_EQ(p->Unread, 3);  // lines 1, 3, 5 are bob's
  // The count covers the whole room, so the first unread line may lie before the page, which
  // starts at 3.
  EXPECT_EQ(p->FirstUnread, 1u);

  ASSERT_TRUE(app.MarkRead(7, 3).ok());
  size_t from = rec_.size();
  ASSERT_TRUE(app.MarkRead(7, 2).ok());  // below the mark: nothing moves
  EXPECT_EQ(rec_.size(), from);
  auto again = app.ShowRoom(7, 0);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->ReadUpTo, 3u);
  EXPECT_EQ(again->Unread, 1);
  EXPECT_EQ(again->Lines.size(), 6u);

  auto older = app.Older(7, 3, 0);
  ASSERT_TRUE(older.ok());
  EXPECT_TRUE(older->empty());
  auto around = app.HistoryAround(7, 3, 1, 1);
  ASSERT_TRUE(around.ok());
  ASSERT_EQ(around->size(), 3u);
  EXPECT_EQ((*around)[1].ID, 3u);
  // A line that is not stored gives an empty list and no error.
  auto missing = app.HistoryAround(7, 42, 1, 1);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
}

// The counts come from the store's own count, with the App's mention rule and the room's retention.
TEST_F(AppTest, UnreadCountsMentionsAndLeavesOutExpiredLines) {
  App& app = makeApp();
  joined();
  auto c = app.client();
  ASSERT_TRUE(c.ok());
  int64_t now = base::SystemClock().NowMs();
  int64_t old = now - 2 * 3600 * 1000;
  {
    std::lock_guard l((*c)->mu);
    (*c)->State().Retention[8] = 3600;
    std::vector<store::Line> lines = {
        line(1, "bob", "@alice давно", old),     line(2, "bob", "старое", old),
        line(3, "bob", "@Alice, глянь", now),    line(4, "bob", "почта bob@alice.example", now),
        line(5, "alice", "@alice себе", now),    line(6, "bob", "@alice стёрто", now),
    };
    lines[4].Own = true;
    lines[5].Deleted = true;
    for (const auto& ln : lines) ASSERT_TRUE((*c)->Repo().AddLine(8, ln).ok());
  }
  auto p = app.ShowRoom(8, 0);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(p->Unread, 2);
  EXPECT_EQ(p->Mentions, 1);
  EXPECT_EQ(p->FirstUnread, 3u);
  proto::Room room;
  room.ID = 8;
  // The room list has to show the same numbers as the opened room.
  RoomView v = app.roomView(**c, room);
  EXPECT_EQ(v.Unread, 2);
  EXPECT_EQ(v.Mentions, 1);
}

// One room per retention period, each with two lines an hour old: 0 keeps everything, and so does
// a period too long to subtract from the clock (the server sends any 64-bit value); only a period
// the lines outlived hides them from the page, the counts, search and pins, and deletes them.
TEST_F(AppTest, RetentionPeriodsFromNoneToTheLargest) {
  App& app = makeApp();
  joined();
  auto c = app.client();
  ASSERT_TRUE(c.ok());
  struct Case {
    const char* name;
    uint64_t room, secs;
    bool expires;
  } cases[] = {
      {"0 (none)", 20, 0, false},
      {"one minute", 21, 60, true},
      {"one day", 22, 86400, false},
      {"1e16 s", 23, 10'000'000'000'000'000ull, false},
      {"2^64-1 s", 24, ~uint64_t(0), false},
  };
  const int64_t hourAgo = base::SystemClock().NowMs() - 3'600'000;
  {
    std::lock_guard l((*c)->mu);
    for (const Case& tc : cases) {
      (*c)->State().Retention[tc.room] = tc.secs;
      for (uint64_t id : {1, 2}) ASSERT_TRUE((*c)->Repo().AddLine(tc.room, line(id, "bob", "час назад", hourAgo)).ok());
      ASSERT_TRUE((*c)->Repo()
                      .ApplyMutation(store::Mutation{.ID = std::to_string(tc.room) + "/9", .Room = tc.room, .Target = 1,
                                                     .Kind = "pin", .Author = "bob", .Seq = 9, .Admin = true,
                                                     .Time = hourAgo})
                      .ok());
    }
  }
  size_t from = rec_.size();
  // Runs before the checks, so the loop below sees each room as the deletion left it.
  app.expire(**c);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const size_t visible = tc.expires ? 0 : 2;
    auto p = app.ShowRoom(tc.room, 0);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    EXPECT_EQ(p->Lines.size(), visible);
    EXPECT_EQ(p->Unread, int(visible));
    auto found = app.SearchMessages(SearchRequest{.Room = tc.room, .Text = "час назад"});
    ASSERT_TRUE(found.ok()) << found.error().Text();
    EXPECT_EQ(found->Hits.size(), visible);
    auto pins = app.Pins(tc.room);
    ASSERT_TRUE(pins.ok());
    EXPECT_EQ(pins->size(), tc.expires ? 0u : 1u);
    // Taken last in the loop body, after the App calls, and released before the next round makes
    // its own.
    std::lock_guard l((*c)->mu);
    EXPECT_EQ((*c)->Repo().Last(tc.room, 0)->size(), visible) << "what the minute task deleted";
  }
  std::vector<uint64_t> expired;
  auto all = rec_.all();
  for (size_t i = from; i < all.size(); ++i) {
    if (all[i].first == "expired") expired.push_back(all[i].second.value("room", uint64_t(0)));
  }
  // Only the room that lost lines is reported, and only once.
  EXPECT_EQ(expired, std::vector<uint64_t>{21});
}

}  // namespace
}  // namespace velmora::desktop
