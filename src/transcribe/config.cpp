/*
 * Holds the rules and the JSON forms of the transcription settings. A Config may carry zeros that
 * mean "not set"; withDefaults fills them in, and Order, View and Patch::Apply work from that
 * filled copy. A change arrives as a Patch inside an AdminRequest, Apply lays it over a Config,
 * and Validate is a separate step that Apply does not run. View is the form for showing, with key
 * tails in place of keys. Settings, requests and job keys are read into a Result that can carry an
 * error, while usage figures are read leniently and keep whatever could be read.
 */
#include "transcribe/config.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/json_read.h"
#include "transcribe/text.h"

namespace velmora::transcribe {
namespace {

// Lower-case names, used as the keys of the Keys and Models maps. Their order here is the order of
// View::Providers.
constexpr std::string_view kProviders[] = {"gemini", "openrouter"};

bool lowerDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The first character must be a lower-case letter or digit; `extra` widens only the ones after it.
// With ".-" as extra, "a.b" passes and ".ab" does not.
bool namePart(std::string_view s, size_t max, std::string_view extra) {
  if (s.empty() || s.size() > max || !lowerDigit(s[0])) return false;
  for (char c : s) {
    if (!lowerDigit(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// NaN fails every comparison with a number, so it is counted as missing along with zero.
bool unset(double v) { return v == 0 || std::isnan(v); }

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Whatever is not exactly "gemini" is held to the OpenRouter rule, so the caller has to lower-case
// the name and check the provider first.
bool validModelFor(const std::string& provider, const std::string& model) {
  return provider == "gemini" ? ValidModel(model) : ValidOpenRouterModel(model);
}

// Starting from object() makes an empty map come out as {} and not as null. The entries follow the
// map's sorted key order.
base::OrderedJson mapJson(const std::map<std::string, std::string>& m) {
  base::OrderedJson j = base::OrderedJson::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

}  // namespace

bool ValidProvider(std::string_view name) {
  std::string lower = lowerASCII(name);
  return std::find(std::begin(kProviders), std::end(kProviders), lower) != std::end(kProviders);
}

// Compares the name as written: "gemini" finds its model, "Gemini" gives an empty string.
std::string DefaultModel(std::string_view provider) {
  if (provider == "gemini") return std::string(kGeminiModel);
  if (provider == "openrouter") return std::string(kOpenRouterModel);
  return "";
}

std::string LanguageCode(std::string_view text) {
  std::string t = lowerASCII(trimSpace(text));
  if (t.empty()) return "ru";
  if (t == "auto") return "";
  return t;
}

// Expects text that is already trimmed and lower-cased, so "RU" is refused. Empty passes because
// LanguageCode reads it as "ru". The length is tested before the two characters are touched.
bool ValidLanguage(std::string_view t) {
  if (t.empty() || t == "auto") return true;
  return t.size() == 2 && t[0] >= 'a' && t[0] <= 'z' && t[1] >= 'a' && t[1] <= 'z';
}

bool ValidKey(std::string_view key) {
  if (key.size() < 20 || key.size() > 512) return false;
  for (char c : key) {
    // The range test also drops spaces, control characters and non-ASCII bytes: where char is
    // signed those bytes are negative and fall below "!", elsewhere they lie above "~".
    if (c < '!' || c > '~' || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

bool ValidModel(std::string_view name) { return namePart(name, 64, ".-"); }

bool ValidOpenRouterModel(std::string_view name) {
  // Splits at the first slash. A second one ends up in the model half, where it is not an allowed
  // character, so "a/b/c" is refused.
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  return namePart(name.substr(0, slash), 64, ".-_") && namePart(name.substr(slash + 1), 96, ".-_:");
}

std::string KeyTail(std::string_view key) {
  if (key.empty()) return "";
  // For a key this short, the last four bytes would be the whole key.
  if (key.size() <= 4) return "…";
  return "…" + std::string(key.substr(key.size() - 4));
}

// Replaces only what is unset and leaves -1 alone, since that stands for "no limit". The result
// has no unset numbers left, so applying it again changes nothing. The stored object itself is not
// touched.
Config Config::withDefaults() const {
  Config c = *this;
  if (c.UserMinutesDay == 0) c.UserMinutesDay = 60;
  if (c.ServerMinutesDay == 0) c.ServerMinutesDay = 600;
  if (unset(c.MonthlyUSD)) c.MonthlyUSD = 10;
  if (c.LongMinutes == 0) c.LongMinutes = 10;
  if (unset(c.GeminiUSDIn)) c.GeminiUSDIn = 0.75;
  if (unset(c.GeminiUSDOut)) c.GeminiUSDOut = 3.75;
  return c;
}

Options Config::options() const { return Options{LanguageCode(Language), OpenRouterChat, AllowTraining}; }

// A provider without an entry and one with an empty key look the same to callers, and both count
// as having no key.
std::string Config::Key(std::string_view provider) const {
  auto it = Keys.find(std::string(provider));
  return it == Keys.end() ? "" : it->second;
}

// An empty stored name counts as none, so the provider's default model applies.
std::string Config::Model(std::string_view provider) const {
  auto it = Models.find(std::string(provider));
  if (it != Models.end() && !it->second.empty()) return it->second;
  return DefaultModel(provider);
}

// One usable provider is enough. A keyless main provider with a keyed fallback still counts,
// because Order skips the first and returns the second.
bool Config::Configured() const {
  return (!Provider.empty() && !Key(Provider).empty()) || (!Fallback.empty() && !Key(Fallback).empty());
}

std::vector<std::string> Config::Order(uint64_t lengthMs) const {
  Config c = withDefaults();
  std::vector<std::string> out;
  // Long recordings go to gemini alone, even when it is neither the main provider nor the
  // fallback; without a gemini key the list is empty. The comparison is strict: at 10 minutes,
  // 600000 ms still takes the normal order and 600001 ms counts as long. A limit of -1 turns the
  // rule off, and testing for a positive value first keeps the unsigned cast from seeing a
  // negative number.
  if (c.LongMinutes > 0 && lengthMs > uint64_t(c.LongMinutes) * 60'000) {
    if (!c.Key("gemini").empty()) out.push_back("gemini");
    return out;
  }
  for (const std::string& p : {c.Provider, c.Fallback}) {
    // Main provider first, then the fallback, leaving out names that are empty, have no key or are
    // already listed.
    if (!p.empty() && !c.Key(p).empty() && !contains(out, p)) out.push_back(p);
  }
  return out;
}

// Returns the first problem found and changes nothing. Empty providers, keys and models are
// accepted, because the accessors treat them as missing.
base::Status Config::Validate() const {
  for (const std::string& p : {Provider, Fallback}) {
    if (!p.empty() && !ValidProvider(p)) return base::Errorf("unknown provider %q (gemini, openrouter)", p);
  }
  if (!Provider.empty() && Provider == Fallback) return base::Error::New("the fallback must differ from the main provider");
  for (const auto& [p, key] : Keys) {
    if (!ValidProvider(p)) return base::Errorf("unknown provider %q", p);
    if (!key.empty() && !ValidKey(key)) return base::Errorf("the %s key does not look like a key", p);
  }
  for (const auto& [p, model] : Models) {
    if (!ValidProvider(p)) return base::Errorf("unknown provider %q", p);
    if (!model.empty() && !validModelFor(lowerASCII(p), model)) return base::Errorf("%q is not a %s model name", model, p);
  }
  if (!ValidLanguage(Language)) return base::Errorf("language %q: give a two-letter code (ru, en, uz) or auto", Language);
  // Zero passes because withDefaults replaces it later. The limits may go down to -1, while the
  // two Gemini prices may not be negative at all.
  if (UserMinutesDay < -1 || ServerMinutesDay < -1 || MonthlyUSD < -1 || LongMinutes < -1 || GeminiUSDIn < 0 ||
      GeminiUSDOut < 0) {
    return base::Error::New("limits must be positive, or -1 for none");
  }
  return base::Status::Ok();
}

transcribe::View Config::View() const {
  Config c = withDefaults();
  // Inside Config the plain name View means this method, so the type needs the word struct in
  // front.
  struct View v;
  v.Provider = c.Provider;
  v.Fallback = c.Fallback;
  v.UserMinutesDay = c.UserMinutesDay;
  v.ServerMinutesDay = c.ServerMinutesDay;
  v.MonthlyUSD = c.MonthlyUSD;
  v.LongMinutes = c.LongMinutes;
  v.GeminiUSDIn = c.GeminiUSDIn;
  v.GeminiUSDOut = c.GeminiUSDOut;
  v.OpenRouterChat = c.OpenRouterChat;
  v.AllowTraining = c.AllowTraining;
  // LanguageCode turns "auto" into an empty string, and an empty setting into "ru". Mapping empty
  // back to "auto" keeps the two apart for the reader.
  std::string lang = LanguageCode(c.Language);
  v.Language = lang.empty() ? "auto" : lang;
  v.Configured = c.Configured();
  // Both providers get an entry even when no key is stored: the model is then the default or the
  // chosen one, and the tail is empty. Only the tail of a key is copied, so the view never holds a
  // whole key.
  for (std::string_view p : kProviders) {
    std::string name(p);
    v.Models[name] = c.Model(name);
    v.KeyTails[name] = KeyTail(c.Key(name));
    v.Providers.push_back(name);
  }
  return v;
}

// Starts from the filled copy, so the result carries the defaults as plain numbers even where the
// patch says nothing. Fields the patch leaves out keep their value. Setting a limit to 0 returns
// it to its default the next time withDefaults runs. The outcome is not validated here.
Config Patch::Apply(const Config& base) const {
  Config c = base.withDefaults();  // its maps are copies already
  if (Provider) c.Provider = lowerASCII(trimSpace(*Provider));
  if (Fallback) c.Fallback = lowerASCII(trimSpace(*Fallback));
  if (Models) {
    for (const auto& [p, m] : *Models) {
      std::string model = trimSpace(m);
      std::string def = DefaultModel(p);
      // Choosing the default model removes the entry instead of storing its name, so the provider
      // follows DefaultModel if that changes. An empty name does the same, and providers the patch
      // does not mention keep their entry.
      if (model.empty() || (!def.empty() && model == def)) {
        c.Models.erase(p);
      } else {
        c.Models[p] = model;
      }
    }
  }
  if (Keys) {
    for (const auto& [p, k] : *Keys) {
      std::string key = CleanKey(k);
      // A key that CleanKey reduces to nothing deletes the stored one. Other providers keep
      // theirs, so one key can be changed without sending the rest.
      if (key.empty()) {
        c.Keys.erase(p);
      } else {
        c.Keys[p] = key;
      }
    }
  }
  if (UserMinutesDay) c.UserMinutesDay = *UserMinutesDay;
  if (ServerMinutesDay) c.ServerMinutesDay = *ServerMinutesDay;
  if (MonthlyUSD) c.MonthlyUSD = *MonthlyUSD;
  if (LongMinutes) c.LongMinutes = *LongMinutes;
  if (GeminiUSDIn) c.GeminiUSDIn = *GeminiUSDIn;
  if (GeminiUSDOut) c.GeminiUSDOut = *GeminiUSDOut;
  if (OpenRouterChat) c.OpenRouterChat = *OpenRouterChat;
  if (AllowTraining) c.AllowTraining = *AllowTraining;
  if (Language) {
    std::string l = lowerASCII(trimSpace(*Language));
    // "ru" is stored as empty, which LanguageCode reads as "ru" again and ToJson leaves out.
    // "auto" has to be stored as such, since empty already has that other meaning.
    c.Language = l == "ru" ? "" : l;
  }
  return c;
}

// ---- JSON ----

base::OrderedJson Config::ToJson() const {
  // The numbers are written even when they are zero; empty text and maps and false flags are left
  // out, apart from the provider. The keys go out whole, so this form is for storage and View is
  // the one for display.
  base::OrderedJson j = base::OrderedJson::object();
  j["provider"] = Provider;
  if (!Fallback.empty()) j["fallback"] = Fallback;
  if (!Keys.empty()) j["keys"] = mapJson(Keys);
  if (!Models.empty()) j["models"] = mapJson(Models);
  j["user_minutes_day"] = UserMinutesDay;
  j["server_minutes_day"] = ServerMinutesDay;
  j["monthly_usd"] = MonthlyUSD;
  j["long_minutes"] = LongMinutes;
  j["gemini_usd_in"] = GeminiUSDIn;
  j["gemini_usd_out"] = GeminiUSDOut;
  if (OpenRouterChat) j["openrouter_chat"] = true;
  if (AllowTraining) j["allow_training"] = true;
  if (!Language.empty()) j["language"] = Language;
  return j;
}

// Reads the fields as they are, without withDefaults or Validate, so the result can hold unset
// zeros and unchecked names.
base::Result<Config> Config::FromJson(const base::Json& j) {
  return base::GuardJson("transcribe", [&]() -> base::Result<Config> {
    Config c;
    base::TakeJson(j, "provider", c.Provider);
    base::TakeJson(j, "fallback", c.Fallback);
    base::TakeJson(j, "keys", c.Keys);
    base::TakeJson(j, "models", c.Models);
    base::TakeJson(j, "user_minutes_day", c.UserMinutesDay);
    base::TakeJson(j, "server_minutes_day", c.ServerMinutesDay);
    base::TakeJson(j, "monthly_usd", c.MonthlyUSD);
    base::TakeJson(j, "long_minutes", c.LongMinutes);
    base::TakeJson(j, "gemini_usd_in", c.GeminiUSDIn);
    base::TakeJson(j, "gemini_usd_out", c.GeminiUSDOut);
    base::TakeJson(j, "openrouter_chat", c.OpenRouterChat);
    base::TakeJson(j, "allow_training", c.AllowTraining);
    base::TakeJson(j, "language", c.Language);
    return c;
  });
}

// Writes every field, empty and false ones included, so a reader sees the full state without
// knowing the defaults.
base::OrderedJson View::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["provider"] = Provider;
  j["fallback"] = Fallback;
  j["models"] = mapJson(Models);
  j["key_tails"] = mapJson(KeyTails);
  j["user_minutes_day"] = UserMinutesDay;
  j["server_minutes_day"] = ServerMinutesDay;
  j["monthly_usd"] = MonthlyUSD;
  j["long_minutes"] = LongMinutes;
  j["gemini_usd_in"] = GeminiUSDIn;
  j["gemini_usd_out"] = GeminiUSDOut;
  j["openrouter_chat"] = OpenRouterChat;
  j["allow_training"] = AllowTraining;
  j["language"] = Language;
  j["configured"] = Configured;
  j["providers"] = Providers;
  return j;
}

base::Result<transcribe::View> View::FromJson(const base::Json& j) {
  return base::GuardJson("transcribe", [&]() -> base::Result<struct View> {
    struct View v;
    base::TakeJson(j, "provider", v.Provider);
    base::TakeJson(j, "fallback", v.Fallback);
    base::TakeJson(j, "models", v.Models);
    base::TakeJson(j, "key_tails", v.KeyTails);
    base::TakeJson(j, "user_minutes_day", v.UserMinutesDay);
    base::TakeJson(j, "server_minutes_day", v.ServerMinutesDay);
    base::TakeJson(j, "monthly_usd", v.MonthlyUSD);
    base::TakeJson(j, "long_minutes", v.LongMinutes);
    base::TakeJson(j, "gemini_usd_in", v.GeminiUSDIn);
    base::TakeJson(j, "gemini_usd_out", v.GeminiUSDOut);
    base::TakeJson(j, "openrouter_chat", v.OpenRouterChat);
    base::TakeJson(j, "allow_training", v.AllowTraining);
    base::TakeJson(j, "language", v.Language);
    base::TakeJson(j, "configured", v.Configured);
    base::TakeJson(j, "providers", v.Providers);
    return v;
  });
}

// Presence decides, not the value: a flag set to false or a text set to "" is still written,
// because for Apply that is a change, while a missing field means "leave as is". New keys are
// carried whole.
base::OrderedJson Patch::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  if (Provider) j["provider"] = *Provider;
  if (Fallback) j["fallback"] = *Fallback;
  if (Models) j["models"] = mapJson(*Models);
  if (Keys) j["keys"] = mapJson(*Keys);
  if (UserMinutesDay) j["user_minutes_day"] = *UserMinutesDay;
  if (ServerMinutesDay) j["server_minutes_day"] = *ServerMinutesDay;
  if (MonthlyUSD) j["monthly_usd"] = *MonthlyUSD;
  if (LongMinutes) j["long_minutes"] = *LongMinutes;
  if (GeminiUSDIn) j["gemini_usd_in"] = *GeminiUSDIn;
  if (GeminiUSDOut) j["gemini_usd_out"] = *GeminiUSDOut;
  if (OpenRouterChat) j["openrouter_chat"] = *OpenRouterChat;
  if (AllowTraining) j["allow_training"] = *AllowTraining;
  if (Language) j["language"] = *Language;
  return j;
}

base::Result<Patch> Patch::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("transcribe: a patch is an object");
  return base::GuardJson("transcribe", [&]() -> base::Result<Patch> {
    Patch p;
    base::TakeJsonOptional(j, "provider", p.Provider);
    base::TakeJsonOptional(j, "fallback", p.Fallback);
    base::TakeJsonOptional(j, "models", p.Models);
    base::TakeJsonOptional(j, "keys", p.Keys);
    base::TakeJsonOptional(j, "user_minutes_day", p.UserMinutesDay);
    base::TakeJsonOptional(j, "server_minutes_day", p.ServerMinutesDay);
    base::TakeJsonOptional(j, "monthly_usd", p.MonthlyUSD);
    base::TakeJsonOptional(j, "long_minutes", p.LongMinutes);
    base::TakeJsonOptional(j, "gemini_usd_in", p.GeminiUSDIn);
    base::TakeJsonOptional(j, "gemini_usd_out", p.GeminiUSDOut);
    base::TakeJsonOptional(j, "openrouter_chat", p.OpenRouterChat);
    base::TakeJsonOptional(j, "allow_training", p.AllowTraining);
    base::TakeJsonOptional(j, "language", p.Language);
    return p;
  });
}

// Calls itself for the tallies nested under rooms and providers. Empty maps are skipped, which
// also keeps the innermost tallies short.
base::OrderedJson Tally::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["seconds"] = Seconds;
  j["cost"] = Cost;
  j["requests"] = Requests;
  j["failed"] = Failed;
  if (!Users.empty()) {
    base::OrderedJson u = base::OrderedJson::object();
    for (const auto& [k, v] : Users) u[k] = v;
    j["users"] = u;
  }
  // Only the first pair spells out its type; the second is a bare brace list and takes the type
  // from it.
  for (const auto& [key, m] : {std::pair<const char*, const std::map<std::string, Tally>*>{"rooms", &Rooms},
                               {"providers", &Providers}}) {
    if (m->empty()) continue;
    base::OrderedJson o = base::OrderedJson::object();
    for (const auto& [k, v] : *m) o[k] = v.ToJson();
    j[key] = o;
  }
  return j;
}

// Never reports an error: anything but an object gives zeros. If a field throws, those read before
// it stay and the later ones keep their defaults, so the order of the reads decides what survives.
Tally Tally::FromJson(const base::Json& j) {
  Tally t;
  if (!j.is_object()) return t;
  try {
    base::TakeJson(j, "seconds", t.Seconds);
    base::TakeJson(j, "cost", t.Cost);
    base::TakeJson(j, "requests", t.Requests);
    base::TakeJson(j, "failed", t.Failed);
    base::TakeJson(j, "users", t.Users);
    for (auto [key, m] : {std::pair<const char*, std::map<std::string, Tally>*>{"rooms", &t.Rooms},
                          {"providers", &t.Providers}}) {
      if (auto it = j.find(key); it != j.end() && it->is_object()) {
        // Each nested tally catches its own exceptions, so a damaged room does not stop the ones
        // after it.
        for (const auto& [k, v] : it->items()) (*m)[k] = FromJson(v);
      }
    }
  } catch (const std::exception&) {
  }
  return t;
}

base::OrderedJson Summary::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["today"] = Today.ToJson();
  j["month"] = Month.ToJson();
  j["month_key"] = MonthKey;
  if (!Errors.empty()) {
    base::OrderedJson e = base::OrderedJson::object();
    for (const auto& [k, v] : Errors) e[k] = base::OrderedJson{{"text", v.Text}, {"time", v.Time}};
    j["errors"] = e;
  }
  return j;
}

Summary Summary::FromJson(const base::Json& j) {
  Summary s;
  if (!j.is_object()) return s;
  // These two stand outside the try because Tally::FromJson handles bad fields itself. They are
  // read first, so trouble with the month key or the errors cannot cost the figures.
  if (auto it = j.find("today"); it != j.end()) s.Today = Tally::FromJson(*it);
  if (auto it = j.find("month"); it != j.end()) s.Month = Tally::FromJson(*it);
  try {
    base::TakeJson(j, "month_key", s.MonthKey);
    if (auto it = j.find("errors"); it != j.end() && it->is_object()) {
      for (const auto& [k, v] : it->items()) {
        // The entry is stored only after both fields are read. If one throws, the loop ends there:
        // earlier entries stay and the half-read one is dropped.
        LastError e;
        base::TakeJson(v, "text", e.Text);
        base::TakeJson(v, "time", e.Time);
        s.Errors[k] = e;
      }
    }
  } catch (const std::exception&) {
  }
  return s;
}

base::OrderedJson AdminRequest::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["op"] = Op;
  // Within this struct the plain name Patch means the optional member, not the type.
  if (Patch) j["patch"] = Patch->ToJson();
  if (!Provider.empty()) j["provider"] = Provider;
  return j;
}

base::Result<AdminRequest> AdminRequest::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("transcribe: a request is an object");
  return base::GuardJson("transcribe", [&]() -> base::Result<AdminRequest> {
    AdminRequest r;
    base::TakeJson(j, "op", r.Op);
    base::TakeJson(j, "provider", r.Provider);
    // A null patch counts as absent, but any other value that is not an object makes the whole
    // request fail. Before "::" only types and namespaces are looked up, so Patch::FromJson finds
    // the record and not the member.
    if (auto it = j.find("patch"); it != j.end() && !it->is_null()) {
      VELMORA_ASSIGN_OR_RETURN(auto p, Patch::FromJson(*it));
      r.Patch = std::move(p);
    }
    return r;
  });
}

base::OrderedJson AdminReply::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  if (!Error.empty()) j["error"] = Error;
  // The member named Config holds a View, so a reply carries key tails only.
  if (Config) j["config"] = Config->ToJson();
  if (Usage) j["usage"] = Usage->ToJson();
  return j;
}

base::Result<AdminReply> AdminReply::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("transcribe: a reply is an object");
  return base::GuardJson("transcribe", [&]() -> base::Result<AdminReply> {
    AdminReply r;
    base::TakeJson(j, "error", r.Error);
    // A config or usage that is not an object is passed over. A config object that cannot be read
    // fails the reply, whereas usage cannot, since Summary::FromJson has no error to return.
    if (auto it = j.find("config"); it != j.end() && it->is_object()) {
      VELMORA_ASSIGN_OR_RETURN(auto v, View::FromJson(*it));
      r.Config = std::move(v);
    }
    if (auto it = j.find("usage"); it != j.end() && it->is_object()) r.Usage = Summary::FromJson(*it);
    return r;
  });
}

// Base64 is needed because JSON strings cannot hold arbitrary bytes. An empty hash is left out.
base::OrderedJson JobKey::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["key"] = base::Base64(Key);
  if (!Hash.empty()) j["hash"] = base::Base64(Hash);
  j["mime"] = Mime;
  j["dur"] = Duration;
  return j;
}

base::Result<JobKey> JobKey::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("transcribe: a job key is an object");
  return base::GuardJson("transcribe", [&]() -> base::Result<JobKey> {
    JobKey k;
    std::string key, hash;
    base::TakeJson(j, "key", key);
    base::TakeJson(j, "hash", hash);
    base::TakeJson(j, "mime", k.Mime);
    base::TakeJson(j, "dur", k.Duration);
    VELMORA_ASSIGN_OR_RETURN(k.Key, base::FromBase64(key));
    // The hash is optional and stays empty when it is not given. The key above is decoded in any
    // case, and text that does not decode ends the read with an error.
    if (!hash.empty()) {
      VELMORA_ASSIGN_OR_RETURN(k.Hash, base::FromBase64(hash));
    }
    return k;
  });
}

}  // namespace velmora::transcribe
