import { describe, expect, it } from "vitest";
import { fallbackText, pickSpeaker } from "./controller";
import { clampView, zoomAt } from "./ScreenViewer";

describe("speaker", () => {
  const inCall = (d: number) => d === 2 || d === 3;
  it.each<[string, Record<number, number>, number, number, number, boolean]>([
    ["the loudest above 0.03", { 2: 0.1, 3: 0.4 }, 0, 5000, 3, true],
    ["nobody above 0.03", { 2: 0.03, 3: 0.01 }, 0, 5000, 0, false],
    ["the previous speaker holds while silent under 1.5 s", { 2: 0, 3: 0 }, 2, 1499, 2, false],
    ["and goes after 1.5 s", { 2: 0, 3: 0 }, 2, 1500, 0, false],
    ["a held speaker who left is dropped", { 3: 0 }, 9, 100, 0, false],
  ])("%s", (_n, levels, prev, since, device, fresh) => {
    expect(pickSpeaker(levels, prev, since, inCall)).toEqual({ device, fresh });
  });

  it("device fallback notice", () => {
    expect(fallbackText(["audioinput", "videoinput"])).toBe("Микрофон и Камера: выбранное устройство не найдено, звонок идёт через системное");
    expect(fallbackText(["videoinput"])).toBe("Камера: выбранное устройство не найдено, звонок идёт через системное");
  });
});

describe("screen viewer zoom and pan", () => {
  const W = 800;
  const H = 450;
  it("zooms around the pointer: the point under it stays put", () => {
    const v = zoomAt({ scale: 1, x: 0, y: 0 }, 2, 200, 100, W, H);
    expect(v).toEqual({ scale: 2, x: -200, y: -100 });
    expect((200 - v.x) / v.scale).toBe(200 / 1);
  });

  it.each([
    ["scale stays between 1 and 6", { scale: 9, x: 0, y: 0 }, { scale: 6, x: 0, y: 0 }],
    ["panning cannot uncover the left or top edge", { scale: 2, x: 50, y: 30 }, { scale: 2, x: 0, y: 0 }],
    ["nor the right or bottom edge", { scale: 2, x: -1000, y: -1000 }, { scale: 2, x: -800, y: -450 }],
    ["at scale 1 there is nothing to pan", { scale: 0.5, x: -10, y: -10 }, { scale: 1, x: 0, y: 0 }],
  ])("%s", (_n, v, want) => expect(clampView(v, W, H)).toEqual(want));

  it("zooming out at the limit returns to the whole picture", () => {
    let v = { scale: 1.25, x: -50, y: -20 };
    v = zoomAt(v, 0.8, 400, 225, W, H);
    expect(v.scale).toBe(1);
    expect(v.x === 0 && v.y === 0).toBe(true);
  });
});
