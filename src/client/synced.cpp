// The synced settings' local copy in the account state.
#include "client/synced.h"

#include "client/client.h"

namespace velmora::client {

// Only these fields are taken over; .Known is set here, not read from the reply.
store::SyncedSettings SyncedFrom(const proto::MySettings& s) {
  return store::SyncedSettings{.Known = true,
                        .Theme = s.Theme,
                        .Notify = s.Notify,
                        .HideReadReceipts = s.HideReadReceipts,
                        .TimeZoneMode = s.TimeZoneMode,
                        .TimeZone = s.TimeZone};
}

store::SyncedSettings Client::SyncedSettings() {
  std::lock_guard lock(mu);
  return st_->Synced;
}

void Client::SetSyncedSettings(const store::SyncedSettings& s) {
  std::lock_guard lock(mu);
  // An equal value returns before the write, so repeated server replies cost no save.
  if (st_->Synced == s) return;
  st_->Synced = s;
  // Runs while mu is still held, so the saved state is the one just assigned.
  persistLocked();
}

}  // namespace velmora::client
