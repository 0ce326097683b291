/*
 * Turns errors into the texts the user reads. explain first looks for a server refusal inside the
 * error and passes it to fromServer, which picks the text by code and then by the server's words;
 * other errors are matched by identity or by a part of their message. explainOpen does the same
 * for opening an account, by identity alone. explainFresh only searches a text and leaves the
 * decision to its caller. An error that explain or explainOpen does not recognise comes back as
 * the same object, so callers can still test it.
 */
#include "desktop/explain.h"

#include <map>
#include <utility>

#include "base/format.h"
#include "base/fs_errors.h"
#include "client/tls.h"
#include "store/account_files.h"
#include "store/db_open.h"
#include "store/vault.h"
#include "proto/session.h"

namespace velmora::desktop {
namespace {

// Keys must equal the server's text to the letter. When the wording differs, fromServer falls back
// to a general phrase with the English text attached, so a change on the server shows up as an
// untranslated tail.
const std::map<std::string, std::string, std::less<>>& badRequestTable() {
  static const std::map<std::string, std::string, std::less<>> t = {
      {"unknown bot mode", "неизвестный режим Ambrik"},
      {"role must be member, admin or owner", "роль: участник, администратор или владелец"},
      {"quota too large", "слишком большая квота"},
      {"the panic PIN must be 6 to 64 characters", "тревожный PIN: от 6 до 64 символов"},
      {"set a panic PIN first", "сначала задайте тревожный PIN"},
      {"invalid settings", "недопустимое значение настройки"},
      {"file_relay_call_kbps must not be above file_relay_kbps",
       "скорость передачи во время звонка не может быть больше обычной"},
      {"username taken", "этот логин уже занят"},
      {"this invite is for another login", "это приглашение для другого логина"},
      {"a family invite is for a member with a valid login",
       "логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _"},
  };
  return t;
}

// Matched by the whole text, like the table above, but a miss here ends in a short refusal without
// the server's words. A new refusal that should tell the user more needs its own entry.
const std::map<std::string, std::string, std::less<>>& forbiddenTable() {
  static const std::map<std::string, std::string, std::less<>> t = {
      {"admins only", "недостаточно прав: только для владельца и администраторов"},
      {"agents are not allowed in this room", "в этой комнате агенты запрещены"},
      {"agents can't add members", "агенты не могут добавлять участников"},
      {"agents can't change rooms", "агенты не могут менять комнаты"},
      {"agents can't clear rooms", "агенты не могут очищать комнаты"},
      {"agents can't create rooms", "агенты не могут создавать комнаты"},
      {"agents cannot add devices", "агенты не могут подключать устройства"},
      {"agents cannot call", "агенты не могут звонить"},
      {"not allowed for this device", "недостаточно прав для этого устройства"},
      {"not allowed for this user", "недостаточно прав: этот человек не ниже вас по роли"},
      {"only admins can remove others", "убирать других может только администратор"},
      {"only the agent's owner can add it", "добавить агента в комнату может только его хозяин"},
      {"only the owner changes roles", "роли меняет только владелец"},
      {"only the owner sets the panic PIN", "тревожный PIN задаёт только владелец"},
      {"only the room's creator or an admin", "это может только создатель комнаты или администратор"},
      {"the room is archived", "комната закрыта для переписки"},
      {"only the server's owner sets the bot up", "настраивать Ambrik может только владелец сервера"},
      {"this server runs without the bot",
       "на этом сервере нет Ambrik: сервер не обновлён или служба бота не включена (setup-bot.bat)"},
      {"only a member of the room can let the bot in",
       "впустить Ambrik может только тот, кто управляет комнатой и состоит в ней"},
      {"the room is for people only: the bot is an agent", "комната только для людей: Ambrik тоже агент"},
      {"the bot service does not answer", "служба Ambrik на сервере не отвечает"},
      {"the bot is not set up yet: the owner has not entered its key",
       "Ambrik ещё не настроен: владелец сервера не ввёл ключ OpenRouter («Администрирование → Ambrik»)"},
      {"the bot comes in through the room's settings (Ambrik)",
       "Ambrik добавляется в комнату не вручную, а в её настройках («Ambrik»)"},
      {"the bot is not let into this room", "Ambrik не подключён к этой комнате"},
      {"your owner has not allowed you to write here", "хозяин агента не разрешил ему писать сюда"},
      {"only the server's owner sets up support channels", "каналы обращений настраивает только владелец сервера"},
      {"this server runs without the support service",
       "на этом сервере нет службы «Обращения»: сервер не обновлён или служба не включена (setup-support.bat)"},
      {"the support service does not answer", "служба «Обращения» на сервере не отвечает"},
      {"you are not in this room", "вы не состоите в этой комнате"},
      {"the room is for people only: the support service is an agent",
       "комната только для людей, а служба «Обращения» — агент"},
      {"the support service comes in through a channel («Обращения»)",
       "служба «Обращения» входит в комнату только вместе с каналом («Администрирование → Обращения»)"},
      {"the support service leaves with its channel: remove the channel («Обращения»)",
       "служба «Обращения» уходит из комнаты вместе с каналом: удалите канал («Администрирование → Обращения»)"},
      {"the support service writes to channel rooms only", "служба «Обращения» пишет только в комнаты-каналы"},
  };
  return t;
}

// These are looked for anywhere inside a longer text and tried from the top, so the order decides
// when a text contains several of them.
constexpr std::pair<std::string_view, std::string_view> kFreshness[] = {
    {"the device clock is off",
     "часы этого устройства расходятся с сервером больше чем на 5 минут, поправьте время и повторите"},
    {"this request was already used", "запрос пришёл повторно, повторите действие"},
    {"the reply does not match the request", "ответ службы не совпал с запросом, повторите действие"},
};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The code is examined first because the same text can mean different things: "username taken" has
// one translation under code 2 and another under code 8.
std::string fromServer(const proto::Error& e) {
  const std::string& t = e.Text;
  switch (e.Code) {
    case 2: {
      auto it = badRequestTable().find(t);
      if (it != badRequestTable().end()) return it->second;
      return "сервер отклонил запрос: " + t;
    }
    case 3:
      // A part of the text is enough here, so "wrong panic PIN given" matches; other refusals
      // under this code get one shared answer.
      if (contains(t, "panic PIN")) return "неверный тревожный PIN";
      return "сервер не принял вход: приглашение недействительно или устройство отключено";
    case 4: {
      auto it = forbiddenTable().find(t);
      if (it != forbiddenTable().end()) return it->second;
      // Refusals that carry a room number or a setting's name cannot be table keys, so they are
      // matched by their fixed beginning or end: "not allowed in room 12", "retention can only be
      // changed by the owner".
      if (t.starts_with("not allowed in room ")) {
        return "в эту комнату вы не можете приглашать: нужно быть её участником и управляющим, а комната не "
               "должна быть закрытой или комнатой «Обращений»";
      }
      if (t.ends_with("can only be changed by the owner")) return "эту настройку сервера меняет только владелец";
      return "недостаточно прав";
    }
    case 5:
      // "unknown user" is 12 characters long, so the rest keeps its leading space: "unknown user
      // ivan" gives " ivan" and fits straight after the noun. With no name the rest is empty and
      // the sentence still reads well.
      if (t.starts_with("unknown user")) return base::Sprintf("пользователь%s не найден", t.substr(12));
      if (t == "no such room") return "комнаты уже нет";
      return "не найдено: " + t;
    // Only the two known texts get a precise answer; anything else under this code is reported as
    // too many attempts.
    case 6:
      if (t == "server storage is full") return "на сервере кончилось место для сообщений";
      if (t == "too many messages, wait a minute") return "слишком много сообщений подряд, подождите минуту";
      return "слишком много попыток, подождите немного";
    case 7:
      return "превышена квота";
    // Only the taken login is special here; other conflicts fall through and are shown like codes
    // without a case, with the server's text.
    case 8:
      if (t == "username taken") return "этот логин уже занят или отложен для другого семейного приглашения";
      [[fallthrough]];
    default:
      return "ошибка сервера: " + t;
  }
}

}  // namespace

// The server's refusal is looked up first, and it is found even when the request path has wrapped
// it in further messages. The tests below that are for failures where no such refusal is present.
base::Error explain(const base::Error& err) {
  if (const proto::Error* e = err.As<proto::Error>()) return base::Error::New(fromServer(*e));
  const std::string& msg = err.Text();
  // This must stay ahead of the timeout test: a message can mention both, as in "does not match
  // the pin (timed out)", and the certificate warning must not be lost behind a harmless-looking
  // text.
  if (contains(msg, "does not match the pin")) {
    return base::Error::New("сертификат сервера не совпадает с ожидаемым: возможно, соединение перехвачено");
  }
  // The dialer's failures are known by identity: their texts are the system's words.
  if (err.Is(client::ErrDialTimedOut) || contains(msg, "timed out") || contains(msg, "i/o timeout")) {
    return base::Error::New("сервер не отвечает");
  }
  // A refused connection and an unknown host get the same answer. The text search covers errors
  // that carry only the words and not the dialer's identity.
  if (err.Is(client::ErrConnRefused) || err.Is(client::ErrUnknownHost) || contains(msg, "connection refused") ||
      contains(msg, "no such host")) {
    return base::Error::New("сервер недоступен");
  }
  // The error itself is returned, not a copy of its text, so its identity survives.
  return err;
}

// Kinds are compared by identity, so an error wrapped with more context is still recognised,
// whatever its message says.
base::Error explainOpen(const base::Error& err) {
  // An empty error means success and has to stay empty.
  if (!err) return err;
  if (err.Is(base::ErrNotExist)) return base::Error::New("аккаунт не найден, войдите по приглашению");
  if (err.Is(store::errWrongPassphrase)) return base::Error::New("неверный пароль");
  if (err.Is(store::ErrAccountLocked)) {
    return base::Error::New(
        "аккаунт сейчас открыт другой программой: консольной командой velmora или вторым окном. Закройте её и "
        "повторите");
  }
  if (err.Is(store::errNewerDatabase)) {
    return base::Error::New("база сообщений создана более новой версией Velmora; обновите приложение");
  }
  return err;
}

// Returns the first entry found in the text. With both "the device clock is off" and "this request
// was already used" present, the clock text wins; with none, the result is empty and the caller
// keeps its own message.
std::optional<std::string> explainFresh(std::string_view text) {
  for (const auto& [key, user] : kFreshness) {
    if (contains(text, key)) return std::string(user);
  }
  return std::nullopt;
}

}  // namespace velmora::desktop
