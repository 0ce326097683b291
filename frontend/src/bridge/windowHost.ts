// The page's side of the window host: the close and quit questions, deep links and shared files
// handed to whichever screen registered for them, the command channel, the tray's unread count,
// the host's system settings and export capabilities. Lives for the whole page.
import { call, callIf, has, on } from "./host";
import { createStore } from "../kit/store";
import { errorText } from "../kit/format";

export interface Link {
  kind: "" | "invite" | "device" | "family" | "room" | "message" | "bad";
  uri?: string;
  server?: string;
  user?: string;
  room?: number;
  line?: number;
  problem?: string;
  login?: string;
  from?: string;
  reset?: boolean;
  mobileData?: boolean;
}

export interface SharedFile {
  path: string;
  name: string;
  size: number;
}

export interface WaitingShare {
  files: SharedFile[];
  skipped: string[];
}

export interface SystemSettings {
  platform?: string;
  tray?: boolean;
  scheme?: boolean;
  closeAction?: "ask" | "tray" | "quit";
  notifyPreview?: boolean;
  lockWithOs?: boolean;
  badge?: boolean;
  sendTo?: boolean;
  hasSendTo?: boolean;
}

export interface WindowHostState {
  closeAsked: boolean;
  quitAsked: string;
  problem: string;
  shortcuts: boolean;
  settings: SystemSettings | null;
  error: string;
  share: WaitingShare | null;
}

export interface ExportCaps {
  open: boolean;
  openWith: boolean;
  copyFiles: boolean;
  share: boolean;
  shareText: boolean;
  ready: boolean;
}

export const badLinkText = "Ссылка не открывается.";
export const declinedLinkText = "Эту ссылку сейчас нельзя открыть.";
export const defaultQuitText = "Идёт передача большого файла.";

export type LinkHandler = (link: Link) => boolean | Promise<boolean>;
export type CommandListener = (command: string) => void;

export class WindowHost {
  readonly state = createStore<WindowHostState>({
    closeAsked: false,
    quitAsked: "",
    problem: "",
    shortcuts: false,
    settings: null,
    error: "",
    share: null,
  });
  readonly caps = createStore<ExportCaps>({ open: false, openWith: false, copyFiles: false, share: false, shareText: false, ready: false });

  private handler: LinkHandler | null = null;
  private shareListeners = 0;
  private linkTaking = false;
  private shareTaking = false;
  private listeners = new Set<CommandListener>();
  private lastUnread: number | undefined;
  private offs: (() => void)[] = [];
  private started = false;

  private patch(p: Partial<WindowHostState>): void {
    this.state.set((s) => ({ ...s, ...p }));
  }

  /** Subscribes to the host's events and loads the settings and export capabilities. */
  start(): void {
    if (this.started) return;
    this.started = true;
    this.offs.push(
      on<unknown>("close-asked", () => this.patch({ closeAsked: true })),
      on<unknown>("quit-asked", (text) => this.patch({ quitAsked: typeof text === "string" && text !== "" ? text : defaultQuitText })),
      on("link", () => void this.takeLink()),
      on("share", () => void this.takeShare()),
      on<unknown>("command", (c) => typeof c === "string" && this.dispatch(c)),
      on("status", () => {
        this.lastUnread = undefined;
        void this.takeLink();
        void this.takeShare();
      }),
    );
    void this.loadSettings();
    void this.loadCaps();
  }

  stop(): void {
    for (const off of this.offs) off();
    this.offs = [];
    this.started = false;
  }

  async loadSettings(): Promise<void> {
    try {
      const s = await call<SystemSettings>("System", "SystemSettings");
      this.patch({ settings: s ?? null });
    } catch {
      this.patch({ settings: null });
    }
  }

  private async loadCaps(): Promise<void> {
    try {
      const c = await call<Record<string, unknown>>("System", "ExportCaps");
      const r = c && typeof c === "object" ? c : {};
      const b = (k: string) => r[k] === true || r[k.charAt(0).toUpperCase() + k.slice(1)] === true;
      this.caps.set({ open: b("open"), openWith: b("openWith"), copyFiles: b("copyFiles"), share: b("share"), shareText: b("shareText"), ready: true });
    } catch {
      /* unchanged */
    }
  }

  // Deep links.

  /** Registers the one deep-link handler; the release forgets it only while it is still the one. */
  registerLinkHandler(h: LinkHandler): () => void {
    this.handler = h;
    void this.takeLink();
    return () => {
      if (this.handler === h) this.handler = null;
    };
  }

  async takeLink(): Promise<void> {
    if (this.linkTaking || !has("System", "TakeLink")) return;
    this.linkTaking = true;
    try {
      let link: Link | null = null;
      try {
        link = await call<Link>("System", "TakeLink");
      } catch {
        link = null;
      }
      if (!link || !link.kind) return;
      if (link.kind === "bad") {
        this.patch({ problem: link.problem || badLinkText });
        return;
      }
      const h = this.handler;
      let taken = false;
      if (h) {
        try {
          taken = await h(link);
        } catch {
          taken = false;
        }
      }
      if (!taken) this.patch({ problem: declinedLinkText });
    } finally {
      this.linkTaking = false;
    }
  }

  async linkWaiting(): Promise<boolean> {
    try {
      return !!(await callIf("System", "LinkWaiting", false));
    } catch {
      return false;
    }
  }

  async shareWaiting(): Promise<boolean> {
    try {
      return !!(await callIf("System", "ShareWaiting", false));
    } catch {
      return false;
    }
  }

  linkTo(room: number, line = 0): Promise<string> {
    return call<string>("System", "LinkTo", room, line);
  }

  async clipboardFiles(): Promise<SharedFile[]> {
    try {
      const list = await call<unknown>("System", "ClipboardFiles");
      return Array.isArray(list) ? list.map(toFile).filter((f): f is SharedFile => !!f) : [];
    } catch {
      return [];
    }
  }

  // Shared files.

  registerShareListener(): () => void {
    this.shareListeners++;
    void this.takeShare();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.shareListeners--;
    };
  }

  async takeShare(): Promise<void> {
    if (this.shareListeners <= 0 || this.shareTaking || !has("System", "TakeShare")) return;
    this.shareTaking = true;
    try {
      let got: unknown;
      try {
        got = await call("System", "TakeShare");
      } catch {
        return;
      }
      this.addShare(got);
    } finally {
      this.shareTaking = false;
    }
  }

  /** Adds what a take returned: files already waiting by path are dropped, skipped names appended. */
  addShare(got: unknown): void {
    const r = (got && typeof got === "object" ? got : {}) as Record<string, unknown>;
    const files = (Array.isArray(r.files ?? r.Files) ? ((r.files ?? r.Files) as unknown[]) : []).map(toFile).filter((f): f is SharedFile => !!f);
    const skippedRaw = r.skipped ?? r.Skipped;
    const skipped = Array.isArray(skippedRaw) ? skippedRaw.filter((s): s is string => typeof s === "string") : [];
    if (files.length === 0 && skipped.length === 0) return;
    const cur = this.state.get().share ?? { files: [], skipped: [] };
    const seen = new Set(cur.files.map((f) => f.path));
    const add: SharedFile[] = [];
    for (const f of files) {
      if (seen.has(f.path)) continue;
      seen.add(f.path);
      add.push(f);
    }
    this.patch({ share: { files: [...cur.files, ...add], skipped: [...cur.skipped, ...skipped] } });
  }

  clearShare(): void {
    this.patch({ share: null });
  }

  // Commands.

  addCommandListener(l: CommandListener): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  dispatch(command: string): void {
    if (command === "shortcuts") {
      this.patch({ shortcuts: true });
      return;
    }
    for (const l of [...this.listeners]) l(command);
  }

  closeShortcuts(): void {
    this.patch({ shortcuts: false });
  }

  // Tray count.

  sendUnread(n: number): void {
    if (this.lastUnread === n) return;
    this.lastUnread = n;
    if (has("System", "SetUnread")) call("System", "SetUnread", n).catch(() => {});
  }

  // System settings and the close and quit questions.

  async saveSettings(p: Partial<SystemSettings>): Promise<void> {
    const cur = this.state.get().settings;
    if (!cur) return;
    const next = { ...cur, ...p };
    this.patch({ settings: next });
    try {
      await call("System", "SaveSystemSettings", next);
      this.patch({ error: "" });
    } catch (e) {
      this.patch({ error: errorText(e) });
    }
  }

  cancelClose(): void {
    this.patch({ closeAsked: false });
  }

  async closeChoice(choice: "quit" | "tray"): Promise<void> {
    this.patch({ closeAsked: false });
    try {
      await call("System", "CloseChoice", choice);
    } catch (e) {
      this.patch({ error: errorText(e) });
    }
    await this.loadSettings();
  }

  stay(): void {
    this.patch({ quitAsked: "" });
  }

  quitNow(): void {
    this.patch({ quitAsked: "" });
    call("System", "QuitNow").catch(() => {});
  }

  clearProblem(): void {
    this.patch({ problem: "" });
  }
}

function toFile(x: unknown): SharedFile | undefined {
  if (!x || typeof x !== "object") return undefined;
  const r = x as Record<string, unknown>;
  const path = r.path ?? r.Path;
  if (typeof path !== "string" || path === "") return undefined;
  const name = r.name ?? r.Name;
  const size = r.size ?? r.Size;
  return {
    path,
    name: typeof name === "string" ? name : path.split(/[\\/]/).pop() ?? path,
    size: typeof size === "number" ? size : 0,
  };
}

/** The page's one window-host module. */
export const windowHost = new WindowHost();
