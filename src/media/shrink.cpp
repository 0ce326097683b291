/*
 * Decides whether a photo is worth recompressing and, if so, produces the smaller JPEG. The cheap
 * checks on level, type and size come before the full decode, and the stream is rewound before
 * each pass that starts from its beginning. An empty result is returned at the first check that
 * fails.
 */
#include "media/shrink.h"

#include <algorithm>
#include <cmath>

#include "media/codecs.h"
#include "media/decode.h"
#include "media/jpeg_head.h"
#include "media/kinds.h"
#include "media/resample.h"
#include "media/thumbnail.h"

namespace velmora::media {

std::optional<ShrinkLevel> shrinkLevel(std::string_view name) {
  if (name == "balanced") return ShrinkLevel{2560, 82};
  if (name == "strong") return ShrinkLevel{1600, 72};
  return std::nullopt;
}

std::string shrunkName(std::string_view name) {
  std::string stem(name);
  // A dot with a slash after it belongs to a directory, so "dir.x/photo" keeps its whole stem.
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos &&
                                    name.find('/', dot) == std::string_view::npos) {
    stem.resize(dot);
  }
  if (stem.empty()) stem = "photo";
  return stem + ".jpg";
}

std::pair<int64_t, int64_t> shrinkTarget(int64_t w, int64_t h, ShrinkLevel level) {
  const int64_t L = level.Side, M = std::max(w, h), m = std::min(w, h);
  if (L >= M || m < 1) return {w, h};
  // For 12000 by 2000 at side 2560, the plain factor 0.213 would leave a short side of 427; 1280 /
  // 2000 raises it to 0.64, giving 7680 by 1280.
  double f = double(L) / double(M);
  // A long picture keeps at least half the level's side on its short side.
  if (M > 2 * m) f = std::max(f, std::min(1.0, double(L / 2) / double(m)));
  return {std::max<int64_t>(1, static_cast<int64_t>(std::floor(double(w) * f + 0.5))),
          std::max<int64_t>(1, static_cast<int64_t>(std::floor(double(h) * f + 0.5)))};
}

Shrunk Shrink(ReadSeeker& r, int64_t size, std::string_view name, std::string_view levelName) {
  const auto level = shrinkLevel(levelName);
  if (!level) return {};
  auto head = readUpTo(r, kHeadLen);
  if (!head.ok()) return {};
  const std::string type = Detect(name, *head).Type;
  if (type != "image/jpeg" && type != "image/png" && type != "image/webp" && type != "image/bmp") {
    return {};
  }
  if (!r.Seek(0).ok()) return {};
  auto cfg = Config(r);
  if (!cfg.ok()) return {};
  const int64_t w = cfg->Width, h = cfg->Height;

  const auto [tw, th] = shrinkTarget(w, h, *level);
  if (tw == w && th == h && size <= kRecompressAbove) return {};

  if (!r.Seek(0).ok()) return {};
  auto pic = decode(r);
  // JPEG has no alpha, so a picture with transparency is left alone.
  if (!pic.ok() || !pic->Opaque()) return {};

  const int orient = orientation(*head);
  const bool turned = orient >= 5 && orient <= 8;
  // Scaling happens before turning, so the displayed target is swapped back to the stored layout
  // for orientations 5 to 8.
  Picture canvas = resampleOnWhite(*pic, static_cast<int>(turned ? th : tw),
                                   static_cast<int>(turned ? tw : th));
  pic = Picture{};  // the decoded picture is no longer needed
  canvas = rotate(std::move(canvas), orient);
  auto jpeg = encodeJpeg(canvas, level->Quality);
  if (!jpeg.ok()) return {};
  // The result must save at least a tenth; the wide type keeps size * 9 from overflowing.
  if (static_cast<__int128>(jpeg->size()) > static_cast<__int128>(size) * 9 / 10) return {};
  return Shrunk{std::move(*jpeg), shrunkName(name), true};
}

}  // namespace velmora::media
