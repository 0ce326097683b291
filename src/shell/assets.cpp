/*
 * Answers the window's page requests from files embedded in the program, looked up by exact path,
 * with "/" standing for the index page.
 */
#include "shell/assets.h"

namespace velmora::shell {

desktop::WebHandler AssetHandler() {
  return [](const desktop::WebRequest& req) {
    if (req.Method != "GET" && req.Method != "HEAD") return desktop::WebResponse::Text(405, "method not allowed");
    std::string path = req.Path == "/" ? "/index.html" : req.Path;
    const EmbeddedFile* f = FindEmbedded(path);
    if (!f) return desktop::WebResponse::Text(404, "404 page not found");
    desktop::WebResponse r;
    // no-cache lets the browser store a file but makes it ask again before using it.
    r.Header = {{"Content-Type", f->Type}, {"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"}};
    r.Body = std::make_shared<desktop::BytesBody>(std::string(reinterpret_cast<const char*>(f->Data), f->Size));
    return r;
  };
}

}  // namespace velmora::shell
