// The test server as a program of its own, so that end-to-end tests can run real instances of
// the desktop program against it. It listens on 127.0.0.1, prints one JSON line with its address,
// certificate pin and fresh invite links, and serves until its standard input closes or it is told
// to stop.
//
//   velmora-test-server [--port N] [--invites N] [--features HEX] [--owner-invite] [--room NAME]
//
// With --room every user who registers becomes a member of one room of that name, made at the
// first registration, so that several instances have a conversation without creating a room; the
// members hear of each join and of each device whose capabilities changed at its login.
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
#include "server/rooms.h"
#include "server/server.h"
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

}  // namespace

int main(int argc, char** argv) {
  int invites = 2;
  uint64_t features = 0;
  uint16_t port = 0;
  bool ownerInvite = false;
  std::string room;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--invites") invites = std::atoi(next().c_str());
    else if (a == "--features") features = std::strtoull(next().c_str(), nullptr, 16);
    else if (a == "--port") port = uint16_t(std::atoi(next().c_str()));
    else if (a == "--owner-invite") ownerInvite = true;
    else if (a == "--room") room = next();
    else {
      std::fprintf(stderr, "velmora-test-server: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  (void)port;  // the server always takes a free port; scripts read the one printed

  auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
  if (!cert.ok()) {
    std::fprintf(stderr, "velmora-test-server: %s\n", cert.error().Text().c_str());
    return 1;
  }
  testserver::Options opts;
  opts.Cert = *cert;
  opts.Features = features;
  auto server = testserver::Server::Start(std::move(opts));
  if (!server.ok()) {
    std::fprintf(stderr, "velmora-test-server: %s\n", server.error().Text().c_str());
    return 1;
  }
  if (!room.empty()) {
    shareRoom(**server, room);
    pushCapsChanges(**server);
  }
  std::string pin = (*server)->Cert().PinBase64();
  base::Json out = {{"addr", (*server)->Address()}, {"pin", pin}, {"invites", base::Json::array()}};
  for (int k = 0; k < invites; ++k) {
    std::string code = (*server)->AddInvite(ownerInvite && k == 0 ? 2 : 0);
    out["invites"].push_back("velmora://" + (*server)->Address() + "?invite=" + escape(code) + "&pin=" + escape(pin));
  }
  std::printf("%s\n", base::DumpJson(out).c_str());
  std::fflush(stdout);

  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  char buf[256];
  while (!stopRequested) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0) break;  // the driver went away
    if (n < 0 && errno != EINTR) {
      // No usable standard input: serve until a signal arrives.
      while (!stopRequested) ::pause();
    }
  }
  (*server)->Stop();
  return 0;
}
