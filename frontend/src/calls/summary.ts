// Per-peer summary counters, the summary made when a peer is removed, and the page's quality
// history of the newest 20 summaries.
import { readKey, writeKey } from "../prefs/storage";
import type { Summary } from "./types";

export const HISTORY_KEY = "velmora.calls.quality";
export const HISTORY_SIZE = 20;

export interface SummaryCounters {
  added: number;
  samples: number;
  rttSum: number;
  rttN: number;
  lossSum: number;
  pausedMs: number;
  red: number;
  paths: Record<string, number>;
}

export const newCounters = (added: number): SummaryCounters => ({ added, samples: 0, rttSum: 0, rttN: 0, lossSum: 0, pausedMs: 0, red: 0, paths: {} });

export interface SampleFacts {
  rtt?: number;
  loss?: number;
  paused: boolean;
  red: boolean;
  key: string;
}

export function count(c: SummaryCounters, s: SampleFacts, tickMs: number): void {
  c.samples++;
  if (s.rtt !== undefined) {
    c.rttSum += s.rtt;
    c.rttN++;
  }
  c.lossSum += s.loss ?? 0;
  if (s.paused) c.pausedMs += tickMs;
  if (s.red) c.red++;
  if (s.key) c.paths[s.key] = (c.paths[s.key] ?? 0) + 1;
}

/** The summary, or null when no sample was taken. */
export function summarize(c: SummaryCounters, now: number): Summary | null {
  if (c.samples === 0) return null;
  let via = "";
  let most = 0;
  for (const [k, n] of Object.entries(c.paths)) if (n > most) [via, most] = [k, n];
  const s: Summary = {
    seconds: Math.max(0, Math.round((now - c.added) / 1000)),
    via,
    loss: Math.round((c.lossSum / c.samples) * 1000) / 10,
    pausedSec: Math.round(c.pausedMs / 1000),
    red: c.red,
  };
  if (c.rttN > 0) s.rtt = Math.round((c.rttSum / c.rttN) * 1000);
  return s;
}

export interface HistoryEntry extends Summary {
  at: string;
  room: number;
  user: string;
}

/** Puts the entry in front and keeps the newest 20; an unreadable history starts again. */
export function pushHistory(list: unknown, entry: HistoryEntry): HistoryEntry[] {
  const old = Array.isArray(list) ? (list as HistoryEntry[]) : [];
  return [entry, ...old].slice(0, HISTORY_SIZE);
}

export function recordHistory(at: Date, room: number, user: string, s: Summary): void {
  let old: unknown = [];
  try {
    old = JSON.parse(readKey(HISTORY_KEY) ?? "[]");
  } catch {
    old = [];
  }
  const entry: HistoryEntry = { at: at.toISOString(), room, user, ...s };
  writeKey(HISTORY_KEY, JSON.stringify(pushHistory(old, entry)));
}
