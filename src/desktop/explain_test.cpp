#include "desktop/explain.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/fs_errors.h"
#include "store/account_files.h"
#include "store/db_open.h"
#include "store/vault.h"
#include "proto/session.h"

namespace velmora::desktop {
namespace {

base::Error server(uint64_t code, std::string text) {
  // The server's refusal as it reaches the App: wrapped by the request path.
  return base::Errorf("client: request: %w", proto::Error{code, std::move(text)}.ToError());
}

TEST(Explain, ServerRefusals) {
  struct Case {
    base::Error err;
    std::string want;
  } cases[] = {
      {server(2, "quota too large"), "слишком большая квота"},
      {server(2, "weird"), "сервер отклонил запрос: weird"},
      {server(3, "wrong panic PIN given"), "неверный тревожный PIN"},
      {server(3, "invalid invite"), "сервер не принял вход: приглашение недействительно или устройство отключено"},
      {server(4, "the room is archived"), "комната закрыта для переписки"},
      {server(4, "not allowed in room 12"),
       "в эту комнату вы не можете приглашать: нужно быть её участником и управляющим, а комната не должна быть "
       "закрытой или комнатой «Обращений»"},
      {server(4, "retention can only be changed by the owner"), "эту настройку сервера меняет только владелец"},
      {server(4, "nope"), "недостаточно прав"},
      {server(5, "unknown user ivan"), "пользователь ivan не найден"},
      {server(5, "unknown user"), "пользователь не найден"},
      {server(5, "no such room"), "комнаты уже нет"},
      {server(5, "gone"), "не найдено: gone"},
      {server(6, "server storage is full"), "на сервере кончилось место для сообщений"},
      {server(6, "too many messages, wait a minute"), "слишком много сообщений подряд, подождите минуту"},
      {server(6, "slow down"), "слишком много попыток, подождите немного"},
      {server(7, "x"), "превышена квота"},
      {server(8, "username taken"), "этот логин уже занят или отложен для другого семейного приглашения"},
      {server(8, "conflict"), "ошибка сервера: conflict"},
      {server(1, "bot down"), "ошибка сервера: bot down"},
      {server(0, ""), "ошибка сервера: "},
      {server(9, "x"), "ошибка сервера: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(explain(c.err).Text(), c.want) << c.err.Text();
}

TEST(Explain, ConnectionFailures) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"client: dial: server certificate does not match the pin (timed out)",
       "сертификат сервера не совпадает с ожидаемым: возможно, соединение перехвачено"},
      {"dial tcp: i/o timeout", "сервер не отвечает"},
      {"client: request timed out", "сервер не отвечает"},
      {"dial tcp: lookup x: no such host", "сервер недоступен"},
      {"connect: connection refused", "сервер недоступен"},
      {"client: not connected", "client: not connected"},
  };
  for (const auto& c : cases) EXPECT_EQ(explain(base::Error::New(c.text)).Text(), c.want);
  base::Error other = base::Error::New("client: not connected");
  EXPECT_TRUE(explain(other) == other) << "an unknown failure is the same failure";
}

TEST(Explain, OpenFailures) {
  EXPECT_TRUE(explainOpen(base::Error()).ok());
  struct Case {
    base::Error err;
    std::string want;
  } cases[] = {
      {base::Error::Wrap("open /h/state.bin: No such file or directory", {base::ErrNotExist}),
       "аккаунт не найден, войдите по приглашению"},
      {store::errWrongPassphrase, "неверный пароль"},
      {store::LockedError{"velmora, pid 7"}.ToError(),
       "аккаунт сейчас открыт другой программой: консольной командой velmora или вторым окном. Закройте её и повторите"},
      {base::Errorf("client: open: %w", store::errNewerDatabase),
       "база сообщений создана более новой версией Velmora; обновите приложение"},
      {base::Error::New("something else"), "something else"},
  };
  for (const auto& c : cases) EXPECT_EQ(explainOpen(c.err).Text(), c.want);
}

TEST(Explain, Freshness) {
  EXPECT_EQ(explainFresh("e2e: the device clock is off; this request was already used"),
            "часы этого устройства расходятся с сервером больше чем на 5 минут, поправьте время и повторите");
  EXPECT_EQ(explainFresh("x: the reply does not match the request"),
            "ответ службы не совпал с запросом, повторите действие");
  EXPECT_FALSE(explainFresh("fine"));
}

}  // namespace
}  // namespace velmora::desktop
