// The outbox's shared vocabulary: the errors and notes its records carry, the hand-over of a room
// sender key to one device, the busy marks and send locks that keep deliveries of one record and of
// one room from overlapping, and the results of a cancel. The operations are methods of `Client`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "store/line.h"
#include "store/outbox_record.h"
#include "e2e/sender_key.h"

namespace velmora::client {

inline const base::Error errUnknownRoom = base::Error::New("client: unknown room");
inline const base::Error errKeyQueued = base::Error::New("client: a message with this key is already queued");
inline const base::Error errMutationQueued = base::Error::New("client: a mutation is not a queued message");
inline const base::Error ErrCouldNotSave = base::Error::New("client: could not save the message");
inline const base::Error errBeingSent = base::Error::New("client: the message is being sent");
inline const base::Error ErrNoAnswer =
    base::Error::New("client: no answer from the server; the message may have arrived");
inline const base::Error ErrCancelledResend =
    base::Error::New("client: no answer from the server; the message was cancelled, send it again");
// A send's reply that names no stored message: not proof that it was stored, so not "sent".
inline const base::Error errNoLineID = base::Error::New("client: the server's reply to a send names no message");
inline const base::Error errBadStatusReply = base::Error::New("client: bad send status reply");
inline const base::Error errOtherRoom = base::Error::New("client: server reports a send in another room");

// Why a record has its status (the UI words each one).
inline constexpr std::string_view kNoteWaiting = "waiting";
inline constexpr std::string_view kNoteConflict = "conflict";
inline constexpr std::string_view kNoteExpired = "expired";
inline constexpr std::string_view kNoteClosed = "closed";
inline constexpr std::string_view kNoteRoomChanged = "room-changed";
inline constexpr std::string_view kNoteUntrusted = "untrusted";
inline constexpr std::string_view kNoteNotMember = "not-member";

// Queries of earlier sends go out in batches of at most this many ids.
inline constexpr size_t kSettleBatch = 200;

// Called after a record other than the one being delivered changed; sent when it left the outbox.
using OutboxHook = std::function<void(uint64_t room, const store::Line& line, bool sent)>;

// One hand-over still to be made: the room's sender key sealed to device `to`.
struct keyDist {
  uint64_t to = 0;
  base::Bytes body;
  uint64_t keyID = 0;  // the key handed over, so that a mark never lands on a newer key's set
};

// The room's sender key as kept in the account record (valid while mu is held) and the hand-overs
// that must go out before anything sealed with it.
struct roomKey {
  e2e::SenderKey* key = nullptr;
  std::vector<keyDist> dists;
};

struct sealResult {
  std::vector<keyDist> dists;
  bool anew = false;
};

enum class CancelResult : int {
  kNone = 0,
  Removed = 1,         // never left this device, or the server confirmed it does not hold it
  Delivered = 2,       // the server holds it; moved into history as "sent"
  RemovedUnsure = 3,   // removed without an answer from the server; it may have arrived
};

// Releases a busy mark when it goes out of scope; never destroyed while mu is held.
class busyMark {
 public:
  busyMark() = default;
  explicit busyMark(std::function<void()> release) : release_(std::move(release)) {}
  busyMark(busyMark&& o) noexcept : release_(std::move(o.release_)) { o.release_ = nullptr; }
  busyMark& operator=(busyMark&& o) noexcept {
    if (this != &o) {
      release();
      release_ = std::move(o.release_);
      o.release_ = nullptr;
    }
    return *this;
  }
  busyMark(const busyMark&) = delete;
  busyMark& operator=(const busyMark&) = delete;
  ~busyMark() { release(); }
  void release() {
    if (release_) {
      auto f = std::move(release_);
      release_ = nullptr;
      f();
    }
  }

 private:
  std::function<void()> release_;
};

// A record marked busy, with the mark.
struct takenRecord {
  busyMark mark;
  store::OutboxRecord rec;
};

// The record and error of one delivery decision: the record as it now stands, even on failure.
struct attempted {
  store::OutboxRecord rec;
  base::Error err;
};

// The outbox's marks and locks inside `Client`.
struct outboxMarks {
  std::set<std::string> busy;                              // under the client's mu
  std::map<uint64_t, std::shared_ptr<std::mutex>> sendMu;  // under the client's mu; never shrinks
  std::mutex flushMu;                                      // try-locked by flushes
};

// "room/key": the name of a record in the busy set.
inline std::string busyName(uint64_t room, const std::string& key) { return std::to_string(room) + "/" + key; }

// Whether a pass (flush, earlier messages) sends the record again.
inline bool resendable(const store::OutboxRecord& r, bool sendOnce) {
  if (r.Line.Status == "queued") return true;
  return sendOnce && r.Line.Status == "unknown" && r.Note != kNoteExpired;
}

}  // namespace velmora::client
