// Saving attachments into the downloads folder: from the media cache when it holds the file, else
// from the server with "transfer" events; the last saved copy per line, so that handing a file to
// the system twice downloads it once; and showing a saved file in its folder.
#include <sys/stat.h>

#include <filesystem>

#include "client/safe_name.h"
#include "desktop/app.h"
#include "native/files.h"

namespace velmora::desktop {
namespace {

const base::Error errOnlyDownloads = base::Error::New("можно открыть только папку загрузок Velmora");

bool sameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

void App::remember(uint64_t line, const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return;
  std::lock_guard l(mu_);
  saved_[line] = savedCopy{path, int64_t(sb.st_size), sb.st_mtim};
}

base::Result<std::string> App::Download(uint64_t line) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  VELMORA_ASSIGN_OR_RETURN(auto f, findAttachment(*c, line));
  Transfer t{.ID = "down-" + std::to_string(line), .Room = f.Room, .Line = line, .Name = client::SafeName(f.File.Name),
             .Total = int64_t(f.File.Size)};
  if (cached(f.Room, f.File)) {
    // A damaged cached copy falls through to the server.
    if (auto path = saveCached(mediaDir(), f.Room, f.File, dlDir_); path.ok()) {
      remember(line, *path);
      t.Done = t.Total;
      t.State = "done";
      t.Path = *path;
      emitRecord("transfer", t);
      return *path;
    }
  }
  VELMORA_ASSIGN_OR_RETURN(c, onlineClient());
  // One run per line: a second call while it runs waits for the same result.
  std::promise<base::Result<std::string>> result;
  {
    std::unique_lock l(mu_);
    if (auto it = downloads_.find(line); it != downloads_.end()) {
      auto running = it->second;
      l.unlock();
      return running.get();
    }
    downloads_.emplace(line, result.get_future().share());
  }
  base::Result<std::string> out = download(c, f, line);
  {
    std::lock_guard l(mu_);
    downloads_.erase(line);
  }
  result.set_value(out);
  return out;
}

base::Result<std::string> App::download(const std::shared_ptr<client::Client>& c,
                                        const client::Client::FoundAttachment& f, uint64_t line) {
  Transfer t{.ID = "down-" + std::to_string(line), .Room = f.Room, .Line = line, .Name = client::SafeName(f.File.Name),
             .Total = int64_t(f.File.Size)};
  auto [ctx, done] = transferCtx(t.ID);
  base::Result<std::string> path = c->DownloadFile(ctx, f.File, dlDir_, progress(t));
  if (!path.ok()) {
    base::Error err = failed(path.error(), t);
    done();
    return err;
  }
  remember(line, *path);
  t.Done = t.Total;
  t.State = "done";
  t.Path = *path;
  emitRecord("transfer", t);
  done();
  return *path;
}

base::Result<std::string> App::Exported(uint64_t line) {
  std::optional<savedCopy> have;
  {
    std::lock_guard l(mu_);
    if (auto it = saved_.find(line); it != saved_.end()) have = it->second;
  }
  struct stat sb {};
  if (have && ::lstat(have->path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && int64_t(sb.st_size) == have->size &&
      sameTime(sb.st_mtim, have->mod)) {
    return have->path;
  }
  return Download(line);
}

base::Status App::ShowInFolder(const std::string& path) {
  if (!std::filesystem::path(path).is_absolute() || dlDir_.empty() || !isUnder(path, dlDir_)) return errOnlyDownloads;
  return native::ShowInFolder(path);
}

}  // namespace velmora::desktop
