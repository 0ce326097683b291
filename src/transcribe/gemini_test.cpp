/*
 * Drives Gemini and OpenRouter over TLS against a test double that picks its reply by the model
 * name, so a model called "quota" gets the quota failure. The fixture points the providers at the
 * double through Endpoint, HTTP and Clock, and the double's list of requests shows what was sent
 * and how often. The clock is a fake one: a call that reaches the retry pause sleeps until the
 * test advances the time. Such a call therefore has to run on another thread, and the test must
 * wait for the sleeper before it moves the clock.
 */
#include <gtest/gtest.h>

#include <future>

#include "base/context.h"
#include "gemini_double/gemini_double.h"
#include "transcribe/errors.h"
#include "transcribe/provider.h"
#include "transcribe/text.h"

namespace velmora::transcribe {
namespace {

// Must begin with "AIza", since a test below searches the request body for these letters to show
// that the key is not in it.
const std::string kKey = "AIzaSyA1234567890abcdefghij";

// GoogleTest builds a new fixture for each test, so the double's count starts at zero and the fake
// clock is not shared between tests.
class GeminiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = testpeer::GeminiDouble::Start();
    // A fatal failure here ends SetUp and GoogleTest then skips the test body, so no test runs
    // without a double.
    ASSERT_TRUE(d.ok()) << d.error().Text();
    double_ = std::move(*d);
    // The double's certificate comes from its own authority. Without this root the TLS handshake
    // would fail, and the calls would end as unreachable.
    base::TLSSettings tls{.RootCAsPEM = double_->CAPEM()};
    http_ = update::HTTPClient(&tls);
    g_.Endpoint = double_->GeminiURL();
    g_.HTTP = http_;
    g_.Clock = &clock_;
  }
  // The model name doubles as the name of the script the double plays.
  Outcome run(const std::string& model, base::BytesView audio = audio_) {
    return g_.Run(base::Context::Background(), kKey, model, audio, "audio/mp4", Options{.Language = "ru"});
  }

  // Static because a default argument, as in run, cannot name a non-static member. 1000 is not a
  // multiple of three, so the base64 tail with padding is tested as well.
  static inline const base::Bytes audio_ = base::Bytes(1000, 0x42);
  std::unique_ptr<testpeer::GeminiDouble> double_;
  std::shared_ptr<update::HttpClient> http_;
  base::FakeClock clock_;
  Gemini g_;
};

// Runs each script once and compares the error by identity, and by its full text where the case
// gives one. None of these may end as unreachable, since the retry pause would then wait on a
// clock nobody moves.
TEST_F(GeminiTest, EveryScript) {
  struct Case {
    std::string script;
    base::Error want;  // none: success
    std::string text;  // the error's text or the transcript
  } cases[] = {
      {"text", {}, "Привет, это проверка расшифровки."},
      {"marker", ErrNoSpeech, "transcribe: there is no speech in the recording"},
      {"marker-after", ErrNoSpeech, ""},
      {"blocked", ErrRefused, ""},
      {"safety", ErrRefused, ""},
      {"none", ErrNoSpeech, ""},
      {"unauthorized", ErrBadKey,
       "transcribe: Google did not accept the API key: Request is missing required authentication credential."},
      {"forbidden", ErrBadKey, "transcribe: Google did not accept the API key: API key not valid. Please pass a valid API key."},
      {"badkey400", ErrBadKey, "transcribe: Google did not accept the API key: API_KEY_INVALID"},
      {"missing", ErrNoModel, "transcribe: no such model"},
      {"quota", ErrQuota, "transcribe: the key's quota or rate limit is used up"},
      {"huge", {}, "transcribe: Google answered something unreadable"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.script);
    if (c.want) {
      EXPECT_TRUE(o.Err.Is(c.want)) << c.script << ": " << o.Err.Text();
      if (!c.text.empty()) {
        EXPECT_EQ(o.Err.Text(), c.text) << c.script;
      }
    } else if (c.script == "huge") {
      // The case has no shared error to compare with, so its text is checked. An unreadable reply
      // must not count as unreachable, or Run would send the audio again.
      EXPECT_EQ(o.Err.Text(), c.text);
      EXPECT_FALSE(o.Err.Is(ErrUnreachable));
    } else {
      EXPECT_FALSE(o.Err) << c.script << ": " << o.Err.Text();
      EXPECT_EQ(o.Value.Text, c.text);
      EXPECT_EQ(o.Value.InTokens, 120u);
      EXPECT_EQ(o.Value.OutTokens, 7u);
    }
  }
  // Token counts stay with a refusal.
  EXPECT_EQ(run("blocked").Value.InTokens, 5u);
  EXPECT_EQ(run("none").Value.InTokens, 9u);
}

// Checks what goes over the wire: the path with the model in it, the headers, the prompt as the
// first part and the audio as the second.
TEST_F(GeminiTest, RequestCarriesKeyHeaderPromptAndAudio) {
  ASSERT_FALSE(run("text").Err);
  auto reqs = double_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Path, "/v1beta/models/text:generateContent");
  EXPECT_EQ(reqs[0].Header["x-goog-api-key"], kKey);
  EXPECT_EQ(reqs[0].Header["content-type"], "application/json");
  auto j = base::Json::parse(reqs[0].Body);
  const auto& parts = j["contents"][0]["parts"];
  EXPECT_EQ(parts[0]["text"], promptFor("ru"));
  EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "audio/mp4");
  // Decoding with a separate function and comparing all 1000 bytes proves appendBase64, its
  // padding included.
  EXPECT_EQ(base::FromBase64(parts[1]["inline_data"]["data"].get<std::string>()).value(), audio_);
  EXPECT_EQ(j["generationConfig"]["temperature"], 0);
  EXPECT_EQ(reqs[0].Body.find("AIza"), std::string::npos);  // the key travels only in the header
}

// The double puts a key and a long run of x into its message. The key must be replaced by an
// ellipsis and the end cut off.
TEST_F(GeminiTest, RefusalTextIsScrubbedAndClipped) {
  Outcome o = run("refused");
  const std::string prefix = "transcribe: Google refused the request: ";
  ASSERT_TRUE(o.Err.Text().starts_with(prefix)) << o.Err.Text();
  std::string msg = o.Err.Text().substr(prefix.size());
  EXPECT_EQ(msg.find("AIzaSy"), std::string::npos);
  EXPECT_TRUE(msg.starts_with("Bad request for key …: xxx"));
  EXPECT_TRUE(msg.ends_with("x…"));
  // Clipping a second time changes nothing, which shows that the message is within the limit
  // without repeating the number here.
  EXPECT_EQ(clip(msg), msg);
}

// The pause is measured on the fake clock, so the two seconds are tested to the millisecond
// without waiting for them.
TEST_F(GeminiTest, RetriesOnceAfterTwoSecondsOnTheClock) {
  auto second = std::async(std::launch::async, [&] { return run("flaky"); });
  // The 60 seconds bound the wait for the other thread to fall asleep. Advancing before that would
  // move the time too early, and the sleeper would still have its full two seconds to go.
  ASSERT_TRUE(clock_.WaitForSleepers(1, std::chrono::seconds(60)));
  EXPECT_EQ(double_->Count(), 1u);
  clock_.Advance(std::chrono::milliseconds(1999));
  // 1999 ms are not enough, so the call must still be pending; the next millisecond completes the
  // two seconds and lets the second attempt start.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock_.Advance(std::chrono::milliseconds(1));
  Outcome o = second.get();
  EXPECT_FALSE(o.Err) << o.Err.Text();
  EXPECT_EQ(double_->Count(), 2u);

  auto twice = std::async(std::launch::async, [&] { return run("unavailable"); });
  ASSERT_TRUE(clock_.WaitForSleepers(1, std::chrono::seconds(60)));
  clock_.Advance(std::chrono::seconds(2));
  o = twice.get();
  EXPECT_TRUE(o.Err.Is(ErrUnreachable));
  EXPECT_EQ(o.Err.Text(), "transcribe: the provider is not reachable (HTTP 503)");
  // Two requests from the first call and two from this one: a second failure is returned and not
  // retried again.
  EXPECT_EQ(double_->Count(), 4u);
}

TEST_F(GeminiTest, DroppedLinkIsUnreachableAndCancelEndsTheWait) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  auto dropped = std::async(std::launch::async, [&, c = ctx] {
    return g_.Run(c, kKey, "drop", audio_, "audio/mp4", Options{});
  });
  // Waiting for the sleeper makes sure that the cancel falls into the pause and not into the first
  // request.
  ASSERT_TRUE(clock_.WaitForSleepers(1, std::chrono::seconds(60)));
  cancel();
  Outcome o = dropped.get();
  // The context's error replaces the unreachable one that led to the pause.
  EXPECT_TRUE(o.Err.Is(base::ErrCanceled)) << o.Err.Text();

  auto again = std::async(std::launch::async, [&] { return run("drop"); });
  ASSERT_TRUE(clock_.WaitForSleepers(1, std::chrono::seconds(60)));
  clock_.Advance(std::chrono::seconds(2));
  o = again.get();
  EXPECT_TRUE(o.Err.Is(ErrUnreachable)) << o.Err.Text();
  // A dropped link has no HTTP status, so the brackets hold the transport's own text, and only the
  // beginning is compared.
  EXPECT_TRUE(o.Err.Text().starts_with("transcribe: the provider is not reachable ("));
}

// Uses the system clock for the deadline, because a real network read has to be cut short: the
// reply is held back for 30 seconds and the context ends after 300 ms. The error must be the
// deadline's own, since an unreachable one would start the retry pause on the fake clock.
TEST_F(GeminiTest, SlowReplyEndsAtTheDeadline) {
  double_->SetSlowFor(std::chrono::seconds(30));
  base::Clock& real = base::SystemClock();
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), real, std::chrono::milliseconds(300));
  Outcome o = g_.Run(ctx, kKey, "slow", audio_, "audio/ogg", Options{});
  cancel();
  EXPECT_TRUE(o.Err.Is(base::ErrDeadlineExceeded)) << o.Err.Text();
}

// Each call breaks one rule and leaves the rest valid, so the error shows which check caught it.
// The large buffer is one byte over the limit, and the final count of zero proves that nothing was
// sent.
TEST_F(GeminiTest, RefusesBeforeAnyRequest) {
  EXPECT_TRUE(g_.Run(base::Context::Background(), std::string(19, 'a'), "", audio_, "", {}).Err.Is(ErrBadKey));
  EXPECT_TRUE(g_.Run(base::Context::Background(), "aaaaaaaaaa aaaaaaaaaa", "", audio_, "", {}).Err.Is(ErrBadKey));
  EXPECT_TRUE(g_.Run(base::Context::Background(), kKey, "Gemini", audio_, "", {}).Err.Is(ErrNoModel));
  EXPECT_TRUE(g_.Run(base::Context::Background(), kKey, "", {}, "", {}).Err.Is(ErrNoSpeech));
  base::Bytes big(kGeminiMaxAudio + 1);
  EXPECT_TRUE(g_.Run(base::Context::Background(), kKey, "", big, "", {}).Err.Is(ErrTooLong));
  EXPECT_EQ(double_->Count(), 0u);
}

TEST_F(GeminiTest, CheckAndTranscribe) {
  EXPECT_TRUE(g_.Check(base::Context::Background(), kKey, "").ok());
  EXPECT_TRUE(g_.Check(base::Context::Background(), kKey, "missing").error().Is(ErrNoModel));
  EXPECT_TRUE(g_.Check(base::Context::Background(), kKey, "forbidden").error().Is(ErrBadKey));
  auto reqs = double_->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Method, "GET");
  // The empty model name was replaced by the default before the path was built.
  EXPECT_EQ(reqs[0].Path, "/v1beta/models/gemini-flash-latest");
  auto t = g_.Transcribe(base::Context::Background(), kKey, "", audio_, "audio/webm");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "Привет, это проверка расшифровки.");
}

// Reuses the double, the client and the clock of the Gemini fixture for the other provider.
class OpenRouterTest : public GeminiTest {
 protected:
  void SetUp() override {
    // Has to come first: the lines below use the double and the client that it creates.
    GeminiTest::SetUp();
    // The extra slash tests that base() strips it; otherwise the paths compared below would hold a
    // double slash.
    o_.Endpoint = double_->OpenRouterURL() + "/";
    o_.HTTP = http_;
    o_.Clock = &clock_;
  }
  OpenRouter o_;
};

TEST_F(OpenRouterTest, EndpointsByModel) {
  const std::string key = "sk-or-v1-0123456789abcdef";
  Outcome stt = o_.Run(base::Context::Background(), key, "openai/credits-whisper", audio_, "audio/ogg", {.Language = "ru"});
  // "credits-whisper" is not a script the double knows, so it answers with its text.
  EXPECT_FALSE(stt.Err) << stt.Err.Text();
  // Chat = false does not force the speech endpoint: a model name that is not a speech model goes
  // to chat all the same.
  Outcome credits = o_.Run(base::Context::Background(), key, "x/credits", audio_, "audio/ogg", {.Chat = false});
  // Not a speech model name: the chat endpoint.
  EXPECT_FALSE(credits.Err) << credits.Err.Text();
  auto reqs = double_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Path, "/api/v1/audio/transcriptions");
  EXPECT_EQ(reqs[1].Path, "/api/v1/chat/completions");
  EXPECT_EQ(reqs[0].Header["authorization"], "Bearer " + key);
  EXPECT_EQ(reqs[0].Header["x-title"], "Velmora sarnet");
  auto body = base::Json::parse(reqs[0].Body);
  EXPECT_EQ(body["input_audio"]["format"], "ogg");
  EXPECT_EQ(body["language"], "ru");
  // Neither the provider nor the options allow training here, so the request must carry the
  // refusal.
  EXPECT_EQ(body["provider"]["data_collection"], "deny");
  // Seconds are read from the speech endpoint's usage alone; the chat reply gives token counts
  // instead.
  EXPECT_EQ(stt.Value.Seconds, 4.5);
  EXPECT_EQ(credits.Value.InTokens, 300u);
}

TEST_F(OpenRouterTest, FailuresAndJunk) {
  const std::string key = "sk-or-v1-0123456789abcdef";
  o_.AllowTraining = true;
  Outcome junk = o_.Run(base::Context::Background(), key, "openai/whisper-credits", audio_, "", {});
  EXPECT_FALSE(junk.Err);
  Outcome q = o_.Run(base::Context::Background(), key, "x/quota200", audio_, "", {});
  EXPECT_TRUE(q.Err.Is(ErrQuota)) << q.Err.Text();
  // Unlike the Gemini quota error, this one carries the provider's message after the shared text.
  EXPECT_EQ(q.Err.Text(), "transcribe: the key's quota or rate limit is used up: Insufficient credits");
  Outcome u = o_.Run(base::Context::Background(), key, "x/unauthorized", audio_, "", {});
  EXPECT_TRUE(u.Err.Is(ErrBadKey));
  Outcome m = o_.Run(base::Context::Background(), key, "x/moderated", audio_, "", {});
  EXPECT_TRUE(m.Err.Is(ErrRefused));
  EXPECT_TRUE(o_.Check(base::Context::Background(), key, "").ok());
  // The first request was sent with AllowTraining set, so the whole provider object is left out.
  auto body = base::Json::parse(double_->Requests()[0].Body);
  EXPECT_FALSE(body.contains("provider"));
}

}  // namespace
}  // namespace velmora::transcribe
