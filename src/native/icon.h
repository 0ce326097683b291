// The program's own icon in every size the tray and the icon theme use, as the PNG files drawn by
// icon/make-icon.mjs, and decoded into the ARGB pixels a StatusNotifierItem carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::native {

struct IconPNG {
  int Size;
  const unsigned char* Data;
  size_t Bytes;
};

// Largest first: 256, 128, 96, 64, 48, 40, 32, 24, 20, 16.
const std::vector<IconPNG>& IconPNGs();

struct Pixmap {
  int Width = 0, Height = 0;
  std::string ARGB;  // 4 bytes a pixel, alpha first (network byte order of a 32-bit ARGB value)
};

// Every size decoded; a size that does not decode is left out.
std::vector<Pixmap> IconPixmaps();

}  // namespace velmora::native
