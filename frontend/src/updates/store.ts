// The page's side of self-update: one store shared by the "О программе" section and the daily
// check, driving the bound `Updates` object and following its "update.progress" events.
import { call, has, on } from "../bridge/host";
import { createStore, type Store } from "../kit/store";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";

/** The back end's self-update state. */
export interface UpdateInfo {
  enabled: boolean;
  reason?: string;
  current: string;
  available: boolean;
  version?: string;
  notes?: string;
  size?: number;
  released?: string;
  ready?: string;
}

export interface UpdateProgress {
  version: string;
  done: number;
  total: number;
}

export interface UpdateState {
  info: UpdateInfo | null;
  checking: boolean;
  installing: boolean;
  done: number;
  total: number;
  error: string;
}

/** Local-storage key of the last successful daily check, milliseconds since the epoch. */
export const updateCheckedKey = "velmora.updateChecked";
/** The version shown when the back end reports none beginning with "v". */
export const fallbackVersion = "0.4.0";
const day = 86_400_000;

/** Whether the window offers a bound `Updates` object. */
export function hasUpdates(): boolean {
  return has("Updates", "UpdateState");
}

/** The version line's text: the reported version when it begins with "v", else the fallback. */
export function versionText(current: string | undefined): string {
  return typeof current === "string" && current.startsWith("v") ? current : fallbackVersion;
}

/** Whole percent of a download; 0 while the total is unknown. */
export function percent(done: number, total: number): number {
  if (!(total > 0) || !(done > 0)) return 0;
  return Math.min(100, Math.floor((done * 100) / total));
}

export interface UpdateStore {
  state: Store<UpdateState>;
  refresh(): Promise<void>;
  check(): Promise<UpdateInfo | null>;
  install(): Promise<void>;
  cancel(): Promise<void>;
  restart(): Promise<void>;
}

export function createUpdateStore(): UpdateStore {
  const state = createStore<UpdateState>({ info: null, checking: false, installing: false, done: 0, total: 0, error: "" });
  let subscribed = false;
  const patch = (p: Partial<UpdateState>) => state.set((s) => ({ ...s, ...p }));
  const subscribe = () => {
    if (subscribed || !hasUpdates()) return;
    subscribed = true;
    on<UpdateProgress>("update.progress", (p) => {
      if (!p || typeof p !== "object") return;
      patch({ done: Number(p.done) || 0, total: Number(p.total) || 0 });
    });
  };
  const offers = (name: string) => has("Updates", name);

  return {
    state,
    async refresh() {
      if (!hasUpdates()) return;
      subscribe();
      try {
        const info = await call<UpdateInfo>("Updates", "UpdateState");
        if (info && typeof info === "object") patch({ info });
      } catch {
        /* the section keeps what it had */
      }
    },
    async check() {
      const s = state.get();
      if (s.checking || s.installing || !offers("CheckUpdate")) return s.info;
      subscribe();
      patch({ checking: true, error: "" });
      try {
        const info = await call<UpdateInfo>("Updates", "CheckUpdate");
        if (info && typeof info === "object") patch({ info });
      } catch (e) {
        patch({ error: errorText(e) });
      } finally {
        patch({ checking: false });
      }
      return state.get().info;
    },
    async install() {
      const s = state.get();
      if (s.installing || !offers("InstallUpdate")) return;
      subscribe();
      patch({ installing: true, error: "", done: 0, total: s.info?.size ?? 0 });
      try {
        const info = await call<UpdateInfo>("Updates", "InstallUpdate");
        if (info && typeof info === "object") patch({ info });
      } catch (e) {
        patch({ error: errorText(e) });
        throw e;
      } finally {
        patch({ installing: false });
      }
    },
    async cancel() {
      if (offers("CancelUpdate")) await call("Updates", "CancelUpdate");
    },
    async restart() {
      if (offers("RestartToUpdate")) await call("Updates", "RestartToUpdate");
    },
  };
}

/** The page's one update store. */
export const updates = createUpdateStore();

/** Where the daily mark lives; a storage that fails to read counts as no mark. */
export interface MarkStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function pageStorage(): MarkStorage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

function readMark(storage: MarkStorage | undefined): number {
  try {
    const n = Number(storage?.getItem(updateCheckedKey) ?? "");
    return Number.isFinite(n) && n > 0 ? n : 0;
  } catch {
    return 0;
  }
}

/**
 * The check run at each unlock: at most once a day, only a refresh in between. A failed check
 * stores no mark, so the next unlock tries again; a release found raises a notice that installs it.
 */
export async function dailyCheck(store: UpdateStore = updates, now: number = Date.now(), storage: MarkStorage | undefined = pageStorage()): Promise<void> {
  if (!hasUpdates()) return;
  if (now - readMark(storage) < day) {
    await store.refresh();
    return;
  }
  const info = await store.check();
  if (store.state.get().error) return;
  try {
    storage?.setItem(updateCheckedKey, String(now));
  } catch {
    /* every unlock checks then */
  }
  const version = info?.available ? info.version : undefined;
  if (!version) return;
  notify({
    text: "Доступна новая версия Velmora " + version,
    kind: "info",
    timeout: 0,
    action: {
      label: "Установить",
      run: async () => {
        await store.install();
        notify({
          text: "Velmora " + version + " установлена и запустится после перезапуска",
          kind: "success",
          timeout: 0,
          action: { label: "Перезапустить", run: () => store.restart() },
        });
      },
    },
  });
}
