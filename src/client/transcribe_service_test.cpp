// Transcripts and the server's transcription service against the test server playing the service.
#include <gtest/gtest.h>

#include "client/changes_fixture.h"
#include "client/voice.h"
#include "media/reader.h"
#include "server/transcribe_handlers.h"
#include "transcribe/config.h"

namespace velmora::client {
namespace {

// Runs real clients against a test server whose transcription state each test can bend. Features
// are fixed before any client starts, since clients decide by them whether to ask the service at
// all.
class TranscribeTest : public ChangesTest {
 protected:
  void SetUp() override {
    startServer(testserver::Options{.Features = proto::FeatureMutations | proto::FeatureTranscribe});
  }

  // Alice, Bob and a room of both with server transcription on.
  void twoInRoom() {
    // Both accounts must exist before the room is created, because Bob is invited by name.
    alice_ = startDB(registered("alice"));
    bob_ = startDB(registered("bob"));
    auto r = alice_->CreateRoom("r", false, {"bob"});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    room_ = r->ID;
    // Takes the creation event off the queue, so the next EventRoom is the one for the switch.
    // Bob's client checks its own copy of the room before ordering.
    ASSERT_TRUE(next(*bob_, EventRoom));
    auto on = alice_->UpdateRoom(room_, false, false, 0, true, 0, 0);
    ASSERT_TRUE(on.ok()) << on.error().Text();
    ASSERT_TRUE(next(*bob_, EventRoom)) << "the switch reaches the members";
  }

  // Uploads 3000 bytes, marks them as a voice message and delivers it, returning the message ID,
  // or 0 if the upload fails. It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  uint64_t voice(dbPeer& p, bool noTranscribe = false) {
    base::Bytes audio(3000);
    // A recognisable pattern that wraps at 256: byte 7 is 49, byte 37 is 259 - 256 = 3.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 7);
    media::BytesReader r(audio);
    auto a = p->UploadReader(base::Context::Background(), room_, r, audio.size(), "Голосовое.m4a", {});
    EXPECT_TRUE(a.ok()) << a.error().Text();
    if (!a.ok()) return 0;
    a->Voice = true;
    a->Mime = "audio/mp4";
    a->Duration = 4200;
    a->NoTranscribe = noTranscribe;
    a->Wave = WaveOf({1, 2, 3});
    auto q = p->Queue(room_, store::Content{.File = *a}, "");
    EXPECT_TRUE(q.ok());
    auto [line, err] = p->Deliver(room_, q->Key);
    EXPECT_TRUE(err.ok()) << err.Text();
    return line.ID;
  }

  template <class F>
  auto service(F&& f) {
    // Runs f on the service's state under the server's lock. Results come back by value, so they
    // can be examined after the lock is gone.
    return srv_->model().Locked([&](testserver::World& w) { return f(w.transcribe); });
  }

  dbPeer alice_, bob_;
  uint64_t room_ = 0;
};

TEST_F(TranscribeTest, AnOrderComesBackAsAServerTranscript) {
  twoInRoom();
  uint64_t id = voice(alice_);
  // An order is refused for a message missing from the orderer's own history, so Bob must have
  // received it first.
  ASSERT_TRUE(waitLine(*bob_, room_, id));
  auto st = bob_->OrderTranscript(room_, id, false);
  ASSERT_TRUE(st.ok()) << st.error().Text();
  // Status 0 differs from kTranscribedBefore, so the order stays open for the pushed result.
  EXPECT_EQ(*st, 0u);
  auto changed = next(*bob_, EventLineChanged);
  ASSERT_TRUE(changed);
  ASSERT_TRUE(changed->Line.Transcript);
  EXPECT_EQ(changed->Line.Transcript->Text, "Расшифровка сервером.");
  // The mark is "server:" plus the provider name, set because "gemini" is a known one.
  EXPECT_EQ(changed->Line.Transcript->Via, "server:gemini");
  // The service opened the job key and the stored file with it.
  auto jobs = service([](testserver::TranscribeState& t) { return t.Jobs; });
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Audio.size(), 3000u);
  // 7 * 7 = 49, so the service decrypted the real audio and did not just receive 3000 bytes.
  EXPECT_EQ(jobs[0].Audio[7], uint8_t(49));
  EXPECT_EQ(jobs[0].Mime, "audio/mp4");
  EXPECT_EQ(jobs[0].Duration, 4200u);
  // Every member sees it.
  auto seen = next(*alice_, EventLineChanged);
  ASSERT_TRUE(seen);
  // Bob ordered it, yet Alice gets the change with its mark intact.
  EXPECT_EQ(seen->Line.Transcript->Via, "server:gemini");
}

TEST_F(TranscribeTest, OnlyResultsOfOwnOrdersAreTaken) {
  twoInRoom();
  uint64_t id = voice(alice_);
  uint64_t never = voice(alice_);
  // The second message was sent last, so waiting for it covers the first as well.
  ASSERT_TRUE(waitLine(*bob_, room_, never));
  // Results nobody here ordered, and junk: the server cannot put words in Bob's name.
  proto::Transcript push{.RoomID = room_,
                         .MsgID = never,
                         .Sealed = testserver::SealFromService(*srv_, bob_.device(), "чужие слова"),
                         .Provider = "gemini"};
  // Properly sealed by the service and still dropped, because Bob has no open order for this
  // message.
  srv_->PushTo(bob_.device(), proto::TypeTranscript, proto::Marshal(push));
  srv_->PushTo(bob_.device(), proto::TypeTranscript, base::Bytes{0xff, 0x01, 0x02});
  srv_->PushTo(bob_.device(), proto::TypeTranscript,
               proto::Marshal(proto::Transcript{.RoomID = room_, .MsgID = never, .Error = "busy"}));
  service([](testserver::TranscribeState& t) {
    // Not a name the client knows, so the text is kept and the mark left empty.
    t.ResultProvider = "whisper";
    return 0;
  });
  ASSERT_TRUE(bob_->OrderTranscript(room_, id, false).ok());
  std::vector<Event> before;
  // Collects the events skipped on the way, so the unordered "busy" push can be shown to have
  // raised none.
  auto changed = next(*bob_, EventLineChanged, &before);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->Line.ID, id);
  EXPECT_EQ(changed->Line.Transcript->Text, "Расшифровка сервером.");
  EXPECT_EQ(changed->Line.Transcript->Via, "") << "an unknown provider gives no mark";
  EXPECT_TRUE(only(before, EventTranscriptFailed).empty());
  // A round trip to the server, made so that the earlier pushes are dealt with before the line is
  // inspected.
  ASSERT_TRUE(bob_->Ping().ok());
  EXPECT_FALSE(bob_->Line(room_, never).first.Transcript);
  // Once answered, the same result again changes nothing.
  push.MsgID = id;
  // The first result closed the order, so this push with a different text finds none and the
  // stored text stays.
  srv_->PushTo(bob_.device(), proto::TypeTranscript, proto::Marshal(push));
  ASSERT_TRUE(bob_->Ping().ok());
  EXPECT_EQ(bob_->Line(room_, id).first.Transcript->Text, "Расшифровка сервером.");
}

TEST_F(TranscribeTest, FailureCodesAndBlankResults) {
  twoInRoom();
  uint64_t id = voice(alice_);
  ASSERT_TRUE(waitLine(*bob_, room_, id));
  service([](testserver::TranscribeState& t) { t.ResultCode = "quota"; return 0; });
  ASSERT_TRUE(bob_->OrderTranscript(room_, id, false).ok());
  auto failed = next(*bob_, EventTranscriptFailed);
  ASSERT_TRUE(failed);
  // The service's code travels to the event unchanged.
  EXPECT_EQ(failed->Text, "quota");
  EXPECT_EQ(failed->Line.ID, id);
  EXPECT_EQ(failed->RoomID, room_);

  // Spaces, a tab and a zero-width space clean down to nothing, which counts as no speech. The
  // failure code is cleared first, or it would be reported instead.
  service([](testserver::TranscribeState& t) { t.ResultCode = ""; t.ResultText = " \u200b\t "; return 0; });
  // The failed result used up the earlier order, so this one is noted anew.
  ASSERT_TRUE(bob_->OrderTranscript(room_, id, true).ok());
  failed = next(*bob_, EventTranscriptFailed);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Text, "no_speech");

  // Done before, not asked again: status 3 and no result pushed.
  service([](testserver::TranscribeState& t) { t.OrderStatus = proto::kTranscribedBefore; return 0; });
  // With this status and no repeat asked for, the client drops its order again, since no push will
  // follow.
  auto st = bob_->OrderTranscript(room_, id, false);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(*st, proto::kTranscribedBefore);
}

TEST_F(TranscribeTest, OrderRefusals) {
  twoInRoom();
  uint64_t id = voice(alice_, /*noTranscribe=*/true);
  ASSERT_TRUE(waitLine(*bob_, room_, id));
  // Refused on the client from the stored line: the author forbade it and the line is not Bob's
  // own.
  EXPECT_TRUE(bob_->OrderTranscript(room_, id, false).error().Is(ErrNotPermitted));
  EXPECT_TRUE(bob_->OrderTranscript(room_, 999, false).error().Is(ErrNotInHistory));
  uint64_t text = say(*alice_, room_, "не голос");
  ASSERT_TRUE(waitLine(*bob_, room_, text));
  EXPECT_TRUE(bob_->OrderTranscript(room_, text, false).error().Is(ErrNotVoice));
  // The author's own devices may order it.
  service([](testserver::TranscribeState& t) { t.Hold = true; return 0; });
  EXPECT_TRUE(alice_->OrderTranscript(room_, id, false).ok());

  struct Case {
    uint64_t code;
    base::Error want;
  } codes[] = {{proto::CodeForbidden, ErrTranscribeOff}};
  for (const auto& c : codes) {
    service([&](testserver::TranscribeState& t) { t.OrderCode = c.code; return 0; });
    // The server still offers the feature, so a forbidden reply is read as transcription being off
    // in the room.
    EXPECT_TRUE(alice_->OrderTranscript(room_, id, false).error().Is(c.want));
  }
  service([](testserver::TranscribeState& t) { t.OrderCode = 6; return 0; });
  auto busy = alice_->OrderTranscript(room_, id, false);
  // Codes without a meaning of their own here reach the caller as the server's error.
  ASSERT_NE(busy.error().As<proto::Error>(), nullptr);
  EXPECT_EQ(busy.error().As<proto::Error>()->Code, 6u);

  service([](testserver::TranscribeState& t) { t.Configured = false; t.OrderCode = 0; return 0; });
  // The status cached by the earlier orders still says configured and would hide the change.
  alice_->ForgetTranscribeStatus();
  EXPECT_TRUE(alice_->OrderTranscript(room_, id, false).error().Is(ErrNoTranscribeService));
  ASSERT_TRUE(alice_->UpdateRoom(room_, false, false, 0, false, 0, 0).ok());
  // The room switch is checked before the service status, so this error wins although the service
  // is also unconfigured.
  EXPECT_TRUE(alice_->OrderTranscript(room_, id, false).error().Is(ErrTranscribeOff));
}

TEST_F(TranscribeTest, StatusIsCachedForThirtySeconds) {
  // A fake clock lets the cache age without real waiting.
  base::FakeClock clock;
  dbPeer alice = startDB(registered("alice"), true, &clock);
  ASSERT_TRUE(alice->TranscribeStatus().ok());
  auto again = alice->TranscribeStatus();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Key.size(), 32u);
  EXPECT_EQ(again->Key, testserver::TranscribeServiceKey(*srv_));
  EXPECT_EQ(srv_->Requests(proto::TypeTranscribeStatus), 1);
  // Exactly 30 seconds is already too old, so the next call makes the second request.
  clock.Advance(std::chrono::seconds(30));
  ASSERT_TRUE(alice->TranscribeStatus().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeTranscribeStatus), 2);
  // Without this the fresh status would be served from the cache and the failure not met.
  alice->ForgetTranscribeStatus();
  service([](testserver::TranscribeState& t) { t.FailStatus = true; return 0; });
  EXPECT_FALSE(alice->TranscribeStatus().ok());
  EXPECT_EQ(srv_->Requests(proto::TypeTranscribeStatus), 3);
  EXPECT_FALSE(alice->TranscribeStatus().ok()) << "a failure is not cached";
  EXPECT_EQ(srv_->Requests(proto::TypeTranscribeStatus), 4);
}

TEST_F(TranscribeTest, WithoutTheFeatureNothingIsAsked) {
  // Changed before Alice connects, so her client never sees the transcription feature.
  srv_->Configure([](testserver::Options& o) { o.Features = proto::FeatureMutations; });
  dbPeer alice = startDB(registered("alice"));
  auto st = alice->TranscribeStatus();
  ASSERT_TRUE(st.ok());
  // A missing feature is a normal answer, not an error: the status says unavailable and no request
  // is sent.
  EXPECT_FALSE(st->Available);
  EXPECT_EQ(srv_->Requests(proto::TypeTranscribeStatus), 0);
  EXPECT_TRUE(alice->TranscribeAdmin({.Op = "get"}).error().Is(ErrNoTranscribeService));
}

TEST_F(TranscribeTest, TheSealedAdminCall) {
  dbPeer alice = startDB(registered("alice"));
  auto got = alice->TranscribeAdmin({.Op = "get"});
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_TRUE(got->Config);
  EXPECT_EQ(got->Config->Language, "ru");
  EXPECT_FALSE(got->Config->Configured);
  // The admin call needs the service's key to seal its request, so it fetches the status first.
  EXPECT_EQ(srv_->Requests(proto::TypeTranscribeStatus), 1);

  const std::string key = "sk-or-v1-0123456789abcdef";
  // The leading space is deliberate: the key must be stored without it.
  transcribe::Patch p{.Provider = "openrouter", .Keys = std::map<std::string, std::string>{{"openrouter", " " + key}}};
  auto set = alice->TranscribeAdmin({.Op = "set", .Patch = p});
  ASSERT_TRUE(set.ok()) << set.error().Text();
  EXPECT_EQ(set->Error, "");
  // Only the last four characters of the key come back for display.
  EXPECT_EQ(set->Config->KeyTails["openrouter"], "…cdef");
  EXPECT_EQ(service([](testserver::TranscribeState& t) { return t.Config.Key("openrouter"); }), key);
  auto bad = alice->TranscribeAdmin({.Op = "set", .Patch = transcribe::Patch{.Language = "rus"}});
  // The call itself succeeds; the service's refusal of the three-letter code comes inside the
  // reply.
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad->Error, R"(language "rus": give a two-letter code (ru, en, uz) or auto)");
  // Each "set" drops the cached status (the second asked afresh), a "get" keeps it.
  EXPECT_EQ(srv_->Requests(proto::TypeTranscribeStatus), 2);
  ASSERT_TRUE(alice->TranscribeAdmin({.Op = "get"}).ok());
  ASSERT_TRUE(alice->TranscribeAdmin({.Op = "get"}).ok());
  // The first "get" fetches the status dropped by the last "set", making three requests, and the
  // second one uses the cache.
  EXPECT_EQ(srv_->Requests(proto::TypeTranscribeStatus), 3);

  service([](testserver::TranscribeState& t) { t.WrongNonce = true; return 0; });
  // The reply opens correctly but answers another request's nonce, so it must not be accepted.
  EXPECT_TRUE(alice->TranscribeAdmin({.Op = "get"}).error().Is(ErrReplyMismatch));
  service([](testserver::TranscribeState& t) { t.WrongNonce = false; t.GarbleReply = true; return 0; });
  auto garbled = alice->TranscribeAdmin({.Op = "get"});
  ASSERT_FALSE(garbled.ok());
  EXPECT_TRUE(garbled.error().Text().starts_with("client: the service's answer does not open: "))
      << garbled.error().Text();
}

TEST_F(TranscribeTest, TranscriptsAreCleanedCutAndKeptLocallyWhereChangesAreOff) {
  twoInRoom();
  uint64_t id = voice(alice_);
  // Invisible characters alone clean down to nothing, which is refused rather than stored.
  EXPECT_TRUE(alice_->SetTranscript(room_, id, " \u200b\ufeff\t").error().Is(ErrEmptyTranscript));
  std::string longText;
  while (longText.size() < 40000) longText += "ё";
  // Each "ё" takes two bytes in UTF-8, so the text is 20000 letters in 40000 bytes and has to be
  // cut.
  auto cut = alice_->SetTranscript(room_, id, longText);
  ASSERT_TRUE(cut.ok()) << cut.error().Text();
  EXPECT_LE(cut->Transcript->Text.size(), 32768u);
  // An odd size would mean the cut left half a letter at the end.
  EXPECT_EQ(cut->Transcript->Text.size() % 2, 0u);
  EXPECT_TRUE(cut->Transcript->Author);
  // Not local: with changes allowed in the room, the transcript is shared.
  EXPECT_FALSE(cut->Transcript->Local);

  // A member whose app knows no message changes: the transcript stays on this device.
  uint64_t other = voice(alice_);
  uint64_t text = say(*alice_, room_, "текст");
  {
    proto::Room r = *alice_->Room(room_);
    std::lock_guard lock(alice_->mu);
    // Adds the old member to Alice's copy of the room only; the server is not told. setRoomLocked
    // needs mu held.
    r.Members.push_back(proto::Member{.UserID = 90, .Username = "old", .Devices = {proto::Device{.ID = 91}}});
    alice_->setRoomLocked(r);
  }
  // Confirms the cause before relying on it: the outdated device is what blocks changes.
  ASSERT_EQ(alice_->Mutations(room_).Reason, "outdated");
  auto local = alice_->SetTranscript(room_, other, "только здесь");
  // Blocked changes are no failure here; the transcript is saved with the Local flag set.
  ASSERT_TRUE(local.ok()) << local.error().Text();
  ASSERT_TRUE(local->Transcript);
  EXPECT_TRUE(local->Transcript->Local);
  EXPECT_EQ(local->Transcript->Text, "только здесь");
  EXPECT_TRUE(alice_->SetTranscript(room_, text, "x").error().Is(ErrNotVoice));
}

}  // namespace
}  // namespace velmora::client
