// The page's copy of the few back-end settings that the frame and the message views read,
// filled when the frame starts and replaced on every "settings" event.
import { call, has, on } from "../bridge/host";
import { createStore } from "../kit/store";
import { accentKeys, type MarkMode } from "./palettes";
import { applyColorMarks } from "./apply";
import { storeSendKey, loadSendKey, type SendKey } from "./prefs";

export interface SettingsMirror {
  known: boolean;
  autoLockMinutes: number;
  noLock: boolean;
  notifySound: string;
  markAgents: MarkMode;
  markPhones: MarkMode;
  agentColor: string;
  phoneColor: string;
  mySide: "left" | "right";
  sendKey: SendKey;
}

export const defaultMirror: SettingsMirror = {
  known: false,
  autoLockMinutes: 15,
  noLock: false,
  notifySound: "chime",
  markAgents: "both",
  markPhones: "both",
  agentColor: "auto",
  phoneColor: "auto",
  mySide: "left",
  sendKey: "enter",
};

export const mirrorStore = createStore<SettingsMirror>({ ...defaultMirror, sendKey: loadSendKey() });

const markMode = (v: unknown): MarkMode =>
  v === "both" || v === "background" || v === "name" || v === "off" ? v : "both";
const accent = (v: unknown): string => (typeof v === "string" && accentKeys.includes(v) ? v : "auto");

export function mirrorFrom(s: unknown): SettingsMirror {
  const r = (s && typeof s === "object" ? s : {}) as Record<string, unknown>;
  const minutes = typeof r.autoLockMinutes === "number" && Number.isFinite(r.autoLockMinutes) ? r.autoLockMinutes : 15;
  return {
    known: true,
    autoLockMinutes: minutes,
    noLock: r.lockMode === "none",
    notifySound: typeof r.notifySound === "string" ? r.notifySound : "chime",
    markAgents: markMode(r.markAgents),
    markPhones: markMode(r.markPhones),
    agentColor: accent(r.agentColor),
    phoneColor: accent(r.phoneColor),
    mySide: r.mySide === "right" ? "right" : "left",
    sendKey: r.sendKey === "mod-enter" ? "mod-enter" : "enter",
  };
}

export function takeMirror(s: unknown): void {
  if (!s || typeof s !== "object") return;
  const m = mirrorFrom(s);
  mirrorStore.set(m);
  applyColorMarks(m.agentColor, m.phoneColor);
  storeSendKey((s as Record<string, unknown>).sendKey);
}

/** Starts the mirror for a frame's life; returns the unsubscribe. */
export function startMirror(): () => void {
  if (has("App", "Settings")) call("App", "Settings").then(takeMirror, () => {});
  return on("settings", takeMirror);
}
