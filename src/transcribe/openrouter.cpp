// OpenRouter: Whisper-like models through its speech-to-text endpoint, general models through chat
// with the audio as an input part. Providers that keep data for training are refused unless allowed.
#include "base/format.h"
#include "transcribe/errors.h"
#include "transcribe/provider.h"
#include "transcribe/text.h"

namespace velmora::transcribe {
namespace {

// Looked for in chat answers only, whose prompt asks for it; the speech endpoint's text goes
// through dropJunk instead.
constexpr std::string_view kNoSpeech = "<<NO_SPEECH>>";
const base::Error errUnreadable = base::Error::New("transcribe: OpenRouter answered something unreadable");

std::string str(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Takes whole and fractional numbers and converts them to T; a missing field or another type gives
// zero.
template <class T>
T num(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<T>() : T{};
}

// The error object of a reply: its code (0 for none) and message.
std::pair<int64_t, std::string> errorOf(std::string_view body) {
  // A body that is not a JSON object counts as having no error here; Run finds it unreadable
  // later.
  auto j = base::ParseJson(body);
  if (!j.ok() || !j->is_object()) return {0, ""};
  auto e = j->find("error");
  if (e == j->end() || !e->is_object()) return {0, ""};
  return {num<int64_t>(*e, "code"), str(*e, "message")};
}

// Takes an HTTP status or the code from an error object, as attempt uses it for both. The message
// is scrubbed and clipped once, before it goes into an error text.
base::Error mapFailure(int64_t status, const std::string& message) {
  std::string m = clip(scrub(message));
  if (status == 401 || status == 403) return m.empty() ? ErrBadKey : base::Errorf("%w: %s", ErrBadKey, m);
  if (status == 402 || status == 429) return base::Errorf("%w: %s", ErrQuota, m);
  if (status == 404) return base::Errorf("%w: %s", ErrNoModel, m);
  // Stands before the general cases because a timeout must not become ErrUnreachable: 504 would
  // otherwise reach the last line and be retried by send.
  if (status == 408 || status == 504) return base::Errorf("%w (OpenRouter: %s)", base::ErrDeadlineExceeded, m);
  if (status < 500) {
    // Lower case lets "Moderation" and "moderated" both match the one stem.
    std::string lower = lowerASCII(m);
    if (lower.find("moderat") != std::string::npos || lower.find("flagged") != std::string::npos) return ErrRefused;
    return base::Errorf("transcribe: OpenRouter refused the request: %s", m);
  }
  // What is left is 500 and above; wrapping ErrUnreachable makes send try again.
  return base::Errorf("%w (HTTP %d: %s)", ErrUnreachable, status, m);
}

// The two endpoints name their counts differently, so chat selects the fields. Seconds stays as it
// was for chat, and a reply without a usage object leaves the result unchanged.
void usage(const base::Json& j, Result& r, bool chat) {
  auto u = j.find("usage");
  if (u == j.end() || !u->is_object()) return;
  r.Cost = num<double>(*u, "cost");
  if (chat) {
    r.InTokens = num<uint64_t>(*u, "prompt_tokens");
    r.OutTokens = num<uint64_t>(*u, "completion_tokens");
  } else {
    r.Seconds = num<double>(*u, "seconds");
    r.InTokens = num<uint64_t>(*u, "input_tokens");
    r.OutTokens = num<uint64_t>(*u, "output_tokens");
  }
}

// Builds the audio object that both endpoints take under "input_audio". Base64 needs no escaping,
// whereas the format name is written as a JSON string.
std::string audioPart(base::BytesView audio, const std::string& format) {
  std::string b = R"({"data":")";
  appendBase64(b, audio);
  b += R"(","format":)" + base::DumpJson(base::Json(format)) + "}";
  return b;
}

}  // namespace

// Strips trailing slashes, so an Endpoint ending in "/v1//" becomes "/v1" and the paths added to
// it begin with one slash.
std::string OpenRouter::base() const {
  std::string b = Endpoint.empty() ? std::string(kOpenRouterBase) : Endpoint;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

// A GET carries the key alone. The POST body is held by a shared pointer, so the second attempt
// sends the same buffer without a copy.
update::HTTPRequest OpenRouter::request(const std::string& method, const std::string& url, const std::string& key,
                                        std::string payload) const {
  update::HTTPRequest req{.Method = method, .URL = url, .Header = {{"Authorization", "Bearer " + key}}};
  if (method == "POST") {
    req.Header["Content-Type"] = "application/json";
    req.Header["HTTP-Referer"] = std::string(kProjectPage);
    req.Header["X-Title"] = "Velmora sarnet";
    req.SharedBody = std::make_shared<const std::string>(std::move(payload));
  }
  return req;
}

// A reply with status 200 can still hold an error object, whose code is then treated like an HTTP
// status: 200 with code 402 gives ErrQuota. With other statuses the HTTP status decides and the
// object supplies only the message.
base::Result<std::string> OpenRouter::attempt(const base::Context& ctx, const update::HTTPRequest& req) {
  auto http = HTTP ? HTTP : defaultHTTP();
  VELMORA_ASSIGN_OR_RETURN(reply r, exchange(*http, ctx, req));
  auto [code, message] = errorOf(r.body);
  if (r.status == 200) {
    if (code != 0) return mapFailure(code, message);
    return std::move(r.body);
  }
  return mapFailure(r.status, message);
}

// Tries once more after two seconds when the provider was unreachable. This includes a 200 reply
// with an error code such as 502, since attempt maps both alike. Run and Check both go through
// here.
base::Result<std::string> OpenRouter::send(const base::Context& ctx, const update::HTTPRequest& req) {
  auto got = attempt(ctx, req);
  if (!got.ok() && got.error().Is(ErrUnreachable)) {
    base::Clock& clock = Clock ? *Clock : base::SystemClock();
    if (!ctx.SleepFor(clock, std::chrono::seconds(2))) return ctx.Err();
    got = attempt(ctx, req);
  }
  return got;
}

Outcome OpenRouter::Run(const base::Context& ctx, const std::string& key, const std::string& model,
                        base::BytesView audio, const std::string& type, const Options& opts) {
  std::string m = model.empty() ? DefaultModel() : model;
  // These checks come before the body is built, so bad input costs neither memory nor a request.
  // The first one that fails gives the error.
  if (!ValidKey(key)) return {{}, ErrBadKey};
  if (!ValidOpenRouterModel(m)) return {{}, ErrNoModel};
  if (audio.empty()) return {{}, ErrNoSpeech};
  if (audio.size() > kOpenRouterMaxAudio) return {{}, ErrTooLong};

  // One reason is enough for chat: the provider's setting, the call's option, or a model name that
  // is not a speech model.
  bool chat = Chat || opts.Chat || !sttModel(m);
  // Training is denied unless the provider's setting or the call's option allows it.
  bool deny = !(AllowTraining || opts.AllowTraining);
  std::string part = audioPart(audio, AudioFormat(type));
  // Begins with a comma, so it can follow the last field of either body or be empty without
  // breaking the JSON.
  std::string provider = deny ? R"(,"provider":{"data_collection":"deny"})" : "";
  std::string body, url;
  if (chat) {
    url = base() + "/chat/completions";
    body = R"({"model":)" + base::DumpJson(base::Json(m)) +
           R"(,"messages":[{"role":"user","content":[{"type":"text","text":)" +
           base::DumpJson(base::Json(promptFor(opts.Language))) + R"(},{"type":"input_audio","input_audio":)";
    body += part;
    body += R"(}]}],"temperature":0,"usage":{"include":true})" + provider + "}";
  } else {
    url = base() + "/audio/transcriptions";
    body = R"({"model":)" + base::DumpJson(base::Json(m)) + R"(,"input_audio":)";
    body += part;
    // An empty language is left out, so the request does not fix one.
    if (!opts.Language.empty()) body += R"(,"language":)" + base::DumpJson(base::Json(opts.Language));
    body += provider + "}";
  }
  // The body already holds this text, so the copy is freed before the slow network call: for 15 MB
  // of audio it is about 20 MB. clear() alone would keep the memory, hence the shrink.
  part.clear();
  part.shrink_to_fit();

  auto got = send(ctx, request("POST", url, key, std::move(body)));
  if (!got.ok()) return {{}, got.error()};
  auto j = base::ParseJson(*got);
  if (!j.ok() || !j->is_object()) return {{}, errUnreadable};
  Result res;
  try {
    // Read first, so that cost and counts go back to the caller with the errors below as well.
    usage(*j, res, chat);
    if (!chat) {
      // dropJunk may leave nothing of the text, and this then counts as no speech, the same as an
      // empty answer.
      res.Text = dropJunk(str(*j, "text"));
      if (res.Text.empty()) return {res, ErrNoSpeech};
      return {res, {}};
    }
    auto choices = j->find("choices");
    if (choices == j->end() || !choices->is_array() || choices->empty()) return {res, ErrNoSpeech};
    const base::Json& first = (*choices)[0];
    std::string text, finish;
    if (first.is_object()) {
      finish = str(first, "finish_reason");
      if (auto msg = first.find("message"); msg != first.end() && msg->is_object()) text = str(*msg, "content");
    }
    text = trimSpace(text);
    // A filtered reply is a refusal only when it has no text; words that came before the filter
    // stopped it are returned.
    if (text.empty() && finish == "content_filter") return {res, ErrRefused};
    if (!text.empty() && text.find(kNoSpeech) == std::string::npos) {
      res.Text = std::move(text);
      return {res, {}};
    }
    return {res, ErrNoSpeech};
  } catch (const std::exception&) {
    return {res, errUnreadable};
  }
}

// Asks the server about the key only. The model name is checked for its form, so a well-formed
// name that does not exist passes here and fails in Run.
base::Status OpenRouter::Check(const base::Context& ctx, const std::string& key, const std::string& model) {
  std::string m = model.empty() ? DefaultModel() : model;
  if (!ValidKey(key)) return ErrBadKey;
  if (!ValidOpenRouterModel(m)) return ErrNoModel;
  auto got = send(ctx, request("GET", base() + "/key", key, ""));
  if (!got.ok()) return got.error();
  return base::Status::Ok();
}

}  // namespace velmora::transcribe
