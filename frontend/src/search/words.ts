// Query words and their marks in displayed texts, shared by the room list's search and the room's
// search panel. Texts that hold a character whose lower case is longer are folded one character at
// a time, so a find in the folded text maps back onto the characters of the original.

/** Lower case with "ё" read as "е". */
export function fold(s: string): string {
  return s.toLowerCase().replace(/ё/g, "е");
}

/** The query's words: folded, split at white space, empty pieces and repeats dropped. */
export function queryWords(query: string): string[] {
  const out: string[] = [];
  for (const w of fold(query).split(/\s+/u)) if (w !== "" && !out.includes(w)) out.push(w);
  return out;
}

interface Folded {
  text: string;
  /** For each code unit of the folded text: where its character starts and ends in the original; none when they are the same places. */
  from?: number[];
  to?: number[];
}

function foldMapped(s: string): Folded {
  // Only "İ" grows when lower-cased; a text without it keeps every place, and is folded at once.
  if (!s.includes("\u0130")) return { text: fold(s) };
  let text = "";
  const from: number[] = [];
  const to: number[] = [];
  let at = 0;
  for (const ch of s) {
    const f = fold(ch);
    text += f;
    for (let k = 0; k < f.length; k++) {
      from.push(at);
      to.push(at + ch.length);
    }
    at += ch.length;
  }
  return { text, from, to };
}

/** Every place of every word in the original text, as [start, end) code-unit ranges, in order and merged. */
export function matchRanges(text: string, words: string[]): [number, number][] {
  if (words.length === 0 || text === "") return [];
  const f = foldMapped(text);
  const found: [number, number][] = [];
  for (const w of words) {
    if (w === "") continue;
    for (let i = f.text.indexOf(w); i >= 0; i = f.text.indexOf(w, i + 1))
      found.push(f.from && f.to ? [f.from[i], f.to[i + w.length - 1]] : [i, i + w.length]);
  }
  found.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const merged: [number, number][] = [];
  for (const r of found) {
    const last = merged[merged.length - 1];
    if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
    else merged.push([r[0], r[1]]);
  }
  return merged;
}

export interface Run {
  text: string;
  hit: boolean;
}

/** The text as alternating plain and marked runs; overlapping and adjacent finds make one mark. */
export function markRuns(text: string, words: string[]): Run[] {
  const out: Run[] = [];
  let at = 0;
  for (const [a, b] of matchRanges(text, words)) {
    if (a > at) out.push({ text: text.slice(at, a), hit: false });
    out.push({ text: text.slice(a, b), hit: true });
    at = b;
  }
  if (at < text.length || out.length === 0) out.push({ text: text.slice(at), hit: false });
  return out;
}

/**
 * White space collapsed and, when longer than `width` characters, a window of that width that
 * starts a third of the width before the first find, with "…" where the text goes on.
 */
export function shorten(text: string, words: string[], width: number): string {
  const flat = text.replace(/\s+/gu, " ").trim();
  const chars = [...flat];
  if (chars.length <= width) return flat;
  const first = matchRanges(flat, words)[0];
  // The find's place counted in characters, not code units.
  const hit = first ? [...flat.slice(0, first[0])].length : 0;
  let start = first ? Math.max(0, hit - Math.floor(width / 3)) : 0;
  start = Math.min(start, chars.length - width);
  const end = start + width;
  return (start > 0 ? "…" : "") + chars.slice(start, end).join("") + (end < chars.length ? "…" : "");
}
