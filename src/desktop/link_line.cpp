// The file-link engine's look at each arriving line (it records the line of an own offer); this
// build has no file links, so there is nothing to record.
#include "desktop/app.h"

namespace velmora::desktop {

void App::linkLine(client::Client&, uint64_t, const store::Line&) {}

}  // namespace velmora::desktop
