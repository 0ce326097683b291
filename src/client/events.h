// The client's notices to the application (`Event`) and the 256-slot queue they travel in. Posting
// never waits, except for the two kinds whose posters are allowed to; the application's pump is
// the queue's only reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/line.h"
#include "client/signal.h"
#include "proto/session.h"

namespace velmora::client {

enum EventKind : int {
  EventLine = 1,         // a new line was stored: RoomID, Line
  EventRoom = 2,         // a room changed: RoomID, Room
  EventWarning = 3,      // a warning for the user: Text; Device for device warnings
  EventDisconnected = 4, // the link closed
  EventWiped = 5,        // the account was wiped
  EventLineChanged = 6,  // a stored line changed: RoomID, Line
  EventTranscriptFailed = 7,  // RoomID, Line with only its id, Text = the failure word
  EventBarrier = 8,      // Done, closed by the reader of the event
  EventReceipts = 9,     // read receipts changed: RoomID
  EventFamily = 10,      // Text = the event word, Device, User, Flags
  EventPush211 = 11,     // the server's push 211
};

struct Event {
  EventKind Kind{};
  uint64_t RoomID = 0;
  store::Line Line;
  std::shared_ptr<const proto::Room> Room;
  std::string Text;
  uint64_t Device = 0;
  std::string User;
  std::vector<std::string> Flags;
  std::optional<Signal> Done;
};

inline constexpr size_t kEventQueueSize = 256;

// A bounded first-in first-out queue of events. Ordinary events that find it full are dropped.
// The "link closed" and "wiped" notices are never dropped: they are queued even past the limit (at
// most one per link, so the overshoot stays small), because the application's reconnect loop and
// its wipe handling depend on seeing them.
class EventQueue {
 public:
  explicit EventQueue(size_t capacity = kEventQueueSize);

  // Posts without waiting; false when the event was dropped.
  bool TryPost(Event ev);
  // Waits for room until `cancel` closes; false when cancelled first.
  bool PostWait(Event ev, const Signal& cancel);
  // Waits for room at most `limit`; false when it did not come.
  bool PostFor(Event ev, std::chrono::milliseconds limit);

  // Takes the oldest event, waiting for one until `cancel` closes (nullopt then).
  std::optional<Event> Take(const Signal& cancel);
  std::optional<Event> TakeFor(std::chrono::milliseconds limit);
  std::optional<Event> TryTake();

  size_t Size() const;
  size_t Capacity() const { return core_->capacity; }

 private:
  struct core {
    explicit core(size_t cap) : capacity(cap) {}
    const size_t capacity;
    mutable std::mutex mu;
    std::condition_variable room;   // signalled when an event was taken
    std::condition_variable items;  // signalled when an event was put
    std::deque<Event> q;
  };
  static bool mustKeep(EventKind k) { return k == EventDisconnected || k == EventWiped; }
  std::shared_ptr<core> core_;
};

}  // namespace velmora::client
