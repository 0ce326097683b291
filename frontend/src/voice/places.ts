// The voice store's kept marks: the heard and shown sets as stored lists of line ids, and the
// places where listening stopped, with the rules for where playback starts again.

export const MAX_IDS = 500;
export const MAX_PLACES = 300;
/** Playback starts this much before the place where it stopped, to pick the thread up again. */
export const RESUME_BACK = 2;

/** A stored list of ids; anything unreadable counts as empty. */
export function readIds(raw: string | null): Set<number> {
  if (!raw) return new Set();
  try {
    const v: unknown = JSON.parse(raw);
    if (!Array.isArray(v)) return new Set();
    return new Set(v.filter((x): x is number => typeof x === "number" && Number.isFinite(x)));
  } catch {
    return new Set();
  }
}

/** The stored form: ascending, only the highest ids kept. */
export function writeIds(ids: Iterable<number>, max: number = MAX_IDS): string {
  const list = [...new Set(ids)].sort((a, b) => a - b);
  return JSON.stringify(list.slice(Math.max(0, list.length - max)));
}

/**
 * The places after listening stopped at `position` of `duration` seconds: a place in the first
 * 2 s or the last 0.3 s is not worth keeping and removes an older one; beyond the cap the lowest
 * line id goes.
 */
export function withPlace(places: ReadonlyMap<number, number>, id: number, position: number, duration: number): Map<number, number> {
  const next = new Map(places);
  if (!(position > RESUME_BACK) || (Number.isFinite(duration) && duration > 0 && position >= duration - 0.3)) {
    next.delete(id);
    return next;
  }
  next.set(id, position);
  while (next.size > MAX_PLACES) next.delete(Math.min(...next.keys()));
  return next;
}

/**
 * Where playing starts: the element's own position, else the kept place, else 0; from the very
 * end back to 0; otherwise 2 s earlier, unless the position was chosen by a seek while paused.
 */
export function startPosition(current: number, place: number | undefined, duration: number, seeked: boolean): number {
  const pos = current > 0 ? current : (place ?? 0);
  if (Number.isFinite(duration) && duration > 0 && pos >= duration - 0.05) return 0;
  if (pos > 0 && !seeked) return Math.max(0, pos - RESUME_BACK);
  return pos;
}
