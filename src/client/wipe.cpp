// Obeying a remote wipe order, starting one (the level-2 panic), the owner keys of invite links,
// and the small controls of the client's record: local settings, re-keying and saving no more.
#include "client/wipe.h"

#include <sodium.h>

#include <set>

#include "base/sodium_init.h"
#include "store/account.h"
#include "client/client.h"
#include "e2e/primitives.h"

namespace velmora::client {
namespace {

constexpr int kURLVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

std::string urlBase64(base::BytesView b) {
  base::EnsureSodium();
  std::string out(sodium_base64_ENCODED_LEN(b.size(), kURLVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), kURLVariant);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// Strict decoding: no characters are skipped, and empty text is refused, so an empty item in a key
// list is an error.
bool fromURLBase64(std::string_view text, base::Bytes& out) {
  if (text.empty()) return false;
  base::EnsureSodium();
  out.assign(text.size(), 0);
  size_t n = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, &end, kURLVariant) != 0) {
    return false;
  }
  // Given an end pointer, libsodium reports success even when it stops at a foreign character, so
  // leftover text must be caught here.
  if (end != text.data() + text.size()) return false;
  out.resize(n);
  return true;
}

store::SaveFunc noSave() {
  return [](const store::State&) { return base::Status::Ok(); };
}

}  // namespace

// Repeats are dropped by their encoded text and the first occurrence keeps its place.
std::string FormatOwnerKeys(const std::vector<base::Bytes>& keys) {
  std::set<std::string> seen;
  std::string out;
  for (const base::Bytes& k : keys) {
    std::string t = urlBase64(k);
    if (!seen.insert(t).second) continue;
    if (!out.empty()) out += ',';
    out += t;
  }
  return out;
}

// Empty text is an empty list, but one bad item refuses the whole text. A trailing comma leaves an
// empty last item, which fails too.
base::Result<std::vector<base::Bytes>> ParseOwnerKeys(std::string_view text) {
  std::vector<base::Bytes> keys;
  if (text.empty()) return keys;
  for (;;) {
    size_t comma = text.find(',');
    base::Bytes k;
    if (!fromURLBase64(text.substr(0, comma), k) || k.size() != e2e::kEd25519PublicSize) return errBadOwnerKey;
    keys.push_back(std::move(k));
    if (comma == std::string_view::npos) return keys;
    text.remove_prefix(comma + 1);
  }
}

// Returns true only after wiping. An order that does not parse is dropped silently; one that
// parses but fails the checks also posts a warning.
bool Client::obeyWipe(base::BytesView payload) {
  proto::WipeOrder order;
  if (!order.Unmarshal(payload).ok() || order.SignKey.size() != e2e::kEd25519PublicSize) return false;
  bool known;
  int64_t joined;
  {
    // The lock covers only copying what the check needs; the signature is verified after it is
    // released.
    std::lock_guard lock(mu);
    known = order.SignKey == id_.SignPub();
    for (const base::Bytes& k : st_->PinnedOwnerKeys) known = known || k == order.SignKey;
    joined = st_->Joined;
  }
  // An order made before this device joined cannot be meant for it, whoever signed it.
  bool genuine = known && joined < order.Time &&
                 e2e::Ed25519Verify(order.SignKey, proto::WipeMessage(order.Time), order.Sig);
  if (!genuine) {
    Events.TryPost(Event{.Kind = EventWarning, .Text = std::string(kWipeIgnored)});
    return false;
  }
  {
    // State, rooms and save function change under one lock, so no other holder of the lock sees a
    // half-wiped client or saves the blank state through the old function.
    std::lock_guard lock(mu);
    *st_ = store::State{};
    st_->init();
    rooms_.clear();
    waiting_.clear();
    save_ = noSave();
  }
  // Runs with the lock released, so the callback can use methods that take it.
  if (OnWipe) OnWipe();
  Events.TryPost(Event{.Kind = EventWiped});
  return true;
}

// Only the kPanicAll level carries a time and signature, over the same message that obeyWipe
// verifies; for other levels both stay unset.
base::Status Client::Panic(uint64_t level, const std::string& pin) {
  proto::Panic p{.Level = level, .PIN = pin};
  if (level == proto::kPanicAll) {
    p.Time = nowMs();
    p.Sig = id_.Sign(proto::WipeMessage(p.Time));
  }
  proto::AnyMarshaler in(p);
  return callRecord(proto::TypePanic, &in, nullptr);
}

// An owner's own key may also be pinned; FormatOwnerKeys then drops the repeat.
std::string Client::OwnerKeysParam() {
  std::lock_guard lock(mu);
  std::vector<base::Bytes> keys = st_->PinnedOwnerKeys;
  if (st_->Role == proto::RoleOwner) keys.push_back(id_.SignPub());
  return FormatOwnerKeys(keys);
}

store::LocalSettings Client::LocalSettings() {
  std::lock_guard lock(mu);
  return st_->Local;
}

void Client::SetLocalSettings(const store::LocalSettings& s) {
  std::lock_guard lock(mu);
  st_->Local = s;
  persistLocked();
}

// The edit runs under the lock, so no other settings change can fall between its read and its
// write.
void Client::UpdateLocalSettings(const std::function<void(store::LocalSettings&)>& edit) {
  std::lock_guard lock(mu);
  edit(st_->Local);
  persistLocked();
}

base::Status Client::Rekey(store::Account& account, base::BytesView passphrase) {
  std::lock_guard lock(mu);
  return account.Rekey(passphrase);
}

// Unlike a wipe, this leaves the state in memory and swaps only the save function.
void Client::StopSaving() {
  std::lock_guard lock(mu);
  save_ = noSave();
}

}  // namespace velmora::client
