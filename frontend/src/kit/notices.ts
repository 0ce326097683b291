// The page's notice stack: passing messages with per-kind display times, merging of repeats,
// a cap of four, pausing while pointed at, and an optional action whose failure turns into an error.
import { createStore, type Store } from "./store";
import { errorText } from "./format";

export type NoticeKind = "info" | "success" | "warning" | "error";

export interface NoticeAction {
  label: string;
  run: () => unknown | Promise<unknown>;
}

export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
  action?: NoticeAction;
  count: number;
  busy: boolean;
}

export interface NoticeInput {
  text: string;
  kind?: NoticeKind;
  action?: NoticeAction;
  /** Milliseconds; 0 keeps the notice until dismissed; absent means the kind's default. */
  timeout?: number;
}

export const defaultTimeouts: Record<NoticeKind, number> = {
  info: 5000,
  success: 4000,
  warning: 8000,
  error: 12000,
};

export const maxNotices = 4;
const minResume = 1500;

export interface TimerApi {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: TimerApi = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

interface TimerRecord {
  left: number;
  startedAt: number;
  handle: unknown;
}

export class NoticeCenter {
  readonly store: Store<Notice[]> = createStore<Notice[]>([]);
  private nextId = 1;
  private timers = new Map<number, TimerRecord>();

  constructor(private readonly timersApi: TimerApi = realTimers) {}

  list(): Notice[] {
    return this.store.get();
  }

  raise(input: string | NoticeInput): number {
    const rec: NoticeInput = typeof input === "string" ? { text: input } : input;
    const kind: NoticeKind = rec.kind ?? "warning";
    const time = rec.timeout ?? defaultTimeouts[kind];
    const same = this.list().find((n) => n.kind === kind && n.text === rec.text && !n.busy);
    if (same) {
      this.update(same.id, (n) => ({ ...n, count: n.count + 1, action: rec.action ?? n.action }));
      this.startTimer(same.id, time);
      return same.id;
    }
    const id = this.nextId++;
    let next = [...this.list(), { id, kind, text: rec.text, action: rec.action, count: 1, busy: false }];
    while (next.length > maxNotices) {
      let victim = next.find((n) => !(n.kind === "error" && n.action));
      if (!victim) victim = next[0];
      this.stopTimer(victim.id);
      this.timers.delete(victim.id);
      next = next.filter((n) => n !== victim);
    }
    this.store.set(next);
    this.startTimer(id, time);
    return id;
  }

  dismiss(id: number): void {
    this.stopTimer(id);
    this.timers.delete(id);
    this.store.set((l) => l.filter((n) => n.id !== id));
  }

  /** Pointer or focus entered the notice: keep the time left, never less than 1.5 s. */
  pause(id: number): void {
    const t = this.timers.get(id);
    if (!t || t.handle === undefined) return;
    this.timersApi.clearTimeout(t.handle);
    const spent = this.timersApi.now() - t.startedAt;
    t.left = Math.max(minResume, t.left - spent);
    t.handle = undefined;
  }

  resume(id: number): void {
    const t = this.timers.get(id);
    if (!t || t.handle !== undefined) return;
    this.startTimer(id, t.left);
  }

  async runAction(id: number): Promise<void> {
    const n = this.list().find((x) => x.id === id);
    if (!n || !n.action || n.busy) return;
    this.pause(id);
    this.update(id, (x) => ({ ...x, busy: true }));
    try {
      await n.action.run();
      this.dismiss(id);
    } catch (e) {
      this.stopTimer(id);
      this.timers.delete(id);
      this.update(id, (x) => ({ ...x, kind: "error", text: errorText(e), busy: false }));
    }
  }

  private update(id: number, fn: (n: Notice) => Notice): void {
    this.store.set((l) => l.map((n) => (n.id === id ? fn(n) : n)));
  }

  private stopTimer(id: number): void {
    const t = this.timers.get(id);
    if (t && t.handle !== undefined) this.timersApi.clearTimeout(t.handle);
    if (t) t.handle = undefined;
  }

  private startTimer(id: number, ms: number): void {
    this.stopTimer(id);
    if (ms <= 0) {
      this.timers.delete(id);
      return;
    }
    const rec: TimerRecord = { left: ms, startedAt: this.timersApi.now(), handle: undefined };
    rec.handle = this.timersApi.setTimeout(() => this.dismiss(id), ms);
    this.timers.set(id, rec);
  }
}

/** The page's one notice stack. */
export const notices = new NoticeCenter();

export function notify(input: string | NoticeInput): number {
  return notices.raise(input);
}
