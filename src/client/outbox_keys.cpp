/*
 * Makes and checks message keys, and repairs the records that a stopped run left in the middle of
 * a send. recoverRepo lets recoverRecord edit each listed record in memory and puts back just
 * those it reports as changed.
 */
#include "client/outbox_keys.h"

#include <sodium.h>

#include "base/random.h"
#include "base/sodium_init.h"

namespace velmora::client {

std::string NewKey() {
  base::Bytes raw = base::RandomBytes(12);
  base::EnsureSodium();
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length counts the terminating zero, 17 for 12 bytes, so one character is cut to
  // leave 16.
  out.resize(out.size() - 1);
  return out;
}

base::Result<std::string> checkKey(std::string_view key) {
  if (key.empty()) return NewKey();
  if (key.size() > 64) return errBadKey;
  for (char c : key) {
    bool ok = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return errBadKey;
  }
  return std::string(key);
}

bool recoverRecord(store::OutboxRecord& r) {
  std::string status = r.Line.Status;
  int64_t firstSent = r.FirstSent;
  // FirstSent 0 reads as never sent, so a line without a time gets 1 instead.
  auto stampFirstSent = [&] { r.FirstSent = r.Line.Time > 0 ? r.Line.Time : 1; };
  if (r.ClientID.empty() && r.Line.Status == "unknown" && r.FirstSent == 0) stampFirstSent();
  if (r.Line.Status == "sending") {
    r.Line.Status = "unknown";
    // With a ClientID and FirstSent 0 the record is queued again; with FirstSent 9 it stays
    // unknown, since it may have arrived.
    if (!r.ClientID.empty() && r.FirstSent == 0) r.Line.Status = "queued";
    else if (r.ClientID.empty() && r.FirstSent == 0) stampFirstSent();
  }
  return r.Line.Status != status || r.FirstSent != firstSent;
}

base::Status recoverRepo(store::Repo& repo) {
  for (store::OutboxRecord& r : repo.List(0)) {
    if (recoverRecord(r)) VELMORA_TRY(repo.Put(r));
  }
  return base::Status::Ok();
}

}  // namespace velmora::client
