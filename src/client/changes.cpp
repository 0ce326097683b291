// Message changes as one-shot sends (edit, delete, react, pin, transcript) and the device-local
// hide; and incoming changes handed to the store, which folds every accepted change onto the line
// as first stored, so that all devices reach the same line whatever the order of arrival.
#include <algorithm>

#include "base/format.h"
#include "base/random.h"
#include "client/client.h"
#include "store/mutations.h"
#include "client/outbox_keys.h"

namespace velmora::client {
namespace {

bool hasReacted(const store::Line& l, const std::string& emoji, const std::string& login) {
  for (const store::Reaction& r : l.Reactions) {
    if (r.Emoji != emoji) continue;
    // The first entry for the emoji decides; later entries are not looked at.
    return std::any_of(r.By.begin(), r.By.end(), [&](const store::Reactor& x) { return x.Name == login; });
  }
  return false;
}

// Own and incoming changes both get this ID, so the same change met on either path carries the
// same one: message 42 in room 7 gives "7/42".
std::string eventID(uint64_t room, uint64_t message) { return base::Sprintf("%d/%d", room, message); }

}  // namespace

// Works in three steps: check and encrypt under mu, send with mu free, then take mu again to apply
// the change to the local store. Nothing is put in the outbox, so a failure goes back to the
// caller and is not retried from there.
base::Result<store::Line> Client::mutate(uint64_t room, const store::MutationBody& b) {
  const uint64_t features = liveFeatures();
  std::vector<keyDist> dists;
  base::Bytes body;
  bool admin = false;
  std::string login;
  bool agent = false;
  {
    std::lock_guard lock(mu);
    MutationsState gate = mutationsLocked(room, features);
    if (!gate.OK) return MutationsOffError(gate);
    VELMORA_ASSIGN_OR_RETURN(store::FoundFile f, repo_->Line(room, b.Target));
    if (!f.Found || f.Line.Hidden) return ErrNotInHistory;
    const store::Line& line = f.Line;
    VELMORA_TRY(allowedLocked(room, line, b.Kind, b.Text));
    if (b.Kind == "react") {
      auto pos = std::find(store::kReactions.begin(), store::kReactions.end(), b.Text);
      // A text that is not in the list gives the end position and so counts as an extended
      // reaction too.
      if (pos - store::kReactions.begin() >= int64_t(store::kClassicReactions)) {
        std::vector<std::string> waiting = reactionsWaitingLocked(room);
        if (!waiting.empty()) return ReactionsOffError(waiting);
      }
    }
    if (b.Kind == "react" || b.Kind == "unreact") {
      // Reacting twice or taking back what is not there changes nothing for anyone.
      if (hasReacted(line, b.Text, st_->Username) == (b.Kind == "react")) return line;
    }
    VELMORA_ASSIGN_OR_RETURN(roomKey rk, roomKeyLocked(room));
    dists = std::move(rk.dists);
    body = rk.key->Encrypt(st_->DeviceID, proto::Marshal(store::Content{.Mutation = b}));
    // Encrypting moves the sender key on, so the state is saved before the body leaves; otherwise
    // a restart could use the same key step for another message.
    if (base::Status st = save_(*st_); !st.ok()) return base::Errorf("%w: %v", ErrCouldNotSave, st.error());
    admin = canAdminLocked(room);
    login = st_->Username;
    agent = st_->Role == 3;
  }

  // The key goes out before the body that needs it; if that fails, the change is not sent.
  VELMORA_TRY(distribute(room, dists));
  store::OutboxRecord probe{.Room = room, .ClientID = base::RandomBytes(16)};
  uint64_t id = 0;
  int64_t at = 0;
  auto reply = request(proto::TypeSend, proto::Send{.RoomID = room, .Body = body, .ClientID = probe.ClientID});
  if (reply.ok()) {
    proto::SendOK ok;
    VELMORA_TRY(ok.Unmarshal(reply->Payload));
    id = ok.ID;
    at = ok.Time;
  } else if (reply.error().As<proto::Error>() != nullptr || reply.error().Is(ErrNotConnected)) {
    return reply.error();
  } else {
    // Any other error leaves open whether the server stored the change, so it is asked by the
    // client ID sent along. A stored answer supplies the ID and time the lost reply would have
    // carried; anything else ends as ErrNoAnswer.
    auto settled = settle({probe}, true);
    if (!settled.ok() || settled->front().State != proto::kSendStored) {
      return base::Errorf("%w (%v)", ErrNoAnswer, reply.error());
    }
    id = settled->front().ID;
    at = settled->front().Time;
  }

  // Carries the server's ID and time, not the local clock, to match the event mutationLocked
  // builds from the same message.
  store::Mutation m{.ID = eventID(room, id),
             .Room = room,
             .Target = b.Target,
             .Kind = b.Kind,
             .Author = login,
             .Seq = id,
             .Text = b.Text,
             .Admin = admin,
             .Agent = agent,
             .Time = at,
             .Via = b.Kind == "transcript" && ValidVia(b.Via) ? b.Via : ""};
  std::lock_guard lock(mu);
  if (auto r = repo_->ApplyMutation(m); !r.ok()) {
    return base::Errorf("%w: the change went out but was not saved here: %v", ErrCouldNotSave, r.error());
  }
  // Read afresh, because the line may have changed further while mu was free.
  VELMORA_ASSIGN_OR_RETURN(store::FoundFile after, repo_->Line(room, b.Target));
  return after.Line;
}

base::Result<store::Line> Client::Edit(uint64_t room, uint64_t id, const std::string& text) {
  // The limit counts bytes, not characters.
  if (text.empty() || text.size() > store::kMaxChangeText) return ErrBadText;
  return mutate(room, store::MutationBody{.Kind = "edit", .Target = id, .Text = text});
}

base::Result<store::Line> Client::DeleteForAll(uint64_t room, uint64_t id) {
  return mutate(room, store::MutationBody{.Kind = "delete", .Target = id});
}

base::Result<store::Line> Client::React(uint64_t room, uint64_t id, const std::string& emoji, bool on) {
  if (!store::IsReaction(emoji)) return ErrUnknownReaction;
  return mutate(room, store::MutationBody{.Kind = on ? "react" : "unreact", .Target = id, .Text = emoji});
}

base::Result<store::Line> Client::Pin(uint64_t room, uint64_t id, bool on) {
  return mutate(room, store::MutationBody{.Kind = on ? "pin" : "unpin", .Target = id});
}

// Nothing is sent. The ids are taken one by one, so an error midway leaves the earlier ones
// hidden.
base::Status Client::Hide(uint64_t room, const std::vector<uint64_t>& ids) {
  std::lock_guard lock(mu);
  for (uint64_t id : ids) {
    VELMORA_ASSIGN_OR_RETURN(store::FoundFile f, repo_->Line(room, id));
    if (!f.Found) return ErrNotInHistory;
    // The "local:" prefix keeps these IDs apart from those of eventID, which start with a digit.
    store::Mutation m{.ID = "local:" + NewKey(), .Room = room, .Target = id, .Kind = "hide", .Author = st_->Username,
               .Time = nowMs()};
    VELMORA_TRY(repo_->ApplyMutation(m).status());
  }
  return base::Status::Ok();
}

// Called with mu held. The author and agent mark come from the sender's line and the admin mark
// from the message, not from the body, whose content the sender chooses.
void Client::mutationLocked(const proto::Message& m, const store::MutationBody& b, const store::Line& sender) {
  const proto::Ack ack{.RoomID = m.RoomID, .UpTo = m.ID};
  // Acknowledged though unusable, since the same body would fail the check again.
  if (!store::validEvent(b, m.ID)) {
    ackAsync(ack);
    return;
  }
  if (b.Kind == "read") {
    receiptLocked(m, b, sender);
    return;
  }
  store::Mutation ev{.ID = eventID(m.RoomID, m.ID),
              .Room = m.RoomID,
              .Target = b.Target,
              .Kind = b.Kind,
              .Author = sender.From,
              .Seq = m.ID,
              .Text = b.Text,
              .Admin = m.SenderAdmin,
              .Agent = sender.Agent,
              .Time = m.Time,
              .Via = b.Kind == "transcript" && ValidVia(b.Via) ? b.Via : ""};
  auto r = repo_->ApplyMutation(ev);
  if (!r.ok()) {
    // A store that does not support the change would refuse it again, so the message is
    // acknowledged. Other save failures are only warned about and stay unacknowledged.
    if (r.error().Is(store::errNotSupported)) {
      ackAsync(ack);
      return;
    }
    warnLocked("saving a message change failed: " + r.error().Text());
    return;
  }
  ackAsync(ack);
  // Any other successful result is acknowledged without an event, as listeners have nothing new to
  // show.
  if (*r == store::MutationResult::MutationApplied) emitChangedLocked(m.RoomID, b.Target);
}

void Client::emitChangedLocked(uint64_t room, uint64_t target) {
  // The event carries the whole line as stored after the fold, not the change itself. A line that
  // cannot be read, is not found or is filtered out by liveLocked is passed over silently.
  auto f = repo_->Line(room, target);
  if (!f.ok() || !f->Found) return;
  if (liveLocked(room, {f->Line}).empty()) return;
  Events.TryPost(Event{.Kind = EventLineChanged, .RoomID = room, .Line = std::move(f->Line)});
}

}  // namespace velmora::client
