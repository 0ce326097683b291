/*
 * Reads link text into a Link, checks it against the current account, and builds links to rooms
 * and messages. ParseLink works on text alone: parseURL splits it, then the path and query values
 * decide the kind, and a failure comes back as a "bad" Link holding a message for the user.
 * CheckLink then needs the app, as it compares the server and looks for the user among the room's
 * members. LinkTo goes the other way and writes the room form that ParseLink reads. SameServer
 * lets addresses with and without the default port match.
 */
#include "desktop/link.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <vector>

#include <sodium.h>

#include "desktop/url_escape.h"

namespace velmora::desktop {

namespace {

const char* const kNotVelmora = "Это не ссылка Velmora.";
const char* const kNoInvite = "Ссылка неполная: в ней нет приглашения.";

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of non-ASCII text can be where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}


std::string_view trimSpace(std::string_view s) {
  auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// The parts of a URL, as far as links need them.
struct URL {
  std::string scheme;
  bool hasAuthority = false;
  bool hasUser = false;
  std::string host;  // as written, with the port
  std::string path;  // decoded
  // Tells a URL ending in a bare "?" from one with no query, as rawQuery is empty in both cases.
  bool hasQuery = false;
  std::string rawQuery;
  std::string rawFragment;
};

// Accepts a host with an optional port. The bracketed form is handled first because its address
// holds colons that would be taken for the port separator. After the colon only digits may follow,
// and none at all is accepted too, since all_of is true for an empty range.
bool validHost(std::string_view host) {
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    name = rest;
    if (!name.empty()) name.remove_prefix(1);
    return std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  }
  size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = name.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return false;
    name = name.substr(0, colon);
  }
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || u >= 0x80) continue;
    if (std::string_view("-._~!$&'()*+,;=%").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::optional<URL> parseURL(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  URL u;
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    u.rawFragment = std::string(s.substr(hash + 1));
    // Decoded only to test the escapes; the raw form is kept because ParseLink may reuse it as a
    // query.
    if (!unescape(u.rawFragment, false)) return std::nullopt;
    s = s.substr(0, hash);
  }
  // Scheme: a letter, then letters, digits, "+", "-", ".", up to ":".
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(s[0]))) {
    bool ok = true;
    for (size_t i = 0; i < colon; ++i) {
      char c = s[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') ok = false;
    }
    // If the text before the colon is no valid scheme, the scheme stays empty and parsing goes on;
    // ParseLink then turns the link down.
    if (ok) {
      u.scheme = lower(s.substr(0, colon));
      s = s.substr(colon + 1);
    }
  } else if (colon == 0) {
    return std::nullopt;  // "missing protocol scheme"
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.rawQuery = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  if (s.substr(0, 2) == "//") {
    u.hasAuthority = true;
    s.remove_prefix(2);
    size_t slash = s.find('/');
    std::string_view authority = s.substr(0, slash);
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
    // The last "@" ends the user part, so the host is what follows it. The user part is dropped,
    // but hasUser lets ParseLink refuse such links.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.hasUser = true;
      authority = authority.substr(at + 1);
    }
    if (!validHost(authority)) return std::nullopt;
    auto host = unescape(authority, false);
    if (!host) return std::nullopt;
    u.host = *host;
  }
  auto path = unescape(s, false);
  if (!path) return std::nullopt;
  u.path = *path;
  return u;
}


// Accepts decimal digits only, with no sign or space. The largest uint64_t has 20 digits, hence
// the length limit, which counts leading zeros as well.
std::optional<uint64_t> parseUint(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    // Tests before multiplying, so v never wraps. With v = 1844674407370955161 a last digit of 5
    // still fits and 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// True when the whole string is unpadded URL-safe base64 for exactly 32 bytes, which takes 43
// characters. The buffer is larger than 32 so that somewhat longer values decode and then fail on
// their length.
bool is32Bytes(const std::string& b64) {
  unsigned char out[64];
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, sizeof out, b64.data(), b64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return false;
  }
  // Given an end pointer, sodium stops at a foreign character without reporting an error, so the
  // end must be compared to catch trailing text.
  return end == b64.data() + b64.size() && len == 32;
}

// Outer slashes are dropped but empty inner parts are kept: "/room/5/" gives "room", "5", while
// "/room//5" gives three parts. There is always at least one part, so the caller may read seg[0]
// even for a path of slashes alone.
std::vector<std::string> splitPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

Link Link::Bad(std::string problem) {
  Link l;
  l.Kind = "bad";
  l.Problem = std::move(problem);
  return l;
}

base::OrderedJson Link::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["kind"] = Kind;
  if (!URI.empty()) j["uri"] = URI;
  if (!Server.empty()) j["server"] = Server;
  if (!User.empty()) j["user"] = User;
  if (Room != 0) j["room"] = Room;
  if (Line != 0) j["line"] = Line;
  if (!Problem.empty()) j["problem"] = Problem;
  if (!Login.empty()) j["login"] = Login;
  if (!From.empty()) j["from"] = From;
  if (Reset) j["reset"] = true;
  if (MobileData) j["mobileData"] = true;
  return j;
}

// Sorts a link by its path: an empty path or "/" is some form of invitation told apart by query
// values, and "/room/N" or "/room/N/M" names a room or message. It does not ask whether the server
// or room exists.
Link ParseLink(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (s.size() > 4096) return Link::Bad("Ссылка слишком длинная.");
  auto parsed = parseURL(s);
  if (!parsed) return Link::Bad(kNotVelmora);
  const URL& u = *parsed;
  if (u.scheme == "https" && u.path == "/join" && !u.host.empty() && !u.hasUser) {
    if (!u.hasQuery && !u.rawFragment.empty()) {
      return ParseLink("velmora://" + u.host + "?" + u.rawFragment);
    }
    return Link::Bad(kNoInvite);
  }
  if (u.scheme != "velmora") return Link::Bad(kNotVelmora);
  if (u.host.empty() || u.hasUser) return Link::Bad("В ссылке нет адреса сервера.");

  Link l;
  std::string server = lower(u.host);
  if (u.path.empty() || u.path == "/") {
    if (queryValue(u.rawQuery, "invite").empty()) return Link::Bad(kNoInvite);
    // Tested before device, so a link with both flags is a family invitation.
    if (queryValue(u.rawQuery, "family") == "1") {
      static const std::regex loginRe("^[a-z0-9_.-]{2,32}$");
      std::string login = queryValue(u.rawQuery, "login");
      // The login is matched as written, so capitals are refused. "by" and "v" are only checked
      // for shape here; they get no field of their own and travel on inside URI.
      if (!std::regex_match(login, loginRe) || !is32Bytes(queryValue(u.rawQuery, "by")) ||
          !is32Bytes(queryValue(u.rawQuery, "v"))) {
        return Link::Bad("Семейное приглашение неполное: попросите прислать ссылку ещё раз.");
      }
      l.Kind = "family";
      l.URI = std::string(s);
      l.Server = server;
      l.Login = login;
      l.From = queryValue(u.rawQuery, "from");
      l.Reset = queryValue(u.rawQuery, "reset") == "1";
      l.MobileData = queryValue(u.rawQuery, "data") == "1";
      return l;
    }
    if (queryValue(u.rawQuery, "device") == "1") {
      std::string user = queryValue(u.rawQuery, "user");
      if (user.empty()) return Link::Bad("Ссылка для нового устройства неполная.");
      l.Kind = "device";
      l.URI = std::string(s);
      l.Server = server;
      l.User = user;
      return l;
    }
    l.Kind = "invite";
    l.URI = std::string(s);
    l.Server = server;
    return l;
  }
  auto seg = splitPath(u.path);
  if (seg[0] != "room" || seg.size() < 2 || seg.size() > 3) {
    return Link::Bad("Эта версия Velmora не знает такую ссылку. Возможно, её сделала более новая версия.");
  }
  auto room = parseUint(seg[1]);
  // Zero is refused because a Link uses 0 for "no room" and ToJson omits it; the same holds for
  // the message number below.
  if (!room || *room == 0) return Link::Bad("В ссылке неверный номер комнаты.");
  l.Server = server;
  l.Room = *room;
  if (seg.size() == 2) {
    l.Kind = "room";
    return l;
  }
  auto line = parseUint(seg[2]);
  if (!line || *line == 0) return Link::Bad("В ссылке неверный номер сообщения.");
  l.Kind = "message";
  l.Line = *line;
  return l;
}

namespace {

// Tells whether the text already has a port. A bare IPv6 address such as "::1" gives false,
// because colons remain in the part before the last one.
bool splitsHostPort(std::string_view s) {
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 >= s.size() || s[close + 1] != ':') return false;
    std::string_view port = s.substr(close + 2);
    return port.find_first_of(":[]") == std::string_view::npos;
  }
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = s.substr(0, colon), port = s.substr(colon + 1);
  return host.find_first_of(":[]") == std::string_view::npos && port.find_first_of("[]") == std::string_view::npos;
}

// Brings an address to one lower-case form with a port. "Example.org" becomes "example.org:443",
// both "::1" and "[::1]" become "[::1]:443", and "host:8443" stays as it is.
std::string serverForm(std::string_view text) {
  std::string s = lower(text);
  if (splitsHostPort(s)) return s;
  std::string_view h = s;
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  std::string host(h);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":443";
}

}  // namespace

bool SameServer(std::string_view a, std::string_view b) { return serverForm(a) == serverForm(b); }

// Returns the link unchanged when it passes, or a bad one with the reason. A link without a server
// skips the server test. An unknown room and one the user isn't in give the same message.
Link CheckLink(AppPort& app, const Link& link) {
  auto account = app.Account();
  if (!account) return Link::Bad("Аккаунт закрыт.");
  if (!link.Server.empty() && !SameServer(link.Server, account->Server)) {
    return Link::Bad("Ссылка ведёт на другой сервер (" + link.Server +
                     "). Velmora открывает только ссылки своего сервера.");
  }
  if (auto members = app.RoomMembers(link.Room)) {
    if (std::find(members->begin(), members->end(), account->Login) != members->end()) return link;
  }
  return Link::Bad("Комната недоступна: её удалили или вы в ней больше не участвуете.");
}

base::Result<std::string> LinkTo(AppPort& app, uint64_t room, uint64_t line) {
  auto account = app.Account();
  if (!account) return ErrAccountClosed;
  if (!app.RoomMembers(room)) return ErrRoomUnavailable;
  std::string out = "velmora://" + account->Server + "/room/" + std::to_string(room);
  if (line != 0) out += "/" + std::to_string(line);
  return out;
}

}  // namespace velmora::desktop
