// Edit, react, pin, delete, the pinned list and forwarding. Batches are checked whole before the
// first change goes out, so a refusal never leaves half a batch done.
#include "desktop/message_actions.h"

#include "client/safe_name.h"

#include <tuple>

#include "client/changes.h"
#include "client/outbox.h"
#include "client/safe_name.h"
#include "client/upload.h"
#include "desktop/app.h"
#include "desktop/send.h"
#include "store/retention.h"

namespace velmora::desktop {

namespace {

// Gives "bob, eve" for two logins and an empty string for an empty list.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Role 3 is the agent role. One such member is enough.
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
  // The key is left out when there are no agents, so a reader must treat a missing "agents" as an
  // empty list.
  if (!Agents.empty()) j["agents"] = Agents;
  j["files"] = Files;
  return j;
}

// An unknown or empty reason gives an empty text. The logins matter only for "outdated", the one
// reason that names people.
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

RoomActions roomActions(client::Client& c, uint64_t room) {
  RoomActions a;
  // The gate is read once, so the flag, the reason and the logins describe the same moment.
  client::MutationsState gate = c.Mutations(room);
  a.Mutations = gate.OK;
  a.Reason = mutationsReason(gate.Reason, gate.Outdated);
  a.Outdated = gate.Outdated;
  a.Admin = c.CanAdmin(room);
  std::tie(a.Reactions, a.ReactionsWait) = c.RoomReactions(room);
  a.EditHours = kEditHours;
  return a;
}

// The two errors that carry data come first, because their texts are built from it. The rest are
// matched with Is, which also finds an error wrapped in another. Whatever is not known here falls
// through to the texts for sending, such as a failure to save to disk.
base::Error explainAction(const base::Error& err) {
  if (const auto* off = err.As<client::MutationsOff>()) {
    return base::Error::New(mutationsReason(off->State.Reason, off->State.Outdated));
  }
  if (const auto* wait = err.As<client::ReactionsOff>()) {
    return base::Error::New("ещё 8 реакций появятся, когда обновят Velmora: " + joined(wait->Waiting));
  }
  if (err.Is(client::ErrChangeWindow)) {
    return base::Error::New("изменить или удалить у всех можно только в течение " + std::to_string(kEditHours) +
                            " часов после отправки");
  }
  if (err.Is(client::ErrNotPermitted)) return base::Error::New("это действие с сообщением вам недоступно");
  if (err.Is(client::ErrMessageDeleted)) return base::Error::New("сообщение уже удалено");
  if (err.Is(client::ErrNotInHistory)) {
    return base::Error::New("сообщения нет в истории на этом устройстве");
  }
  // No answer does not mean the change was refused, so the text must not invite the user to simply
  // repeat it.
  if (err.Is(client::ErrNoAnswer)) return base::Error::New("сервер не ответил: изменение могло дойти до других, проверьте позже");
  if (err.Is(store::errNotSupported)) {
    return base::Error::New("история на этом устройстве ещё в старом формате: перезапустите Velmora");
  }
  return explainSend(err);
}

// The common path of edit, react and pin. It needs a connected client, runs `change` on it and
// passes the line that comes back to changed(), so the page is told only after the client has
// accepted the change. A refusal comes back as user text and nothing is reported.
base::Status App::mutation(uint64_t room, const std::function<base::Result<store::Line>(client::Client&)>& change) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto line = change(*c);
  if (!line.ok()) return explainAction(line.error());
  changed(*c, room, *line);
  return base::Status::Ok();
}

base::Status App::EditMessage(uint64_t room, uint64_t line, const std::string& text) {
  // Trimmed before both checks, so surrounding spaces neither make a text count as non-empty nor
  // use up the limit. The limit is in bytes, and a Cyrillic letter takes two in UTF-8. Both checks
  // come before the connection is asked for, so a bad text is named even when offline.
  std::string body = trimSpace(text);
  if (body.empty()) return base::Error::New("текст пустой: чтобы убрать сообщение, удалите его");
  if (body.size() > kMaxText) return ErrTextTooLong;
  return mutation(room, [&](client::Client& c) { return c.Edit(room, line, body); });
}

base::Status App::React(uint64_t room, uint64_t line, const std::string& emoji, bool on) {
  return mutation(room, [&](client::Client& c) { return c.React(room, line, emoji, on); });
}

base::Status App::PinMessage(uint64_t room, uint64_t line, bool on) {
  return mutation(room, [&](client::Client& c) { return c.Pin(room, line, on); });
}

// Hiding is local: it needs only an open account, takes the whole batch in one call and works
// offline. Deleting for everybody needs the connection and goes line by line.
base::Status App::DeleteMessages(uint64_t room, const std::vector<uint64_t>& ids, bool forAll) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  if (!forAll) {
    if (base::Status st = c->Hide(room, ids); !st.ok()) return explainAction(st.error());
    emit("hidden", base::Json{{"room", room}, {"ids", ids}});
    emitRoom(*c, room);
    return base::Status::Ok();
  }
  // Replaces the open client by one that must also be connected.
  VELMORA_ASSIGN_OR_RETURN(c, onlineClient());
  HistoryReads h{*c, clock_.NowMs()};
  // This pass only reads. With three lines of which the last is 49 hours old and past its window,
  // the refusal comes here and the first two are not deleted either.
  for (uint64_t id : ids) {
    auto l = h.line(room, id);
    if (!l) return explainAction(client::ErrNotInHistory);
    if (base::Status st = c->Allowed(room, *l, "delete"); !st.ok()) return explainAction(st.error());
  }
  // Every line has passed by now, but sending can still fail. The loop then stops, and the lines
  // before that one stay deleted, each already reported.
  for (uint64_t id : ids) {
    auto line = c->DeleteForAll(room, id);
    if (!line.ok()) return explainAction(line.error());
    changed(*c, room, *line);
  }
  return base::Status::Ok();
}

base::Result<std::vector<LineView>> App::Pins(uint64_t room) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  int64_t now = clock_.NowMs();
  std::vector<store::Line> lines;
  {
    // The client's lock covers the repository and the retention settings. The views are built from
    // the copied lines after it is released.
    std::lock_guard l(c->mu);
    auto got = c->Repo().Pinned(room);
    if (!got.ok()) {
      // A failed read is logged and leaves the list empty; the caller gets no error.
      c->warnLocked("reading messages failed: " + got.error().Text());
    } else {
      lines = std::move(got).value();
      if (auto before = store::ExpiredBefore(c->State().Retention, room, now)) {
        // Pinning does not keep a line beyond the room's retention. A line exactly at the cutoff
        // stays.
        std::erase_if(lines, [&](const store::Line& x) { return x.Time < *before; });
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
  // A room closed to agents lists none, even if a member has that role.
  if (!dst->NoAgents) {
    for (const auto& m : dst->Members) {
      if (m.Role == 3) fc.Agents.push_back(m.Username);
    }
  }
  // Warns only when agents would be new to these messages. If the source room admits agents and
  // has one, there is no warning, though the target's agents are still listed.
  fc.AgentWarning = !fc.Agents.empty() && (src->NoAgents || !hasAgent(*src));
  // Files are counted only for another room, since ForwardMessages sends an attachment again only
  // then. Unknown and deleted lines are skipped here, while forwarding refuses them.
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
  // All lines are collected and checked before the first is sent, so one deleted, hidden or
  // missing line refuses the whole batch. A hidden line counts as missing.
  std::vector<store::Line> lines;
  for (uint64_t id : ids) {
    auto l = h.line(from, id);
    if (!l || l->Hidden) return base::Error::New("сообщения нет в истории на этом устройстве");
    if (l->Deleted || l->Failed) return base::Error::New("удалённое или нерасшифрованное сообщение переслать нельзя");
    lines.push_back(std::move(*l));
  }
  base::Context ctx = base::Context::Background();
  {
    // Only the copy of the context needs the lock; the transfers below run without it.
    std::lock_guard l(mu_);
    if (stop_) ctx = stop_->ctx;
  }
  const base::Error gone = base::Error::New(
      "файла уже нет на сервере (его скачали все получатели или истёк срок хранения), а копии на этом "
      "устройстве нет: отправьте файл заново");
  for (const auto& line : lines) {
    // An attachment going into another room is sent again, as a transfer the page follows; a cached
    // copy is its source, so nothing is downloaded first.
    std::optional<Transfer> t;
    // For a line without a transfer, the shared context and an empty `done` let the code below run
    // without asking which case it is.
    base::Context lineCtx = ctx;
    std::function<void()> done = [] {};
    std::unique_ptr<sealedFile> copy;
    if (line.File && from != to) {
      t = Transfer{.ID = nextTransferID("fwd-"), .Room = to, .Name = client::SafeName(line.File->Name),
                   .Total = int64_t(line.File->Size)};
      std::tie(lineCtx, done) = transferCtx(t->ID);
      if (cached(from, *line.File)) {
        // A copy that cannot be opened is no error: the pointer stays null and ForwardContent
        // works without a local source.
        if (auto opened = openOriginal(from, *line.File); opened.ok()) copy = std::move(opened).value();
      }
    }
    auto content = c->ForwardContent(lineCtx, from, line, to, copy.get(), t ? progress(*t) : client::Progress());
    // Files the copy under the new attachment in the target room, and must come before Close
    // because it reads from the copy.
    if (content.ok() && copy && content->File) keepOwnMedia(to, *content->File, *copy);
    if (copy) copy->Close();
    if (!content.ok()) {
      // A transfer that was started must also end for the page. A missing file is reported as
      // failed right here with its own text, other transfer errors go through failed(), and a line
      // without a transfer only needs its text.
      base::Error err = content.error();
      if (t && err.Is(client::ErrFileGone)) {
        t->State = "failed";
        t->Error = gone.Text();
        emitRecord("transfer", *t);
        err = gone;
      } else if (t) {
        err = failed(err, *t);
      } else {
        err = err.Is(client::ErrFileGone) ? gone : explainAction(err);
      }
      done();
      return err;
    }
    if (t) {
      // Sets the count to the full size, so the final record reads complete whatever the last
      // progress report said.
      t->Done = t->Total;
      t->State = "done";
      emitRecord("transfer", *t);
    }
    done();
    // Lines are queued one at a time in the order of `ids`. An error at this point ends the batch,
    // with the earlier lines already queued.
    VELMORA_TRY(queue(c, to, *content, ""));
  }
  return base::Status::Ok();
}

}  // namespace velmora::desktop
