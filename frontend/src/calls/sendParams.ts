// The send parameters of each video level and of audio, and the encoding one peer's senders get
// for a level, the number of peers and the frame-rate wishes of both sides.
import type { Level, QualitySetting } from "./types";

export interface LevelParams {
  maxBitrate: number;
  budget: number;
  downscale: number;
  fps: number;
}

export const LEVELS: Record<Exclude<Level, "off">, LevelParams> = {
  high: { maxBitrate: 1_200_000, budget: 1_800_000, downscale: 1, fps: 30 },
  medium: { maxBitrate: 600_000, budget: 1_000_000, downscale: 1.5, fps: 24 },
  low: { maxBitrate: 250_000, budget: 500_000, downscale: 2, fps: 15 },
  min: { maxBitrate: 120_000, budget: 250_000, downscale: 3, fps: 12 },
};

/** From lowest to highest; a step moves one place. */
export const LEVEL_ORDER: Level[] = ["off", "min", "low", "medium", "high"];

export const AUDIO_BITRATE = 32_000;

/** The level a peer starts at under the quality setting. */
export function startLevel(setting: QualitySetting): Level {
  return setting === "auto" ? "medium" : setting;
}

/** The highest level the setting allows; "auto" keeps relayed paths at medium. */
export function ceilingLevel(setting: QualitySetting, relay: boolean): Level {
  if (setting !== "auto") return setting;
  return relay ? "medium" : "high";
}

export interface VideoEncoding {
  active: boolean;
  maxBitrate?: number;
  scaleResolutionDownBy?: number;
  maxFramerate?: number;
  degradationPreference?: "maintain-resolution" | "balanced";
}

export interface VideoWish {
  level: Level;
  peers: number;
  /** This side's frame-rate limit, 0 for none. */
  localFps: number;
  /** The frame rate the peer asked for, 0 for none. */
  peerFps: number;
  novideo: boolean;
  sharing?: boolean;
}

/** The first encoding of a video sender towards one peer. */
export function videoEncoding(w: VideoWish): VideoEncoding {
  if (w.level === "off" || (w.novideo && !w.sharing)) return { active: false };
  const p = LEVELS[w.level];
  const n = Math.max(1, w.peers);
  const maxBitrate = Math.max(Math.min(150_000, p.maxBitrate), Math.min(p.maxBitrate, Math.floor(p.budget / n)));
  const crowd = n >= 3 ? 2 : n === 2 ? 1.5 : 1;
  const caps = [w.localFps, w.peerFps].filter((x) => x > 0);
  const cap = caps.length ? Math.min(...caps) : 0;
  return {
    active: true,
    maxBitrate,
    scaleResolutionDownBy: Math.max(p.downscale, crowd),
    maxFramerate: cap > 0 ? Math.min(p.fps, cap) : p.fps,
    degradationPreference: cap > 0 ? "maintain-resolution" : "balanced",
  };
}
