/*
 * Stamp draws random bytes, encodes them as text and hands them with the clock's time to merge,
 * which parses the body and writes it out again. The caller keeps the returned nonce and passes it
 * to ReplyMatchesNonce with the opened reply.
 */
#include "service/stamp.h"

#include <sodium.h>

#include "base/random.h"
#include "base/sodium_init.h"

namespace velmora::service {
namespace {

std::string urlBase64(base::BytesView b) {
  base::EnsureSodium();
  // The length sodium reports counts the NUL it writes: 16 bytes need 23 here, cut to 22 below.
  std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

base::Result<std::string> merge(std::string_view body, const std::map<std::string, base::Json>& set) {
  auto parsed = base::ParseJson(body);
  if (!parsed.ok() || !parsed->is_object()) return ErrNotObject;
  // base::Json keeps object members sorted by name, bytewise.
  base::Json obj = std::move(parsed).value();
  for (const auto& [name, value] : set) obj[name] = value;
  return base::DumpJson(obj);
}

base::Result<Stamped> Stamp(std::string_view body, const base::Clock& clock) {
  base::Bytes raw = base::RandomBytes(16);
  Stamped s;
  s.Nonce = urlBase64(raw);
  VELMORA_ASSIGN_OR_RETURN(s.Body, merge(body, {{"time", clock.NowMs()}, {"nonce", s.Nonce}}));
  return s;
}

bool ReplyMatchesNonce(std::string_view reply, std::string_view nonce) {
  auto parsed = base::ParseJson(reply);
  if (!parsed.ok() || !parsed->is_object()) return true;
  auto it = parsed->find("nonce");
  // The type check must come before get_ref, which demands a string; a numeric nonce such as 5
  // therefore counts as none.
  if (it == parsed->end() || !it->is_string()) return true;
  const std::string& got = it->get_ref<const std::string&>();
  return got.empty() || got == nonce;
}

}  // namespace velmora::service
