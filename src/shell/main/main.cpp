// The program's entry point. Until the window exists it only says what it is.
#include <cstdio>

#include "base/version.h"

int main() {
  std::printf("velmora-desktop/v%s %s/%s\n", velmora::base::kProgramVersion, velmora::base::kPlatformOS,
              velmora::base::kPlatformArch);
  return 0;
}
