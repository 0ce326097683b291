/*
 * Scales and turns decoded RGBA pictures. Weight tables for both axes are built first; each output
 * row is then a weighted sum of source rows already scaled to the new width. Those rows sit in a
 * ring as tall as the vertical kernel, so working memory does not grow with the output height.
 * Colours are summed premultiplied by alpha and laid over white at the very end. Turning is a
 * separate copy, pixel by pixel.
 */
#include "media/resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::media {
namespace {

// For each destination index: the first source index and the normalised weights from there.
struct axisWeights {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<int> offset;
  std::vector<float> weights;
  int maxTaps = 1;
};

axisWeights weightsFor(int srcSize, int dstSize) {
  axisWeights a;
  a.first.resize(dstSize);
  a.count.resize(dstSize);
  a.offset.resize(dstSize);
  const double scale = double(srcSize) / double(dstSize);
  // When enlarging, scale is below 1; the floor of 1.0 keeps neighbouring pixels within reach of
  // the kernel.
  const double widen = std::max(scale, 1.0);
  for (int i = 0; i < dstSize; ++i) {
    const double center = (i + 0.5) * scale;
    int lo = static_cast<int>(std::floor(center - widen));
    int hi = static_cast<int>(std::ceil(center + widen));
    lo = std::max(lo, 0);
    hi = std::min(hi, srcSize - 1);
    const size_t start = a.weights.size();
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      const double w = std::max(0.0, 1.0 - std::abs((j + 0.5 - center) / widen));
      a.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum <= 0) {  // cannot happen with a support of at least one pixel, but stay total
      const int nearest = std::clamp(static_cast<int>(center), 0, srcSize - 1);
      // Drops the zero weights pushed above, so that `start` still points at this index's first
      // weight.
      a.weights.resize(start);
      a.weights.push_back(1.0f);
      lo = hi = nearest;
      sum = 1;
    }
    // Dividing by the sum also makes up for taps cut off at the picture's edges, which would
    // otherwise come out too dark.
    for (size_t k = start; k < a.weights.size(); ++k) a.weights[k] = static_cast<float>(a.weights[k] / sum);
    a.first[i] = lo;
    a.count[i] = hi - lo + 1;
    a.offset[i] = static_cast<int>(start);
    a.maxTaps = std::max(a.maxTaps, a.count[i]);
  }
  return a;
}

}  // namespace

Picture resampleOnWhite(const Picture& src, int width, int height) {
  Picture out;
  out.Width = width;
  out.Height = height;
  out.Pixels.resize(size_t(width) * size_t(height) * 4);
  const axisWeights ax = weightsFor(src.Width, width);
  const axisWeights ay = weightsFor(src.Height, height);

  // Horizontally resampled source rows, premultiplied, in a ring as tall as the vertical kernel.
  const int ringSize = ay.maxTaps;
  std::vector<float> ring(size_t(ringSize) * size_t(width) * 4);
  std::vector<int> ringRow(ringSize, -1);
  std::vector<float> premultiplied(size_t(src.Width) * 4);

  // Returns source row sy scaled to the new width, computing it only if its slot holds another
  // row. One output row needs at most ringSize consecutive source rows, so they never share a
  // slot. The pointer is good only until another row takes that slot.
  auto horizontal = [&](int sy) -> const float* {
    const int slot = sy % ringSize;
    float* dst = ring.data() + size_t(slot) * size_t(width) * 4;
    if (ringRow[slot] == sy) return dst;
    const uint8_t* in = src.Row(sy);
    for (int x = 0; x < src.Width; ++x) {
      // Weighting colour by alpha keeps the hidden colour of transparent pixels from bleeding into
      // their neighbours.
      const float a = in[4 * x + 3] / 255.0f;
      premultiplied[4 * x] = in[4 * x] * a;
      premultiplied[4 * x + 1] = in[4 * x + 1] * a;
      premultiplied[4 * x + 2] = in[4 * x + 2] * a;
      premultiplied[4 * x + 3] = a;
    }
    for (int x = 0; x < width; ++x) {
      float r = 0, g = 0, b = 0, al = 0;
      const float* w = ax.weights.data() + ax.offset[x];
      const float* p = premultiplied.data() + size_t(ax.first[x]) * 4;
      for (int k = 0; k < ax.count[x]; ++k, p += 4) {
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
        al += w[k] * p[3];
      }
      dst[4 * x] = r;
      dst[4 * x + 1] = g;
      dst[4 * x + 2] = b;
      dst[4 * x + 3] = al;
    }
    ringRow[slot] = sy;
    return dst;
  };

  std::vector<float> acc(size_t(width) * 4);
  auto toByte = [](float v) -> uint8_t {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  };
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = ay.weights.data() + ay.offset[y];
    for (int k = 0; k < ay.count[y]; ++k) {
      const float* row = horizontal(ay.first[y] + k);
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * row[i];
    }
    uint8_t* o = out.Row(y);
    for (int x = 0; x < width; ++x) {
      // Alpha runs from 0 to 1 here and colour from 0 to 255. Red at alpha 128 has a premultiplied
      // red of 128; adding 127 of white gives 255, 127, 127.
      const float white = 255.0f * (1.0f - acc[4 * x + 3]);
      o[4 * x] = toByte(acc[4 * x] + white);
      o[4 * x + 1] = toByte(acc[4 * x + 1] + white);
      o[4 * x + 2] = toByte(acc[4 * x + 2] + white);
      o[4 * x + 3] = 255;
    }
  }
  return out;
}

Picture rotate(Picture p, int orientation) {
  if (orientation < 2 || orientation > 8) return p;
  const int W = p.Width, H = p.Height;
  Picture out;
  if (orientation <= 4) {
    out.Width = W;
    out.Height = H;
  } else {
    out.Width = H;
    out.Height = W;
  }
  out.Pixels.resize(p.Pixels.size());
  for (int y = 0; y < H; ++y) {
    const uint8_t* in = p.Row(y);
    for (int x = 0; x < W; ++x) {
      int tx = x, ty = y;
      // Maps each stored pixel to its displayed place. Orientation 6 is a clockwise quarter turn:
      // in a 3 by 2 picture, (0, 0) goes to (1, 0), the top right corner of the 2 by 3 result.
      switch (orientation) {
        case 2: tx = W - 1 - x; ty = y; break;
        case 3: tx = W - 1 - x; ty = H - 1 - y; break;
        case 4: tx = x; ty = H - 1 - y; break;
        case 5: tx = y; ty = x; break;
        case 6: tx = H - 1 - y; ty = x; break;
        case 7: tx = H - 1 - y; ty = W - 1 - x; break;
        case 8: tx = y; ty = W - 1 - x; break;
      }
      std::copy_n(in + 4 * size_t(x), 4, out.Row(ty) + 4 * size_t(tx));
    }
  }
  return out;
}

}  // namespace velmora::media
