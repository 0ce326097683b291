// Unsent drafts (kept by the message store) and the keys of files staged from the clipboard (kept
// in the account state). Failures become warnings; the readers then answer with empty values.
#include "client/client.h"

namespace velmora::client {

// Draft calls go through to repo_, while staged keys live in the map st_->Staged, and each method
// holds mu from start to end. Changes to the map are followed by persistLocked under that same
// lock, so no other holder of mu gets in between the change and the save.
store::Draft Client::Draft(uint64_t room) {
  std::lock_guard lock(mu);
  auto d = repo_->Draft(room);
  if (!d.ok()) {
    warnLocked("reading the draft failed: " + d.error().Text());
    return {};
  }
  return *d;
}

// Returns true only when the draft differed from the stored one and was saved; an equal draft
// causes no write.
bool Client::SetDraft(uint64_t room, const store::Draft& d) {
  std::lock_guard lock(mu);
  store::Draft stored;
  if (auto cur = repo_->Draft(room); cur.ok()) {
    stored = *cur;
  } else {
    warnLocked("reading the draft failed: " + cur.error().Text());
  }
  if (stored == d) return false;
  if (base::Status st = repo_->SetDraft(room, d); !st.ok()) {
    warnLocked("saving the draft failed: " + st.error().Text());
    return false;
  }
  persistLocked();
  return true;
}

std::map<uint64_t, store::Draft> Client::Drafts() {
  std::lock_guard lock(mu);
  auto all = repo_->Drafts();
  if (!all.ok()) {
    warnLocked("reading drafts failed: " + all.error().Text());
    return {};
  }
  return *all;
}

// A key added under an id already present replaces the earlier one.
void Client::AddStaged(const std::string& id, base::Bytes key) {
  std::lock_guard lock(mu);
  st_->Staged.insert_or_assign(id, std::move(key));
  persistLocked();
}

std::optional<base::Bytes> Client::StagedKey(const std::string& id) {
  std::lock_guard lock(mu);
  auto it = st_->Staged.find(id);
  if (it == st_->Staged.end()) return std::nullopt;
  return it->second;
}

bool Client::HasStaged(const std::string& id) {
  std::lock_guard lock(mu);
  return st_->Staged.contains(id);
}

void Client::DropStaged(const std::string& id) {
  std::lock_guard lock(mu);
  // An unknown id changes nothing, so there is nothing to save.
  if (st_->Staged.erase(id) == 0) return;
  persistLocked();
}

// The ids are copied out under the lock, so the caller's list doesn't follow later changes.
std::vector<std::string> Client::StagedIDs() {
  std::lock_guard lock(mu);
  std::vector<std::string> out;
  out.reserve(st_->Staged.size());
  for (const auto& [id, key] : st_->Staged) out.push_back(id);
  return out;
}

}  // namespace velmora::client
