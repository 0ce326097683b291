// The search request and answer of `SearchMessages`, and the runs of one search screen: the
// newest run wins, an answer of an older one is dropped, and a run repeats after 2 s while the
// index is still being built.
import type { LineView } from "../conversation/types";

export interface SearchRequest {
  room: number;
  text: string;
  from: string;
  since: number;
  until: number;
  kind: string;
  limit: number;
}

export interface SearchHit {
  room: number;
  line: LineView;
}

export interface SearchAnswer {
  hits: SearchHit[];
  cut: boolean;
  index: { building: boolean; done: number; total: number };
}

export type Search = (req: SearchRequest) => Promise<SearchAnswer>;

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const pageTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** An answer read defensively: missing lists are empty. */
export function cleanAnswer(raw: unknown): SearchAnswer {
  const r = (raw && typeof raw === "object" ? raw : {}) as Partial<SearchAnswer>;
  const idx = (r.index ?? {}) as Partial<SearchAnswer["index"]>;
  return {
    hits: Array.isArray(r.hits) ? r.hits.filter((h) => h && typeof h === "object" && h.line) : [],
    cut: !!r.cut,
    index: { building: !!idx.building, done: Number(idx.done) || 0, total: Number(idx.total) || 0 },
  };
}

/** The building note's percentage, whole, at most 99 while building. */
export function buildPercent(index: SearchAnswer["index"]): number {
  if (index.total <= 0) return 0;
  return Math.min(99, Math.floor((index.done * 100) / index.total));
}

export interface RunResult<T> {
  value?: T;
  error?: string;
}

/**
 * Runs a set of requests after a pause, keeping only the newest run's answers. `plan` gives the
 * requests of a run (none: nothing runs and the screen clears), `done` receives the answers.
 */
export class SearchRunner<T> {
  private turn = 0;
  private timer: unknown;

  constructor(
    private work: () => Promise<{ value: T; building: boolean }> | null,
    private done: (r: RunResult<T>) => void,
    private timers: Timers = pageTimers,
  ) {}

  /** A change: the run starts after `delay` ms (at once for 0); earlier runs lose their answers. */
  schedule(delay: number): void {
    this.turn++;
    this.timers.clear(this.timer);
    this.timer = undefined;
    if (delay <= 0) this.run();
    else this.timer = this.timers.set(() => this.run(), delay);
  }

  /** Stops pending and running work; their answers are dropped. */
  stop(): void {
    this.turn++;
    this.timers.clear(this.timer);
    this.timer = undefined;
  }

  private run(): void {
    this.timer = undefined;
    const turn = ++this.turn;
    const p = this.work();
    if (!p) return;
    p.then(
      (r) => {
        if (turn !== this.turn) return;
        this.done({ value: r.value });
        if (r.building) this.timer = this.timers.set(() => this.run(), 2000);
      },
      (e) => {
        if (turn !== this.turn) return;
        this.done({ error: typeof e === "string" ? e : e instanceof Error ? e.message : String(e) });
      },
    );
  }
}
