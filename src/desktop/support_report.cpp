// The weekly support report's check after each reminder pass; this build sends none.
#include "desktop/app.h"

namespace velmora::desktop {

void App::runSupportReport() {}

}  // namespace velmora::desktop
