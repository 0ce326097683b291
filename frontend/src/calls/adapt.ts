// The adaptation step: moves one peer's video level between off and the ceiling from its samples,
// with hold timers so that a condition must last before the level follows it.
import { LEVELS, LEVEL_ORDER } from "./sendParams";
import type { Level } from "./types";

export const ADAPT = {
  tick: 2_000,
  down: 5_000,
  downLoss: 12_000,
  again: 20_000,
  up: 15_000,
  off: 15_000,
  back: 10_000,
  retry: 15_000,
  offBelow: 80_000,
  backAbove: 200_000,
  loss: 0.05,
  lossOk: 0.01,
  rtt: 0.3,
  rttOk: 0.15,
  rttAbove: 0.05,
  rttUpMax: 0.24,
} as const;

export interface AdaptState {
  level: Level;
  /**
   * When each condition started to hold (ms), 0 while it does not: bad (a problem), good (room to
   * step up), weak (very low bandwidth), strong (bandwidth back), calm (acceptable loss while off).
   */
  bad: number;
  good: number;
  weak: number;
  strong: number;
  calm: number;
  rttMin?: number;
  lossDownAt: number;
}

/** The figures of one sample that the step reads; unknown figures are absent. */
export interface AdaptSample {
  loss?: number;
  rtt?: number;
  bw?: number;
}

export function newAdapt(level: Level): AdaptState {
  return { level, bad: 0, good: 0, weak: 0, strong: 0, calm: 0, lossDownAt: 0 };
}

/** Hold rule: a timer starts when its condition becomes true and clears when it is false. */
function hold(since: number, cond: boolean, now: number): number {
  if (!cond) return 0;
  return since || now;
}

const held = (since: number, now: number, ms: number) => since > 0 && now - since >= ms;

function setLevel(s: AdaptState, level: Level): void {
  const wasOff = s.level === "off";
  s.level = level;
  s.bad = 0;
  s.good = 0;
  if (level === "off" || wasOff) {
    s.weak = 0;
    s.strong = 0;
    s.calm = 0;
  }
}

/** Sets the level from outside (a new quality setting), with the timers a level change clears. */
export function resetLevel(s: AdaptState, level: Level): void {
  setLevel(s, level);
}

const rank = (l: Level) => LEVEL_ORDER.indexOf(l);
const stepBy = (l: Level, d: number) => LEVEL_ORDER[Math.min(LEVEL_ORDER.length - 1, Math.max(0, rank(l) + d))];

/** One step; changes the state in place and returns the level it leaves. */
export function adaptStep(s: AdaptState, x: AdaptSample, now: number, ceiling: Level): Level {
  if (x.rtt !== undefined && x.rtt > 0 && (s.rttMin === undefined || x.rtt < s.rttMin)) s.rttMin = x.rtt;
  if (rank(s.level) > rank(ceiling)) {
    setLevel(s, ceiling);
    return s.level;
  }
  const bw = x.bw ?? Infinity;
  if (s.level === "off") {
    s.calm = hold(s.calm, (x.loss ?? 0) <= ADAPT.loss, now);
    s.strong = hold(s.strong, bw > ADAPT.backAbove, now);
    if (held(s.calm, now, ADAPT.retry) || held(s.strong, now, ADAPT.back)) setLevel(s, "min");
    return s.level;
  }
  s.weak = hold(s.weak, bw < ADAPT.offBelow, now);
  if (held(s.weak, now, ADAPT.off)) {
    setLevel(s, "off");
    return s.level;
  }
  const M = LEVELS[s.level].maxBitrate;
  const lossy = x.loss !== undefined && x.loss > ADAPT.loss;
  const slow = x.rtt !== undefined && x.rtt > ADAPT.rtt;
  const thin = bw < 0.8 * M;
  const fast = slow || (thin && !lossy);
  s.bad = hold(s.bad, lossy || slow || thin, now);
  if (held(s.bad, now, fast ? ADAPT.down : ADAPT.downLoss) && (fast || now - s.lossDownAt >= ADAPT.again || s.lossDownAt === 0)) {
    s.good = 0;
    if (s.level === "min") {
      s.bad = 0;
      return s.level;
    }
    setLevel(s, stepBy(s.level, -1));
    if (!fast) s.lossDownAt = now;
    return s.level;
  }
  const allowed = s.rttMin === undefined ? ADAPT.rttOk : Math.min(ADAPT.rttUpMax, Math.max(ADAPT.rttOk, s.rttMin + ADAPT.rttAbove));
  const good =
    rank(s.level) < rank(ceiling) &&
    x.loss !== undefined &&
    x.loss < ADAPT.lossOk &&
    x.rtt !== undefined &&
    x.rtt <= allowed &&
    bw >= 1.5 * M;
  s.good = hold(s.good, good, now);
  if (held(s.good, now, ADAPT.up)) setLevel(s, stepBy(s.level, 1));
  return s.level;
}
