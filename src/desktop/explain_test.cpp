/*
 * Checks each translation by feeding in errors shaped as the App receives them and comparing the
 * resulting text. Server refusals are built by a helper that wraps them as a request would, while
 * connection failures come both as plain messages and from real dials against loopback ports.
 * Those dials tie the identities that explain tests for to what the dialer really returns. The
 * remaining cases cover opening an account and the search for freshness texts.
 */
#include "desktop/explain.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "base/format.h"
#include "base/fs_errors.h"
#include "client/tls.h"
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

// Each code is tried with texts it knows and, where it has a fallback, with one it does not. Codes
// 0, 1 and 9 have no case of their own and must come out with the server's text attached, even
// when that text is empty.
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

// The first case holds both the pin mismatch and "timed out", so it fails if the two tests in
// explain ever change places.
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
  // Equal text would not prove enough here: callers may compare errors, so the very same error has
  // to come back.
  base::Error other = base::Error::New("client: not connected");
  EXPECT_TRUE(explain(other) == other) << "an unknown failure is the same failure";
}

// A loopback port that refuses connections (bound, never listening) or that takes them and then
// says nothing (listening, never accepting); either way nobody else can take it meanwhile.
class loopbackPort {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads back which.
  // With listening set, the kernel completes connections from the backlog by itself, so a client
  // gets connected and then hears nothing.
  explicit loopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (listening && ::listen(fd_, 4) != 0)) {
      ADD_FAILURE() << "no loopback port";
    }
    addr_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  // The port stays reserved until the object goes, so it has to outlive the dials made to it.
  ~loopbackPort() { ::close(fd_); }
  const std::string& addr() const { return addr_; }

 private:
  int fd_;
  std::string addr_;
};

// Expects the dial to fail and returns its error. If it succeeds, the check is recorded as failed
// and an empty error is returned, so the caller can go on to its other cases.
base::Error dialError(const std::string& addr) {
  auto tls = client::TLSConfig(addr, "", false);
  EXPECT_TRUE(tls.ok());
  // Half a second bounds the wait on the silent server, which would otherwise hold the test up.
  auto c = client::tlsConn::Dial(addr, *tls, std::chrono::milliseconds(500));
  EXPECT_FALSE(c.ok()) << addr;
  return c.ok() ? base::Error() : c.error();
}

// The dialer's own failures, whatever words the system used for them, reach the user translated.
TEST(Explain, TheDialersFailures) {
  // Both ports live to the end of the test. The unresolvable name has an empty label between its
  // two dots, which DNS does not allow, so the case does not depend on any real host.
  loopbackPort closed(false), silent(true);
  struct Case {
    const char* what;
    std::string addr;
    base::Error kind;
    std::string want;
  } cases[] = {
      {"a closed port", closed.addr(), client::ErrConnRefused, "сервер недоступен"},
      {"a name that cannot resolve", "velmora-test..invalid:443", client::ErrUnknownHost, "сервер недоступен"},
      {"a server that never answers", silent.addr(), client::ErrDialTimedOut, "сервер не отвечает"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Error err = dialError(c.addr);
    // The kind is checked before the translation: were the identity lost, matching words in the
    // message could still give the right text and hide it.
    EXPECT_TRUE(err.Is(c.kind)) << err.Text();
    // rfind with position 0 matches only at the very start, so the message must begin with the
    // dialed address.
    EXPECT_EQ(err.Text().rfind("client: dial " + c.addr + ": ", 0), 0u) << err.Text();
    EXPECT_EQ(explain(err).Text(), c.want) << err.Text();
    // As the connection loop gets it, wrapped on the way.
    EXPECT_EQ(explain(base::Errorf("client: connect: %w", err)).Text(), c.want);
  }
}

// The missing file and the newer database arrive wrapped, and the locked account arrives as an
// error built from its holder's details. All of them must still be recognised by kind.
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
  // The text contains two known phrases; the one listed first in the table must win.
  EXPECT_EQ(explainFresh("e2e: the device clock is off; this request was already used"),
            "часы этого устройства расходятся с сервером больше чем на 5 минут, поправьте время и повторите");
  EXPECT_EQ(explainFresh("x: the reply does not match the request"),
            "ответ службы не совпал с запросом, повторите действие");
  // A text without any known phrase gives no value at all, rather than an empty string.
  EXPECT_FALSE(explainFresh("fine"));
}

}  // namespace
}  // namespace velmora::desktop
