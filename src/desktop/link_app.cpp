// The file-link engine's life with the open account, and the hooks through which the rest of the
// application tells it about lines: a card sent from here gets its line, a deleted own card line
// stops its offer, and a card shows as the line's view.
#include "base/bytes.h"
#include "desktop/app.h"
#include "desktop/link_platform.h"
#include "xfer/client_net.h"

namespace velmora::desktop {

namespace {

uint64_t selfOf(client::Client& c) {
  std::lock_guard l(c.mu);
  return c.State().DeviceID;
}

}  // namespace

void App::startLinks(const std::shared_ptr<client::Client>& c) {
  store::LocalSettings s = c->LocalSettings();
  xfer::Options o;
  o.Direct = !s.NoLinkDirect;
  o.ShareDays = int(linkDays(s.LinkDays));
  o.OnEvent = [this](const xfer::Event& ev) {
    emit("filelink", base::Json(xfer::EventJson(ev)));
    linksMoved();
  };
  // A row that could not be written is lost at the next start, so the user hears of it.
  o.Log = [this](const std::string& msg, const std::vector<std::string>& kv) {
    std::string err;
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
      if (kv[i] == "err") err = kv[i + 1];
    }
    if (msg == "saving an offer failed") emit("warning", "раздача не сохранилась и пропадёт при следующем запуске: " + err);
    if (msg == "saving a download failed") emit("warning", "закачка не сохранилась и пропадёт при следующем запуске: " + err);
  };
  if (linkUsable_) o.Usable = linkUsable_;
  auto made = xfer::Engine::New(std::make_shared<xfer::ClientNet>(c), std::make_shared<appLinkHost>(linkPlatform_, this, c),
                                std::make_shared<xfer::ClientStore>(c), std::move(o));
  // An account that keeps its history in the old format, or whose links table does not read, has
  // no file links.
  if (!made.ok()) return;
  std::shared_ptr<xfer::Engine> e = std::move(made).value();
  auto att = xfer::Attach(*c, e);
  {
    std::lock_guard l(links_.mu);
    links_.e = e;
    links_.c = c;
    links_.att = std::move(att);
  }
  e->Start();
}

void App::stopLinks() {
  std::shared_ptr<xfer::Engine> e;
  std::unique_ptr<xfer::attachment> att;
  std::map<std::string, base::CancelFunc> prep;
  {
    std::lock_guard l(links_.mu);
    e = std::move(links_.e);
    att = std::move(links_.att);
    prep.swap(links_.prep);
    links_.e.reset();
    links_.c.reset();
  }
  // No signal or relay push reaches the engine once it starts closing.
  if (att) att->Undo();
  for (auto& [key, cancel] : prep) cancel();
  if (e) e->Close();
  linksMoved();
}

base::Result<std::pair<std::shared_ptr<xfer::Engine>, std::shared_ptr<client::Client>>> App::engine() {
  std::lock_guard l(links_.mu);
  if (!links_.e) return ErrNoLinks;
  return std::pair{links_.e, links_.c};
}

xfer::BusyCount App::linksBusy() {
  auto e = engine();
  return e.ok() ? e->first->Busy() : xfer::BusyCount{};
}

void App::linksMoved() {
  std::function<void()> changed;
  {
    // Events of several transfers come at once: one decision at a time, so that the last wish
    // passed on is the one decided last.
    std::lock_guard one(links_.moving);
    bool wish = false;
    if (auto e = engine(); e.ok()) wish = e->first->Busy().Active > 0 && !e->second->LocalSettings().NoLinkAwake;
    bool prev;
    {
      std::lock_guard l(links_.mu);
      prev = links_.awake;
      links_.awake = wish;
      changed = links_.changed;
    }
    if (wish != prev && keepAwake_) keepAwake_(wish);
  }
  if (changed) changed();
}

void App::SetLinksChanged(std::function<void()> hook) {
  std::lock_guard l(links_.mu);
  links_.changed = std::move(hook);
}

void App::linkLine(client::Client& c, uint64_t, const store::Line& line) {
  if (line.ID == 0 || !line.Link || !line.Own || line.Device != selfOf(c)) return;
  auto e = engine();
  if (!e.ok()) return;
  e->first->SetLine(base::Hex(line.Link->Offer), line.ID);
}

void App::linkDeleted(uint64_t room, const store::Line& line) {
  if (!line.Deleted || !line.Own || line.ID == 0) return;
  auto e = engine();
  if (!e.ok()) return;
  for (const xfer::Offer& o : e->first->Offers()) {
    if (o.State == xfer::offerServing && o.Room == room && o.Line == line.ID) e->first->Stop(o.ID).IgnoreError();
  }
}

std::optional<base::OrderedJson> App::linkView(client::Client& c, const store::Line& line) {
  auto v = linkViewOf(line, selfOf(c));
  if (!v) return std::nullopt;
  return v->ToJson();
}

std::string App::LinkSummary() {
  xfer::BusyCount b = linksBusy();
  return linkSummaryText(b.Serving, b.Active);
}

std::string App::LinkQuitText() {
  auto e = engine();
  if (!e.ok() || e->first->Busy().Active == 0) return "";
  return linkQuitText(e->first->Events(), e->first->Offers(), e->first->Gets());
}

int App::LinksBusy() {
  xfer::BusyCount b = linksBusy();
  return b.Serving + b.Active;
}

}  // namespace velmora::desktop
