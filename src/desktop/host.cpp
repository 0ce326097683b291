/*
 * Forwards calls to the System once one is set; before that they do nothing or return a neutral
 * answer, such as no geometry or leave to close the window. Each method loads the atomic pointer
 * once, so its null check and its call use the same System.
 */
#include "desktop/host.h"

namespace velmora::desktop {

// Hooks passed before a System is set are dropped, not kept for it, so Set must come first.
void Host::SetHooks(Hooks h) {
  if (auto* s = Get()) s->SetHooks(std::move(h));
}
std::optional<Geometry> Host::Window() {
  auto* s = Get();
  return s ? s->Window() : std::nullopt;
}
void Host::SaveWindow(int x, int y, int w, int h, bool maximised) {
  if (auto* s = Get()) s->SaveWindow(x, y, w, h, maximised);
}
void Host::OpenURL(const std::string& text) {
  if (auto* s = Get()) s->OpenURL(text);
}
void Host::NotificationClicked(uint64_t room, uint64_t line) {
  if (auto* s = Get()) s->NotificationClicked(room, line);
}
void Host::Command(const std::string& word) {
  if (auto* s = Get()) s->Command(word);
}
void Host::Quit() {
  if (auto* s = Get()) s->Quit();
}
bool Host::BeforeClose() {
  auto* s = Get();
  return s ? s->BeforeClose() : false;
}
void Host::SystemLocked() {
  if (auto* s = Get()) s->SystemLocked();
}
void Host::StatusChanged() {
  if (auto* s = Get()) s->StatusChanged();
}
std::pair<std::string, std::string> Host::Compose(const Notice& n) {
  if (auto* s = Get()) return s->Compose(n);
  return n.Compose(false);
}
void Host::ShareIn(const std::vector<std::string>& paths, const std::string& base) {
  if (auto* s = Get()) s->ShareIn(paths, base);
}
void Host::ApplySendTo() {
  if (auto* s = Get()) s->ApplySendTo();
}

}  // namespace velmora::desktop
