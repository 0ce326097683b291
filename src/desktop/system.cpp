/*
 * Links shell events, page calls and the App's state through one mutex, mu_, which guards the
 * hooks, preferences, pending link and counters. Methods change or copy that state under the lock,
 * then release it before they run a shell hook or emit an event, so the receiver may call back in.
 * Changed preferences are written to disk at once, still under the lock. The shell passes its
 * hooks through SetHooks; until then they are empty, so each is tested before it is called. A link
 * travels by way of queue, which stores it and tells the page, to TakeLink, which the page calls
 * to fetch it.
 */
#include "desktop/system.h"

#include <filesystem>

#include "desktop/notice.h"

namespace velmora::desktop {

base::OrderedJson SystemSettingsRecord::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["platform"] = Platform;
  j["tray"] = Tray;
  j["scheme"] = Scheme;
  j["closeAction"] = CloseAction;
  j["notifyPreview"] = NotifyPreview;
  j["lockWithOs"] = LockWithOS;
  j["badge"] = Badge;
  j["sendTo"] = SendTo;
  j["hasSendTo"] = HasSendTo;
  return j;
}

// A missing key or a value of the wrong type is no error: it reads as an empty string or false.
// The page should therefore send the whole record, since a left-out "badge" switches the badge off
// and a left-out "closeAction" is refused by SaveSystemSettings.
base::Result<SystemSettingsRecord> SystemSettingsRecord::FromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error::New("системные настройки: ожидается объект");
  SystemSettingsRecord s;
  auto str = [&](const char* k) { auto it = j.find(k); return it != j.end() && it->is_string() ? it->get<std::string>() : std::string(); };
  auto flag = [&](const char* k) { auto it = j.find(k); return it != j.end() && it->is_boolean() && it->get<bool>(); };
  s.Platform = str("platform");
  s.Tray = flag("tray");
  s.Scheme = flag("scheme");
  s.CloseAction = str("closeAction");
  s.NotifyPreview = flag("notifyPreview");
  s.LockWithOS = flag("lockWithOs");
  s.Badge = flag("badge");
  s.SendTo = flag("sendTo");
  s.HasSendTo = flag("hasSendTo");
  return s;
}

// An empty emitter is replaced by one that does nothing, so emit_ can be called without a test.
// The callback given to the App holds this object's address, and the destructor takes it back.
System::System(AppPort& app, Emitter emit, base::Clock& clock)
    : app_(app),
      path_((std::filesystem::path(app.StatePath()).parent_path() / "window.json").string()),
      emit_(emit ? std::move(emit) : Emitter([](const std::string&, const base::Json&) {})),
      clock_(clock) {
  app_.SetLinksChanged([this] { indicate(); });
  if (auto p = loadPrefs(path_)) prefs_ = *p;
  // An unknown word in the stored file becomes empty, which stands for "ask".
  if (prefs_.CloseAction != "quit" && prefs_.CloseAction != "tray") prefs_.CloseAction.clear();
}

base::Status System::save() { return savePrefs(path_, prefs_); }

// Gives out a copy so that callers run hooks without holding mu_. A std::mutex can't be locked
// twice by one thread, so a hook that called back into this object would otherwise hang.
Hooks System::hooks() {
  std::lock_guard lk(mu_);
  return h_;
}

void System::SetHooks(Hooks h) {
  std::lock_guard lk(mu_);
  h_ = std::move(h);
}

std::optional<Geometry> System::Window() {
  std::lock_guard lk(mu_);
  return prefs_.Window;
}

// A window without a positive size is ignored and the last good geometry stays. A failed write is
// dropped too, but the new geometry still holds in memory.
void System::SaveWindow(int x, int y, int w, int h, bool maximised) {
  if (w <= 0 || h <= 0) return;
  std::lock_guard lk(mu_);
  prefs_.Window = Geometry{x, y, w, h, maximised};
  save().IgnoreError();
}

base::Result<std::string> System::LinkTo(uint64_t room, uint64_t line) { return desktop::LinkTo(app_, room, line); }

// A room or message link needs an unlocked account and a connection. Until then the page gets an
// empty Link and the pending one stays for a later call. Other kinds are handed over at once, and
// a link that is handed over is cleared.
Link System::TakeLink() {
  std::lock_guard lk(mu_);
  if (!pending_) return Link{};
  // mu_ is held across this call and CheckLink, so neither may lead back into a method here that
  // locks it.
  AppStatus st = app_.Status();
  Link l = *pending_;
  if (l.Kind == "room" || l.Kind == "message") {
    if (!st.Unlocked || !st.Online) return Link{};
    pending_.reset();
    return CheckLink(app_, l);
  }
  // With an account already on this computer, an invite or device link is turned into a bad link
  // whose text tells the user why; without one it passes unchanged.
  if ((l.Kind == "invite" || l.Kind == "device") && st.HasAccount) {
    l = Link::Bad(l.Kind == "device"
                      ? "Это ссылка для подключения ещё одного устройства. Откройте её на новом компьютере "
                        "или телефоне, а не здесь."
                      : "На этом компьютере уже есть аккаунт Velmora. Приглашение нужно для первого входа: "
                        "передайте его тому, кому оно предназначено.");
  }
  pending_.reset();
  return l;
}

// Reports only the kinds that TakeLink may hold back; a waiting invite or device link gives false.
bool System::LinkWaiting() {
  std::lock_guard lk(mu_);
  return pending_ && (pending_->Kind == "room" || pending_->Kind == "message");
}

void System::OpenURL(const std::string& text) { queue(ParseLink(text)); }

void System::NotificationClicked(uint64_t room, uint64_t line) {
  if (room == 0) {
    if (auto show = hooks().Show) show();
    return;
  }
  Link l;
  l.Kind = line != 0 ? "message" : "room";
  l.Room = room;
  l.Line = line;
  queue(l);
}

// There is one slot, so a newer link replaces one not yet taken. It is stored before the event
// goes out, so a page that answers "link" with TakeLink finds it there.
void System::queue(const Link& link) {
  Hooks h;
  {
    std::lock_guard lk(mu_);
    pending_ = link;
    h = h_;
  }
  if (h.Show) h.Show();
  emit_("link", link.Kind);
}

// "lock" leaves the window alone, while an unknown word shows the window and is passed on for the
// page to handle.
void System::Command(const std::string& word) {
  if (word == "lock") {
    app_.Lock();
    return;
  }
  auto show = hooks().Show;
  if (word == "open") {
    if (show) show();
    return;
  }
  if (word == "quit") {
    // A non-empty text means there is something to ask first, so the page gets the question and
    // can finish through QuitNow.
    std::string text = app_.LinkQuitText();
    if (text.empty()) {
      Quit();
      return;
    }
    if (show) show();
    emit_("quit-asked", text);
    return;
  }
  if (show) show();
  emit_("command", word);
}

// quitting_ is set before the hook runs, so that a close request caused by quitting is let through
// by BeforeClose and not hidden to the tray.
void System::Quit() {
  std::function<void()> quit;
  {
    std::lock_guard lk(mu_);
    quitting_ = true;
    quit = h_.Quit;
  }
  if (quit) quit();
}

// Returns true when the window must stay open, hidden or with the question on the page, and false
// when the close may go on. Without a tray, or while quitting, it goes on. Busy links hide the
// window even if the saved choice is "quit".
bool System::BeforeClose() {
  bool busy = app_.LinksBusy() > 0;
  bool quitting, tray, recent;
  std::string action;
  std::function<void()> hide;
  {
    std::lock_guard lk(mu_);
    auto now = clock_.Now();
    quitting = quitting_;
    tray = h_.Tray;
    hide = h_.Hide;
    action = prefs_.CloseAction;
    // A second close within 60 seconds of the question counts as consent: asked at 12:00:00, a
    // close at 12:00:59 goes through and one at 12:01:00 asks again. The zero time means the
    // question hasn't been asked.
    recent = asked_ != base::TimePoint{} && now - asked_ < std::chrono::seconds(60);
    // The time is noted only when this call is going to ask; a close that merely hides the window
    // doesn't start the 60 seconds.
    if (action.empty() && tray && !quitting && !recent && !busy) asked_ = now;
  }
  if (quitting || !tray) return false;
  if (action == "tray" || busy) {
    if (hide) hide();
    return true;
  }
  if (action == "quit" || (action.empty() && recent)) return false;
  emit_("close-asked", nullptr);
  return true;
}

// The choice is carried out even if saving fails, and the failure is returned. Quit locks mu_
// itself, so it has to run after the block.
base::Status System::CloseChoice(const std::string& choice) {
  if (choice != "tray" && choice != "quit") return ErrUnknownChoice;
  base::Status st;
  std::function<void()> hide;
  {
    std::lock_guard lk(mu_);
    prefs_.CloseAction = choice;
    asked_ = base::TimePoint{};
    st = save();
    hide = h_.Hide;
  }
  if (choice == "quit") Quit();
  else if (hide) hide();
  return st;
}

// The stored flags are negative, so their false default means "on" and they are inverted here. An
// empty close action is shown as "ask". SendTo reads as off when the shell has no such hook.
SystemSettingsRecord System::SystemSettings() {
  std::lock_guard lk(mu_);
  SystemSettingsRecord s;
  s.Platform = h_.Platform;
  s.Tray = h_.Tray;
  s.Scheme = h_.Scheme;
  s.CloseAction = prefs_.CloseAction.empty() ? "ask" : prefs_.CloseAction;
  s.NotifyPreview = prefs_.NotifyPreview;
  s.LockWithOS = !prefs_.NoLockWithOS;
  s.Badge = !prefs_.NoBadge;
  s.HasSendTo = bool(h_.SendTo);
  s.SendTo = bool(h_.SendTo) && !prefs_.NoSendTo;
  return s;
}

// Takes only the user's choices from the record; Platform, Tray, Scheme and HasSendTo describe the
// shell and are ignored.
base::Status System::SaveSystemSettings(const SystemSettingsRecord& s) {
  if (s.CloseAction != "ask" && s.CloseAction != "tray" && s.CloseAction != "quit") return ErrCloseAction;
  bool changed = false;
  base::Status saved;
  std::function<base::Status(bool)> sendTo;
  {
    std::lock_guard lk(mu_);
    prefs_.CloseAction = s.CloseAction == "ask" ? "" : s.CloseAction;
    prefs_.NotifyPreview = s.NotifyPreview;
    prefs_.NoLockWithOS = !s.LockWithOS;
    prefs_.NoBadge = !s.Badge;
    if (h_.SendTo) {
      // The two flags have opposite senses, so equal values mean a change: SendTo true with
      // NoSendTo true switches the menu on from off.
      changed = s.SendTo == prefs_.NoSendTo;
      prefs_.NoSendTo = !s.SendTo;
      sendTo = h_.SendTo;
    }
    saved = save();
  }
  indicate();
  if (changed && sendTo) {
    base::Status hs = sendTo(s.SendTo);
    // The hook runs even when the save failed, but then the save error is the one returned.
    if (!hs.ok() && saved.ok()) {
      return base::Error::Wrap("меню «Отправить» не изменилось: " + hs.Text(), {hs.error()});
    }
  }
  return saved;
}

void System::SetUnread(int64_t count) {
  {
    std::lock_guard lk(mu_);
    // Clamped before narrowing to int: -3 becomes 0 and 3000000000 becomes 2147483647.
    unread_ = count < 0 ? 0 : int(std::min<int64_t>(count, INT32_MAX));
  }
  indicate();
}

// Locking resets the stored count, so the old number doesn't come back after unlocking; the badge
// waits for the next SetUnread.
void System::StatusChanged() {
  AppStatus st = app_.Status();
  if (!st.Unlocked) {
    std::lock_guard lk(mu_);
    unread_ = 0;
  }
  indicate();
}

// Builds the indicator afresh each time, so callers pass nothing. While locked, the count is 0 and
// the link summary is empty, so neither shows in the tray. It locks mu_ itself and must be called
// without it.
void System::indicate() {
  auto indicateHook = hooks().Indicate;
  if (!indicateHook) return;
  AppStatus st = app_.Status();
  std::string links = st.Unlocked ? app_.LinkSummary() : "";
  Indicator ind;
  {
    std::lock_guard lk(mu_);
    ind.Unread = (!st.Unlocked || prefs_.NoBadge) ? 0 : unread_;
  }
  ind.Unlocked = st.Unlocked;
  ind.Online = st.Online;
  ind.Links = links;
  indicateHook(ind);
}

void System::SystemLocked() {
  bool noLock;
  {
    std::lock_guard lk(mu_);
    noLock = prefs_.NoLockWithOS;
  }
  if (!noLock) app_.Lock();
}

std::pair<std::string, std::string> System::Compose(const Notice& n) {
  bool preview;
  {
    std::lock_guard lk(mu_);
    preview = prefs_.NotifyPreview;
  }
  return n.Compose(preview);
}

// Brings the system menu in line with the saved choice. A failure is ignored here, whereas
// SaveSystemSettings reports it.
void System::ApplySendTo() {
  std::function<base::Status(bool)> sendTo;
  bool no;
  {
    std::lock_guard lk(mu_);
    sendTo = h_.SendTo;
    no = prefs_.NoSendTo;
  }
  if (sendTo) sendTo(!no).IgnoreError();
}

}  // namespace velmora::desktop
