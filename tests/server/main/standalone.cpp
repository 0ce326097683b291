// The test server as a program of its own, so that end-to-end tests can run real instances of
// the desktop program against it, and so that someone can try the program without a server
// (`make test-server`). It listens on 127.0.0.1, prints one JSON line (or with --text, plain
// lines) with its address, certificate pin and fresh invite links, and serves until its standard
// input closes or it is told to stop. `--help` states the options.
//
// Each line on standard input is a command; the one known is `rekey LOGIN DEVICE`, which gives the
// device (its id or its name) of that user a fresh valid identity, as if it had been replaced, and
// pushes the user's rooms to their members. It answers with one JSON line ({"ok":...}).
//
// With --room every user who registers becomes a member of one room of that name, made at the
// first registration, so that several instances have a conversation without creating a room; the
// members hear of each join and of each device whose capabilities changed at its login. In every
// room, its members hear of a device that joins an existing user by a device invite.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "base/json.h"
#include "e2e/identity.h"
#include "server/rooms.h"
#include "server/server.h"
#include "server/update_area.h"
#include "server/stun_responder.h"
#include "support/certificates.h"

using namespace velmora;

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// Form encoding of a query value, as invite links carry it.
std::string escape(const std::string& v) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Wraps the registration: once a user is registered, they join the shared room (made with them
// as its creator when it does not exist yet), and the devices of the members already in it get
// the room's new view. The new device reads the room itself when it lists its rooms.
void shareRoom(testserver::Server& srv, const std::string& name) {
  testserver::Handler inner = srv.HandlerOf(proto::TypeRegister);
  srv.Handle(proto::TypeRegister, [inner, name](testserver::Session& s, const proto::Frame& f)
                                      -> std::optional<testserver::Reply> {
    std::optional<testserver::Reply> reply = inner(s, f);
    if (!reply || reply->Type != proto::TypeRegister) return reply;
    uint64_t me = s.UserID, dev = s.DeviceID;
    std::vector<uint64_t> others;
    base::Bytes view = s.server().model().Locked([&](testserver::World& w) {
      const testserver::User& u = w.users[me];
      proto::Member member{.UserID = u.ID, .Username = u.Login, .Role = u.Role};
      uint64_t id = 0;
      for (auto& [rid, r] : w.rooms) {
        if (r.Name == name) id = rid;
      }
      if (id == 0) {
        id = ++w.nextRoom;
        w.rooms[id] = proto::Room{.ID = id, .Name = name, .Epoch = 1, .CreatedBy = me};
      } else {
        ++w.rooms[id].Epoch;
      }
      proto::Room& r = w.rooms[id];
      for (const proto::Member& m : r.Members) {
        if (auto it = w.users.find(m.UserID); it != w.users.end()) {
          others.insert(others.end(), it->second.Devices.begin(), it->second.Devices.end());
        }
      }
      r.Members.push_back(member);
      return proto::Marshal(testserver::RoomView(w, id));
    });
    for (uint64_t d : others) {
      if (d != dev) s.server().PushTo(d, proto::TypeRoom, view);
    }
    return reply;
  });
}

// Wraps the login: a device announces its capabilities again at every login (at registration it
// has no message database yet, so it lacks the message-changes bit). When they changed, the
// other members of the device's rooms get those rooms' new views, as they would after a join.
void pushCapsChanges(testserver::Server& srv) {
  testserver::Handler inner = srv.HandlerOf(proto::TypeLogin);
  srv.Handle(proto::TypeLogin, [inner](testserver::Session& s, const proto::Frame& f) -> std::optional<testserver::Reply> {
    proto::Login l;
    if (!l.Unmarshal(f.Payload).ok()) return inner(s, f);
    std::optional<uint64_t> before = s.server().model().Locked([&](testserver::World& w) -> std::optional<uint64_t> {
      auto d = w.devices.find(l.DeviceID);
      if (d == w.devices.end()) return std::nullopt;
      return d->second.Caps;
    });
    std::optional<testserver::Reply> reply = inner(s, f);
    if (!reply || reply->Type != proto::TypeLogin || !before || *before == s.Caps) return reply;
    uint64_t me = s.UserID, dev = s.DeviceID;
    std::vector<std::pair<uint64_t, base::Bytes>> pushes;
    s.server().model().Locked([&](testserver::World& w) {
      for (const auto& [id, r] : w.rooms) {
        bool member = false;
        for (const proto::Member& m : r.Members) member = member || m.UserID == me;
        if (!member) continue;
        base::Bytes view = proto::Marshal(testserver::RoomView(w, id));
        for (const proto::Member& m : r.Members) {
          auto u = w.users.find(m.UserID);
          if (u == w.users.end()) continue;
          for (uint64_t d : u->second.Devices) {
            if (d != dev) pushes.emplace_back(d, view);
          }
        }
      }
    });
    for (auto& [d, view] : pushes) s.server().PushTo(d, proto::TypeRoom, view);
    return reply;
  });
}

// Wraps the registration: a device that joins an existing user (a device invite) shows up in the
// views of that user's rooms, so their members get those views at once.
void pushNewDevices(testserver::Server& srv) {
  testserver::Handler inner = srv.HandlerOf(proto::TypeRegister);
  srv.Handle(proto::TypeRegister, [inner](testserver::Session& s, const proto::Frame& f)
                                      -> std::optional<testserver::Reply> {
    std::optional<testserver::Reply> reply = inner(s, f);
    if (!reply || reply->Type != proto::TypeRegister) return reply;
    // A new user's first device changes no room (the shared room's own wrapper announces that join).
    uint64_t me = s.UserID;
    bool more = s.server().model().Locked([&](testserver::World& w) { return w.users[me].Devices.size() > 1; });
    if (more) testserver::PushRoomsOf(s.server(), me, s.DeviceID);
    return reply;
  });
}

// `rekey LOGIN DEVICE`: the device's signing and key-agreement keys replaced by a fresh identity.
// The new keys are valid (the DH key is signed by the new signing key), so the members' programs
// see a changed key rather than a forged one. The device itself can no longer log in with its old
// key; that is the point of the test that uses it.
std::string rekey(testserver::Server& srv, const std::string& login, const std::string& device) {
  auto id = e2e::NewIdentity();
  if (!id.ok()) return "identity: " + id.error().Text();
  // The user and the device; the device itself is left out of the pushes, as the one that changed.
  using found = std::pair<uint64_t, uint64_t>;
  std::optional<found> hit = srv.model().Locked([&](testserver::World& w) -> std::optional<found> {
    testserver::User* u = w.userByLogin(login);
    if (!u) return std::nullopt;
    for (uint64_t d : u->Devices) {
      auto it = w.devices.find(d);
      if (it == w.devices.end() || (std::to_string(d) != device && it->second.Name != device)) continue;
      it->second.SignKey = id->SignPub();
      it->second.DHKey = id->DHPub();
      it->second.DHSig = id->DHSig();
      return found{u->ID, d};
    }
    return std::nullopt;
  });
  if (!hit) return "no device " + device + " of " + login;
  testserver::PushRoomsOf(srv, hit->first, hit->second);
  return "";
}

// One command line from standard input; the answer goes to standard output as one JSON line.
void command(testserver::Server& srv, const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string::npos) end = line.size();
    if (words.size() == 2) end = line.find_last_not_of(" \t\r") + 1;  // a device name may hold spaces
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  if (words.empty()) return;
  std::string err;
  if (words[0] == "rekey" && words.size() == 3) err = rekey(srv, words[1], words[2]);
  else err = "unknown command: " + words[0];
  base::Json out = err.empty() ? base::Json{{"ok", true}} : base::Json{{"ok", false}, {"error", err}};
  std::printf("%s\n", base::DumpJson(out).c_str());
  std::fflush(stdout);
}

constexpr const char* kUsage =
    "Usage: velmora-test-server [options]\n"
    "\n"
    "A local test peer for trying the Velmora desktop client and for its tests: the server side of\n"
    "the protocol on 127.0.0.1 with an in-memory world. It is not a server for real use. Every start\n"
    "has a new self-signed certificate and an empty world: nothing of an earlier run is kept, so\n"
    "accounts made then are gone and their invite links no longer work.\n"
    "\n"
    "It prints one JSON line {\"addr\", \"pin\", \"invites\"} (with --text: plain lines) and serves\n"
    "until its standard input closes (Ctrl+D), or until Ctrl+C or SIGTERM. Standard input takes one\n"
    "command a line, answered by one JSON line: \"rekey LOGIN DEVICE\" gives that device (its id or\n"
    "name) a fresh key, as a reinstalled device would have.\n"
    "\n"
    "Options:\n"
    "  --port N         listen on 127.0.0.1:N (default 0: any free port); a run can stop and start\n"
    "                   again on the same address\n"
    "  --invites N      how many invite links to make and print (default 2)\n"
    "  --owner-invite   the first invite link registers the server's owner\n"
    "  --room NAME      every user who registers joins one room of this name, made at the first\n"
    "                   registration\n"
    "  --features HEX   the server's feature bits as the client sees them at login (default 0)\n"
    "  --services       run the chat bot Ambrik and the support service (\"Обращения\") beside the\n"
    "                   server, and announce them (feature bits 0x80 and 0x100)\n"
    "  --update-key HEX     serve an update area under /updates/ signed by the Ed25519 key of this\n"
    "                       32-byte seed (64 hex digits); the JSON line then holds \"updateKey\", the\n"
    "                       public key in hex (needs --update-version and --update-artifact)\n"
    "  --update-version V   the version the update area offers (vX.Y.Z)\n"
    "  --update-artifact F  the file served as its linux/amd64 desktop build\n"
    "  --update-slow        send the build slowly, in pieces of 1 MiB with pauses\n"
    "  --stun           answer STUN Binding requests on a loopback UDP port and hand it out as the\n"
    "                   calls' STUN server (request 81)\n"
    "  --turn URL,USER,PASS  hand out this TURN server with its credentials (request 81; repeatable)\n"
    "  --link-kbps N    the relay rate of file-link sessions in KiB/s (default 0: not limited)\n"
    "  --link-min-mb N  the size in MiB above which files go by link (default 0: no value)\n"
    "  --text           print the address, pin and invite links as plain lines, not JSON\n"
    "  --help           print this text and exit\n";

struct Args {
  int invites = 2;
  uint64_t features = 0;
  uint16_t port = 0;
  bool ownerInvite = false;
  bool text = false;
  bool help = false;
  bool stun = false;
  bool services = false;
  std::string room;
  std::string updateKey, updateVersion, updateArtifact;
  bool updateSlow = false;
  std::vector<velmora::proto::TurnServer> turn;
  uint64_t linkKbps = 0;
  uint64_t linkMinMB = 0;
};

// A whole decimal or hexadecimal number within [0, max]; nothing else counts.
std::optional<uint64_t> number(const std::string& s, int base, uint64_t max) {
  if (s.empty() || !std::isxdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > max) return std::nullopt;
  return uint64_t(v);
}

// The arguments, or the text of what is wrong with them.
std::pair<Args, std::string> parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg == "--owner-invite") {
      a.ownerInvite = true;
    } else if (arg == "--text") {
      a.text = true;
    } else if (arg == "--update-slow") {
      a.updateSlow = true;
    } else if (arg == "--update-key" || arg == "--update-version" || arg == "--update-artifact") {
      if (!value(v) || v.empty()) return {a, arg + " needs a value"};
      (arg == "--update-key" ? a.updateKey : arg == "--update-version" ? a.updateVersion : a.updateArtifact) = v;
    } else if (arg == "--stun") {
      a.stun = true;
    } else if (arg == "--services") {
      a.services = true;
    } else if (arg == "--turn") {
      if (!value(v)) return {a, "--turn needs a value"};
      size_t c1 = v.find(','), c2 = c1 == std::string::npos ? c1 : v.find(',', c1 + 1);
      if (c2 == std::string::npos || v.find(',', c2 + 1) != std::string::npos || c1 == 0) {
        return {a, "--turn wants URL,USER,PASS, not \"" + v + "\""};
      }
      a.turn.push_back(velmora::proto::TurnServer{
          .URLs = {v.substr(0, c1)}, .Username = v.substr(c1 + 1, c2 - c1 - 1), .Password = v.substr(c2 + 1)});
    } else if (arg == "--link-kbps" || arg == "--link-min-mb") {
      if (!value(v)) return {a, arg + " needs a value"};
      auto n = number(v, 10, uint64_t(1) << 32);
      if (!n) return {a, arg + " wants a whole number, not \"" + v + "\""};
      (arg == "--link-kbps" ? a.linkKbps : a.linkMinMB) = *n;
    } else if (arg == "--port" || arg == "--invites" || arg == "--features" || arg == "--room") {
      if (!value(v)) return {a, arg + " needs a value"};
      if (arg == "--room") {
        if (v.empty()) return {a, "--room needs a name"};
        a.room = v;
      } else if (arg == "--port") {
        auto n = number(v, 10, 65535);
        if (!n) return {a, "--port wants a number from 0 to 65535, not \"" + v + "\""};
        a.port = uint16_t(*n);
      } else if (arg == "--invites") {
        auto n = number(v, 10, 1000);
        if (!n) return {a, "--invites wants a number from 0 to 1000, not \"" + v + "\""};
        a.invites = int(*n);
      } else {
        auto n = number(v, 16, UINT64_MAX);
        if (!n) return {a, "--features wants a hexadecimal number, not \"" + v + "\""};
        a.features = *n;
      }
    } else {
      return {a, "unknown argument " + arg};
    }
  }
  bool anyUpdate = !a.updateKey.empty() || !a.updateVersion.empty() || !a.updateArtifact.empty();
  if (anyUpdate && (a.updateKey.empty() || a.updateVersion.empty() || a.updateArtifact.empty())) {
    return {a, "--update-key, --update-version and --update-artifact go together"};
  }
  if (auto seed = base::FromHex(a.updateKey); anyUpdate && (!seed.ok() || seed->size() != 32)) {
    return {a, "--update-key wants 64 hex digits"};
  }
  return {a, ""};
}

}  // namespace

int main(int argc, char** argv) {
  auto [args, wrong] = parse(argc, argv);
  if (!wrong.empty()) {
    std::fprintf(stderr, "velmora-test-server: %s (see --help)\n", wrong.c_str());
    return 2;
  }
  if (args.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
  if (!cert.ok()) {
    std::fprintf(stderr, "velmora-test-server: %s\n", cert.error().Text().c_str());
    return 1;
  }
  testserver::Options opts;
  opts.Cert = *cert;
  opts.Port = args.port;
  opts.Features = args.features;
  // The services' handlers are always installed; the bits tell clients that they run.
  if (args.services) opts.Features |= proto::FeatureBot | proto::FeatureSupport;
  auto server = testserver::Server::Start(std::move(opts));
  if (!server.ok()) {
    std::fprintf(stderr, "velmora-test-server: %s\n", server.error().Text().c_str());
    return 1;
  }
  (*server)->model().Locked([&](testserver::World& w) {
    w.links.Terms.Kbps = args.linkKbps;
    w.links.Terms.MinMB = args.linkMinMB;
  });
  if (!args.room.empty()) {
    shareRoom(**server, args.room);
    pushCapsChanges(**server);
  }
  pushNewDevices(**server);
  std::shared_ptr<testserver::UpdateArea> updates;
  if (!args.updateKey.empty()) {
    auto seed = base::FromHex(args.updateKey);
    auto area = testserver::UpdateArea::Install(
        **server, {.Seed = *seed, .Version = args.updateVersion, .ArtifactPath = args.updateArtifact});
    if (!area.ok()) {
      std::fprintf(stderr, "velmora-test-server: %s\n", area.error().Text().c_str());
      return 2;
    }
    updates = *area;
    if (args.updateSlow) updates->SetSlow(true);
  }
  // The calls' ICE servers: the loopback STUN responder first, then each TURN server given.
  std::unique_ptr<testserver::StunResponder> stun;
  if (args.stun) {
    auto r = testserver::StunResponder::Start();
    if (!r.ok()) {
      std::fprintf(stderr, "velmora-test-server: %s\n", r.error().Text().c_str());
      return 1;
    }
    stun = std::move(r).value();
  }
  (*server)->model().Locked([&](testserver::World& w) {
    if (stun) w.calls.Turn.Servers.push_back(proto::TurnServer{.URLs = {"stun:" + stun->Address()}});
    for (const auto& t : args.turn) w.calls.Turn.Servers.push_back(t);
    w.calls.Turn.TTLSeconds = 600;
  });
  std::string pin = (*server)->Cert().PinBase64();
  std::vector<std::string> links;
  for (int k = 0; k < args.invites; ++k) {
    std::string code = (*server)->AddInvite(args.ownerInvite && k == 0 ? 2 : 0);
    links.push_back("velmora://" + (*server)->Address() + "?invite=" + escape(code) + "&pin=" + escape(pin));
  }
  if (args.text) {
    std::printf("Velmora test server (a local test peer, not for real use) on %s\n", (*server)->Address().c_str());
    std::printf("certificate pin: %s\n", pin.c_str());
    std::printf("invite links (paste one into the first-run screen; each registers one account):\n");
    for (const std::string& l : links) std::printf("  %s\n", l.c_str());
    if (updates) std::printf("update area: %s, signed by %s\n", args.updateVersion.c_str(), updates->PublicKeyHex().c_str());
    std::printf("Stop it with Ctrl+C or Ctrl+D; nothing is kept.\n");
  } else {
    base::Json out = {{"addr", (*server)->Address()}, {"pin", pin}, {"invites", links}};
    if (updates) out["updateKey"] = updates->PublicKeyHex();
    std::printf("%s\n", base::DumpJson(out).c_str());
  }
  std::fflush(stdout);

  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  char buf[256];
  std::string pending;
  while (!stopRequested) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0) break;  // the driver went away
    if (n > 0) {
      pending.append(buf, size_t(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        command(**server, pending.substr(0, nl));
      }
    }
    if (n < 0 && errno != EINTR) {
      // No usable standard input: serve until a signal arrives.
      while (!stopRequested) ::pause();
    }
  }
  (*server)->Stop();
  return 0;
}
