// The room view's list of lines as pure steps: sorting, identity, merging arriving lines with the
// pending ones they stand for, and the grouping, day and unread marks of each row.
import type { LineView } from "./types";

export const GROUP_MS = 300000;

export const identity = (l: LineView): string => (l.key ? "k:" + l.key : "i:" + l.id);

/** By id, lines without one last, each group keeping its order. */
export function sortLines(lines: LineView[]): LineView[] {
  const withId = lines.filter((l) => l.id > 0);
  const pending = lines.filter((l) => !(l.id > 0));
  let sorted = true;
  for (let i = 1; i < withId.length; i++) if (withId[i - 1].id > withId[i].id) sorted = false;
  if (!sorted) withId.sort((a, b) => a.id - b.id);
  return pending.length ? [...withId, ...pending] : withId;
}

/** Lines not yet in the list, in front of it (older pages) or behind it. */
export function addUnique(list: LineView[], more: LineView[], front: boolean): LineView[] {
  const have = new Set(list.map(identity));
  const ids = new Set(list.filter((l) => l.id > 0).map((l) => l.id));
  const add = more.filter((l) => !have.has(identity(l)) && !(l.id > 0 && ids.has(l.id)));
  if (add.length === 0) return list;
  return sortLines(front ? [...add, ...list] : [...list, ...add]);
}

function findTarget(list: LineView[], line: LineView): number {
  if (line.key) {
    const i = list.findIndex((l) => l.key === line.key);
    if (i >= 0) return i;
  }
  if (line.id > 0) {
    const i = list.findIndex((l) => l.id === line.id);
    if (i >= 0) return i;
  }
  if (line.own && line.id > 0 && !line.key) {
    const text = (line.text ?? "").trim();
    return list.findIndex(
      (l) => l.own && !(l.id > 0) && !l.file && l.status !== "failed" && (l.text ?? "").trim() === text,
    );
  }
  return -1;
}

function replace(old: LineView, line: LineView): LineView {
  const next: LineView = { ...line };
  if (!next.key && old.key) next.key = old.key;
  if (!line.status && !(line.id > 0)) next.status = old.status;
  return next;
}

export interface MergeResult {
  lines: LineView[];
  stash: LineView[];
  outcome: "replaced" | "appended" | "skipped";
}

/**
 * One arriving line ("message" or "line" event). While detached a line with an id that matches
 * nothing is skipped (the newer pages bring it), and pending lines go to the stash.
 */
export function mergeArrival(lines: LineView[], stash: LineView[], line: LineView, detached: boolean): MergeResult {
  const i = findTarget(lines, line);
  if (i >= 0) {
    const out = lines.slice();
    out[i] = replace(lines[i], line);
    const moved = out[i].id !== lines[i].id;
    return { lines: moved ? sortLines(out) : out, stash, outcome: "replaced" };
  }
  if (detached) {
    const j = findTarget(stash, line);
    if (j >= 0) {
      const s = stash.slice();
      s[j] = replace(stash[j], line);
      if (s[j].id > 0) s.splice(j, 1);
      return { lines, stash: s, outcome: "replaced" };
    }
    if (line.id > 0) return { lines, stash, outcome: "skipped" };
    return { lines, stash: [...stash, line], outcome: "skipped" };
  }
  const last = lines[lines.length - 1];
  const inOrder = !last || !(line.id > 0) || (last.id > 0 && last.id < line.id);
  const out = [...lines, line];
  return { lines: inOrder ? out : sortLines(out), stash, outcome: "appended" };
}

/** Replaces a changed line, keeping its key. */
export function replaceChanged(lines: LineView[], line: LineView): LineView[] {
  const i = lines.findIndex((l) => l.id > 0 && l.id === line.id);
  if (i < 0) return lines;
  const out = lines.slice();
  out[i] = { ...line, key: line.key || lines[i].key };
  return out;
}

export function sameDay(a: number, b: number): boolean {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}

export interface RowMarks {
  grouped: boolean;
  tail: boolean;
  day: boolean;
  unread: boolean;
}

/** Same author and phone flag, less than the grouping gap apart (the day is checked by the caller). */
function groupable(prev: LineView, l: LineView, firstUnread: number): boolean {
  if (firstUnread && l.id === firstUnread) return false;
  return prev.from === l.from && !!prev.phone === !!l.phone && Math.abs(l.t - prev.t) < GROUP_MS;
}

/**
 * The local calendar day of each line as one number. Lines of one day reuse that day's bounds, so
 * a long history makes a date object per day rather than several per line.
 */
function dayKeys(lines: LineView[]): Float64Array {
  const out = new Float64Array(lines.length);
  let from = Infinity;
  let to = -Infinity;
  let key = NaN;
  for (let i = 0; i < lines.length; i++) {
    const t = lines[i].t;
    if (!(t >= from && t < to)) {
      const d = new Date(t);
      const y = d.getFullYear();
      const m = d.getMonth();
      const day = d.getDate();
      from = new Date(y, m, day).getTime();
      to = new Date(y, m, day + 1).getTime();
      key = y * 10000 + m * 100 + day;
    }
    out[i] = key;
  }
  return out;
}

/** Grouping, tails, day separators and the unread separator for every line. */
export function rowMarks(lines: LineView[], firstUnread: number): RowMarks[] {
  const n = lines.length;
  const days = dayKeys(lines);
  // joined[i]: line i continues the group of line i - 1 (same day included).
  const joined = new Uint8Array(n + 1);
  for (let i = 1; i < n; i++) joined[i] = days[i] === days[i - 1] && groupable(lines[i - 1], lines[i], firstUnread) ? 1 : 0;
  const out: RowMarks[] = new Array(n);
  for (let i = 0; i < n; i++) {
    out[i] = {
      grouped: joined[i] === 1,
      tail: joined[i + 1] !== 1,
      day: i === 0 || days[i] !== days[i - 1],
      unread: !!firstUnread && lines[i].id === firstUnread,
    };
  }
  return out;
}
