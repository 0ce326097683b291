/*
 * Picks the monitor area that shows the most of the saved frame, limits the frame to that area and
 * moves it fully inside. InitialSize sets a size alone, without looking at monitors.
 */
#include "desktop/placement.h"

#include <algorithm>

namespace velmora::desktop {

Geometry FitWindow(const Geometry& g, const std::vector<Rect>& areas, int minW, int minH) {
  if (areas.empty()) return g;
  int w = std::max(g.W, minW), h = std::max(g.H, minH);
  int best = -1;
  long long bestScore = 0;
  for (size_t i = 0; i < areas.size(); ++i) {
    const Rect& a = areas[i];
    long long ox = std::min(a.X + a.W, g.X + w) - std::max(g.X, a.X);
    // An area counts only if it shows part of the frame's top 32 rows, however much of the rest it
    // covers.
    long long oy = std::min(a.Y + a.H, g.Y + 32) - std::max(g.Y, a.Y);
    if (ox < 1 || oy < 1) continue;
    long long height = std::min(a.Y + a.H, g.Y + h) - std::max(g.Y, a.Y);
    long long score = height < 1 ? 0 : ox * height;
    if (score > bestScore) {
      bestScore = score;
      best = int(i);
    }
  }
  const Rect& t = areas[best < 0 ? 0 : size_t(best)];
  // The area beats the minimum: minW 640 on an area 600 wide gives 600.
  w = std::min(w, t.W);
  h = std::min(h, t.H);
  Geometry out = g;
  out.W = w;
  out.H = h;
  if (best < 0) {
    out.X = t.X + (t.W - w) / 2;
    out.Y = t.Y + (t.H - h) / 2;
  } else {
    // X 1800 with width 1000 on an area from 0 to 1920 moves to 920.
    out.X = std::min(std::max(g.X, t.X), t.X + t.W - w);
    out.Y = std::min(std::max(g.Y, t.Y), t.Y + t.H - h);
  }
  return out;
}

void InitialSize(const std::optional<Geometry>& saved, int& w, int& h) {
  if (!saved || saved->Maximised) {
    w = 1000;
    h = 680;
    return;
  }
  w = std::max(saved->W, 640);
  h = std::max(saved->H, 420);
}

}  // namespace velmora::desktop
