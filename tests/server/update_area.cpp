/*
 * Serves a signed update manifest and the build it names from the server's HTTP table. Install
 * does the costly work once: it hashes the build, writes the manifest, signs it and keeps the
 * finished envelope as a string. Requests for the manifest then send that string, while requests
 * for the build read the file from disk again, so the file must stay unchanged after Install or it
 * no longer fits the signed size and hash.
 */
#include "server/update_area.h"

#include <sodium.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "base/format.h"
#include "base/json.h"
#include "base/sodium_init.h"
#include "update/manifest.h"

namespace velmora::testserver {
namespace {

std::string nowRFC3339() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The file's size and SHA-256 in hex, read in blocks.
base::Result<std::pair<int64_t, std::string>> digestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("update area: cannot read %s", path);
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<char> buf(1 << 20);
  int64_t size = 0;
  // A short last block sets the end-of-file state but still reports its bytes through gcount. A
  // file of 1.5 MiB gives 1048576 bytes, then 524288, and the loop ends; one of exactly 1 MiB
  // takes a second read of 0 bytes and leaves by the break.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    crypto_hash_sha256_update(&st, reinterpret_cast<const uint8_t*>(buf.data()), static_cast<unsigned long long>(n));
    size += n;
  }
  uint8_t d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, d);
  return std::pair<int64_t, std::string>{size, base::Hex(base::BytesView(d, sizeof d))};
}

}  // namespace

base::Result<std::shared_ptr<UpdateArea>> UpdateArea::Install(Server& srv, UpdateAreaOptions opts) {
  base::EnsureSodium();
  // crypto_sign_seed_keypair takes a bare pointer and reads 32 bytes from it, so the length has to
  // be checked first.
  if (opts.Seed.size() != crypto_sign_SEEDBYTES) return base::Error::New("update area: the key seed must be 32 bytes");
  if (!update::ParseVersion(opts.Version).ok()) return base::Errorf("update area: bad version %q", opts.Version);
  std::shared_ptr<UpdateArea> a(new UpdateArea());
  VELMORA_ASSIGN_OR_RETURN(auto digest, digestFile(opts.ArtifactPath));
  a->size_ = digest.first;
  uint8_t pub[crypto_sign_PUBLICKEYBYTES], sec[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pub, sec, opts.Seed.data());
  a->pubHex_ = base::Hex(base::BytesView(pub, sizeof pub));
  a->artifactName_ = "velmora-desktop-" + opts.Version;

  base::OrderedJson art = {{"name", "velmora-desktop"}, {"os", "linux"},         {"arch", "amd64"},
                           {"format", "bin"},           {"path", a->artifactName_}, {"sha256", digest.second},
                           {"size", digest.first}};
  base::OrderedJson m = {{"product", "velmora"}, {"version", opts.Version}, {"released", nowRFC3339()}, {"notes", opts.Notes}};
  m["artifacts"] = base::OrderedJson::array({art});
  std::string manifest = base::DumpJson(m);
  // The signature covers what signedMessage makes of the manifest text, not the text alone. The
  // envelope carries the same text in Base64, so a client verifies the very bytes signed and need
  // not rebuild the JSON.
  base::Bytes msg = update::signedMessage(base::AsBytes(manifest));
  uint8_t sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), sec);
  sodium_memzero(sec, sizeof sec);
  base::OrderedJson env = {{"signed", base::Base64(base::AsBytes(manifest))}};
  env["signatures"] = base::OrderedJson::array(
      {{{"keyid", update::KeyID(base::BytesView(pub, sizeof pub))}, {"sig", base::Base64(base::BytesView(sig, sizeof sig))}}});
  a->envelope_ = base::DumpJson(env);
  a->opts_ = std::move(opts);

  // The routes hold only a weak pointer and do not keep the area alive. The caller must hold on to
  // the returned pointer; once it is gone, the handlers write nothing.
  std::weak_ptr<UpdateArea> weak = a;
  srv.HTTP().Handle("/updates/latest.json", [weak](const testpeer::Request&, testpeer::ResponseWriter& w) {
    if (auto self = weak.lock()) self->serveManifest(w);
  });
  srv.HTTP().Handle("/updates/" + a->artifactName_, [weak](const testpeer::Request&, testpeer::ResponseWriter& w) {
    if (auto self = weak.lock()) self->serveArtifact(w);
  });
  return a;
}

void UpdateArea::serveManifest(testpeer::ResponseWriter& w) {
  if (missing_) {
    w.SetStatus(404);
    w.WriteHead(0);
    return;
  }
  w.SetHeader("Content-Type", "application/json");
  w.WriteHead(static_cast<int64_t>(envelope_.size()));
  w.Write(envelope_);
}

void UpdateArea::serveArtifact(testpeer::ResponseWriter& w) {
  std::ifstream in(opts_.ArtifactPath, std::ios::binary);
  if (!in) {
    w.SetStatus(500);
    w.WriteHead(0);
    return;
  }
  // Read once, so turning the switch affects later downloads and not one under way. The pause is
  // read anew after each piece.
  bool slow = slow_;
  std::vector<char> buf(slow ? slowChunk_.load() : size_t(1) << 16);
  w.SetHeader("Content-Type", "application/octet-stream");
  if (!w.WriteHead(size_)) return;
  // Stopping is asked before each piece so that a slow download does not hold up the server's
  // shutdown.
  while (in && !w.Stopping()) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    if (!w.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) return;
    if (slow) std::this_thread::sleep_for(slowPause_.load());
  }
}

}  // namespace velmora::testserver
