// The server's update area under "/updates/" on the HTTP table: the ordinary channel's manifest
// "latest.json", signed by one given key, naming one desktop build for linux/amd64 in the "bin"
// format, and that build itself, streamed from a file. Switches: a missing manifest (404) and a
// slow build body (small pieces with pauses).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "server/server.h"

namespace velmora::testserver {

struct UpdateAreaOptions {
  base::Bytes Seed;  // 32 bytes: the Ed25519 signing key's seed
  std::string Version;  // "vX.Y.Z"
  std::string ArtifactPath;  // the build served
  std::string Notes = "Исправления и улучшения";
};

class UpdateArea {
 public:
  // Signs the manifest and routes the area on the server's HTTP table.
  static base::Result<std::shared_ptr<UpdateArea>> Install(Server& srv, UpdateAreaOptions opts);

  // The signing key's public half, 64 hex digits.
  const std::string& PublicKeyHex() const { return pubHex_; }
  // The build's path under "/updates/".
  const std::string& ArtifactName() const { return artifactName_; }
  int64_t ArtifactSize() const { return size_; }

  void SetMissingManifest(bool on) { missing_ = on; }
  void SetSlow(bool on, size_t chunk = 1 << 20, std::chrono::milliseconds pause = std::chrono::milliseconds(25)) {
    slowChunk_ = chunk;
    slowPause_ = pause;
    slow_ = on;
  }

 private:
  UpdateArea() = default;
  void serveManifest(testpeer::ResponseWriter& w);
  void serveArtifact(testpeer::ResponseWriter& w);

  UpdateAreaOptions opts_;
  std::string pubHex_;
  std::string artifactName_;
  std::string envelope_;
  int64_t size_ = 0;
  std::atomic<bool> missing_{false};
  std::atomic<bool> slow_{false};
  std::atomic<size_t> slowChunk_{1 << 20};
  std::atomic<std::chrono::milliseconds> slowPause_{std::chrono::milliseconds(25)};
};

}  // namespace velmora::testserver
