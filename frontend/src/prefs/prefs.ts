// The page's own preferences ("velmora.prefs"): loaded once, merged over the defaults and repaired
// field by field, written back whole on every change.
import { createStore } from "../kit/store";
import { readKey, writeKey } from "./storage";
import { paletteKeys, patternKeys } from "./palettes";

export type Theme = "system" | "light" | "dark";
export type Density = "normal" | "compact";

export interface Prefs {
  theme: Theme;
  density: Density;
  palette: string;
  pattern: string;
  listWidth: number;
  infoOpen: boolean;
}

export const prefsKey = "velmora.prefs";
export const sendKeyKey = "velmora.sendKey";
export const settingsSectionKey = "velmora.settingsSection";
export const updateCheckedKey = "velmora.updateChecked";

export const defaultPrefs: Prefs = {
  theme: "system",
  density: "normal",
  palette: "velmora",
  pattern: "on",
  listWidth: 320,
  infoOpen: false,
};

export const minListWidth = 260;
export const maxListWidth = 420;

export const isTheme = (v: unknown): v is Theme => v === "system" || v === "light" || v === "dark";
export const isDensity = (v: unknown): v is Density => v === "normal" || v === "compact";
export const isPalette = (v: unknown): v is string => typeof v === "string" && paletteKeys.includes(v);
export const isPattern = (v: unknown): v is string => typeof v === "string" && patternKeys.includes(v);

export function clampWidth(w: number): number {
  return Math.min(maxListWidth, Math.max(minListWidth, w));
}

/** Merges a stored record over the defaults and repairs each field. */
export function repairPrefs(raw: unknown): Prefs {
  const r = raw && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const m = { ...defaultPrefs, ...r } as Record<string, unknown>;
  let pattern = m.pattern;
  if (pattern === true) pattern = "on";
  else if (pattern === false) pattern = "off";
  const width = typeof m.listWidth === "number" && Number.isFinite(m.listWidth) ? m.listWidth : defaultPrefs.listWidth;
  return {
    theme: isTheme(m.theme) ? m.theme : defaultPrefs.theme,
    density: isDensity(m.density) ? m.density : defaultPrefs.density,
    palette: isPalette(m.palette) ? m.palette : defaultPrefs.palette,
    pattern: isPattern(pattern) ? pattern : defaultPrefs.pattern,
    listWidth: clampWidth(width),
    infoOpen: typeof m.infoOpen === "boolean" ? m.infoOpen : defaultPrefs.infoOpen,
  };
}

export function loadPrefs(): Prefs {
  const text = readKey(prefsKey);
  if (text === null) return { ...defaultPrefs };
  try {
    return repairPrefs(JSON.parse(text));
  } catch {
    return { ...defaultPrefs };
  }
}

export function savePrefs(p: Prefs): void {
  writeKey(prefsKey, JSON.stringify(p));
}

/** The page's live preferences. */
export const prefsStore = createStore<Prefs>(defaultPrefs);

export function initPrefs(): Prefs {
  const p = loadPrefs();
  prefsStore.set(p);
  return p;
}

export function updatePrefs(patch: Partial<Prefs>): Prefs {
  const next = repairPrefs({ ...prefsStore.get(), ...patch });
  prefsStore.set(next);
  savePrefs(next);
  return next;
}

export type SendKey = "enter" | "mod-enter";

export function loadSendKey(): SendKey {
  return readKey(sendKeyKey) === "mod-enter" ? "mod-enter" : "enter";
}

export function storeSendKey(k: unknown): void {
  if (k === "enter" || k === "mod-enter") writeKey(sendKeyKey, k);
}
