// This device's preferences and alert state of each room, and the window's UI state, all in the
// account state. Updates run under the client lock; a record left empty is removed, so the tables
// never hold entries that mean nothing.
#include "client/client.h"

namespace velmora::client {
namespace {

// Runs `update` over `table` with an accessor that creates missing entries, then drops the empty.
template <class T>
void updateTable(std::map<uint64_t, T>& table,
                 const std::function<void(const std::function<T&(uint64_t)>&)>& update) {
  std::function<T&(uint64_t)> at = [&](uint64_t room) -> T& { return table[room]; };
  update(at);
  std::erase_if(table, [](const auto& e) { return e.second.Empty(); });
}

}  // namespace

store::RoomPrefs Client::RoomPrefs(uint64_t room) {
  std::lock_guard lock(mu);
  auto it = st_->RoomPrefs.find(room);
  return it == st_->RoomPrefs.end() ? store::RoomPrefs{} : it->second;
}

void Client::UpdateRoomPrefs(const std::function<void(const std::function<store::RoomPrefs&(uint64_t)>&)>& update) {
  std::lock_guard lock(mu);
  updateTable(st_->RoomPrefs, update);
  persistLocked();
}

std::map<uint64_t, store::RoomAlert> Client::RoomAlerts() {
  std::lock_guard lock(mu);
  return st_->Alerts;
}

void Client::UpdateRoomAlerts(const std::function<void(const std::function<store::RoomAlert&(uint64_t)>&)>& update) {
  std::lock_guard lock(mu);
  updateTable(st_->Alerts, update);
  persistLocked();
}

store::UIState Client::UIState() {
  std::lock_guard lock(mu);
  return st_->UI;
}

void Client::SetUIState(const store::UIState& s) {
  std::lock_guard lock(mu);
  if (st_->UI == s) return;
  st_->UI = s;
  persistLocked();
}

}  // namespace velmora::client
