// The settings screen's store and the save routine every section uses: the whole record is
// saved with the changed fields merged in, and "saved" stays up 1.5 s after the latest success.
import { call, has, on } from "../bridge/host";
import { createStore, type Store } from "../kit/store";
import { errorText } from "../kit/format";
import { takeMirror } from "../prefs/mirror";
import type { AppSettings } from "./types";

export interface SettingsState {
  /** The record as last received or saved; null until known. */
  s: AppSettings | null;
  error: string;
  saved: boolean;
}

export interface SettingsTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: SettingsTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const savedMs = 1500;

/** Whether the back end offers the settings record at all; without both methods nothing of it shows. */
export function settingsOffered(): boolean {
  return has("App", "Settings") && has("App", "SaveSettings");
}

export class SettingsScreenStore {
  readonly store: Store<SettingsState> = createStore<SettingsState>({ s: null, error: "", saved: false });
  private savedTimer: unknown;

  constructor(
    private readonly timers: SettingsTimers = realTimers,
    private readonly mirror: (s: AppSettings) => void = takeMirror,
  ) {}

  private patch(p: Partial<SettingsState>): void {
    this.store.set((st) => ({ ...st, ...p }));
  }

  /** Fills `s` from the back end; a failure fills `error`, a success clears an old one. */
  async load(): Promise<void> {
    if (!settingsOffered()) return;
    try {
      const s = await call<AppSettings>("App", "Settings");
      if (s && typeof s === "object") this.patch({ s, error: "" });
    } catch (e) {
      this.patch({ error: errorText(e) });
    }
  }

  /** A "settings" event: the new record replaces `s`. */
  take(s: unknown): void {
    if (s && typeof s === "object" && !Array.isArray(s)) this.patch({ s: s as AppSettings });
  }

  /** Follows "settings" events while a screen is open; returns the unsubscribe. */
  follow(): () => void {
    return on("settings", (s) => this.take(s));
  }

  /** Merges the fields, updates the mirror and saves the whole record. */
  async save(fields: Partial<AppSettings>): Promise<boolean> {
    const cur = this.store.get().s;
    if (!cur) return false;
    const next: AppSettings = { ...cur, ...fields };
    this.patch({ s: next });
    this.mirror(next);
    try {
      await call("App", "SaveSettings", next);
    } catch (e) {
      this.patch({ error: errorText(e) });
      return false;
    }
    if (this.savedTimer !== undefined) this.timers.clearTimeout(this.savedTimer);
    this.savedTimer = this.timers.setTimeout(() => {
      this.savedTimer = undefined;
      this.patch({ saved: false });
    }, savedMs);
    this.patch({ error: "", saved: true });
    return true;
  }

  /**
   * Fields saved by another route (the appearance's own per-device save) are merged into `s`, so
   * that a later whole-record save does not send their old values back.
   */
  note(fields: Partial<AppSettings>): void {
    const cur = this.store.get().s;
    if (cur) this.patch({ s: { ...cur, ...fields } });
  }

  /** A failure of another operation on the screen (muting a room) goes to the banner. */
  fail(e: unknown): void {
    this.patch({ error: errorText(e) });
  }
}

/** The page's one settings screen store. */
export const settingsScreen = new SettingsScreenStore();

/** The save routine for sections: merge, mirror, save the whole record. */
export function saveSettings(fields: Partial<AppSettings>): Promise<boolean> {
  return settingsScreen.save(fields);
}
