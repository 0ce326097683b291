// Google's Gemini API: the audio inline in one generateContent call, a prompt that asks for the
// words only, and the marker the model gives when it hears no speech.
#include "base/format.h"
#include "base/json.h"
#include "transcribe/errors.h"
#include "transcribe/provider.h"
#include "transcribe/text.h"

namespace velmora::transcribe {
namespace {

// Run looks for this anywhere in the answer, so a reply with words around the marker also counts
// as no speech.
constexpr std::string_view kNoSpeech = "<<NO_SPEECH>>";

// A missing field and one of another type both read as empty, so callers need no check for either.
std::string str(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Takes unsigned integers only: a negative, fractional or quoted count reads as 0.
uint64_t count(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

// Turns a reply other than 200 into one of the shared errors. The order of the tests matters,
// since the first match wins; a body that is not a JSON error object leaves the message empty, and
// the HTTP status alone decides.
base::Error failure(const reply& r) {
  std::string message, status;
  if (auto j = base::ParseJson(r.body); j.ok() && j->is_object()) {
    if (auto e = j->find("error"); e != j->end() && e->is_object()) {
      message = str(*e, "message");
      status = str(*e, "status");
    }
  }
  std::string shown = clip(scrub(message));
  if (r.status == 429 || status == "RESOURCE_EXHAUSTED") return ErrQuota;
  // A bad key can also come with status 400, so the words of the message count too. The search
  // uses the raw message, because the scrubbed and clipped one may have lost them.
  if (r.status == 401 || r.status == 403 || message.find("API key") != std::string::npos ||
      message.find("API_KEY") != std::string::npos) {
    if (shown.empty()) return ErrBadKey;
    return base::Errorf("%w: %s", ErrBadKey, shown);
  }
  if (r.status == 404) return ErrNoModel;
  if (r.status < 500) return base::Errorf("transcribe: Google refused the request: %s", shown);
  // Wrapping ErrUnreachable is what makes Run try once more, so 500 and above are retried and the
  // cases before this are not.
  return base::Errorf("%w (HTTP %d)", ErrUnreachable, r.status);
}

// The request body, built once in one buffer: the audio is the bulk of it.
std::string body(const std::string& prompt, const std::string& type, base::BytesView audio) {
  std::string b;
  // Base64 turns 3 bytes into 4 characters. The division rounds down, so 1000 bytes count as 1332
  // where 1336 are needed; the spare 256 covers that and the fixed JSON text.
  b.reserve(audio.size() / 3 * 4 + prompt.size() + 256);
  b += R"({"contents":[{"parts":[{"text":)";
  b += base::DumpJson(base::Json(prompt));
  b += R"(},{"inline_data":{"mime_type":)";
  b += base::DumpJson(base::Json(type));
  b += R"(,"data":")";
  // The base64 alphabet has no quote or backslash, so the data goes between the quotes without
  // escaping.
  appendBase64(b, audio);
  b += R"("}}]}],"generationConfig":{"temperature":0}})";
  return b;
}

}  // namespace

// A given Endpoint is used as it stands, so it must come without a trailing slash: the callers add
// "/models/" to it.
std::string Gemini::base() const { return Endpoint.empty() ? std::string(kGeminiBase) : Endpoint; }

// The key goes into a header and stays out of the URL. The payload is used for POST only; Check
// passes an empty one with its GET.
update::HTTPRequest Gemini::request(const std::string& method, const std::string& url, const std::string& key,
                                    std::string payload) const {
  update::HTTPRequest req{.Method = method, .URL = url, .Header = {{"x-goog-api-key", key}}};
  if (method == "POST") {
    req.Header["Content-Type"] = "application/json";
    // Built once and sent as it is, also on the second attempt: the audio is most of it.
    req.SharedBody = std::make_shared<const std::string>(std::move(payload));
  }
  return req;
}

// Makes one attempt. Errors from exchange, such as a cancelled context, pass through unchanged;
// other replies than 200 go through failure.
base::Result<std::string> Gemini::send(const base::Context& ctx, const update::HTTPRequest& req) {
  auto http = HTTP ? HTTP : defaultHTTP();
  VELMORA_ASSIGN_OR_RETURN(reply r, exchange(*http, ctx, req));
  if (r.status == 200) return std::move(r.body);
  return failure(r);
}

Outcome Gemini::Run(const base::Context& ctx, const std::string& key, const std::string& model, base::BytesView audio,
                    const std::string& type, const Options& opts) {
  std::string m = model.empty() ? DefaultModel() : model;
  // These checks run before anything is sent, and their order decides which error wins: a bad key
  // with empty audio gives ErrBadKey. The model check also guards the URL below, where the name is
  // inserted without escaping.
  if (!ValidKey(key)) return {{}, ErrBadKey};
  if (!ValidModel(m)) return {{}, ErrNoModel};
  if (audio.empty()) return {{}, ErrNoSpeech};
  if (audio.size() > kGeminiMaxAudio) return {{}, ErrTooLong};

  std::string url = base() + "/models/" + m + ":generateContent";
  const update::HTTPRequest req = request("POST", url, key, body(promptFor(opts.Language), AudioType(type), audio));
  auto got = send(ctx, req);
  // One retry, for ErrUnreachable alone. A cancelled call or a passed deadline comes back from
  // exchange as the context's own error, so it does not lead to a second attempt; a cancel during
  // the pause ends it early.
  if (!got.ok() && got.error().Is(ErrUnreachable)) {
    base::Clock& clock = Clock ? *Clock : base::SystemClock();
    if (!ctx.SleepFor(clock, std::chrono::seconds(2))) return {{}, ctx.Err()};
    got = send(ctx, req);
  }
  if (!got.ok()) return {{}, got.error()};

  auto j = base::ParseJson(*got);
  if (!j.ok() || !j->is_object()) return {{}, base::Error::New("transcribe: Google answered something unreadable")};
  Result res;
  try {
    // Read before the refusal checks, so that the token counts go back to the caller even when
    // there is no transcript.
    if (auto u = j->find("usageMetadata"); u != j->end() && u->is_object()) {
      res.InTokens = count(*u, "promptTokenCount");
      res.OutTokens = count(*u, "candidatesTokenCount");
    }
    if (auto f = j->find("promptFeedback"); f != j->end() && f->is_object() && !str(*f, "blockReason").empty()) {
      return {res, ErrRefused};
    }
    auto c = j->find("candidates");
    if (c == j->end() || !c->is_array() || c->empty()) return {res, ErrNoSpeech};
    const base::Json& first = (*c)[0];
    std::string text;
    if (auto content = first.find("content"); content != first.end() && content->is_object()) {
      if (auto parts = content->find("parts"); parts != content->end() && parts->is_array()) {
        // The parts are joined without a separator; a part without text adds nothing.
        for (const auto& p : *parts) {
          if (p.is_object()) text += str(p, "text");
        }
      }
    }
    text = trimSpace(text);
    std::string finish = first.is_object() ? str(first, "finishReason") : "";
    // The finish reason matters only when no text came: a reply cut off by SAFETY after some words
    // still returns those words.
    if (text.empty() &&
        (finish == "SAFETY" || finish == "RECITATION" || finish == "BLOCKLIST" || finish == "PROHIBITED_CONTENT")) {
      return {res, ErrRefused};
    }
    if (!text.empty() && text.find(kNoSpeech) == std::string::npos) {
      res.Text = std::move(text);
      return {res, {}};
    }
    return {res, ErrNoSpeech};
  } catch (const std::exception&) {
    return {res, base::Error::New("transcribe: Google answered something unreadable")};
  }
}

// A shorter form of Run with the language fixed to "ru"; the token counts are dropped.
base::Result<std::string> Gemini::Transcribe(const base::Context& ctx, const std::string& key, const std::string& model,
                                             base::BytesView audio, const std::string& type) {
  Outcome o = Run(ctx, key, model, audio, type, Options{.Language = "ru"});
  if (o.Err) return o.Err;
  return std::move(o.Value.Text);
}

// Asks for the model's own record, so one GET tests the key and the model name without sending
// audio. It calls send directly and so has no retry.
base::Status Gemini::Check(const base::Context& ctx, const std::string& key, const std::string& model) {
  std::string m = model.empty() ? DefaultModel() : model;
  if (!ValidKey(key)) return ErrBadKey;
  if (!ValidModel(m)) return ErrNoModel;
  auto got = send(ctx, request("GET", base() + "/models/" + m, key, ""));
  if (!got.ok()) return got.error();
  return base::Status::Ok();
}

}  // namespace velmora::transcribe
