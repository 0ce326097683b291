// The kept window state (room, scroll, folder), saved half a second after the last change.
import { call, callIf, has } from "../bridge/host";
import { validFolder, type Folder } from "./rooms";

export interface UIState {
  room: number;
  scroll: number;
  folder: Folder;
}

export async function loadUIState(): Promise<UIState> {
  try {
    const s = await callIf<Record<string, unknown> | null>("App", "UIState", null);
    const r = s ?? {};
    return {
      room: typeof r.room === "number" ? r.room : 0,
      scroll: typeof r.scroll === "number" ? r.scroll : 0,
      folder: validFolder(r.folder),
    };
  } catch {
    return { room: 0, scroll: 0, folder: "all" };
  }
}

export class UIStateSaver {
  private pending: UIState | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  constructor(private current: UIState, private readonly delay = 500) {}

  get(): UIState {
    return this.pending ?? this.current;
  }

  update(patch: Partial<UIState>): void {
    this.pending = { ...this.get(), ...patch, folder: validFolder(patch.folder ?? this.get().folder) };
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), this.delay);
  }

  flush(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
    if (!this.pending) return;
    this.current = this.pending;
    this.pending = null;
    if (has("App", "SetUIState")) call("App", "SetUIState", this.current).catch(() => {});
  }
}
