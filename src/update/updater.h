// The updater: reads the channel's signed manifest from a source, decides whether a newer build for
// this machine exists (`Check`) and downloads it next to the target, hashing while writing, so
// that only a file matching the signed size and SHA-256 is kept (`Download`).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "update/manifest.h"
#include "update/reader.h"
#include "update/source.h"

namespace velmora::update {

inline const base::Error ErrNoBuild = base::Error::New("update: no build for this device");
inline const base::Error ErrOtherChannel =
    base::Error::New("update: the manifest is for another channel");

// Read one byte past the manifest limit, so that Open can tell a file that is too large.
inline constexpr size_t kManifestReadLimit = kMaxManifestSize + 1;

using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

struct Release {
  update::Manifest Manifest;
  update::Artifact Artifact;
};

class Updater {
 public:
  std::shared_ptr<update::Source> Source;
  std::string File;
  std::vector<PublicKey> Keys;
  std::string Current;
  std::string Name;
  std::string OS;
  std::string Arch;
  ProgressFunc Progress;

  // The newer release for this machine, or none when the running version is the newest.
  base::Result<std::optional<Release>> Check(const base::Context& ctx) const;
  // Downloads the release's artifact into `dir` and returns the kept file's path.
  base::Result<std::string> Download(const base::Context& ctx, const Release& rel,
                                     const std::string& dir) const;
};

// An updater over `src` for the artifact `name`, trusting the keys this build was made with and
// running as this program's version.
base::Result<Updater> New(std::shared_ptr<Source> src, std::string name);

// The trusted key text compiled into this build ("" when the build has none).
const char* builtinKeyText();

// Passes each block on to `out` and tells the progress function how far the copy has come.
class progressWriter {
 public:
  using WriteFunc = std::function<base::Status(std::span<const uint8_t>)>;
  progressWriter(WriteFunc out, int64_t total, ProgressFunc progress)
      : out_(std::move(out)), total_(total), progress_(std::move(progress)) {}
  base::Status Write(std::span<const uint8_t> block);
  int64_t done() const { return done_; }

 private:
  WriteFunc out_;
  int64_t done_ = 0;
  int64_t total_;
  ProgressFunc progress_;
};

}  // namespace velmora::update
