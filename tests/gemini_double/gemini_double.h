// A local Gemini API (and OpenRouter) for tests. The model named in a request picks the script:
// a Gemini call to ".../models/<script>:generateContent" (or a GET of ".../models/<script>") and an
// OpenRouter call whose body names "<vendor>/<script>" play that script. The default model
// "gemini-flash-latest" plays `Default` ("text" unless changed).
//
// Scripts: "text" (the words of `Text`), "marker" (<<NO_SPEECH>>), "marker-after" (words, then the
// marker), "blocked" (a blockReason), "safety" (no text, finishReason SAFETY), "none" (no
// candidates), "unauthorized" (401), "forbidden" (403 with an API-key message), "badkey400" (400
// with API_KEY_INVALID), "refused" (400 with a long message that names a key), "missing" (404),
// "quota" (429), "unavailable" (503 every time), "flaky" (503 on the first call, then "text"),
// "drop" (the link closed in the middle of the answer), "huge" (a body of 5 MiB), "slow" (the answer after
// `SlowFor`). OpenRouter scripts: "text", "credits" (a transcript ending in a subtitle credit),
// "quota200" (HTTP 200 with an error object of code 402), "unauthorized", "moderated".
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "https_peer/https_peer.h"
#include "support/certificates.h"

namespace velmora::testpeer {

struct LoggedRequest {
  std::string Method, Path;
  std::map<std::string, std::string> Header;
  size_t BodySize = 0;
  std::string Body;  // kept up to 64 KiB
};

class GeminiDouble {
 public:
  static base::Result<std::unique_ptr<GeminiDouble>> Start();
  ~GeminiDouble();

  // The Gemini base ("https://127.0.0.1:port/v1beta") and OpenRouter's ("…/api/v1").
  std::string GeminiURL() const;
  std::string OpenRouterURL() const;
  // The test authority's certificate, which a client trusts instead of the system's store.
  const std::string& CAPEM() const { return ca_.CertPEM; }

  void SetDefault(const std::string& script);
  void SetText(const std::string& text);
  void SetSlowFor(std::chrono::milliseconds d);
  std::vector<LoggedRequest> Requests() const;
  size_t Count() const;
  void Stop();

 private:
  GeminiDouble() = default;
  void gemini(const Request& req, ResponseWriter& w, const std::string& script);
  void openrouter(const Request& req, ResponseWriter& w);
  void log(const Request& req);

  testsupport::Certificate ca_;
  std::unique_ptr<HttpsPeer> peer_;
  mutable std::mutex mu_;
  std::string default_ = "text";
  std::string text_ = "Привет, это проверка расшифровки.";
  std::chrono::milliseconds slowFor_{std::chrono::seconds(5)};
  std::vector<LoggedRequest> log_;
  int flakyCalls_ = 0;
};

}  // namespace velmora::testpeer
