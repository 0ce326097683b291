// The page's one voice store: the user's voice settings, which lines are being transcribed, which
// show their transcript, which voice messages were heard and where listening stopped, the call
// and recording marks, the rooms the server transcribes, and the one audio element playing.
import { call as hostCall, has as hostHas, on as hostOn } from "../bridge/host";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import { createStore, type Store } from "../kit/store";
import type { FileView, TranscriptView } from "../conversation/types";
import { readIds, withPlace, writeIds } from "./places";
import { nextSpeed } from "./timeText";
import { createUnsent, type Unsent } from "./unsent";

export interface VoiceSettings {
  transcribe: string;
  keySet: boolean;
  keyHint?: string;
  model: string;
  allowOthers: boolean;
  speed: number;
}

export interface TranscriptEvent {
  room: number;
  line: number;
  state: "working" | "done" | "failed" | string;
  error?: string;
}

export interface VoiceState {
  settings: VoiceSettings | null;
  busy: ReadonlySet<number>;
  shown: ReadonlySet<number>;
  played: ReadonlySet<number>;
  autoplay: number;
  callActive: boolean;
  recording: boolean;
  serverRooms: Readonly<Record<number, boolean>>;
  places: ReadonlyMap<number, number>;
  locked: boolean;
}

export interface VoiceDeps {
  has(name: string): boolean;
  call<T>(name: string, ...args: unknown[]): Promise<T>;
  on(event: string, cb: (payload: unknown) => void): () => void;
  warn(text: string): void;
  storage?: Pick<Storage, "getItem" | "setItem">;
}

export const SHOWN_KEY = "velmora.voiceShown";
export const PLAYED_KEY = "velmora.voicePlayed";

export interface CanTranscribe {
  ok: boolean;
  why?: string;
}

export type VoiceStore = ReturnType<typeof createVoiceStore>;

const initial: VoiceState = {
  settings: null, busy: new Set(), shown: new Set(), played: new Set(), autoplay: 0,
  callActive: false, recording: false, serverRooms: {}, places: new Map(), locked: false,
};

const providerNames: Record<string, string> = { openrouter: "OpenRouter", gemini: "Gemini" };

/** A provider's name as the screens show it. */
export function providerName(p: string): string {
  return providerNames[p] ?? p;
}

/** "расшифровано сервером · Gemini" for a server's transcript, else empty. */
export function serverLabel(t: TranscriptView | undefined): string {
  const via = t?.via ?? "";
  return via.startsWith("server:") ? "расшифровано сервером · " + providerName(via.slice(7)) : "";
}

export function createVoiceStore(deps: VoiceDeps) {
  const state: Store<VoiceState> = createStore(initial);
  const unsent: Unsent = createUnsent(deps.warn);
  const manual = new Set<number>();
  let started = false;
  let playing: HTMLMediaElement | null = null;

  const patch = (p: Partial<VoiceState>) => state.set((s) => ({ ...s, ...p }));
  const store = (key: string, ids: ReadonlySet<number>) => {
    try {
      deps.storage?.setItem(key, writeIds(ids));
    } catch {
      /* a full or missing storage keeps the marks for this page only */
    }
  };
  const read = (key: string) => {
    try {
      return readIds(deps.storage?.getItem(key) ?? null);
    } catch {
      return new Set<number>();
    }
  };
  const setBusy = (line: number, on: boolean) =>
    state.set((s) => {
      if (s.busy.has(line) === on) return s;
      const busy = new Set(s.busy);
      if (on) busy.add(line);
      else busy.delete(line);
      return { ...s, busy };
    });

  const loadSettings = async () => {
    if (!deps.has("VoiceSettings")) return;
    try {
      const v = await deps.call<VoiceSettings>("VoiceSettings");
      if (v && typeof v === "object") patch({ settings: v });
    } catch {
      /* the settings stay as they were; the section shows its own failure */
    }
  };

  const onTranscript = (p: unknown) => {
    const e = p as TranscriptEvent;
    if (!e || typeof e.line !== "number") return;
    setBusy(e.line, e.state === "working");
    if (e.state === "failed" && !manual.has(e.line)) deps.warn("Автоматическая расшифровка: " + (e.error || "не удалась"));
  };

  const api = {
    state,
    unsent,

    /** Reads the kept marks, loads the settings and listens to the program; runs once. */
    start(): void {
      if (started) return;
      started = true;
      patch({ shown: read(SHOWN_KEY), played: read(PLAYED_KEY) });
      void loadSettings();
      deps.on("voiceSettings", (p) => {
        if (p && typeof p === "object") patch({ settings: p as VoiceSettings });
      });
      deps.on("status", (p) => {
        const locked = !(p as { unlocked?: boolean } | null)?.unlocked;
        patch({ locked });
        if (locked) {
          unsent.lock();
          unsent.dropAll();
        }
        void loadSettings();
      });
      deps.on("wiped", () => {
        patch({ locked: true });
        unsent.lock();
        unsent.dropAll();
      });
      deps.on("transcript", onTranscript);
    },

    /** Reads the settings again (after a key change the program also announces them). */
    reload: (): Promise<void> => loadSettings(),

    canTranscribe(file: FileView | undefined, own: boolean, serverRoom: boolean): CanTranscribe {
      if (!deps.has("Transcribe")) return { ok: false };
      if (file?.noTranscribe && !own) return { ok: false, why: "Автор попросил не расшифровывать свои голосовые" };
      if (serverRoom && deps.has("ServerTranscription")) return { ok: true };
      if (state.get().settings?.transcribe === "off") return { ok: false };
      return { ok: true };
    },

    /** A transcription the user asked for: its failure is told once, here, not by the event too. */
    async transcribe(room: number, line: number): Promise<void> {
      manual.add(line);
      setBusy(line, true);
      try {
        await deps.call("Transcribe", room, line);
        api.showTranscript(line, true);
      } catch (e) {
        deps.warn(errorText(e));
      } finally {
        setBusy(line, false);
        manual.delete(line);
      }
    },

    showTranscript(line: number, on: boolean): void {
      const s = state.get();
      if (s.shown.has(line) === on) return;
      const shown = new Set(s.shown);
      if (on) shown.add(line);
      else shown.delete(line);
      patch({ shown });
      store(SHOWN_KEY, shown);
    },

    markPlayed(line: number): void {
      const s = state.get();
      if (s.played.has(line)) return;
      const played = new Set(s.played);
      played.add(line);
      patch({ played });
      store(PLAYED_KEY, played);
    },

    speed(): number {
      return state.get().settings?.speed ?? 1;
    },

    /** The speed button: the next speed, saved with the settings; a failed save keeps it for now. */
    stepSpeed(): void {
      const s = state.get().settings;
      const next = nextSpeed(api.speed());
      const settings: VoiceSettings = s
        ? { ...s, speed: next }
        : { transcribe: "manual", keySet: false, model: "", allowOthers: true, speed: next };
      patch({ settings });
      if (s && deps.has("SaveVoiceSettings")) deps.call("SaveVoiceSettings", settings).catch(() => {});
    },

    rememberPlace(line: number, position: number, duration: number): void {
      patch({ places: withPlace(state.get().places, line, position, duration) });
    },

    forgetPlace(line: number): void {
      if (!state.get().places.has(line)) return;
      const places = new Map(state.get().places);
      places.delete(line);
      patch({ places });
    },

    setAutoplay(line: number): void {
      patch({ autoplay: line });
    },

    setServerRoom(room: number, on: boolean): void {
      if (!!state.get().serverRooms[room] === on) return;
      patch({ serverRooms: { ...state.get().serverRooms, [room]: on } });
    },

    setCallActive(on: boolean): void {
      if (state.get().callActive !== on) patch({ callActive: on });
    },

    setRecording(on: boolean): void {
      if (state.get().recording !== on) patch({ recording: on });
    },

    /** Only one element plays in the page: starting one pauses the other. */
    claim(el: HTMLMediaElement): void {
      if (playing && playing !== el) playing.pause();
      playing = el;
    },

    release(el: HTMLMediaElement): void {
      if (playing === el) playing = null;
    },

    pauseAll(): void {
      playing?.pause();
    },

    saveSettings(next: VoiceSettings): Promise<void> {
      return deps.call<void>("SaveVoiceSettings", next).then(() => patch({ settings: next }));
    },
  };
  return api;
}

/** The page's voice store, over the program's bound `App` and the notice area. */
export const voice: VoiceStore = createVoiceStore({
  has: (name) => hostHas("App", name),
  call: (name, ...args) => hostCall("App", name, ...args),
  on: (event, cb) => hostOn(event, cb),
  warn: (text) => void notify({ text, kind: "warning" }),
  storage: { getItem: (k) => localStorage.getItem(k), setItem: (k, v) => localStorage.setItem(k, v) },
});
