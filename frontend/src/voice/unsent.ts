// Finished voice recordings that were not sent, one per room, kept in page memory until their
// room's composer takes them back or the account locks.

export interface Recording {
  /** The audio, typed with the recorder's format without its parameters ("audio/mp4"). */
  data: Blob;
  type: string;
  ext: string;
  /** Milliseconds, at most 900,000. */
  duration: number;
  samples: number[];
}

export interface Unsent {
  /** False when the page knows the account as locked: nothing is kept then. */
  keep(room: number, rec: Recording): boolean;
  /** The room's recording, removed from the kept ones; taking also ends the locked state. */
  take(room: number): Recording | undefined;
  has(room: number): boolean;
  /** Drops every kept recording, with a warning when there was any. */
  dropAll(): void;
  /** Marks the account as locked (nothing is kept until a composer takes its room's recording). */
  lock(): void;
  subscribe(fn: () => void): () => void;
}

export function createUnsent(warn: (text: string) => void): Unsent {
  const kept = new Map<number, Recording>();
  const listeners = new Set<() => void>();
  let locked = false;
  const changed = () => listeners.forEach((l) => l());
  return {
    keep(room, rec) {
      if (locked) return false;
      kept.set(room, rec);
      changed();
      return true;
    },
    take(room) {
      locked = false;
      const r = kept.get(room);
      if (r) {
        kept.delete(room);
        changed();
      }
      return r;
    },
    has: (room) => kept.has(room),
    dropAll() {
      if (kept.size === 0) return;
      kept.clear();
      warn("Неотправленное голосовое удалено: окно заблокировано");
      changed();
    },
    lock() {
      locked = true;
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => void listeners.delete(fn);
    },
  };
}
