// Applies the appearance to the document (theme, density, palette, pattern and the window
// frame's theme), and the operations that change it and keep the back end in step.
import { call, has, hasRuntime, on, setWindowTheme } from "../bridge/host";
import { paletteStyleSheet } from "./paletteCss";
import { isDensity, isPalette, isPattern, isTheme, prefsStore, updatePrefs, type Density, type Prefs, type Theme } from "./prefs";

export function applyPrefs(p: Prefs, doc: Document = document): void {
  const root = doc.documentElement;
  if (p.theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", p.theme);
  root.setAttribute("data-density", p.density);
  root.setAttribute("data-palette", p.palette);
  root.setAttribute("data-pattern", p.pattern);
  if (!doc.getElementById("velmora-palettes")) {
    const style = doc.createElement("style");
    style.id = "velmora-palettes";
    style.textContent = paletteStyleSheet();
    doc.head.appendChild(style);
  }
  if (hasRuntime()) setWindowTheme(p.theme);
}

/** Agent and phone accent marks on the root; "auto" removes them. */
export function applyColorMarks(agent: string, phone: string, doc: Document = document): void {
  const root = doc.documentElement;
  if (agent === "auto") root.removeAttribute("data-agent-color");
  else root.setAttribute("data-agent-color", agent);
  if (phone === "auto") root.removeAttribute("data-phone-color");
  else root.setAttribute("data-phone-color", phone);
}

function change(patch: Partial<Prefs>): Prefs {
  const p = updatePrefs(patch);
  applyPrefs(p);
  return p;
}

export function setTheme(theme: Theme): void {
  change({ theme });
  if (has("App", "SetTheme")) call("App", "SetTheme", theme).catch(() => {});
}

type DeviceField = "density" | "palette" | "chatPattern";

async function saveDeviceField(field: DeviceField, value: string): Promise<void> {
  if (!has("App", "Settings") || !has("App", "SaveSettings")) return;
  try {
    const s = await call<Record<string, unknown>>("App", "Settings");
    if (!s || typeof s !== "object") return;
    await call("App", "SaveSettings", { ...s, [field]: value });
  } catch {
    /* the page keeps its own copy */
  }
}

export function setDensity(density: Density): void {
  change({ density });
  void saveDeviceField("density", density);
}

export function setPalette(palette: string): void {
  change({ palette });
  void saveDeviceField("palette", palette);
}

export function setPattern(pattern: string): void {
  change({ pattern });
  void saveDeviceField("chatPattern", pattern);
}

export function setListWidth(listWidth: number): void {
  updatePrefs({ listWidth });
}

export function setInfoOpen(infoOpen: boolean): void {
  updatePrefs({ infoOpen });
}

/** Takes theme, density, palette and pattern from the back end's settings when they are valid. */
export function takeSynced(s: unknown): void {
  if (!s || typeof s !== "object") return;
  const r = s as Record<string, unknown>;
  const patch: Partial<Prefs> = {};
  if (isTheme(r.theme)) patch.theme = r.theme;
  if (isDensity(r.density)) patch.density = r.density;
  if (isPalette(r.palette)) patch.palette = r.palette;
  if (isPattern(r.chatPattern)) patch.pattern = r.chatPattern;
  if (Object.keys(patch).length === 0) return;
  change(patch);
}

let syncedLoaded = false;

/** Once per page: read the synced appearance, then follow every "settings" event while the runtime exists. */
export function loadSyncedAppearance(): void {
  if (syncedLoaded) return;
  syncedLoaded = true;
  if (has("App", "Settings")) {
    call("App", "Settings").then(takeSynced, () => {});
  }
  if (hasRuntime()) on("settings", takeSynced);
}

export function currentPrefs(): Prefs {
  return prefsStore.get();
}
