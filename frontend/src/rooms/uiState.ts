// The UI position kept on the device (room, scroll, folder): read once with UIState, written whole
// with SetUIState half a second after the last change; failures of either are ignored.
import { call, callIf, has } from "../bridge/host";
import { validFolder, type Folder } from "../frame/rooms";

export interface UIPosition {
  room: number;
  scroll: number;
  folder: Folder;
}

export const defaultUI = (): UIPosition => ({ room: 0, scroll: 0, folder: "all" });

export function readUI(raw: unknown): UIPosition {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  return {
    room: typeof r.room === "number" ? r.room : 0,
    scroll: typeof r.scroll === "number" ? r.scroll : 0,
    folder: validFolder(r.folder),
  };
}

/** One page's position: `uiState` is the current record, `saveUI` merges and writes later. */
export class UIStore {
  private state = defaultUI();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private dirty = false;
  constructor(private readonly delay = 500) {}

  uiState(): UIPosition {
    return this.state;
  }

  async loadUI(): Promise<UIPosition> {
    try {
      this.state = readUI(await callIf<unknown>("App", "UIState", null));
    } catch {
      this.state = defaultUI();
    }
    return this.state;
  }

  saveUI(patch: Partial<UIPosition>): void {
    this.state = { ...this.state, ...patch, folder: validFolder(patch.folder ?? this.state.folder) };
    this.dirty = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), this.delay);
  }

  flush(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
    if (!this.dirty) return;
    this.dirty = false;
    if (has("App", "SetUIState")) call("App", "SetUIState", this.state).catch(() => {});
  }
}
