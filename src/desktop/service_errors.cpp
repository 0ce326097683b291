/*
 * Turns a failed service request into the user's words, using the text set of the bot or of
 * support. explainService tries the missing service first, then code 1, then freshness failures,
 * and leaves the rest to explain.
 */
#include "desktop/service_errors.h"

#include "client/client.h"
#include "desktop/explain.h"
#include "proto/session.h"

namespace velmora::desktop {

const serviceTexts& botTexts() {
  // Built once; noService is a reference, so it binds to the client's own error object.
  static const serviceTexts t{
      .noService = client::ErrNoBot,
      .notRunning = "служба Ambrik на сервере не работает или ещё не вошла в свой аккаунт (setup-bot.bat)",
      .notAnswering = "служба Ambrik на сервере не отвечает",
      .unclear = "служба Ambrik ответила непонятно"};
  return t;
}

const serviceTexts& supportTexts() {
  static const serviceTexts t{
      .noService = client::ErrNoSupport,
      .notRunning = "служба «Обращения» на сервере не работает или ещё не вошла в свой аккаунт (setup-support.bat)",
      .notAnswering = "служба «Обращения» на сервере не отвечает",
      .unclear = "служба «Обращения» ответила непонятно"};
  return t;
}

base::Error explainService(const base::Error& err, const serviceTexts& t) {
  if (err.Is(t.noService)) return base::Error::New(t.notRunning);
  // A null pe, meaning an error without proto detail, skips this test.
  if (const proto::Error* pe = err.As<proto::Error>(); pe && pe->Code == 1) return base::Error::New(t.notAnswering);
  if (auto fresh = explainFresh(err.Text())) return base::Error::New(*fresh);
  return explain(err);
}

}  // namespace velmora::desktop
