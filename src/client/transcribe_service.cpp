// The server's transcription service: its status (cached 30 s), orders that hand the service the
// voice file's key sealed end to end, the pushed results, and the sealed admin call. A pushed
// transcript is stored in this user's name, so only results of this client's own open orders are
// taken: the server cannot put words into a message nobody asked it to transcribe.
#include "base/format.h"
#include "client/client.h"
#include "e2e/seal.h"
#include "service/stamp.h"
#include "transcribe/text.h"

namespace velmora::client {
namespace {

const std::string kUnopenable = "client: the service's answer does not open";

// The stored line of a voice message that may be ordered, or why not.
base::Status orderable(const std::pair<store::Line, bool>& got) {
  const auto& [line, found] = got;
  if (!found || line.Hidden) return ErrNotInHistory;
  if (line.Deleted) return ErrMessageDeleted;
  if (!line.File || !line.File->Voice) return ErrNotVoice;
  if (line.File->NoTranscribe && !line.Own) return ErrNotPermitted;
  return base::Status::Ok();
}

}  // namespace

bool Client::ServerTranscribes() { return (serverFeatures() & proto::FeatureTranscribe) != 0; }

void Client::ForgetTranscribeStatus() {
  std::lock_guard l(tr_.mu);
  tr_.status.reset();
}

base::Result<proto::TranscribeStatusReply> Client::TranscribeStatus() {
  return serviceStatus(tr_, proto::FeatureTranscribe, proto::TypeTranscribeStatus);
}

base::Result<uint64_t> Client::OrderTranscript(uint64_t room, uint64_t id, bool again) {
  auto got = Line(room, id);
  VELMORA_TRY(orderable(got));
  const store::Attachment& a = *got.first.File;
  std::shared_ptr<const proto::Room> r = Room(room);
  if (!r || !r->Transcribe) return ErrTranscribeOff;
  VELMORA_ASSIGN_OR_RETURN(proto::TranscribeStatusReply st, TranscribeStatus());
  if (!st.Available || !st.Configured || st.Key.size() != 32) return ErrNoTranscribeService;

  transcribe::JobKey job{.Key = a.Key, .Hash = a.Hash, .Mime = a.Mime, .Duration = a.Duration};
  VELMORA_ASSIGN_OR_RETURN(service::Stamped stamped,
                           service::Stamp(base::DumpJson(job.ToJson()), *clock_.load()));
  base::Bytes sealed;
  {
    std::lock_guard lock(mu);
    VELMORA_ASSIGN_OR_RETURN(sealed, e2e::Seal(id_, st_->DeviceID, 0, st.Key, base::AsBytes(stamped.Body)));
  }
  // The order is noted before it goes out: its result may be pushed before the reply is read.
  const std::pair<uint64_t, uint64_t> key{room, id};
  bool fresh;
  {
    std::lock_guard l(ordersMu_);
    fresh = orders_.insert(key).second;
  }
  auto forget = [&] {
    if (!fresh) return;
    std::lock_guard l(ordersMu_);
    orders_.erase(key);
  };
  auto reply = request(proto::TypeTranscribe, proto::Transcribe{.RoomID = room, .MsgID = id, .FileID = a.ID,
                                                                .Sealed = std::move(sealed), .Again = again});
  if (!reply.ok()) {
    forget();
    if (const proto::Error* pe = reply.error().As<proto::Error>(); pe && pe->Code == 4) {
      return ServerTranscribes() ? ErrTranscribeOff : ErrNoTranscribeService;
    }
    return reply.error();
  }
  proto::TranscribeQueued q;
  if (base::Status s = q.Unmarshal(reply->Payload); !s.ok()) {
    forget();
    return s.error();
  }
  // Done before and not asked again: no result is coming.
  if (q.Status == proto::kTranscribedBefore && !again) forget();
  return q.Status;
}

void Client::handleTranscript(const base::Bytes& payload) {
  proto::Transcript t;
  if (!t.Unmarshal(payload).ok() || t.MsgID == 0) return;
  {
    std::lock_guard l(ordersMu_);
    if (orders_.erase({t.RoomID, t.MsgID}) == 0) return;
  }
  store::Line only{.ID = t.MsgID};
  auto failed = [&](std::string code) {
    Events.TryPost(Event{.Kind = EventTranscriptFailed, .RoomID = t.RoomID, .Line = only, .Text = std::move(code)});
  };
  if (!t.Error.empty()) return failed(t.Error);
  auto st = TranscribeStatus();
  if (!st.ok() || st->Key.size() != 32) return failed("unavailable");
  auto opened = [&] {
    std::lock_guard lock(mu);
    return e2e::Open(id_, 0, st_->DeviceID, st->Key, t.Sealed);
  }();
  if (!opened.ok()) return failed("failed");
  std::string text = transcribe::Clean(base::AsString(*opened));
  std::fill(opened->begin(), opened->end(), 0);
  if (text.empty()) return failed("no_speech");
  std::string via = transcribe::ValidProvider(t.Provider) ? "server:" + t.Provider : "";
  auto line = setTranscript(t.RoomID, t.MsgID, text, via);
  if (!line.ok()) {
    Events.TryPost(Event{.Kind = EventWarning,
                         .Text = base::Sprintf("saving the server's transcript of message %d: %v", t.MsgID,
                                               line.error())});
    return failed("failed");
  }
  Events.TryPost(Event{.Kind = EventLineChanged, .RoomID = t.RoomID, .Line = std::move(*line)});
}

base::Result<transcribe::AdminReply> Client::TranscribeAdmin(const transcribe::AdminRequest& req) {
  VELMORA_ASSIGN_OR_RETURN(proto::TranscribeStatusReply st, TranscribeStatus());
  if (!st.Available || st.Key.size() != 32) return ErrNoTranscribeService;
  VELMORA_ASSIGN_OR_RETURN(
      sealedReply r, sealedRequest(st.Key, base::DumpJson(req.ToJson()), kUnopenable,
                                   [this](const base::Bytes& sealed) {
                                     return request(proto::TypeTranscribeAdmin, proto::Sealed{.Sealed = sealed});
                                   }));
  auto j = base::ParseJson(r.body);
  if (!j.ok()) return j.error();
  VELMORA_ASSIGN_OR_RETURN(transcribe::AdminReply reply, transcribe::AdminReply::FromJson(*j));
  if (req.Op != "get") ForgetTranscribeStatus();
  VELMORA_TRY(checkNonce(base::AsBytes(r.body), r.nonce));
  return reply;
}

}  // namespace velmora::client
