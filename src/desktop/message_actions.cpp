// Edit, react, pin, delete, the pinned list and forwarding. Batches are checked whole before the
// first change goes out, so a refusal never leaves half a batch done. The client's change sender
// and forwarder join here as they land; until then the calls end, after their checks, with the
// "not supported yet" failure instead of pretending to have sent anything.
#include "desktop/message_actions.h"

#include "client/mutations.h"
#include "client/outbox.h"
#include "desktop/app.h"
#include "desktop/send.h"

namespace velmora::desktop {

namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

bool hasAgent(const proto::Room& r) {
  for (const auto& m : r.Members) {
    if (m.Role == 3) return true;
  }
  return false;
}

}  // namespace

base::OrderedJson ForwardCheck::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["room"] = Room;
  j["agentWarning"] = AgentWarning;
  if (!Agents.empty()) j["agents"] = Agents;
  j["files"] = Files;
  return j;
}

std::string mutationsReason(const std::string& reason, const std::vector<std::string>& outdated) {
  if (reason == "room") return "комната закрыта для записи";
  if (reason == "server") {
    return "сервер ещё не обновлён: правка, удаление у всех, реакции и закрепления появятся после его обновления";
  }
  if (reason == "storage") {
    return "история на этом устройстве ещё в старом формате: перезапустите Velmora, чтобы её перенести";
  }
  if (reason == "outdated") {
    return "у " + joined(outdated) +
           " старая версия Velmora. Пока они не обновятся, правка, удаление у всех, реакции и закрепления "
           "выключены: их приложение продолжало бы показывать удалённое";
  }
  return "";
}

base::Error explainAction(const base::Error& err) {
  if (err.Is(errChangeWindow)) {
    return base::Error::New("изменить или удалить у всех можно только в течение " + std::to_string(kEditHours) +
                            " часов после отправки");
  }
  if (err.Is(errNotYours)) return base::Error::New("это действие с сообщением вам недоступно");
  if (err.Is(errAlreadyDeleted)) return base::Error::New("сообщение уже удалено");
  if (err.Is(errNotInHistory)) return base::Error::New("сообщения нет в истории на этом устройстве");
  if (err.Is(client::errNotSupported)) {
    return base::Error::New("история на этом устройстве ещё в старом формате: перезапустите Velmora");
  }
  return explainSend(err);
}

// Whether the user may delete the stored line for everybody now: its author within the change
// window, or an admin of the room at any time.
base::Status App::mayDelete(client::Client& c, uint64_t room, const client::Line& line) {
  if (line.Deleted) return errAlreadyDeleted;
  std::string login;
  uint64_t me = 0, role = 0;
  {
    std::lock_guard l(c.mu);
    login = c.State().Username;
    me = c.State().UserID;
    role = c.State().Role;
  }
  bool admin = role == 1 || role == 2;
  if (auto r = cachedRoom(c, room); r && role != 3 && r->CreatedBy != 0 && r->CreatedBy == me) admin = true;
  client::Mutation m;
  m.Kind = "delete";
  m.Author = login;
  m.Admin = admin;
  m.Time = clock_.NowMs();
  if (client::mayMutate(line, m)) return base::Status::Ok();
  if (line.Own || line.From == login) return errChangeWindow;
  return errNotYours;
}

base::Status App::mutation(uint64_t room, uint64_t line, const std::string& kind, const std::string& text) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  (void)room;
  (void)line;
  (void)kind;
  (void)text;
  // The client's change sender (edit, reactions, pins) is not part of this build yet.
  return errNotSupported;
}

base::Status App::EditMessage(uint64_t room, uint64_t line, const std::string& text) {
  std::string body = trimSpace(text);
  if (body.empty()) return base::Error::New("текст пустой: чтобы убрать сообщение, удалите его");
  if (body.size() > kMaxText) return ErrTextTooLong;
  return mutation(room, line, "edit", body);
}

base::Status App::React(uint64_t room, uint64_t line, const std::string& emoji, bool on) {
  return mutation(room, line, on ? "react" : "unreact", emoji);
}

base::Status App::PinMessage(uint64_t room, uint64_t line, bool on) {
  return mutation(room, line, on ? "pin" : "unpin", "");
}

base::Status App::DeleteMessages(uint64_t room, const std::vector<uint64_t>& ids, bool forAll) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  if (!forAll) {
    // Hiding on this device is the client's change layer's work, which this build lacks.
    return errNotSupported;
  }
  VELMORA_ASSIGN_OR_RETURN(c, onlineClient());
  HistoryReads h{*c, clock_.NowMs()};
  for (uint64_t id : ids) {
    auto l = h.line(room, id);
    if (!l) return explainAction(errNotInHistory);
    if (base::Status st = mayDelete(*c, room, *l); !st.ok()) return explainAction(st.error());
  }
  if (ids.empty()) return base::Status::Ok();
  // Every line passed; sending the deletions waits for the client's change sender.
  return errNotSupported;
}

base::Result<std::vector<LineView>> App::Pins(uint64_t room) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  int64_t now = clock_.NowMs();
  std::vector<client::Line> lines;
  {
    std::lock_guard l(c->mu);
    auto got = c->Repo().Pinned(room);
    if (!got.ok()) {
      c->warnLocked("reading messages failed: " + got.error().Text());
    } else {
      lines = std::move(got).value();
      auto it = c->State().Retention.find(room);
      if (it != c->State().Retention.end() && it->second != 0) {
        int64_t oldest = now - int64_t(it->second) * 1000;
        std::erase_if(lines, [&](const client::Line& x) { return x.Time < oldest; });
      }
    }
  }
  return viewsOf(*c, room, lines);
}

base::Result<ForwardCheck> App::CheckForward(uint64_t from, const std::vector<uint64_t>& ids, uint64_t to) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  auto src = cachedRoom(*c, from);
  auto dst = cachedRoom(*c, to);
  if (!src || !dst) return base::Error::New("комната не найдена");
  ForwardCheck fc;
  fc.Room = dst->Name;
  if (!dst->NoAgents) {
    for (const auto& m : dst->Members) {
      if (m.Role == 3) fc.Agents.push_back(m.Username);
    }
  }
  fc.AgentWarning = !fc.Agents.empty() && (src->NoAgents || !hasAgent(*src));
  if (from != to) {
    HistoryReads h{*c, clock_.NowMs()};
    for (uint64_t id : ids) {
      auto l = h.line(from, id);
      if (l && l->File && !l->Deleted) ++fc.Files;
    }
  }
  return fc;
}

base::Status App::ForwardMessages(uint64_t from, const std::vector<uint64_t>& ids, uint64_t to) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  if (!cachedRoom(*c, to)) return base::Error::New("комната не найдена");
  HistoryReads h{*c, clock_.NowMs()};
  std::vector<client::Line> lines;
  for (uint64_t id : ids) {
    auto l = h.line(from, id);
    if (!l || l->Hidden) return base::Error::New("сообщения нет в истории на этом устройстве");
    if (l->Deleted || l->Failed) return base::Error::New("удалённое или нерасшифрованное сообщение переслать нельзя");
    lines.push_back(std::move(*l));
  }
  if (lines.empty()) return base::Status::Ok();
  // Building a forwarded message (origin, re-shared attachment) is the client's forwarder's work,
  // which this build lacks; nothing has been sent.
  return errNotSupported;
}

}  // namespace velmora::desktop
