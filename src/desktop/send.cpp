// Composing and sending: a typed text goes into the outbox under the page's key, shows at once, and
// is delivered in room order when the App is online; every change of an own message reaches the
// page as "line" (and "message" once the server accepted it) before "room".
#include "desktop/send.h"

#include "client/outbox.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/utf8.h"

namespace velmora::desktop {

std::string trimSpace(std::string_view s) {
  size_t start = std::string_view::npos, end = 0;
  for (size_t i = 0, n = 0; i < s.size(); i += n) {
    if (!isSpaceRune(decodeRune(s, i, n))) {
      if (start == std::string_view::npos) start = i;
      end = i + n;
    }
  }
  if (start == std::string_view::npos) return "";
  return std::string(s.substr(start, end - start));
}

base::Error explainSend(const base::Error& err) {
  if (err.Is(client::ErrCouldNotSave)) return base::Error::New("не удалось сохранить сообщение на диск, оно не отправлено");
  if (err.Is(client::errBeingSent)) return base::Error::New("это сообщение уже отправляется");
  return explain(err);
}

base::Json App::lineEvent(client::Client& c, uint64_t room, const store::Line& line) {
  HistoryReads h{c, clock_.NowMs()};
  base::Json ev{{"room", room}};
  ev["line"] = base::Json(lineView(lineContext(h, room), nullptr, line).ToJson());
  return ev;
}

void App::emitSent(client::Client& c, uint64_t room, const store::Line& line) {
  client::Event ev;
  ev.Kind = client::EventLine;
  ev.RoomID = room;
  ev.Line = line;
  base::OrderedJson msg;
  noteMessage(c, ev, msg);
  emit("message", base::Json(msg));
}

void App::outboxChanged(client::Client& c, uint64_t room, bool sent, const store::Line& line) {
  emit("line", lineEvent(c, room, line));
  if (sent) emitSent(c, room, line);
  emitRoom(c, room);
}

client::OutboxHook App::outboxHook(client::Client& c) {
  return [this, &c](uint64_t room, const store::Line& line, bool sent) { outboxChanged(c, room, sent, line); };
}

void App::flushOutbox(client::Client& c) {
  base::Status st = c.Flush(outboxHook(c));
  // A flush already running, or a link that went away meanwhile, leaves the records for the next one.
  st.IgnoreError();
}

namespace {

// What the page hears of one delivery: the line as it now stands, "message" once accepted, "room";
// then the outcome as the user's text.
base::Status reported(App& app, const std::shared_ptr<client::Client>& c, uint64_t room, const std::string& key,
                      const std::pair<store::Line, base::Error>& delivered) {
  const auto& [line, err] = delivered;
  if (!line.Key.empty()) app.emit("line", app.lineEvent(*c, room, line));
  if (err.ok() && line.Status == store::kStatusSent) app.emitSent(*c, room, line);
  app.emitRoom(*c, room);
  if (err.ok() || line.Status == store::kStatusQueued) return base::Status::Ok();
  auto rec = c->PendingRecord(room, key);
  if (err.Is(client::ErrNotConnected)) {
    // The link went away under the send. A message the next connect's flush can send without a
    // second copy waits for it, as one queued offline does; anything else waits for the user.
    if (rec && c->SafeRetry(*rec)) return base::Status::Ok();
    return ErrOffline;
  }
  if (!err.Is(client::ErrNoAnswer)) return explainSend(err);
  if (rec && c->SafeRetry(*rec)) {
    return base::Error::New("сервер не ответил: после восстановления связи сообщение сверится с сервером и не задвоится");
  }
  return base::Error::New("сервер не ответил: сообщение могло дойти, проверьте, прежде чем отправлять снова");
}

}  // namespace

base::Status App::queue(const std::shared_ptr<client::Client>& c, uint64_t room, const store::Content& content,
                        const std::string& key, bool clearDraft) {
  // The room's send lock is held from before the record exists until its delivery, so the flush
  // that follows a connect cannot send it first and leave this call to send it a second time.
  auto sendLock = c->lockSend(room);
  // Only the composer's own send takes the room's draft with it (in the same change, so a crash can't
  // send it twice); forwards and other queued messages leave a draft being typed alone.
  auto line = c->Queue(room, content, key, clearDraft);
  if (!line.ok()) {
    if (line.error().Text().find("already queued") != std::string::npos) {
      return base::Error::New("это сообщение уже отправляется");
    }
    return explainSend(line.error());
  }
  bool on = isOnline(c);
  store::Line shown = *line;
  if (on) shown.Status = std::string(store::kStatusSending);
  emit("line", lineEvent(*c, room, shown));
  emitRoom(*c, room);
  if (!on) return base::Status::Ok();
  return reported(*this, c, room, line->Key, c->DeliverInOrder(room, line->Key, outboxHook(*c), std::move(sendLock)));
}

base::Status App::deliver(const std::shared_ptr<client::Client>& c, uint64_t room, const std::string& key) {
  return reported(*this, c, room, key, c->DeliverInOrder(room, key, outboxHook(*c)));
}

base::Status App::SendMessage(uint64_t room, const std::string& text, uint64_t replyTo, const std::string& key) {
  std::string body = trimSpace(text);
  if (body.size() > kMaxText) return ErrTextTooLong;
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  if (body.empty()) return base::Status::Ok();
  store::Content content;
  content.Text = std::move(body);
  content.ReplyTo = replyTo;
  return queue(c, room, content, key, true);
}

base::Status App::Send(uint64_t room, const std::string& text) { return SendMessage(room, text, 0, ""); }

base::Status App::RetrySend(uint64_t room, const std::string& key) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto rec = c->PendingRecord(room, key);
  if (!rec || rec->Line.Status == store::kStatusSending) {
    return base::Error::New("сообщение уже отправляется или его нет");
  }
  return deliver(c, room, key);
}

base::Status App::DiscardSend(uint64_t room, const std::string& key) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  auto [line, result, err] = c->Cancel(room, key);
  if (err.Is(client::errBeingSent)) return base::Error::New("сообщение уже отправляется");
  if (!err.ok() && result == client::CancelResult::kNone) return base::Error::New("сообщения уже нет");
  if (result == client::CancelResult::Delivered) {
    emit("line", lineEvent(*c, room, line));
    emitSent(*c, room, line);
    emit("warning", "сообщение уже было принято сервером, отменить его нельзя");
  } else if (result == client::CancelResult::RemovedUnsure) {
    emit("warning", "сообщение убрано из окна, но сервер не подтвердил отмену: оно могло дойти");
  }
  emitRoom(*c, room);
  if (!err.ok()) return explainSend(err);
  return base::Status::Ok();
}

}  // namespace velmora::desktop
