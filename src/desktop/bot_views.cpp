// What the page is told of Ambrik: the service record, its usage with room names, and the Russian
// texts of the service's errors.
#include <algorithm>
#include <utility>
#include <vector>

#include "base/format.h"
#include "desktop/bot.h"
#include "desktop/explain.h"

namespace velmora::desktop {
namespace {

// Phrases to look for in an error text, each paired with its Russian answer. The search goes from
// the top and stops at the first hit, so where a text could hold two of the phrases, the order of
// the rows decides. The table is built once, on the first call, because some answers are formatted
// from the limits in `bot`.
const std::vector<std::pair<std::string, std::string>>& botTable() {
  static const std::vector<std::pair<std::string, std::string>> t = {
      {"does not look like a key", "ключ не похож на ключ OpenRouter: скопируйте его целиком"},
      {"is not an OpenRouter model name", "модель указывается как автор/модель, например anthropic/claude-haiku-5.5"},
      {"system prompt is longer", base::Sprintf("системный промпт длиннее %d символов", bot::kMaxPrompt)},
      {"answer length must be",
       base::Sprintf("длина ответа: от %d до %d токенов", bot::kMinTokens, bot::kMaxTokens)},
      {"limits must be positive", "лимиты: положительные числа или -1 (без лимита)"},
      {"no key", "сначала введите и сохраните ключ OpenRouter"},
      {"did not accept the key", "OpenRouter не принял ключ: проверьте, что он скопирован целиком и не удалён"},
      {"credit is used up", "у ключа OpenRouter кончились лимит или деньги на счёте"},
      {"does not know this model",
       "OpenRouter не знает такую модель: проверьте её название на https://openrouter.ai/models"},
      {"refused to answer", "модель отказалась отвечать"},
      {"answered nothing", "модель ничего не ответила"},
      {"did not answer", "OpenRouter не ответил, попробуйте ещё раз"},
      {"deadline exceeded", "OpenRouter не ответил вовремя, попробуйте ещё раз"},
      {"settings unreadable", "служба Ambrik не может прочитать свои настройки на сервере"},
  };
  return t;
}

}  // namespace

std::string explainBot(const std::string& text) {
  // An answer from explainFresh goes before the table, so a text it knows is not searched for the
  // phrases below.
  if (auto fresh = explainFresh(text)) return *fresh;
  for (const auto& [phrase, ru] : botTable()) {
    // A phrase may stand anywhere in the text, so an error wrapped in a longer message still
    // matches.
    if (text.find(phrase) != std::string::npos) return ru;
  }
  // An unlisted error is shown in its own words after the prefix.
  return "Ambrik: " + text;
}

std::optional<BotUsage> botUsage(const std::optional<bot::Summary>& summary,
                                 const std::function<std::optional<std::map<uint64_t, std::string>>()>& names) {
  if (!summary) return std::nullopt;
  BotUsage u{.Today = summary->Today, .Month = summary->Month};
  if (summary->LastError) {
    u.LastError = BotLastError{.Time = summary->LastError->T, .Error = explainBot(summary->LastError->Error)};
  }
  if (!summary->Rooms.empty()) {
    // The names are asked for once, and not at all when there is no room to name. A null answer
    // leaves `known` empty and the rooms are still listed.
    std::optional<std::map<uint64_t, std::string>> known = names();
    for (const auto& [id, use] : summary->Rooms) {
      std::string name;
      if (known) {
        if (auto it = known->find(id); it != known->end()) name = it->second;
      }
      // The number stands in when the names are unavailable, the room is missing from them or its
      // name is empty: ID 7 becomes "комната 7".
      if (name.empty()) name = base::Sprintf("комната %d", id);
      u.Rooms.push_back(BotRoomUsage{.ID = id, .Name = std::move(name), .Use = use});
    }
    // Rooms with more questions come first, and equal ones go by rising ID: rooms 3, 5 and 9 with
    // 2, 7 and 2 questions come out as 5, 3, 9.
    std::stable_sort(u.Rooms.begin(), u.Rooms.end(), [](const BotRoomUsage& a, const BotRoomUsage& b) {
      if (a.Use.Questions != b.Use.Questions) return a.Use.Questions > b.Use.Questions;
      return a.ID < b.ID;
    });
  }
  return u;
}

base::OrderedJson BotUsage::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["today"] = Today.ToJson();
  j["month"] = Month.ToJson();
  if (!Rooms.empty()) {
    base::OrderedJson rooms = base::OrderedJson::array();
    for (const auto& r : Rooms) rooms.push_back(base::OrderedJson{{"id", r.ID}, {"name", r.Name}, {"use", r.Use.ToJson()}});
    j["rooms"] = std::move(rooms);
  }
  if (LastError) j["lastError"] = base::OrderedJson{{"time", LastError->Time}, {"error", LastError->Error}};
  return j;
}

// The four flags are written even when false, while an empty text or an unset part leaves its key
// out.
base::OrderedJson ServerBot::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["available"] = Available;
  j["configured"] = Configured;
  if (!Login.empty()) j["login"] = Login;
  if (!Model.empty()) j["model"] = Model;
  j["voice"] = Voice;
  j["canAdmin"] = CanAdmin;
  if (Config) j["config"] = Config->ToJson();
  if (Usage) j["usage"] = Usage->ToJson();
  if (!Error.empty()) j["error"] = Error;
  return j;
}

}  // namespace velmora::desktop
