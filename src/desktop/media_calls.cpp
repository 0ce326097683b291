// The App's side of the media cache: the media settings, thumbnails and previews for the page,
// fetching into the cache by hand or by the autoload rule, the inline thumbnails of arriving
// messages, and the sealed copy of the user's own media.
#include <filesystem>

#include "client/safe_name.h"
#include "desktop/app.h"
#include "media/kinds.h"
#include "media/thumbnail.h"

namespace velmora::desktop {
namespace {

const base::Error errNotInHistory = base::Error::New("файл не найден в истории");

std::string dataURL(const base::Bytes& jpeg) { return "data:image/jpeg;base64," + base::Base64(jpeg); }

}  // namespace

// The folder is a sibling of the state file: a state path of "/x/state" gives "/x/media".
std::string App::mediaDir() const {
  return (std::filesystem::path(path_).parent_path() / "media").string();
}

// The status is taken without following links, so a symbolic link does not count as a copy, and
// with an error code, so an absent file gives false instead of throwing. The length is not looked
// at here; sealedFile::Open checks it.
bool App::cached(uint64_t room, const store::Attachment& a) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(mediaPath(mediaDir(), room, a.ID, ".orig"), ec));
}

base::Result<std::unique_ptr<sealedFile>> App::openOriginal(uint64_t room, const store::Attachment& a) {
  return sealedFile::Open(mediaPath(mediaDir(), room, a.ID, ".orig"), a);
}

base::Result<client::Client::FoundAttachment> App::findAttachment(client::Client& c, uint64_t line) {
  client::Client::FoundAttachment f = c.FindAttachment(line);
  if (!f.Found) return errNotInHistory;
  return f;
}

// A line of 0 stands for a file that no line names, and the key is then left out of the event.
void App::emitMedia(uint64_t room, uint64_t line, uint64_t file, bool thumb, bool isCached) {
  base::OrderedJson j = base::OrderedJson::object();
  j["room"] = room;
  if (line != 0) j["line"] = line;
  j["file"] = file;
  j["thumb"] = thumb;
  j["cached"] = isCached;
  emit("media", base::Json(j));
}

// The task is counted under the same lock as the check for an open client, so none starts
// uncounted; without a client the body is dropped. The body runs outside mu_, possibly after c_
// has changed, so callers capture their own client pointer.
void App::background(std::function<void()> body) {
  std::shared_ptr<taskGroup> tasks;
  {
    std::lock_guard l(mu_);
    tasks = tasks_;
    if (!c_ || !tasks) return;
    tasks->add(1);
  }
  spawnTask(tasks, std::move(body));
}

base::Result<desktop::MediaSettings> App::GetMediaSettings() {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  return mediaSettingsOf(c->LocalSettings(), c->CompressLevel());
}

base::Status App::SaveMediaSettings(const desktop::MediaSettings& in) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  const std::string level = c->CompressLevel();
  // Carries a refusal out of the update callback, which returns before touching the stored
  // settings.
  std::optional<base::Error> bad;
  desktop::MediaSettings stored;
  // Checked against the settings as they stand inside the one update, so a concurrent writer of
  // other keys is neither undone nor undoes this.
  c->UpdateLocalSettings([&](store::LocalSettings& l) {
    base::Result<desktop::MediaSettings> s = checkMediaSettings(in, l, level);
    if (!s.ok()) {
      bad = s.error();
      return;
    }
    storeMediaSettings(*s, l);
    stored = *s;
  });
  if (bad) return *bad;
  emitRecord("mediaSettings", stored);
  // Lower age or size limits can leave present files over them, so a save is followed by a prune.
  background([this, c] { pruneCache(*c); });
  return base::Status::Ok();
}

void App::SetMetered(bool on) { metered_.store(on); }

base::Result<std::string> App::Thumb(uint64_t line) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  VELMORA_ASSIGN_OR_RETURN(auto f, findAttachment(*c, line));
  // The better picture is tried first, and a stored one that fails to open counts as absent. An
  // empty string means there is no picture to show and is not an error.
  for (std::string_view suffix : {".preview", ".thumb"}) {
    if (auto jpeg = readThumb(mediaDir(), f.Room, f.File, suffix); jpeg.ok()) return dataURL(*jpeg);
  }
  if (auto jpeg = makePreview(mediaDir(), f.Room, f.File); jpeg.ok()) return dataURL(*jpeg);
  return std::string();
}

base::Status App::FetchMedia(uint64_t line) { return fetch(line, 0); }

base::Result<bool> App::AutoFetch(uint64_t line) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  VELMORA_ASSIGN_OR_RETURN(auto f, findAttachment(*c, line));
  const desktop::MediaSettings s = mediaSettingsOf(c->LocalSettings(), c->CompressLevel());
  const uint64_t limit = autoloadLimit(metered_.load() ? s.AutoloadMetered : s.Autoload, mediaKind(f.File));
  // A size equal to the limit still loads: in "small" mode an image of 5,242,880 bytes passes and
  // one byte more does not.
  if (limit == 0 || f.File.Size > limit) return false;
  base::Status st = fetch(line, limit);
  if (!st.ok()) return st.error();
  return true;
}

// Gives nothing when the ID is already running. Otherwise the caller must run the returned
// function on every way out, or the ID stays taken and later fetches of it return at once.
std::optional<std::pair<base::Context, std::function<void()>>> App::transferOnce(const std::string& id) {
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  {
    // The check and the registration of the real context are one step: a cancel, a lock or a
    // second caller in between always finds the transfer as it will run.
    std::lock_guard l(mu_);
    if (transfers_.contains(id)) return std::nullopt;
    std::tie(ctx, cancel) = base::Context::WithCancel(stop_ ? stop_->ctx : base::Context::Background());
    transfers_.emplace(id, runningTransfer{ctx, cancel});
  }
  auto done = [this, id, ctx, cancel] {
    cancel();
    std::lock_guard l(mu_);
    // The ID may have been registered again since, so the entry is erased only if it still carries
    // this transfer's own context.
    if (auto it = transfers_.find(id); it != transfers_.end() && it->second.ctx.Token() == ctx.Token()) {
      transfers_.erase(it);
    }
  };
  return std::pair{ctx, std::function<void()>(done)};
}

// False means the context ended during the wait and no slot was taken, so giveSlot must not
// follow.
bool App::takeSlot(const base::Context& ctx) {
  std::unique_lock l(slotMu_);
  if (!slotCv_.wait(l, ctx.Token(), [&] { return slots_ > 0; })) return false;
  --slots_;
  return true;
}

void App::giveSlot() {
  {
    std::lock_guard l(slotMu_);
    ++slots_;
  }
  slotCv_.notify_one();
}

base::Status App::fetch(uint64_t line, uint64_t limit) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  VELMORA_ASSIGN_OR_RETURN(auto f, findAttachment(*c, line));
  const store::Attachment& a = f.File;
  // Checked before a connection is asked for, so a cached file succeeds offline.
  if (cached(f.Room, a)) {
    emitMedia(f.Room, line, a.ID, false, true);
    return base::Status::Ok();
  }
  if (limit > 0 && a.Size > limit) return base::Status::Ok();
  if (!mediaUsable()) return errCacheUnusable;
  VELMORA_ASSIGN_OR_RETURN(c, onlineClient());
  Transfer t{.ID = "media-" + std::to_string(line), .Room = f.Room, .Line = line, .Name = client::SafeName(a.Name),
             .Total = int64_t(a.Size)};
  auto reg = transferOnce(t.ID);
  if (!reg) return base::Status::Ok();  // the running fetch reports through its own events
  auto [ctx, done] = *reg;
  if (!takeSlot(ctx)) {
    // The failure is reported while the ID is still registered, so a new fetch of the line cannot
    // mix its events with this one's.
    base::Error err = failed(ctx.Done() ? ctx.Err() : base::ErrCanceled, t);
    done();
    return err;
  }
  base::Status st = c->DownloadEncrypted(ctx, a, mediaPath(mediaDir(), f.Room, a.ID, ".orig"), progress(t));
  // Given back before the result is examined, so success and failure both free the slot.
  giveSlot();
  if (!st.ok()) {
    base::Error err = failed(st.error(), t);
    done();
    return err;
  }
  t.Done = t.Total;
  t.State = "done";
  emitRecord("transfer", t);
  done();
  // Made before the event below, so a page that reacts to it by asking for the thumbnail finds the
  // preview ready. A failure is ignored because the fetched copy stands without it.
  makePreview(mediaDir(), f.Room, a).status().IgnoreError();
  emitMedia(f.Room, line, a.ID, mediaKind(a) == media::kKindImage, true);
  background([this, c] { pruneCache(*c); });
  return base::Status::Ok();
}

void App::thumbLoop(std::shared_ptr<ThumbQueue> queue, std::shared_ptr<stopper> stop) {
  // Closing the queue is what lets Pop come back empty and the loop end.
  stop->sig.OnClose([queue] { queue->Close(); });
  while (std::optional<InlineThumb> t = queue->Pop()) {
    base::Result<base::Bytes> jpeg = media::SafeInline(t->Att.Thumb);
    if (!jpeg.ok() || !mediaUsable()) continue;
    if (!writeThumb(mediaDir(), t->Room, t->Att, ".thumb", *jpeg).ok()) continue;
    emitMedia(t->Room, t->Line, t->Att.ID, true, false);
  }
}

// The inline thumbnail is stored whatever the kind or size, while the full copy needs a playable
// kind, at most 52,428,800 bytes and no earlier copy.
void App::keepOwnMedia(uint64_t room, const store::Attachment& a, media::ReaderAt& source) {
  if (!a.Thumb.empty() && mediaUsable()) {
    if (auto jpeg = media::SafeInline(a.Thumb); jpeg.ok()) writeThumb(mediaDir(), room, a, ".thumb", *jpeg).IgnoreError();
  }
  if (mediaKind(a) == media::kKindFile || a.Size > kOwnMediaMax || !mediaUsable() || cached(room, a)) return;
  if (keepSealedCopy(mediaDir(), room, a, source)) makePreview(mediaDir(), room, a).status().IgnoreError();
}

}  // namespace velmora::desktop
