// Joining a server by invite: the link's checks, registration of this device and the new account.
#include <filesystem>

#include <sodium.h>

#include "base/format.h"
#include "store/account.h"
#include "client/edges.h"
#include "client/wipe.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/link.h"
#include "desktop/passphrase.h"

#include "desktop/url_escape.h"

namespace velmora::desktop {

namespace {

const base::Error errNotInvite =
    base::Error::New("это не похоже на приглашение: ожидается адрес вида velmora://host");
const base::Error errLogin = base::Error::New("логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _");
const base::Error errAccountHere = base::Error::New("на этом устройстве уже есть аккаунт");
const base::Error errOwnerKey = base::Error::New("ссылка повреждена: неверный ключ владельца");

// Text of nothing but whitespace becomes empty, which Join relies on to spot a blank login or
// device name.
std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(a, b - a + 1));
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

// The parts of an invite address that joining reads.
struct inviteURL {
  std::string scheme, host, query;
};

std::optional<inviteURL> parseInvite(std::string_view s) {
  inviteURL u;
  if (size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  u.scheme = lower(std::string(s.substr(0, colon)));
  s = s.substr(colon + 1);
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    u.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    std::string_view authority = s.substr(0, s.find('/'));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    auto host = unescape(authority, false);
    if (!host) return std::nullopt;
    u.host = *host;
  }
  return u;
}

// Unpadded URL-safe base64, as the secrets of family invites are written.
std::optional<base::Bytes> unbase64(std::string_view s) {
  // Decoded data is never longer than its base64 text, so a buffer of the input's size is enough;
  // it is cut to the real length below.
  base::Bytes out(s.size());
  size_t len = 0;
  const char* end = nullptr;
  // When given an end pointer, libsodium can succeed after stopping at a foreign character, so the
  // pointer must also have reached the end of the input.
  if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != s.data() + s.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Expects text already lowered and trimmed. Length is counted in bytes, and a letter outside ASCII
// fails the character test whatever its length.
bool validLogin(std::string_view s) {
  if (s.size() < 2 || s.size() > 32) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The local checks run first, so a bad link, login or passphrase, or an account already present,
// is refused before the server is contacted. Registration then yields the state, which is written
// as a new account file and opened through start, the same way Unlock ends.
base::Status App::Join(const std::string& link, const std::string& login, const std::string& deviceName,
                       const std::string& passphrase) {
  // 1. A web join-page link stands for its "velmora:" form.
  Link parsed = ParseLink(link);
  std::string text = link;
  bool family = parsed.Kind == "family";
  if (parsed.Kind == "invite" || parsed.Kind == "device" || family) {
    text = parsed.URI;
  } else if (parsed.Kind == "bad" && link.find("family=1") != std::string::npos) {
    return base::Error::New(parsed.Problem);
  }
  // 2.
  auto u = parseInvite(trim(text));
  if (!u || u->scheme != "velmora" || u->host.empty() || queryValue(u->query, "invite").empty()) return errNotInvite;
  // 3, 4.
  std::string name = lower(trim(login));
  // A family invite fixes the login: an empty field takes the invite's name, and a different one
  // is refused rather than replaced.
  if (family) {
    if (!name.empty() && name != parsed.Login) return base::Error::New("это приглашение для логина " + parsed.Login);
    name = parsed.Login;
  }
  if (!validLogin(name)) return errLogin;
  // 5.
  VELMORA_TRY(CheckNewPassphrase(passphrase));
  // 6.
  std::string device = trim(deviceName).empty() ? DeviceName() : deviceName;
  // 7.
  std::error_code ec;
  // This must stay ahead of RegisterVia, or a device that already has an account would register a
  // second one and then have nowhere to store it.
  if (std::filesystem::exists(path_, ec)) return errAccountHere;
  // 8.
  auto owners = client::ParseOwnerKeys(queryValue(u->query, "owner"));
  if (!owners.ok()) return errOwnerKey;
  std::vector<store::Edge> edges = client::ParseEdgesParam(queryValue(u->query, "edge"));
  // 9.
  std::string pin = queryValue(u->query, "pin");
  auto st = client::RegisterVia(u->host, pin, !pin.empty(), queryValue(u->query, "invite"), name, device, *owners,
                                edges);
  if (!st.ok()) return explain(st.error());
  store::State state = std::move(st).value();
  // 10.
  if (family) {
    store::FamilyJoin fj;
    fj.Login = parsed.Login;
    fj.From = parsed.From;
    // A value that doesn't decode to exactly 32 bytes leaves its field at the default instead of
    // failing the join, since the server has already registered the device by now.
    if (auto b = unbase64(queryValue(u->query, "by")); b && b->size() == 32) fj.By = *b;
    if (auto v = unbase64(queryValue(u->query, "v")); v && v->size() == 32) fj.Secret = *v;
    fj.MobileData = parsed.MobileData;
    state.FamilyJoin = std::move(fj);
    state.UpdateChannel = "family";
  }
  // 11.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  auto acc = store::CreateAccount(path_, base::AsBytes(passphrase), std::move(state));
  if (!acc.ok()) return explainOpen(acc.error());
  // 12.
  return start(std::move(acc).value());
}

}  // namespace velmora::desktop
