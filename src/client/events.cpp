/*
 * Hands events from posting threads to a reader through one deque guarded by a mutex. Each post
 * wakes `items` and each take wakes `room`. The posting calls differ in what a full queue means to
 * them: refuse, wait for a signal or wait for a time limit.
 */
#include "client/events.h"

namespace velmora::client {

EventQueue::EventQueue(size_t capacity) : core_(std::make_shared<core>(capacity)) {}

bool EventQueue::TryPost(Event ev) {
  {
    std::lock_guard lock(core_->mu);
    // Compared with >= because the kept kinds can push the size past the capacity.
    if (core_->q.size() >= core_->capacity && !mustKeep(ev.Kind)) return false;
    core_->q.push_back(std::move(ev));
  }
  core_->items.notify_one();
  return true;
}

bool EventQueue::PostWait(Event ev, const Signal& cancel) {
  // The cancel signal wakes this wait through a weak reference, so a signal that outlives the
  // queue never reaches a freed one.
  std::weak_ptr<core> weak = core_;
  cancel.OnClose([weak] {
    if (auto c = weak.lock()) {
      // Taking the lock before notifying keeps the wake-up from falling between a waiter's check
      // of the signal and its sleep, where it would be lost.
      std::lock_guard lock(c->mu);
      c->room.notify_all();
    }
  });
  {
    std::unique_lock lock(core_->mu);
    core_->room.wait(lock, [&] { return core_->q.size() < core_->capacity || cancel.IsClosed(); });
    // Room counts for more than the cancel: a closed signal with a free slot still posts the
    // event.
    if (core_->q.size() >= core_->capacity) return false;
    core_->q.push_back(std::move(ev));
  }
  core_->items.notify_one();
  return true;
}

bool EventQueue::PostFor(Event ev, std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(core_->mu);
    if (!core_->room.wait_for(lock, limit, [&] { return core_->q.size() < core_->capacity; })) return false;
    core_->q.push_back(std::move(ev));
  }
  core_->items.notify_one();
  return true;
}

std::optional<Event> EventQueue::Take(const Signal& cancel) {
  std::weak_ptr<core> weak = core_;
  cancel.OnClose([weak] {
    if (auto c = weak.lock()) {
      std::lock_guard lock(c->mu);
      c->items.notify_all();
    }
  });
  std::unique_lock lock(core_->mu);
  core_->items.wait(lock, [&] { return !core_->q.empty() || cancel.IsClosed(); });
  // Events already queued are still handed out after the cancel, one per call; nullopt needs an
  // empty queue as well.
  if (core_->q.empty()) return std::nullopt;
  Event ev = std::move(core_->q.front());
  core_->q.pop_front();
  lock.unlock();
  core_->room.notify_all();
  return ev;
}

std::optional<Event> EventQueue::TakeFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(core_->mu);
  if (!core_->items.wait_for(lock, limit, [&] { return !core_->q.empty(); })) return std::nullopt;
  Event ev = std::move(core_->q.front());
  core_->q.pop_front();
  lock.unlock();
  core_->room.notify_all();
  return ev;
}

// With a zero limit the wait only checks the queue and returns.
std::optional<Event> EventQueue::TryTake() { return TakeFor(std::chrono::milliseconds(0)); }

size_t EventQueue::Size() const {
  std::lock_guard lock(core_->mu);
  return core_->q.size();
}

}  // namespace velmora::client
