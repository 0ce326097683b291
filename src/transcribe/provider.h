// The speech-to-text providers: one interface, the Gemini and OpenRouter clients over HTTPS.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "transcribe/config.h"
#include "update/http_client.h"

namespace velmora::transcribe {

inline constexpr size_t kGeminiMaxAudio = size_t(14) << 20;
inline constexpr size_t kOpenRouterMaxAudio = size_t(18) << 20;
inline constexpr size_t kMaxReply = size_t(4) << 20;
inline constexpr std::string_view kGeminiBase = "https://generativelanguage.googleapis.com/v1beta";
inline constexpr std::string_view kOpenRouterBase = "https://openrouter.ai/api/v1";
inline constexpr std::string_view kProjectPage = "https://velmora.app";

struct Result {
  std::string Text;
  double Seconds = 0, Cost = 0;
  uint64_t InTokens = 0, OutTokens = 0;
};

// A failed call with what the provider counted before it failed.
struct Outcome {
  Result Value;
  base::Error Err;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual base::Status Check(const base::Context& ctx, const std::string& key, const std::string& model) = 0;
  virtual std::string DefaultModel() = 0;
  virtual std::string Name() = 0;
  // The result counts stay filled also when the call fails.
  virtual Outcome Run(const base::Context& ctx, const std::string& key, const std::string& model,
                      base::BytesView audio, const std::string& type, const Options& opts) = 0;
};

// The client every provider uses when given none: normal TLS checks, 120 s per request.
std::shared_ptr<update::HttpClient> defaultHTTP();

class Gemini : public Provider {
 public:
  std::string Endpoint;  // empty: the public base
  std::shared_ptr<update::HttpClient> HTTP;
  base::Clock* Clock = nullptr;  // the pause before the second attempt; the system's when none

  base::Status Check(const base::Context& ctx, const std::string& key, const std::string& model) override;
  std::string DefaultModel() override { return std::string(kGeminiModel); }
  std::string Name() override { return "gemini"; }
  Outcome Run(const base::Context& ctx, const std::string& key, const std::string& model, base::BytesView audio,
              const std::string& type, const Options& opts) override;
  // A transcript in Russian, with no other options: what the App asks for with the user's key.
  base::Result<std::string> Transcribe(const base::Context& ctx, const std::string& key, const std::string& model,
                                       base::BytesView audio, const std::string& type);

 private:
  std::string base() const;
  update::HTTPRequest request(const std::string& method, const std::string& url, const std::string& key,
                              std::string payload) const;
  base::Result<std::string> send(const base::Context& ctx, const update::HTTPRequest& req);
};

class OpenRouter : public Provider {
 public:
  std::string Endpoint;  // empty: the public base; a trailing "/" is trimmed
  std::shared_ptr<update::HttpClient> HTTP;
  bool Chat = false;
  bool AllowTraining = false;
  base::Clock* Clock = nullptr;

  base::Status Check(const base::Context& ctx, const std::string& key, const std::string& model) override;
  std::string DefaultModel() override { return std::string(kOpenRouterModel); }
  std::string Name() override { return "openrouter"; }
  Outcome Run(const base::Context& ctx, const std::string& key, const std::string& model, base::BytesView audio,
              const std::string& type, const Options& opts) override;

 private:
  std::string base() const;
  base::Result<std::string> send(const base::Context& ctx, const update::HTTPRequest& req);
  base::Result<std::string> attempt(const base::Context& ctx, const update::HTTPRequest& req);
  update::HTTPRequest request(const std::string& method, const std::string& url, const std::string& key,
                              std::string payload) const;
};

// Each provider by name, with default settings.
std::map<std::string, std::shared_ptr<Provider>> Providers();

// ---- shared by the clients ----

struct reply {
  int status = 0;
  std::string body;
};
// One exchange: a transport or read failure as ErrUnreachable (or the context's end), the body cut
// at 4 MiB.
base::Result<reply> exchange(const update::HttpClient& http, const base::Context& ctx, const update::HTTPRequest& req);
// Standard base64 appended to `out`.
void appendBase64(std::string& out, base::BytesView b);

}  // namespace velmora::transcribe
