// The call journal: JSON lines buffered in the page and handed to the back end's call log every
// 10 s. The log refuses a whole batch for one line over 16,384 bytes or for more than 500 lines, so
// an oversized line is dropped here and a flush goes out in batches of at most 500.

export const FLUSH_MS = 10_000;
export const MAX_LINE_BYTES = 16_384;
export const MAX_BATCH = 500;

export type LogAppend = (callId: string, lines: string[]) => Promise<void>;

const encoder = new TextEncoder();

/** One journal line: `t` first, then `ev`, then the kind's fields (which cannot replace those two). */
export function journalLine(t: number, ev: string, fields: Record<string, unknown> = {}): string {
  const o: Record<string, unknown> = { t, ev };
  for (const [k, v] of Object.entries(fields)) if (k !== "t" && k !== "ev") o[k] = v;
  return JSON.stringify(o);
}

/** Batches of at most MAX_BATCH lines. */
export function batches(lines: string[]): string[][] {
  const out: string[][] = [];
  for (let i = 0; i < lines.length; i += MAX_BATCH) out.push(lines.slice(i, i + MAX_BATCH));
  return out;
}

export class Journal {
  private id = "";
  private lines: string[] = [];
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private append: LogAppend,
    private now: () => number = Date.now,
  ) {}

  /** The call whose journal is open, or empty. */
  get callId(): string {
    return this.id;
  }

  /** Opens the journal of a call, flushing one of an earlier call that is still open. */
  open(callId: string): void {
    if (this.id) this.close();
    this.id = callId;
    this.lines = [];
    this.timer = setInterval(() => void this.flush(), FLUSH_MS);
  }

  add(ev: string, fields?: Record<string, unknown>): void {
    if (!this.id) return;
    const line = journalLine(this.now(), ev, fields);
    if (encoder.encode(line).length > MAX_LINE_BYTES) {
      console.warn("velmora: call log", `line "${ev}" over ${MAX_LINE_BYTES} bytes dropped`);
      return;
    }
    this.lines.push(line);
  }

  /** Hands every buffered line to the log, batch after batch; lines of a refused batch are lost. */
  async flush(): Promise<void> {
    const id = this.id;
    const lines = this.lines;
    this.lines = [];
    if (!id) return;
    for (const b of batches(lines)) {
      try {
        await this.append(id, b);
      } catch (e) {
        console.warn("velmora: call log", e);
      }
    }
  }

  /** Flushes and closes; later lines are not kept. */
  close(): Promise<void> {
    const done = this.flush();
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.id = "";
    return done;
  }
}
