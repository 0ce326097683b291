import { describe, expect, it } from "vitest";
import { adaptStep, newAdapt, type AdaptSample, type AdaptState } from "./adapt";
import type { Level } from "./types";

const T0 = 1_000_000;

/** Samples every 2 s from T0 for `secs` seconds; returns the level after each, keyed by second. */
function run(s: AdaptState, secs: number, sample: (sec: number) => AdaptSample, ceiling: Level = "high", from = 0): Record<number, Level> {
  const out: Record<number, Level> = {};
  for (let sec = from; sec <= from + secs; sec += 2) out[sec] = adaptStep(s, sample(sec), T0 + sec * 1000, ceiling);
  return out;
}

const firstAt = (levels: Record<number, Level>, level: Level) => Number(Object.entries(levels).find(([, l]) => l === level)?.[0] ?? NaN);
const fine: AdaptSample = { loss: 0, rtt: 0.05, bw: 5_000_000 };

describe("adaptation step", () => {
  it("under auto over a relay, high drops to medium on the next sample", () => {
    const s = newAdapt("high");
    expect(adaptStep(s, fine, T0, "medium")).toBe("medium");
    expect(s.bad).toBe(0);
  });

  it("70,000 b/s for 15 s turns video off, through every level on the way", () => {
    const s = newAdapt("medium");
    const levels = run(s, 16, () => ({ loss: 0, rtt: 0.05, bw: 70_000 }));
    expect(levels[4]).toBe("medium");
    expect(levels[6]).toBe("low");
    expect(levels[14]).toBe("min");
    expect(levels[16]).toBe("off");
    expect(firstAt(levels, "off")).toBe(16);
  });

  it.each([
    ["10 s above 200,000 b/s", { loss: 0.2, bw: 250_000 }, 10],
    ["15 s of loss at most 5 %", { loss: 0.05, bw: 70_000 }, 16],
    ["15 s with the loss unknown", { bw: 70_000 }, 16],
  ] as [string, AdaptSample, number][])("off comes back at min after %s", (_, sample, at) => {
    const s = newAdapt("off");
    const levels = run(s, 20, () => sample);
    expect(firstAt(levels, "min")).toBe(at);
    expect(levels[at - 2]).toBe("off");
  });

  it("8 % loss alone steps down after 12 s, and the next loss-only step waits 20 s after the first", () => {
    const s = newAdapt("high");
    const levels = run(s, 40, () => ({ loss: 0.08, rtt: 0.05, bw: 5_000_000 }));
    expect(firstAt(levels, "medium")).toBe(12);
    expect(levels[30]).toBe("medium");
    expect(firstAt(levels, "low")).toBe(32);
  });

  it("a round trip of 0.35 s steps down after 5 s", () => {
    const s = newAdapt("high");
    const levels = run(s, 8, () => ({ loss: 0, rtt: 0.35, bw: 5_000_000 }));
    expect(levels[4]).toBe("high");
    expect(levels[6]).toBe("medium");
  });

  it("at min a problem never turns video off; only low bandwidth does", () => {
    const s = newAdapt("min");
    const levels = run(s, 60, () => ({ loss: 0.5, rtt: 0.9, bw: 100_000 }));
    expect(new Set(Object.values(levels))).toEqual(new Set(["min"]));
    expect(run(s, 16, () => ({ loss: 0.5, bw: 50_000 }), "high", 62)[78]).toBe("off");
  });

  it.each([
    ["all good for 15 s", fine, undefined, 16],
    ["bandwidth just under 1.5 × 600,000", { ...fine, bw: 899_999 }, undefined, NaN],
    ["bandwidth at 1.5 × 600,000", { ...fine, bw: 900_000 }, undefined, 16],
    ["loss of 1 %", { ...fine, loss: 0.01 }, undefined, NaN],
    ["loss unknown", { rtt: 0.05, bw: 5_000_000 }, undefined, NaN],
    ["0.16 s with the lowest seen at 0.1 (allowed 0.15)", { ...fine, rtt: 0.16 }, 0.1, NaN],
    ["0.2 s with the lowest seen at 0.15 (allowed 0.2)", { ...fine, rtt: 0.2 }, 0.15, 16],
    ["0.24 s with the lowest seen at 0.22 (allowed capped at 0.24)", { ...fine, rtt: 0.24 }, 0.22, 16],
    ["0.25 s with the lowest seen at 0.22", { ...fine, rtt: 0.25 }, 0.22, NaN],
  ] as [string, AdaptSample, number | undefined, number][])("step up from medium: %s", (_, sample, rttMin, at) => {
    const s = newAdapt("medium");
    s.rttMin = rttMin;
    const levels = run(s, 20, () => sample);
    expect(firstAt(levels, "high")).toBe(at);
  });

  it("never steps above the ceiling", () => {
    const s = newAdapt("medium");
    expect(new Set(Object.values(run(s, 40, () => fine, "medium")))).toEqual(new Set(["medium"]));
  });
});
