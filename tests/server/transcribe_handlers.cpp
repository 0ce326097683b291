// The transcription service of the test server. It opens each order's job key as the real service
// would (from the ordering device to device 0, stamp checked), decrypts the stored voice file with
// it, and pushes back a transcript sealed to that device; its admin call keeps a configuration
// through the package's own Apply, Validate and View.
#include "server/transcribe_handlers.h"

#include <chrono>

#include "base/json.h"
#include "base/random.h"
#include "e2e/file_chunk.h"
#include "e2e/seal.h"
#include "proto/admin.h"
#include "proto/service.h"
#include "server/model.h"
#include "server/rooms.h"

namespace velmora::testserver {
namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Callers hold the model lock, because the first call creates the identity and stores it in the
// world. Whichever request comes first, later ones get the same key, so what one call publishes
// fits what another opens or seals.
const e2e::Identity& identityLocked(World& w) {
  if (!w.transcribe.Identity) w.transcribe.Identity = e2e::NewIdentity().value();
  return *w.transcribe.Identity;
}

// The device's sealed JSON opened and its stamp checked; the error text the service answers.
base::Result<base::Json> openStamped(World& w, uint64_t device, base::BytesView sealed, std::string* nonce) {
  auto d = w.devices.find(device);
  if (d == w.devices.end()) return base::Error::New("unknown device");
  VELMORA_ASSIGN_OR_RETURN(base::Bytes plain, e2e::Open(identityLocked(w), device, 0, d->second.DHKey, sealed));
  auto j = base::ParseJson(base::AsString(plain));
  if (!j.ok() || !j->is_object()) return base::Error::New("not a JSON object");
  int64_t t = j->value("time", int64_t(0));
  // The limit is 300000 ms either way: a stamp exactly that far off still passes, one millisecond
  // more is refused. A missing "time" reads as 0 and so fails here as well.
  if (std::abs(t - nowMs()) > 5 * 60 * 1000) return base::Error::New("the device clock is off by more than 5 minutes");
  std::string n = j->value("nonce", std::string());
  // insert both tests and records the nonce. It runs after the opening and the clock check, so a
  // request refused by those does not use its nonce up, while one that fails later, say on a bad
  // job key, does.
  if (n.size() != 22 || !w.transcribe.Nonces.insert(n).second) return base::Error::New("this request was already used");
  if (nonce) *nonce = n;
  return *j;
}

bool isAdmin(uint64_t role) { return role == proto::RoleAdmin || role == proto::RoleOwner; }

std::optional<Reply> status(Session& s, const proto::Frame& f) {
  return s.server().model().Locked([&](World& w) -> std::optional<Reply> {
    TranscribeState& t = w.transcribe;
    if (t.FailStatus) return Reply::Fail(proto::CodeUnavailable, "the transcription service does not answer");
    // The setting may be absent from the table, which counts as off, just like a stored 0.
    auto admins = w.admin.settings.find("transcribe_admins_only");
    return Reply::Of(f.Type, proto::TranscribeStatusReply{
                                 .Available = t.Available,
                                 .Configured = t.Configured,
                                 .Key = identityLocked(w).DHPub(),
                                 .Provider = t.Provider,
                                 .Fallback = t.Fallback,
                                 .AdminsOnly = admins != w.admin.settings.end() && admins->second != 0});
  });
}

std::optional<Reply> order(Session& s, const proto::Frame& f) {
  proto::Transcribe req;
  if (!req.Unmarshal(f.Payload).ok()) return Reply::Fail(proto::CodeBadRequest, "malformed request");
  uint64_t device = s.DeviceID.load();
  std::optional<base::Bytes> push;
  // The push is only built under the model lock and kept in `push`; it is sent once the lock is
  // released. Each early return leaves it empty, so a refused order pushes nothing.
  auto reply = s.server().model().Locked([&](World& w) -> Reply {
    TranscribeState& t = w.transcribe;
    // Checked before the order is opened, so a refusal by switch neither uses up the nonce nor
    // records a job.
    if (t.OrderCode != 0) return Reply::Fail(t.OrderCode, "the service refused the order");
    auto job = openStamped(w, device, req.Sealed, nullptr);
    if (!job.ok()) return Reply::Fail(proto::CodeBadRequest, job.error().Text());
    auto key = transcribe::JobKey::FromJson(*job);
    if (!key.ok()) return Reply::Fail(proto::CodeBadRequest, key.error().Text());
    auto file = w.files.files.find(req.FileID);
    if (file == w.files.files.end()) return Reply::Fail(proto::CodeNotFound, "file gone");
    TranscribeJob done{.Device = device, .RoomID = req.RoomID, .MsgID = req.MsgID, .FileID = req.FileID,
                       .Again = req.Again, .Mime = key->Mime, .Duration = key->Duration};
    const uint64_t count = file->second.Chunks.size();
    // Every chunk is opened with its own index and the total count. One that does not open refuses
    // the whole order, and since `done` is still local, no partly decrypted job reaches Jobs.
    for (const auto& [i, sealed] : file->second.Chunks) {
      auto plain = e2e::OpenChunk(key->Key, i, count, sealed);
      if (!plain.ok()) return Reply::Fail(proto::CodeBadRequest, "the job key does not open the file");
      base::Append(done.Audio, *plain);
    }
    t.Jobs.push_back(std::move(done));
    // The job is recorded above in any case; this decides only about the push. Hold suppresses it,
    // and so does the status kTranscribedBefore, unless the client asked for the work again: that
    // status with Again set still brings a result.
    if (!t.Hold && !(t.OrderStatus == proto::kTranscribedBefore && !req.Again)) {
      proto::Transcript out{.RoomID = req.RoomID, .MsgID = req.MsgID, .Provider = t.ResultProvider};
      // A transcript carries either the failure code or the sealed text, so Sealed stays empty on
      // this branch.
      if (!t.ResultCode.empty()) {
        out.Error = t.ResultCode;
      } else {
        out.Sealed = e2e::Seal(identityLocked(w), 0, device, w.devices[device].DHKey, base::AsBytes(t.ResultText))
                         .value();
      }
      push = proto::Marshal(out);
    }
    return Reply::Of(f.Type, proto::TranscribeQueued{.Status = t.OrderStatus});
  });
  // The result goes out before the reply: a client must be ready for it as soon as it orders.
  if (push) s.Push(proto::TypeTranscript, std::move(*push));
  return reply;
}

// Only an unreadable frame fails openly. Later errors, a bad stamp included, travel as Error
// inside the sealed body, so the client has to open the reply to see them.
std::optional<Reply> admin(Session& s, const proto::Frame& f) {
  proto::Sealed req;
  if (!req.Unmarshal(f.Payload).ok()) return Reply::Fail(proto::CodeBadRequest, "malformed request");
  uint64_t device = s.DeviceID.load();
  return s.server().model().Locked([&](World& w) -> Reply {
    TranscribeState& t = w.transcribe;
    std::string nonce;
    transcribe::AdminReply out;
    auto j = openStamped(w, device, req.Sealed, &nonce);
    if (!j.ok()) {
      out.Error = j.error().Text();
    } else if (auto r = transcribe::AdminRequest::FromJson(*j); !r.ok()) {
      out.Error = r.error().Text();
    } else {
      // Recorded before the op is looked at, so requests with an unknown op or a rejected patch
      // are listed too.
      t.AdminRequests.push_back(*r);
      if (r->Op == "get") {
        out.Config = t.Config.View();
        out.Usage = transcribe::Summary{.MonthKey = "2026-12"};
      } else if (r->Op == "set") {
        // The patch result goes into `next`, and the kept configuration is replaced only after
        // Validate accepts it; a refused patch therefore leaves the old one whole. Without a patch
        // the current configuration is validated and stored again.
        transcribe::Config next = r->Patch ? r->Patch->Apply(t.Config) : t.Config;
        if (base::Status st = next.Validate(); !st.ok()) {
          out.Error = st.error().Text();
        } else {
          t.Config = next;
          // status answers from these three fields and not from Config, so they must follow each
          // accepted change.
          t.Configured = next.Configured();
          t.Provider = next.Provider;
          t.Fallback = next.Fallback;
          out.Config = next.View();
        }
      } else if (r->Op == "test") {
        // Only looks whether a key is stored for the provider; no provider is called, and an empty
        // Error means the test passed.
        if (t.Config.Key(r->Provider).empty()) out.Error = "no " + r->Provider + " key";
      } else {
        out.Error = "unknown op";
      }
    }
    base::OrderedJson body = out.ToJson();
    // The request's nonce is repeated so that the client can match the reply to its request. It is
    // empty when openStamped failed, and the fault switch puts in another value of the usual
    // length.
    body["nonce"] = t.WrongNonce ? std::string(22, 'A') : nonce;
    // Garbling replaces only the sealed bytes: the frame stays well formed, and a "set" handled
    // above has already taken effect.
    base::Bytes sealed = t.GarbleReply ? base::RandomBytes(80)
                                       : e2e::Seal(identityLocked(w), 0, device, w.devices[device].DHKey,
                                                   base::AsBytes(base::DumpJson(body)))
                                             .value();
    return Reply::Of(f.Type, proto::Sealed{.Sealed = std::move(sealed)});
  });
}

}  // namespace

// The room settings handler must be registered before this call, because the wrapper below keeps
// whatever HandlerOf returns at this point and then takes its place.
void InstallTranscribeHandlers(Server& srv) {
  srv.Handle(proto::TypeTranscribeStatus, status);
  srv.Handle(proto::TypeTranscribe, order);
  srv.Handle(proto::TypeTranscribeAdmin, admin);
  // The room switch: only admins when the server says so; the changed room goes to its members.
  Handler settings = srv.HandlerOf(proto::TypeRoomSettings);
  srv.Handle(proto::TypeRoomSettings, [settings](Session& s, const proto::Frame& f) -> std::optional<Reply> {
    proto::RoomSettings rs;
    // A malformed payload is left to the wrapped handler to answer; with no such handler the
    // request gets no reply from here.
    if (!rs.Unmarshal(f.Payload).ok() || !settings) return settings ? settings(s, f) : std::nullopt;
    // Only a change of the switch can be refused. With Transcribe already true, an ordinary member
    // may send true again along with other settings, but not false. An unknown room or user is not
    // refused here and goes on to the wrapped handler.
    bool refused = s.server().model().Locked([&](World& w) {
      auto room = w.rooms.find(rs.RoomID);
      auto me = w.users.find(s.UserID.load());
      auto only = w.admin.settings.find("transcribe_admins_only");
      bool adminsOnly = only != w.admin.settings.end() && only->second != 0;
      return room != w.rooms.end() && me != w.users.end() && room->second.Transcribe != rs.Transcribe &&
             adminsOnly && !isAdmin(me->second.Role);
    });
    if (refused) return Reply::Fail(proto::CodeForbidden, "only admins may switch transcription");
    std::optional<Reply> r = settings(s, f);
    // A reply of another type, or none, means no accepted change: it is handed back as it is and
    // nothing is pushed to the room.
    if (r && r->Type == f.Type) {
      // The room as members see it, devices included, in the reply and to every member.
      r = Reply::Of(f.Type, s.server().model().Locked([&](World& w) { return RoomView(w, rs.RoomID); }));
      PushRoom(s.server(), rs.RoomID);
    }
    return r;
  });
}

base::Bytes TranscribeServiceKey(Server& s) {
  return s.model().Locked([](World& w) { return identityLocked(w).DHPub(); });
}

// Seals exactly as order does, from device 0 with the same identity, so a test can build its own
// push. The device must already be registered, since its stored DHKey is what the text is sealed
// to.
base::Bytes SealFromService(Server& s, uint64_t device, std::string_view text) {
  return s.model().Locked([&](World& w) {
    return e2e::Seal(identityLocked(w), 0, device, w.devices[device].DHKey, base::AsBytes(text)).value();
  });
}

}  // namespace velmora::testserver
