import { describe, expect, it } from "vitest";
import { barHeight, barPlayed, resample, waveKeyValue } from "./wave";

describe("48-bar reduction", () => {
  it("takes the loudest sample of each share, as the program reduces the recorder's samples", () => {
    const ramp = Array.from({ length: 96 }, (_, i) => i);
    expect(resample(ramp)).toEqual(Array.from({ length: 48 }, (_, j) => 2 * j + 1));
    // 100 samples: bar j spans floor(100j/48) up to floor(100(j+1)/48).
    const hundred = Array.from({ length: 100 }, (_, i) => (i * 7) % 256);
    const want = Array.from({ length: 48 }, (_, j) => Math.max(...hundred.slice(Math.floor((100 * j) / 48), Math.floor((100 * (j + 1)) / 48))));
    expect(resample(hundred)).toEqual(want);
  });

  it("repeats a short list over several bars and clamps values to a byte", () => {
    const ten = [10, 20, 30, 40, 50, 60, 70, 80, 90, 100];
    const bars = resample(ten);
    expect(bars).toHaveLength(48);
    expect(bars.slice(0, 5)).toEqual([10, 10, 10, 10, 10]);
    expect(bars[47]).toBe(100);
    expect(new Set(bars).size).toBe(10);
    expect(resample([-5, 300])).toEqual([...new Array(24).fill(0), ...new Array(24).fill(255)]);
  });

  it("gives 48 flat bars of the minimum height without a wave", () => {
    const bars = resample([]);
    expect(bars).toEqual(new Array(48).fill(0));
    expect(new Set(bars.map(barHeight))).toEqual(new Set([12]));
    expect(barHeight(255)).toBe(100);
    expect(barHeight(400)).toBe(100);
  });
});

describe("wave strip", () => {
  it("counts a bar as played once the progress passes its middle", () => {
    expect(barPlayed(0, 48, 0)).toBe(false);
    expect(barPlayed(0, 48, 0.5 / 48)).toBe(true);
    expect(barPlayed(23, 48, 0.5)).toBe(true);
    expect(barPlayed(24, 48, 0.5)).toBe(false);
    expect(barPlayed(47, 48, 1)).toBe(true);
  });

  it.each([
    ["ArrowRight", 50, 51],
    ["ArrowUp", 100, 100],
    ["ArrowLeft", 0, 0],
    ["ArrowDown", 10, 9],
    ["Home", 70, 0],
    ["End", 3, 100],
    ["a", 3, undefined],
  ])("%s from %i gives %s", (key, from, want) => {
    expect(waveKeyValue(key, from)).toBe(want);
  });
});
