// The test server as a program of its own, so that end-to-end tests can run real instances of
// the desktop program against it. It listens on 127.0.0.1, prints one JSON line with its address,
// certificate pin and fresh invite links, and serves until its standard input closes or it is told
// to stop.
//
//   velmora-test-server [--port N] [--invites N] [--features HEX] [--owner-invite]
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/json.h"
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

}  // namespace

int main(int argc, char** argv) {
  int invites = 2;
  uint64_t features = 0;
  uint16_t port = 0;
  bool ownerInvite = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--invites") invites = std::atoi(next().c_str());
    else if (a == "--features") features = std::strtoull(next().c_str(), nullptr, 16);
    else if (a == "--port") port = uint16_t(std::atoi(next().c_str()));
    else if (a == "--owner-invite") ownerInvite = true;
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
