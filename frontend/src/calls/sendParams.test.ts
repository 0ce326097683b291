import { describe, expect, it } from "vitest";
import { ceilingLevel, startLevel, videoEncoding, type VideoWish } from "./sendParams";

describe("video send parameters", () => {
  const base: VideoWish = { level: "high", peers: 1, localFps: 0, peerFps: 0, novideo: false };
  it.each([
    ["high, 3 peers", { level: "high", peers: 3 }, { maxBitrate: 600_000, scaleResolutionDownBy: 2, maxFramerate: 30, degradationPreference: "balanced" }],
    ["min, 3 peers", { level: "min", peers: 3 }, { maxBitrate: 120_000, scaleResolutionDownBy: 3, maxFramerate: 12 }],
    ["medium, 2 peers", { level: "medium", peers: 2 }, { maxBitrate: 500_000, scaleResolutionDownBy: 1.5, maxFramerate: 24 }],
    ["low, 7 peers: the 150,000 floor", { level: "low", peers: 7 }, { maxBitrate: 150_000, scaleResolutionDownBy: 2 }],
    ["high, no peers counts as one", { level: "high", peers: 0 }, { maxBitrate: 1_200_000, scaleResolutionDownBy: 1 }],
    ["15 fps here, 10 asked", { level: "high", localFps: 15, peerFps: 10 }, { maxFramerate: 10, degradationPreference: "maintain-resolution" }],
    ["20 fps here above the level's 15", { level: "low", localFps: 20 }, { maxFramerate: 15, degradationPreference: "maintain-resolution" }],
  ] as [string, Partial<VideoWish>, object][])("%s", (_, wish, want) => {
    const e = videoEncoding({ ...base, ...wish });
    expect(e.active).toBe(true);
    expect(e).toMatchObject(want);
  });

  it("no video for a peer that asked for none, or at level off; sharing a screen still sends", () => {
    expect(videoEncoding({ ...base, novideo: true })).toEqual({ active: false });
    expect(videoEncoding({ ...base, level: "off" })).toEqual({ active: false });
    expect(videoEncoding({ ...base, novideo: true, sharing: true }).active).toBe(true);
  });

  it("start level and ceiling of each setting", () => {
    expect(["auto", "low", "medium", "high"].map((s) => startLevel(s as never))).toEqual(["medium", "low", "medium", "high"]);
    expect([ceilingLevel("auto", true), ceilingLevel("auto", false), ceilingLevel("low", false)]).toEqual(["medium", "high", "low"]);
  });
});
