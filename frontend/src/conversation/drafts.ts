// The composer drafts of every room, cached in the page and written to the program 400 ms after the
// last change (at once on closing or clearing), so switching rooms and restarts lose nothing.
import { draftIsEmpty, emptyDraft, loadDraft, saveDraft } from "./data";
import type { Draft, DraftFile } from "./types";

export const DRAFT_DELAY = 400;

export interface DraftIO {
  load(room: number): Promise<Draft>;
  save(room: number, d: Draft): Promise<void>;
}

const bridgeIO: DraftIO = { load: loadDraft, save: saveDraft };

export class DraftStore {
  private cache = new Map<number, Draft>();
  private timers = new Map<number, ReturnType<typeof setTimeout>>();

  constructor(private readonly io: DraftIO = bridgeIO, private readonly delay = DRAFT_DELAY) {}

  async get(room: number): Promise<Draft> {
    const hit = this.cache.get(room);
    if (hit) return hit;
    let d: Draft;
    try {
      d = (await this.io.load(room)) ?? emptyDraft();
    } catch {
      d = emptyDraft();
    }
    // A change made while loading wins over the stored copy.
    const now = this.cache.get(room);
    if (now) return now;
    this.cache.set(room, d);
    return d;
  }

  cached(room: number): Draft | undefined {
    return this.cache.get(room);
  }

  set(room: number, d: Draft): void {
    this.cache.set(room, d);
    const old = this.timers.get(room);
    if (old !== undefined) clearTimeout(old);
    this.timers.set(
      room,
      setTimeout(() => this.flush(room), this.delay),
    );
  }

  /** Saves a room's waiting change now (nothing when none waits). */
  flush(room: number): void {
    const t = this.timers.get(room);
    if (t === undefined) return;
    clearTimeout(t);
    this.timers.delete(room);
    this.write(room);
  }

  flushAll(): void {
    for (const room of [...this.timers.keys()]) this.flush(room);
  }

  /** After sending: the empty draft, saved at once. */
  clear(room: number): void {
    const t = this.timers.get(room);
    if (t !== undefined) clearTimeout(t);
    this.timers.delete(room);
    this.cache.set(room, emptyDraft());
    this.write(room);
  }

  /** Files handed to a room that is not open: appended to its draft, paths already there skipped. */
  async addFiles(room: number, files: DraftFile[]): Promise<void> {
    const d = await this.get(room);
    const have = new Set(d.files.map((f) => f.path));
    const add = files.filter((f) => {
      if (!f.path || have.has(f.path)) return false;
      have.add(f.path);
      return true;
    });
    if (add.length === 0) return;
    this.set(room, { ...d, files: [...d.files, ...add] });
    this.flush(room);
  }

  private write(room: number): void {
    const d = this.cache.get(room) ?? emptyDraft();
    const out = draftIsEmpty(d) ? emptyDraft() : d;
    this.io.save(room, out).catch(() => {});
  }
}

export const drafts = new DraftStore();
