import { describe, expect, it } from "vitest";
import { ringbackWav, FADE, RATE } from "./ringback";
import { gridLayout, tileAvatar } from "./grid";
import { logEntryText } from "./logEntry";

describe("ringback", () => {
  const wav = ringbackWav();
  const v = new DataView(wav.buffer);
  const sample = (i: number) => v.getInt16(44 + i * 2, true);

  it("is a 5 s 8 kHz 16-bit mono PCM WAV of 80,000 data bytes", () => {
    const text = (at: number, n: number) => String.fromCharCode(...wav.slice(at, at + n));
    expect([text(0, 4), text(8, 4), text(12, 4), text(36, 4)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect([v.getUint16(20, true), v.getUint16(22, true), v.getUint32(24, true), v.getUint16(34, true)]).toEqual([1, 1, 8000, 16]);
    expect(v.getUint32(40, true)).toBe(80_000);
    expect(wav.length).toBe(44 + 80_000);
  });

  it("one second of 425 Hz at 0.2 with 160-sample fades, then silence", () => {
    let peak = 0;
    for (let i = FADE; i < RATE - FADE; i++) peak = Math.max(peak, Math.abs(sample(i)));
    expect(peak).toBeGreaterThan(0.199 * 32767);
    expect(peak).toBeLessThanOrEqual(Math.round(0.2 * 32767));
    // 425 Hz: 425 rising zero crossings in a second.
    let rising = 0;
    for (let i = 1; i < RATE; i++) if (sample(i - 1) < 0 && sample(i) >= 0) rising++;
    expect(Math.abs(rising - 425)).toBeLessThanOrEqual(1);
    expect(sample(0)).toBe(0);
    for (let i = 0; i < FADE; i++) expect(Math.abs(sample(i))).toBeLessThanOrEqual(Math.ceil((0.2 * 32767 * i) / FADE) + 1);
    let tail = 0;
    for (let i = RATE; i < RATE * 5; i++) tail = Math.max(tail, Math.abs(sample(i)));
    expect(tail).toBe(0);
  });
});

describe("grid", () => {
  it.each([
    // count, width, height, columns, rows
    [1, 1280, 720, 1, 1],
    [2, 1280, 720, 2, 1],
    [3, 1280, 720, 2, 2],
    [4, 1280, 720, 2, 2],
    [5, 1280, 720, 3, 2],
    [6, 1280, 720, 3, 2],
    [7, 1280, 720, 3, 3],
    [8, 1280, 720, 3, 3],
    [9, 1280, 720, 3, 3],
    [5, 2400, 400, 5, 1],
    [5, 1600, 400, 3, 2],
    [2, 400, 900, 1, 2],
    [3, 400, 900, 1, 3],
    [5, 400, 900, 1, 5],
    [9, 400, 900, 2, 5],
  ])("%i tiles in %ix%i: %i columns, %i rows", (n, w, h, cols, rows) => {
    const g = gridLayout(n, w, h);
    expect([g.columns, g.rows]).toEqual([cols, rows]);
    expect(g.rows * g.height + 8 * (g.rows - 1)).toBeLessThanOrEqual(h + 1e-6);
    expect(g.columns * g.width + 8 * (g.columns - 1)).toBeLessThanOrEqual(w + 1e-6);
    expect(g.width / g.height).toBeCloseTo(16 / 9);
  });

  it("five tiles in a wide window take the widest tile of every column count", () => {
    const g = gridLayout(5, 1280, 720);
    for (let c = 1; c <= 5; c++) {
      const rows = Math.ceil(5 / c);
      let w = (1280 - 8 * (c - 1)) / c;
      if (rows * (w / (16 / 9)) + 8 * (rows - 1) > 720) w = ((720 - 8 * (rows - 1)) / rows) * (16 / 9);
      expect(g.width).toBeGreaterThanOrEqual(w - 1e-9);
    }
  });

  it.each([
    [60, 40],
    [180, 60],
    [400, 96],
  ])("avatar in a tile %i px high is %i px", (h, want) => expect(tileAvatar(h)).toBe(want));
});

describe("log entries", () => {
  const t0 = 1738321509000;
  it.each([
    ["20250131-140509-ab12.jsonl", JSON.stringify({ t: t0, ev: "app", version: "v0.4.28" }), JSON.stringify({ t: t0 + 65_400, ev: "end", reason: "hangup" }), "31.01.2025 14:05 · v0.4.28 · 1:05 · завершён"],
    ["20250131-140509-ab12.jsonl", JSON.stringify({ t: t0, ev: "app", version: "v0.4.28" }), JSON.stringify({ t: t0 + 3000, ev: "s" }), "31.01.2025 14:05 · v0.4.28 · 0:03 · не закончен"],
    ["20250131-140509-x", JSON.stringify({ t: t0, ev: "start" }), JSON.stringify({ t: t0 + 600_000, ev: "end", reason: "network" }), "31.01.2025 14:05 · 10:00 · обрыв связи"],
    ["call.jsonl", "not json", "{broken", "call.jsonl · не закончен"],
    ["20250131-1405", JSON.stringify({ t: 5, ev: "app", version: 4 }), JSON.stringify({ t: 5, ev: "end", reason: "alone" }), "31.01.2025 14:05 · завершён"],
  ])("%s", (name, first, last, want) => expect(logEntryText(name, first, last)).toBe(want));
});
