// The page's call for a link preview card: allowed by the media settings, served from the cache
// when the link was previewed before, fetched otherwise; failures are not kept.
#include "desktop/app.h"

namespace velmora::desktop {

base::Result<Preview> App::LinkPreview(const std::string& url) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  if (!mediaSettingsOf(c->LocalSettings(), c->CompressLevel()).LinkPreview) return ErrPreviewOff;
  VELMORA_ASSIGN_OR_RETURN(std::string key, previewKey(url));
  if (auto hit = previews_.get(key)) return *hit;
  VELMORA_ASSIGN_OR_RETURN(Preview p, previewClient_->fetchPreview(key));
  previews_.put(key, p);
  return p;
}

}  // namespace velmora::desktop
