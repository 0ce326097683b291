/*
 * Plays two speech and text APIs over HTTPS with scripted replies. Start() makes a test authority,
 * a certificate signed by it and a peer whose routes first log the request and then answer it. The
 * Gemini side takes its script from the model in the path, the OpenRouter side from the model in
 * the JSON body. mu_ guards the settings, the flaky counter and the log; handlers copy what they
 * need under it and write their answers without it, so a slow answer does not block the setters.
 */
#include "gemini_double/gemini_double.h"

#include <thread>

#include "base/json.h"

namespace velmora::testpeer {
namespace {

// Each name becomes a model route, and gemini() picks the reply by it. The last one and "flaky"
// are turned into other scripts before the branches.
const char* const kGeminiScripts[] = {"text",        "marker",    "marker-after", "blocked", "safety",  "none",
                                      "unauthorized", "forbidden", "badkey400",    "refused", "missing", "quota",
                                      "unavailable",  "flaky",     "drop",         "huge",    "slow",
                                      "gemini-flash-latest"};

void answer(ResponseWriter& w, int status, const std::string& body) {
  w.SetStatus(status);
  w.SetHeader("Content-Type", "application/json");
  w.WriteHead(int64_t(body.size()));
  w.Write(body);
}

std::string geminiText(const std::string& text) {
  base::Json j = {{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}, {"finishReason", "STOP"}}}},
                  {"usageMetadata", {{"promptTokenCount", 120}, {"candidatesTokenCount", 7}}}};
  return base::DumpJson(j);
}

std::string geminiError(int code, const std::string& message, const std::string& status) {
  return base::DumpJson(base::Json{{"error", {{"code", code}, {"message", message}, {"status", status}}}});
}

}  // namespace

base::Result<std::unique_ptr<GeminiDouble>> GeminiDouble::Start() {
  std::unique_ptr<GeminiDouble> d(new GeminiDouble());
  testsupport::CertOptions caOpts{.DNSNames = {"Velmora test authority"}, .IsCA = true};
  VELMORA_ASSIGN_OR_RETURN(d->ca_, testsupport::MakeSelfSigned(caOpts));
  VELMORA_ASSIGN_OR_RETURN(auto leaf, testsupport::MakeSignedBy(d->ca_, testsupport::LoopbackOptions()));
  VELMORA_ASSIGN_OR_RETURN(d->peer_, HttpsPeer::Start(PeerOptions{.Cert = leaf}));
  // The handlers hold the plain pointer, which stays the same when the unique_ptr moves to the
  // caller; the destructor stops the peer.
  GeminiDouble* self = d.get();
  for (const char* s : kGeminiScripts) {
    std::string script = s;
    auto h = [self, script](const Request& req, ResponseWriter& w) {
      self->log(req);
      self->gemini(req, w, script);
    };
    d->peer_->Handle("/v1beta/models/" + script + ":generateContent", h);
    d->peer_->Handle("/v1beta/models/" + script, h);
  }
  for (const char* p : {"/api/v1/audio/transcriptions", "/api/v1/chat/completions", "/api/v1/key"}) {
    d->peer_->Handle(p, [self](const Request& req, ResponseWriter& w) {
      self->log(req);
      self->openrouter(req, w);
    });
  }
  return d;
}

GeminiDouble::~GeminiDouble() { Stop(); }

void GeminiDouble::Stop() {
  // peer_ is null when Start() failed half-way and the object is destroyed early.
  if (peer_) peer_->Stop();
}

std::string GeminiDouble::GeminiURL() const { return peer_->URL("/v1beta"); }
std::string GeminiDouble::OpenRouterURL() const { return peer_->URL("/api/v1"); }

void GeminiDouble::SetDefault(const std::string& script) {
  std::lock_guard l(mu_);
  default_ = script;
}
void GeminiDouble::SetText(const std::string& text) {
  std::lock_guard l(mu_);
  text_ = text;
}
void GeminiDouble::SetSlowFor(std::chrono::milliseconds d) {
  std::lock_guard l(mu_);
  slowFor_ = d;
}

std::vector<LoggedRequest> GeminiDouble::Requests() const {
  std::lock_guard l(mu_);
  return log_;
}

size_t GeminiDouble::Count() const {
  std::lock_guard l(mu_);
  return log_.size();
}

void GeminiDouble::log(const Request& req) {
  std::lock_guard l(mu_);
  // Logged before the answer, so requests that end in a slow or broken reply are counted too. Body
  // keeps at most 64 << 10 = 65536 bytes, BodySize the full length.
  log_.push_back(LoggedRequest{.Method = req.Method,
                               .Path = req.Path,
                               .Header = req.Header,
                               .BodySize = req.Body.size(),
                               .Body = req.Body.substr(0, 64 << 10)});
}

void GeminiDouble::gemini(const Request& req, ResponseWriter& w, const std::string& named) {
  std::string script, text;
  std::chrono::milliseconds slow;
  {
    std::lock_guard l(mu_);
    // Only this model follows SetDefault(), read afresh for each request: after
    // SetDefault("quota") it answers 429, while "text" still answers 200.
    script = named == "gemini-flash-latest" ? default_ : named;
    text = text_;
    slow = slowFor_;
    // The first flaky call sees 0 and gets 503, later ones get the text. The counter is shared, so
    // a GET uses up the failure too.
    if (script == "flaky") script = flakyCalls_++ == 0 ? "unavailable" : "text";
  }
  bool get = req.Method == "GET";
  // A GET asks about the model, not for text: scripts that shape generated content, such as
  // "marker" or "huge", answer it with the model's name, while the listed ones fail or wait just
  // as for a POST.
  if (script == "text" || (get && script != "unauthorized" && script != "forbidden" && script != "missing" &&
                           script != "quota" && script != "unavailable" && script != "drop" && script != "slow")) {
    answer(w, 200, get ? R"({"name":"models/)" + named + R"("})" : geminiText(text));
  } else if (script == "marker") {
    answer(w, 200, geminiText("<<NO_SPEECH>>"));
  } else if (script == "marker-after") {
    answer(w, 200, geminiText("Тишина. <<NO_SPEECH>>"));
  } else if (script == "blocked") {
    answer(w, 200, R"({"promptFeedback":{"blockReason":"OTHER"},"usageMetadata":{"promptTokenCount":5}})");
  } else if (script == "safety") {
    answer(w, 200, R"({"candidates":[{"content":{"parts":[]},"finishReason":"SAFETY"}]})");
  } else if (script == "none") {
    answer(w, 200, R"({"candidates":[],"usageMetadata":{"promptTokenCount":9,"candidatesTokenCount":0}})");
  } else if (script == "unauthorized") {
    answer(w, 401, geminiError(401, "Request is missing required authentication credential.", "UNAUTHENTICATED"));
  } else if (script == "forbidden") {
    answer(w, 403, geminiError(403, "API key not valid. Please pass a valid API key.", "PERMISSION_DENIED"));
  } else if (script == "badkey400") {
    answer(w, 400, geminiError(400, "API_KEY_INVALID", "INVALID_ARGUMENT"));
  } else if (script == "refused") {
    std::string m = "Bad request for key AIzaSyA1234567890abcdefghijklmnop: " + std::string(250, 'x');
    answer(w, 400, geminiError(400, m, "INVALID_ARGUMENT"));
  } else if (script == "missing") {
    answer(w, 404, geminiError(404, "models/missing is not found", "NOT_FOUND"));
  } else if (script == "quota") {
    answer(w, 429, geminiError(429, "Resource has been exhausted", "RESOURCE_EXHAUSTED"));
  } else if (script == "unavailable") {
    answer(w, 503, geminiError(503, "The model is overloaded.", "UNAVAILABLE"));
  } else if (script == "drop") {
    // The head promises a body that never comes: the peer closes the connection after the handler.
    w.SetHeader("Content-Type", "application/json");
    // Promises 1 << 20 = 1048576 bytes, of which 15 are sent.
    w.WriteHead(int64_t(1) << 20);
    w.Write(R"({"candidates":[)");
  } else if (script == "huge") {
    std::string big = geminiText(text);
    // Goes in before the closing brace, so the JSON stays valid while it grows by more than 5 <<
    // 20 = 5242880 bytes.
    big.insert(big.size() - 1, ",\"pad\":\"" + std::string(size_t(5) << 20, 'a') + "\"");
    answer(w, 200, big);
  } else if (script == "slow") {
    auto until = std::chrono::steady_clock::now() + slow;
    // Sleeps in steps of 20 ms so that a stopping peer ends the wait early.
    while (std::chrono::steady_clock::now() < until && !w.Stopping()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    answer(w, 200, geminiText(text));
  } else {
    answer(w, 500, geminiError(500, "unknown script", "INTERNAL"));
  }
}

void GeminiDouble::openrouter(const Request& req, ResponseWriter& w) {
  std::string text;
  {
    std::lock_guard l(mu_);
    text = text_;
  }
  std::string model;
  // A body that is not a JSON object with a string model leaves model empty, which picks the plain
  // success replies once the header check has passed.
  if (auto j = base::ParseJson(req.Body); j.ok() && j->is_object() && j->contains("model") && (*j)["model"].is_string()) {
    model = (*j)["model"].get<std::string>();
  }
  // Drops the part up to the first slash: "vendor/quota200" gives "quota200", and "credits" stays
  // whole.
  std::string script = model.substr(model.find('/') == std::string::npos ? 0 : model.find('/') + 1);
  auto auth = req.Header.find("authorization");
  // Checked before the path, so it holds for all three routes. Any token after "Bearer " passes.
  if (auth == req.Header.end() || !auth->second.starts_with("Bearer ") || script == "unauthorized") {
    answer(w, 401, R"({"error":{"code":401,"message":"No auth credentials found"}})");
    return;
  }
  if (req.Path == "/api/v1/key") {
    answer(w, 200, R"({"data":{"label":"test"}})");
  } else if (script == "quota200") {
    // The error comes with status 200, so a client has to look into the body to notice it.
    answer(w, 200, R"({"error":{"code":402,"message":"Insufficient credits"}})");
  } else if (script == "moderated") {
    answer(w, 400, R"({"error":{"code":400,"message":"Input was flagged by moderation"}})");
  } else if (req.Path == "/api/v1/audio/transcriptions") {
    std::string t = script == "credits" ? text + " Субтитры сделал Vornakel." : text;
    answer(w, 200, base::DumpJson(base::Json{
                       {"text", t}, {"usage", {{"seconds", 4.5}, {"cost", 0.0012}, {"input_tokens", 10}}}}));
  } else {
    answer(w, 200, base::DumpJson(base::Json{
                       {"choices", {{{"message", {{"content", text}}}, {"finish_reason", "stop"}}}},
                       {"usage", {{"cost", 0.002}, {"prompt_tokens", 300}, {"completion_tokens", 12}}}}));
  }
}

}  // namespace velmora::testpeer
