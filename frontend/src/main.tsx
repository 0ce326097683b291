// Page start-up: preferences applied before the first paint, the viewport followed, autocomplete
// switched off, the window-host bridge started, then the root mounted.
import { createRoot } from "react-dom/client";
import { applyPrefs } from "./prefs/apply";
import { initPrefs } from "./prefs/prefs";
import { startViewport, setPlatform, platformStore } from "./startup/layout";
import { autocompleteOff } from "./startup/autocomplete";
import { windowHost } from "./bridge/windowHost";
import { Root } from "./Root";
import { registerConversation } from "./conversation/register";
import { registerAdmin } from "./admin/register";
import { registerRooms } from "./rooms/register";
import { registerSettings } from "./settings/register";
import { registerVoice } from "./voice/register";
import { registerServices } from "./services/register";
import { registerCalls } from "./calls/register";
import { registerUpdates } from "./updates/register";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/kit.css";
import "./styles/access.css";
import "./styles/frame.css";
import "./styles/conversation.css";
import "./styles/admin.css";
import "./styles/rooms.css";
import "./styles/media.css";
import "./styles/search.css";
import "./styles/settings.css";
import "./styles/voice.css";
import "./styles/services.css";
import "./styles/calls.css";
import "./styles/updates.css";

async function boot(): Promise<void> {
  if (import.meta.env.DEV && !window.velmora && new URLSearchParams(location.search).has("fake")) {
    const { installFakeHost, demoScript } = await import("./testing/fakeHost");
    installFakeHost(demoScript(new URLSearchParams(location.search).get("fake") ?? ""));
  }
  registerConversation();
  // The settings screen first: the administration part only stands in for it when there is none.
  registerSettings();
  registerAdmin();
  registerRooms();
  registerVoice();
  registerServices();
  registerCalls();
  registerUpdates();
  applyPrefs(initPrefs());
  startViewport();
  autocompleteOff();
  windowHost.start();
  windowHost.state.subscribe(() => {
    const p = windowHost.state.get().settings?.platform;
    if (p && platformStore.get() !== p) setPlatform(p);
  });
  const el = document.getElementById("app");
  if (el) createRoot(el).render(<Root />);
}

void boot();
