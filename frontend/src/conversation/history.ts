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

function groupsWith(prev: LineView | undefined, l: LineView, firstUnread: number): boolean {
  if (!prev) return false;
  if (firstUnread && l.id === firstUnread) return false;
  return (
    prev.from === l.from &&
    !!prev.phone === !!l.phone &&
    Math.abs(l.t - prev.t) < GROUP_MS &&
    sameDay(prev.t, l.t)
  );
}

/** Grouping, tails, day separators and the unread separator for every line. */
export function rowMarks(lines: LineView[], firstUnread: number): RowMarks[] {
  const out: RowMarks[] = new Array(lines.length);
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    const prev = lines[i - 1];
    const next = lines[i + 1];
    const day = !prev || !sameDay(prev.t, l.t);
    out[i] = {
      grouped: !day && groupsWith(prev, l, firstUnread),
      tail: !next || !sameDay(l.t, next.t) || !groupsWith(l, next, firstUnread),
      day,
      unread: !!firstUnread && l.id === firstUnread,
    };
  }
  return out;
}
