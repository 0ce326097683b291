// The page's media store: thumbnails, cached marks and fetch progress of the lines that cards and
// the viewer show, kept current from the program's "media", "transfer" and "mediaSettings"
// events; the automatic fetches; the media settings (link previews follow them); and which line
// the viewer shows. Thumbnails live only while something shows their line.
import { call, has, on } from "../bridge/host";
import { createStore, type Store } from "../kit/store";
import { previewOf, type Preview } from "../conversation/linkPreviews";

export interface MediaSettings {
  autoload: string;
  autoloadMetered: string;
  linkPreview: boolean;
  maxAgeDays: number;
  maxMB: number;
  compress: string;
}

export interface FetchProgress {
  id: string;
  room?: number;
  line?: number;
  done: number;
  total: number;
  state: string;
  error?: string;
}

/** What the store knows of one shown line; replaced whole on every change, so cards can compare. */
export interface LineMedia {
  thumb: string;
  cached: boolean;
  progress?: FetchProgress;
}

export interface MediaEvent {
  room?: number;
  line?: number;
  file?: number;
  thumb?: boolean;
  cached?: boolean;
}

/** The program as the store uses it; the page's bridge by default, a fake in tests. */
export interface MediaHost {
  has(name: string): boolean;
  call<T>(name: string, ...args: unknown[]): Promise<T>;
  on<T>(event: string, cb: (payload: T) => void): () => void;
}

const bridge: MediaHost = {
  has: (name) => has("App", name),
  call: (name, ...args) => call("App", name, ...args),
  on: (event, cb) => on(event, cb),
};

export interface ShownLine {
  id: number;
  /** The attachment's server file id, for "media" events that name only the file. */
  fileId?: number;
  /** The line's own cached mark, the start value. */
  cached?: boolean;
}

export interface ViewerAt {
  room: number;
  line: number;
}

const EMPTY: LineMedia = { thumb: "", cached: false };

export class MediaStore {
  readonly settings: Store<MediaSettings | null> = createStore<MediaSettings | null>(null);
  readonly viewer: Store<ViewerAt> = createStore<ViewerAt>({ room: 0, line: 0 });
  private lines = new Map<number, LineMedia>();
  private uses = new Map<number, number>();
  private fileOf = new Map<number, number>();
  /** Lines whose automatic fetch was asked: "asked" stays, "failed" is asked again. */
  private autoAsked = new Map<number, "asked" | "failed">();
  /** The newest `Thumb` request per line; an older answer is dropped. */
  private thumbTurn = new Map<number, number>();
  private listeners = new Map<number, Set<() => void>>();
  private started = false;
  private online: boolean | undefined;

  constructor(private host: MediaHost = bridge) {}

  /** Cards and the viewer exist only where the program has thumbnails. */
  enabled(): boolean {
    return this.host.has("Thumb");
  }

  /** Subscribes to the program's events and loads the settings; later calls do nothing. */
  start(): void {
    if (this.started) return;
    this.started = true;
    this.host.on<MediaEvent | null>("media", (ev) => ev && this.onMedia(ev));
    this.host.on<FetchProgress | null>("transfer", (t) => t && this.onTransfer(t));
    this.host.on<MediaSettings | null>("mediaSettings", (m) => m && typeof m === "object" && this.settings.set(m));
    this.host.on<{ online?: boolean } | null>("status", (s) => s && this.onStatus(!!s.online));
    if (this.host.has("MediaSettings"))
      this.host.call<MediaSettings | null>("MediaSettings").then(
        (m) => m && typeof m === "object" && this.settings.set(m),
        () => {},
      );
  }

  // ---- lines shown by cards and the viewer ----

  /** A card or the viewer shows the line; the returned function ends that. */
  register(line: ShownLine): () => void {
    this.start();
    const id = line.id;
    const held = this.uses.has(id);
    const n = (this.uses.get(id) ?? 0) + 1;
    this.uses.set(id, n);
    if (line.fileId) this.fileOf.set(id, line.fileId);
    if (!held) {
      this.put(id, { ...(this.lines.get(id) ?? EMPTY), cached: !!line.cached });
      this.loadThumb(id);
      if (!line.cached) this.autoFetch(id);
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.release(id);
    };
  }

  private release(id: number): void {
    const n = (this.uses.get(id) ?? 0) - 1;
    this.uses.set(id, n);
    if (n > 0) return;
    // A card drawn anew in the same commit (a row moved in the list) takes the line over again.
    queueMicrotask(() => {
      if ((this.uses.get(id) ?? 0) <= 0) this.forget(id);
    });
  }

  private forget(id: number): void {
    this.uses.delete(id);
    this.fileOf.delete(id);
    this.thumbTurn.delete(id);
    const cur = this.lines.get(id);
    // A running fetch keeps its progress for the next card; the thumbnail goes.
    if (cur?.progress?.state === "active") this.put(id, { thumb: "", cached: cur.cached, progress: cur.progress });
    else {
      this.lines.delete(id);
      this.notify(id);
    }
  }

  /** The line's state for drawing; the same object until the line changes. */
  get(id: number): LineMedia {
    return this.lines.get(id) ?? EMPTY;
  }

  /** Whether a card or the viewer shows the line. */
  shown(id: number): boolean {
    return (this.uses.get(id) ?? 0) > 0;
  }

  subscribe(id: number, cb: () => void): () => void {
    let set = this.listeners.get(id);
    if (!set) this.listeners.set(id, (set = new Set()));
    set.add(cb);
    return () => {
      set!.delete(cb);
      if (set!.size === 0) this.listeners.delete(id);
    };
  }

  private put(id: number, m: LineMedia): void {
    this.lines.set(id, m);
    this.notify(id);
  }

  private patch(id: number, change: Partial<LineMedia>): void {
    const cur = this.lines.get(id);
    if (!cur && !this.uses.has(id)) {
      if (change.progress) this.put(id, { ...EMPTY, ...change });
      return;
    }
    this.put(id, { ...(cur ?? EMPTY), ...change });
  }

  private notify(id: number): void {
    for (const cb of [...(this.listeners.get(id) ?? [])]) cb();
  }

  private loadThumb(id: number): void {
    if (!this.host.has("Thumb")) return;
    const turn = (this.thumbTurn.get(id) ?? 0) + 1;
    this.thumbTurn.set(id, turn);
    const settle = (thumb: string) => {
      if (this.thumbTurn.get(id) !== turn || !this.uses.has(id)) return;
      this.patch(id, { thumb });
    };
    this.host.call<string>("Thumb", id).then(
      (t) => settle(typeof t === "string" ? t : ""),
      () => settle(""),
    );
  }

  private autoFetch(id: number): void {
    if (this.autoAsked.get(id) === "asked" || !this.host.has("AutoFetch")) return;
    this.autoAsked.set(id, "asked");
    // A refusal (offline, say) is asked again when the line is next shown or the link comes back.
    this.host.call("AutoFetch", id).catch(() => this.autoAsked.set(id, "failed"));
  }

  private onStatus(online: boolean): void {
    const was = this.online;
    this.online = online;
    // Unknown before counts as offline: the store may start after the last status change.
    if (!online || was === true) return;
    for (const [id, state] of this.autoAsked) if (state === "failed" && this.uses.has(id) && !this.get(id).cached) this.autoFetch(id);
  }

  private onMedia(ev: MediaEvent): void {
    let ids: number[];
    if (ev.line) ids = this.uses.has(ev.line) ? [ev.line] : [];
    else ids = [...this.fileOf].filter(([, f]) => f === ev.file).map(([l]) => l);
    for (const id of ids) {
      const cached = !!ev.cached;
      this.patch(id, { cached });
      if (ev.thumb || !cached) this.loadThumb(id);
    }
  }

  private onTransfer(t: FetchProgress): void {
    if (typeof t.id !== "string" || !t.id.startsWith("media-") || !t.line) return;
    const id = t.line;
    if (t.state === "done") {
      const cur = this.lines.get(id);
      if (!cur) return;
      if (!this.uses.has(id)) {
        this.lines.delete(id);
        this.notify(id);
      } else this.put(id, { thumb: cur.thumb, cached: cur.cached });
      return;
    }
    this.patch(id, { progress: { ...t } });
  }

  // ---- operations for the screens ----

  /** Fetches the full file now (the viewer, a player); progress arrives as "transfer" events and
   * the cached mark with the "media" event that follows. */
  fetchNow(id: number): Promise<void> {
    return this.host.call<unknown>("FetchMedia", id).then(() => undefined);
  }

  /** Whether the program can fetch a file on demand. */
  canFetch(): boolean {
    return this.host.has("FetchMedia");
  }

  /** Stops a running fetch of the line. */
  cancel(id: number): Promise<void> {
    return this.host.call<unknown>("CancelTransfer", "media-" + id).then(() => undefined);
  }

  openViewer(room: number, line: number): void {
    this.start();
    this.viewer.set({ room, line });
  }

  closeViewer(): void {
    this.viewer.set({ room: 0, line: 0 });
  }

  /** Whether link previews may be asked: the settings are known and allow them. */
  previewsAllowed(): boolean {
    return !!this.settings.get()?.linkPreview && this.host.has("LinkPreview");
  }

  /** The preview of an address while the settings allow previews (asked once per address), else none. */
  linkPreview(url: string): Promise<Preview | null> {
    return this.previewsAllowed() ? previewOf(url) : Promise.resolve(null);
  }

  /** Reads the media settings again (the storage section does on opening). */
  loadSettings(): Promise<void> {
    if (!this.host.has("MediaSettings")) return Promise.resolve();
    return this.host.call<MediaSettings | null>("MediaSettings").then((m) => {
      if (m && typeof m === "object") this.settings.set(m);
    });
  }

  /** Stores the media settings; the program answers with a "mediaSettings" event. */
  saveSettings(m: MediaSettings): Promise<void> {
    return this.host.call<unknown>("SaveMediaSettings", m).then(() => undefined);
  }

  /** A room's pictures and videos ("media"), other files ("files") or links ("links"), newest first; none without the method. */
  sharedItems<T>(room: number, tab: "media" | "files" | "links"): Promise<T[]> {
    if (!this.host.has("SharedItems")) return Promise.resolve([]);
    return this.host.call<T[] | null>("SharedItems", room, tab).then((l) => (Array.isArray(l) ? l : []));
  }

  cacheStats<T>(): Promise<T | null> {
    return this.host.has("CacheStats") ? this.host.call<T | null>("CacheStats") : Promise.resolve(null);
  }

  /** Clears the cache of a room (0: every room) and kind (empty: every kind); the freed bytes. */
  clearCache(room: number, kind: string): Promise<number> {
    return this.host.call<number>("ClearCache", room, kind).then((n) => Number(n) || 0);
  }
}

/** The full file's address in the program's media server. */
export function mediaUrl(line: number): string {
  return "/velmora-media/" + line;
}

let page: MediaStore | undefined;

/** The page's one store. */
export function media(): MediaStore {
  if (!page) page = new MediaStore();
  return page;
}
