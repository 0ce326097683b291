// The chat bot's configuration and the records of its sealed admin call: the stored `Config` with
// its defaults and rules, what the owner sees of it (`View`), the change the owner sends (`Patch`),
// the usage summary, and the request and reply. The service keeps and applies them; this program
// shares the records and the rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace velmora::bot {

inline constexpr std::string_view kDefaultModel = "anthropic/claude-haiku-5.5";
extern const std::string_view kDefaultPrompt;
inline constexpr size_t kMaxPrompt = 8000;
inline constexpr int64_t kMinTokens = 50, kMaxTokens = 4000, kDefaultTokens = 800;
inline constexpr int64_t kDefaultUserDay = 50, kDefaultServerDay = 500;
inline constexpr double kDefaultMonthlyUSD = 5.0;

// The service's answer when the bot account does not answer a request.
inline const base::Error ErrNoAnswer = base::Error::New("the service does not answer");

struct View;

struct Config {
  std::string Key, Model, Prompt;
  int64_t MaxTokens = 0;
  bool NoVoice = false;
  int64_t UserDay = 0, ServerDay = 0;
  double MonthlyUSD = 0;
  bool AllowTraining = false, Web = false;

  std::string ModelName() const;
  std::string SystemPrompt() const;
  int64_t Tokens() const;
  bool Configured() const { return !Key.empty(); }
  base::Status Validate() const;
  bot::View View() const;
  // The three limits with their defaults where they are 0.
  Config withDefaults() const;

  base::OrderedJson ToJson() const;
  static base::Result<Config> FromJson(const base::Json& j);
  bool operator==(const Config&) const = default;
};

struct View {
  std::string KeyTail, Model, DefaultModel, Prompt, DefaultPrompt;
  int64_t MaxTokens = 0;
  bool Voice = false;
  int64_t UserDay = 0, ServerDay = 0;
  double MonthlyUSD = 0;
  bool AllowTraining = false, Web = false, Configured = false;

  base::OrderedJson ToJson() const;
  static base::Result<struct View> FromJson(const base::Json& j);
  bool operator==(const struct View&) const = default;
};

struct Patch {
  std::optional<std::string> Key, Model, Prompt;
  std::optional<int64_t> MaxTokens;
  std::optional<bool> Voice;
  std::optional<int64_t> UserDay, ServerDay;
  std::optional<double> MonthlyUSD;
  std::optional<bool> AllowTraining, Web;

  Config Apply(const Config& c) const;
  base::OrderedJson ToJson() const;
  static base::Result<Patch> FromJson(const base::Json& j);
  bool operator==(const Patch&) const = default;
};

struct Tally {
  int64_t Questions = 0, Failed = 0, InTokens = 0, OutTokens = 0;
  double USD = 0;
  base::OrderedJson ToJson() const;
  static Tally FromJson(const base::Json& j);
  bool operator==(const Tally&) const = default;
};

struct LastError {
  int64_t T = 0;
  std::string Error;
};

struct Summary {
  Tally Today, Month;
  std::map<uint64_t, Tally> Rooms;
  std::optional<bot::LastError> LastError;
  base::OrderedJson ToJson() const;
  static Summary FromJson(const base::Json& j);
};

struct AdminRequest {
  std::string Op;  // "get", "set" or "test"
  std::optional<bot::Patch> Patch;
  base::OrderedJson ToJson() const;
  static base::Result<AdminRequest> FromJson(const base::Json& j);
};

struct AdminReply {
  std::string Error;
  std::optional<bot::View> Config;
  std::optional<Summary> Usage;
  std::string Login;
  base::OrderedJson ToJson() const;
  static base::Result<AdminReply> FromJson(const base::Json& j);
};

}  // namespace velmora::bot
