// The file-link calls of the page: checking and offering a file, downloading a card, pausing,
// resuming, cancelling, stopping and forgetting transfers, the lists, the settings, and the
// finished file shown in its folder.
#include <sys/stat.h>

#include <filesystem>

#include "base/bytes.h"
#include "base/format.h"
#include "client/outbox_keys.h"
#include "client/safe_name.h"
#include "desktop/app.h"
#include "desktop/link_files.h"
#include "desktop/link_platform.h"
#include "media/kinds.h"
#include "native/files.h"

namespace velmora::desktop {

namespace {

// Shared by the check and the sending, and returned before the file is opened.
const base::Error errNotHanded = base::Error::New("файл не добавлен в окне Velmora: добавьте его снова");

// "/a/b.zip" gives "b.zip" and a path without a slash comes back whole; a path that ends in a
// slash gives an empty name.
std::string baseName(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A room is treated as a support room when it has a channel. An unknown room gives false, so
// callers that care whether it exists must ask separately.
bool supportRoom(client::Client& c, uint64_t room) {
  auto r = c.Room(room);
  return r && !r->Channel.empty();
}

// The engine's unknown id in the user's words; other outcomes as they are.
base::Status transferStatus(base::Status st) {
  if (!st.ok() && st.error().Is(xfer::ErrNoTransfer)) return ErrNoTransferText;
  return st;
}

}  // namespace

// Answers only yes or no: a closed account, an unknown room, a support room and a failed LinkInfo
// are all a plain no.
bool App::LinksAvailable(uint64_t room) {
  auto e = engine();
  if (!e.ok()) return false;
  client::Client& c = *e->second;
  if (!c.HasFileLinks() || !c.Room(room) || supportRoom(c, room)) return false;
  auto info = c.LinkInfo();
  return info.ok() && info->Allowed;
}

base::Result<LinkCheck> App::GetLinkCheck(uint64_t room, const std::string& path) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  auto& [e, c] = ec;
  if (!pathAllowed(*c, room, path)) return errNotHanded;
  auto src = linkPlatform_->OpenSource(path);
  if (!src.ok()) return ErrLinkUnreadable;
  // The size comes from the opened source, not from the path again, and the source is closed
  // before the result is looked at, so a failed Stat leaves nothing open.
  auto st = (*src)->Stat();
  (*src)->Close();
  if (!st.ok()) return ErrLinkUnreadable;
  bool support = supportRoom(*c, room);
  // Stays empty for a support room, for a server without file links and when LinkInfo fails;
  // linkCheckOf gets it in that form and decides with what is known.
  std::optional<proto::LinkInfo> info;
  if (!support && c->HasFileLinks()) {
    if (auto i = c->LinkInfo(); i.ok()) info = *i;
  }
  return linkCheckOf(client::SafeName(baseName(path)), st->Size, support, info,
                     support ? std::vector<std::string>{} : c->LinkRoomCaps(room));
}

base::Status App::PickAndSendLink(uint64_t room) {
  if (!pick_) return ErrNoPicker;
  VELMORA_ASSIGN_OR_RETURN(std::string path, pick_("Отправить по ссылке"));
  // An empty path means nothing was picked, which is no error. A picked one is handed over first,
  // as SendLink refuses paths it has not been given.
  if (path.empty()) return base::Status::Ok();
  Handed({path});
  return SendLink(room, path, "");
}

// Runs on the caller's thread until the file is prepared and the message queued. The shared
// pointers keep the engine and the client alive if the account is locked meanwhile; stopLinks then
// cancels the preparation through links_.prep.
base::Status App::SendLink(uint64_t room, const std::string& path, const std::string& clientKey) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  auto [e, c] = ec;
  if (!pathAllowed(*c, room, path)) return errNotHanded;
  if (supportRoom(*c, room)) return ErrLinkSupport;
  if (!c->HasFileLinks()) return ErrLinkServerOld;
  // Only a clear "not allowed" stops the sending here; if LinkInfo itself fails, the file is still
  // prepared. LinksAvailable is stricter and says no in that case.
  if (auto info = c->LinkInfo(); info.ok() && !info->Allowed) return ErrLinkServerOff;

  // One key serves the preparation events, cancelling, and the queued message, which is looked up
  // by it below.
  std::string key = clientKey.empty() ? client::NewKey() : clientKey;
  std::string name = client::SafeName(baseName(path));
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  {
    std::lock_guard l(links_.mu);
    links_.prep[key] = cancel;
  }
  // Runs on both ways out after registration. If stopLinks has already taken the map, erasing the
  // key does nothing.
  auto done = [&] {
    cancel();
    std::lock_guard l(links_.mu);
    links_.prep.erase(key);
  };
  auto event = [&, room](const std::string& state, int64_t doneBytes, int64_t total) {
    xfer::Event ev{.Offer = "prep-" + key, .Room = room, .Role = "seed", .State = state};
    // The event's counters are unsigned, so a negative count becomes 0 instead of a huge number.
    ev.Done = uint64_t(std::max<int64_t>(doneBytes, 0));
    ev.Total = uint64_t(std::max<int64_t>(total, 0));
    emit("filelink", base::Json(xfer::EventJson(ev)));
  };
  event("preparing", 0, 0);
  std::string mime = media::ExtensionType(name);
  auto card = e->Prepare(ctx, room, path, name, mime, [&](int64_t d, int64_t t) { event("preparing", d, t); });
  if (!card.ok()) {
    // Must be read before done(), which cancels the context itself; read afterwards, every failure
    // would look like the user's own cancelling and return Ok.
    bool cancelled = ctx.Done();
    done();
    event("cancelled", 0, 0);
    if (cancelled) return base::Status::Ok();
    if (card.error().Is(xfer::ErrTooLarge)) return ErrLinkTooLarge;
    if (card.error().Is(xfer::ErrEmptyFile)) return ErrLinkEmpty;
    return base::Errorf("файл не прочитался: %w", card.error());
  }
  event("prepared", 0, 0);
  store::Content content;
  content.Text = client::LinkFallbackText(card->Name, card->Size);
  content.Link = *card;
  base::Status st = queue(c, room, content, key);
  // If queueing failed and no pending record holds the key, nothing is left that could send the
  // card, so its offer is dropped. With a record present the offer stays for it.
  if (!st.ok() && !c->PendingRecord(room, key)) e->Forget(base::Hex(card->Offer));
  done();
  return st;
}

// The function is copied out and called after the lock is released, so nothing it sets off waits
// on links_.mu. An unknown key does nothing.
void App::CancelLinkPrepare(const std::string& key) {
  base::CancelFunc cancel;
  {
    std::lock_guard l(links_.mu);
    if (auto it = links_.prep.find(key); it != links_.prep.end()) cancel = it->second;
  }
  if (cancel) cancel();
}

base::Status App::LinkDownload(uint64_t room, uint64_t line) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  auto& [e, c] = ec;
  auto [l, found] = c->Line(room, line);
  if (!found || !l.Link || l.Device == 0) return ErrNoCard;
  if (!l.Link->Valid()) return ErrBadLink;
  std::string dir = c->LocalSettings().LinkDir;
  if (dir.empty()) dir = dlDir_;
  // The name comes from the sender, so it goes through SafeName before it becomes part of a path.
  // If report.pdf exists, the target is "report (2).pdf" and the bytes gather in "report
  // (2).pdf.part".
  VELMORA_ASSIGN_OR_RETURN(std::string dest, uniquePath(dir, client::SafeName(l.Link->Name)));
  return download(room, dest, dest + ".part", l);
}

base::Status App::LinkDownloadTo(uint64_t room, uint64_t line, const std::string& path) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  auto& [e, c] = ec;
  auto [l, found] = c->Line(room, line);
  if (!found || !l.Link || l.Device == 0) return ErrNoCard;
  // Target and partial file are the same path here, so the bytes go straight into the file the
  // caller named, with no search for a free name.
  return download(room, path, path, l);
}

base::Status App::download(uint64_t room, const std::string& dest, const std::string& part, const store::Line& line) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  auto& [e, c] = ec;
  {
    // The client's lock covers only the reading of its state and is released before the engine is
    // called.
    std::lock_guard l(c->mu);
    if (line.Device == c->State().DeviceID) return ErrOwnSeed;
  }
  auto id = e->Download(room, line.ID, line.Device, *line.Link, dest, part);
  if (!id.ok()) return downloadError(id.error());
  return base::Status::Ok();
}

base::Status App::LinkPause(const std::string& id) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  return transferStatus(ec.first->Pause(id));
}

base::Status App::LinkResume(const std::string& id) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  return transferStatus(ec.first->Resume(id));
}

base::Status App::LinkCancel(const std::string& id) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  return transferStatus(ec.first->Cancel(id));
}

base::Status App::LinkStop(const std::string& offer) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  return transferStatus(ec.first->Stop(offer));
}

base::Status App::LinkForget(const std::string& id) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  ec.first->Remove(id);
  return base::Status::Ok();
}

std::vector<xfer::Event> App::LinkStates() {
  auto e = engine();
  return e.ok() ? e->first->Events() : std::vector<xfer::Event>{};
}

std::vector<LinkShare> App::LinkShares() {
  auto e = engine();
  if (!e.ok()) return {};
  std::vector<LinkShare> out;
  for (const xfer::Offer& o : e->first->Offers()) {
    LinkShare s{.Offer = o.ID, .Room = o.Room, .Line = o.Line, .Name = o.Name, .Size = o.Size, .Expires = o.Expires};
    if (auto r = e->second->Room(o.Room)) s.RoomName = r->Name;
    s.State = xfer::offerStateText(o.State);
    // Each device served counts once: with Finished values 0, 5 and 9, Downloaded is 2 and
    // Fetching is 1.
    for (const auto& [dev, sv] : o.Served) (sv.Finished != 0 ? s.Downloaded : s.Fetching)++;
    out.push_back(std::move(s));
  }
  return out;
}

base::Result<LinkSettings> App::GetLinkSettings() {
  // Asks for the client, not the engine, so the settings can be read for an open account that has
  // no file links.
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  store::LocalSettings s = c->LocalSettings();
  return LinkSettings{.Days = linkDays(s.LinkDays),
                      .Dir = s.LinkDir.empty() ? dlDir_ : s.LinkDir,
                      .Direct = !s.NoLinkDirect,
                      .Awake = !s.NoLinkAwake,
                      .MobileData = s.LinkMobileData,
                      .ChargingOnly = s.LinkChargingOnly};
}

base::Status App::SaveLinkSettings(const LinkSettings& s) {
  VELMORA_ASSIGN_OR_RETURN(auto c, client());
  // Everything is checked before the update, so a refused call changes nothing stored.
  if (s.Days != 1 && s.Days != 3 && s.Days != 7 && s.Days != 30) return ErrLinkDays;
  // Only a full path: a relative one would follow the program's working folder.
  if (!s.Dir.empty() && !std::filesystem::path(s.Dir).is_absolute()) return ErrLinkDirRelative;
  // The default folder is stored as an empty string, so the setting follows that default instead
  // of fixing today's path.
  std::string dir = s.Dir == dlDir_ ? "" : s.Dir;
  c->UpdateLocalSettings([&](store::LocalSettings& l) {
    l.LinkDays = s.Days;
    l.LinkDir = dir;
    l.NoLinkDirect = !s.Direct;
    l.NoLinkAwake = !s.Awake;
    l.LinkMobileData = s.MobileData;
    l.LinkChargingOnly = s.ChargingOnly;
  });
  // A running engine takes the new values at once; without one they are only stored and startLinks
  // reads them later. linksMoved then applies a changed wish to keep the computer awake.
  if (auto e = engine(); e.ok()) e->first->SetOptions(s.Direct, int(s.Days));
  linksMoved();
  return base::Status::Ok();
}

base::Result<std::string> App::PickLinkDir() {
  if (!pickDir_) return ErrNoDirPicker;
  return pickDir_("Папка для скачанного");
}

base::Result<std::string> App::LinkFinal(const std::string& id) {
  VELMORA_ASSIGN_OR_RETURN(auto ec, engine());
  for (const xfer::Get& g : ec.first->Gets()) {
    if (g.ID != id || g.State != xfer::getDone || g.Final.empty()) continue;
    // A finished transfer whose Final is not an absolute path has no file that could be looked up
    // here, so it gets an answer of its own.
    if (!std::filesystem::path(g.Final).is_absolute()) return ErrSavedBySystem;
    struct stat sb {};
    // lstat does not follow symbolic links, so a link put in the file's place counts as gone, just
    // like a folder or a missing file.
    if (::lstat(g.Final.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return ErrFinalGone;
    return g.Final;
  }
  return ErrFinalMissing;
}

base::Status App::LinkShowInFolder(const std::string& id) {
  VELMORA_ASSIGN_OR_RETURN(std::string path, LinkFinal(id));
  return native::ShowInFolder(path);
}

}  // namespace velmora::desktop
