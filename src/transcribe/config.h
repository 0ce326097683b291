// The configuration of the server's transcription service and the records of its sealed admin
// call: the stored `Config`, what admins see of it (`View`), the change they send (`Patch`), the
// request and reply, the usage summary, and the rules for keys, model names, languages and the
// order of providers. This program uses the records and the key and model rules; the service uses
// the rest with the same meaning.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"

namespace velmora::transcribe {

inline constexpr std::string_view kGeminiModel = "gemini-flash-latest";
inline constexpr std::string_view kOpenRouterModel = "openai/whisper-large-v3-turbo";

bool ValidProvider(std::string_view name);
// The provider's default model; empty for an unknown provider.
std::string DefaultModel(std::string_view provider);
// Trimmed and lower-cased; empty gives "ru", "auto" gives no hint (empty).
std::string LanguageCode(std::string_view text);
bool ValidLanguage(std::string_view text);
// 20 to 512 bytes of printable ASCII ("!" to "~") without quotes and backslash.
bool ValidKey(std::string_view key);
// Gemini: 1 to 64 of a-z 0-9 . -, starting with a letter or digit.
bool ValidModel(std::string_view name);
// OpenRouter: vendor "/" model.
bool ValidOpenRouterModel(std::string_view name);
// "" for an empty key, "…" for at most 4 bytes, else "…" and the last 4 bytes.
std::string KeyTail(std::string_view key);

// What a provider call needs besides key and model.
struct Options {
  std::string Language;
  bool Chat = false;
  bool AllowTraining = false;
};

struct View;

struct Config {
  std::string Provider, Fallback;
  std::map<std::string, std::string> Keys, Models;
  int64_t UserMinutesDay = 0, ServerMinutesDay = 0;
  double MonthlyUSD = 0;
  int64_t LongMinutes = 0;
  double GeminiUSDIn = 0, GeminiUSDOut = 0;
  bool OpenRouterChat = false, AllowTraining = false;
  std::string Language;

  Config withDefaults() const;
  Options options() const;
  std::string Key(std::string_view provider) const;
  std::string Model(std::string_view provider) const;
  bool Configured() const;
  // The providers to try for a recording `lengthMs` long.
  std::vector<std::string> Order(uint64_t lengthMs) const;
  base::Status Validate() const;
  transcribe::View View() const;

  base::OrderedJson ToJson() const;
  static base::Result<Config> FromJson(const base::Json& j);
};

struct View {
  std::string Provider, Fallback;
  std::map<std::string, std::string> Models, KeyTails;
  int64_t UserMinutesDay = 0, ServerMinutesDay = 0;
  double MonthlyUSD = 0;
  int64_t LongMinutes = 0;
  double GeminiUSDIn = 0, GeminiUSDOut = 0;
  bool OpenRouterChat = false, AllowTraining = false;
  std::string Language;
  bool Configured = false;
  std::vector<std::string> Providers;

  base::OrderedJson ToJson() const;
  static base::Result<struct View> FromJson(const base::Json& j);
};

struct Patch {
  std::optional<std::string> Provider, Fallback;
  std::optional<std::map<std::string, std::string>> Models, Keys;
  std::optional<int64_t> UserMinutesDay, ServerMinutesDay;
  std::optional<double> MonthlyUSD;
  std::optional<int64_t> LongMinutes;
  std::optional<double> GeminiUSDIn, GeminiUSDOut;
  std::optional<bool> OpenRouterChat, AllowTraining;
  std::optional<std::string> Language;

  Config Apply(const Config& c) const;
  base::OrderedJson ToJson() const;
  static base::Result<Patch> FromJson(const base::Json& j);
};

struct Tally {
  double Seconds = 0, Cost = 0;
  uint64_t Requests = 0, Failed = 0;
  std::map<std::string, double> Users;
  std::map<std::string, Tally> Rooms, Providers;

  base::OrderedJson ToJson() const;
  static Tally FromJson(const base::Json& j);
};

struct LastError {
  std::string Text;
  int64_t Time = 0;
};

struct Summary {
  Tally Today, Month;
  std::string MonthKey;
  std::map<std::string, LastError> Errors;
  std::map<std::string, int64_t> UsersLeft;  // never in JSON

  base::OrderedJson ToJson() const;
  static Summary FromJson(const base::Json& j);
};

struct AdminRequest {
  std::string Op;  // "get", "set" or "test"
  std::optional<transcribe::Patch> Patch;
  std::string Provider;

  base::OrderedJson ToJson() const;
  static base::Result<AdminRequest> FromJson(const base::Json& j);
};

struct AdminReply {
  std::string Error;
  std::optional<transcribe::View> Config;
  std::optional<transcribe::Summary> Usage;

  base::OrderedJson ToJson() const;
  static base::Result<AdminReply> FromJson(const base::Json& j);
};

// The job key sealed inside an order: what the service needs to open the stored file.
struct JobKey {
  base::Bytes Key;
  base::Bytes Hash;
  std::string Mime;
  uint64_t Duration = 0;

  base::OrderedJson ToJson() const;
  static base::Result<JobKey> FromJson(const base::Json& j);
};

}  // namespace velmora::transcribe
