// Sending one file is not in this build yet; voice messages reach it through `sendFile`.
#include "desktop/app.h"

namespace velmora::desktop {

base::Status App::sendFile(const std::shared_ptr<client::Client>&, uint64_t, const std::string&, uint64_t,
                           const std::function<void(store::Attachment&)>&, const store::DraftFile&) {
  return errNotSupported;
}

}  // namespace velmora::desktop
