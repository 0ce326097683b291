// Fitting a saved window frame onto the monitors that exist now, so the window never opens
// off-screen, larger than a work area, or smaller than the program's minimum.
#pragma once

#include <vector>

#include "desktop/prefs.h"

namespace velmora::desktop {

Geometry FitWindow(const Geometry& saved, const std::vector<Rect>& areas, int minW, int minH);

// The initial window size for a saved frame: 1000 by 680 without one or when it was maximised,
// otherwise its size raised to the minimum.
void InitialSize(const std::optional<Geometry>& saved, int& w, int& h);

}  // namespace velmora::desktop
