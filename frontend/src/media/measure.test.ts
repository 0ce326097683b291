import { describe, expect, it } from "vitest";
import { cardSize, durationText } from "./measure";
import { clampZoom, doubleClickZoom, fits, isFit, keepPoint, wheelFactor, widthFitOffered } from "./zoom";

describe("card sizes", () => {
  it.each([
    ["a large photo", 4000, 3000, false, { width: 360, height: 270 }],
    ["a tall narrow picture is raised to 96 wide", 100, 1000, false, { width: 96, height: 280 }],
    ["a small picture is not enlarged, only to the least box", 50, 40, false, { width: 96, height: 72 }],
    ["a video without size", undefined, undefined, true, { width: 240, height: 135 }],
    ["a picture without size", 0, 0, false, { width: 240, height: 160 }],
  ])("%s", (_what, w, h, video, want) => {
    expect(cardSize(w, h, video)).toEqual(want);
  });
});

describe("duration text", () => {
  it.each([
    [undefined, "0:00"],
    [0, "0:00"],
    [59500, "1:00"],
    [59400, "0:59"],
    [605000, "10:05"],
    [3600000, "1:00:00"],
    [3725000, "1:02:05"],
  ])("%s ms", (ms, want) => {
    expect(durationText(ms)).toBe(want);
  });
});

describe("zoom", () => {
  it("fits a large picture inside, never enlarges a small one, and bounds the zoom", () => {
    const big = fits(4000, 2000, 1000, 800);
    expect(big.fit).toBe(0.25);
    expect(big.width).toBe(0.25);
    expect(clampZoom(0.1, big)).toBe(0.25);
    expect(clampZoom(20, big)).toBe(8);
    const small = fits(200, 100, 1000, 800);
    expect(small.fit).toBe(1);
    expect(small.width).toBe(5);
    expect(clampZoom(0.5, small)).toBe(1);
    expect(clampZoom(1.23456, small)).toBe(1.235);
  });

  it("a zoom within 0.001 of fit counts as fit", () => {
    const f = fits(3000, 1000, 1000, 800);
    expect(isFit(f.fit + 0.0009, f)).toBe(true);
    expect(isFit(f.fit + 0.002, f)).toBe(false);
  });

  it.each([
    [100, false, Math.exp(-0.22)],
    [-100, false, Math.exp(0.22)],
    [1000, false, Math.exp(-300 * 0.0022)],
    [3, true, Math.exp(-99 * 0.0022)],
    [-20, true, Math.exp(300 * 0.0022)],
  ])("wheel delta %s (lines: %s)", (d, lines, want) => {
    expect(wheelFactor(d, lines)).toBeCloseTo(want, 10);
  });

  it("double click: width fit for a tall picture, 1 below 0.8, else twice fit", () => {
    const tall = fits(1000, 4000, 1000, 800);
    expect(widthFitOffered(tall)).toBe(true);
    expect(doubleClickZoom(tall)).toBe(1);
    expect(doubleClickZoom(fits(2000, 1600, 1000, 800))).toBe(1);
    const near = fits(1100, 880, 1000, 800);
    expect(widthFitOffered(near)).toBe(false);
    expect(doubleClickZoom(near)).toBeCloseTo(near.fit * 2, 10);
  });

  it("keeps the point under the pointer in place", () => {
    const next = keepPoint({ left: 0, top: 0 }, { x: 100, y: 50 }, 1, 2, { x: 0, y: 0 }, { x: 0, y: 0 });
    expect(next).toEqual({ left: 100, top: 50 });
    const centred = keepPoint({ left: 0, top: 0 }, { x: 500, y: 400 }, 0.5, 1, { x: 250, y: 150 }, { x: 0, y: 0 });
    expect(centred).toEqual({ left: 0, top: 100 });
  });
});
