// The media note as this side sends it, and a received note read into the fields it may hold:
// whatever else a peer puts in its note goes nowhere, neither into the journal nor to the screens.
import type { MediaNote, SharedFigures } from "./types";

export interface NoteState {
  mic: boolean;
  cam: boolean;
  video: boolean;
  weak: boolean;
  paused: boolean;
  maxFps: number;
  q?: SharedFigures;
  slot?: boolean;
}

export function buildNote(s: NoteState): MediaNote {
  return {
    mic: s.mic,
    cam: s.cam && s.video,
    weak: s.weak,
    paused: s.paused,
    ...(s.maxFps > 0 ? { fps: s.maxFps } : {}),
    ...(!s.video ? { novideo: true } : {}),
    can: ["screen"],
    ...(s.q ? { q: s.q } : {}),
    ...(s.slot ? { slot: "video" as const } : {}),
  };
}

const bool = (v: unknown) => v === true;
const finite = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

function figures(v: unknown, keys: string[]): Record<string, number> | undefined {
  if (!v || typeof v !== "object") return undefined;
  const o: Record<string, number> = {};
  for (const k of keys) {
    const x = finite((v as Record<string, unknown>)[k]);
    if (x !== undefined) o[k] = x;
  }
  return Object.keys(o).length ? o : undefined;
}

/** Only the named figures, as numbers. */
export function readFigures(v: unknown): SharedFigures | undefined {
  if (!v || typeof v !== "object") return undefined;
  const q: SharedFigures = {};
  const ai = figures((v as Record<string, unknown>).ai, ["loss", "jit", "conc"]);
  const vi = figures((v as Record<string, unknown>).vi, ["fps", "frz", "kbps"]);
  if (ai) q.ai = ai;
  if (vi) q.vi = vi;
  return ai || vi ? q : undefined;
}

/** A received note's text; null when it is not a JSON object. */
export function readNote(text: string): MediaNote | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const n: MediaNote = {
    mic: bool(o.mic),
    cam: bool(o.cam),
    weak: bool(o.weak),
    paused: bool(o.paused),
    can: Array.isArray(o.can) ? o.can.filter((x): x is string => x === "screen") : [],
  };
  const fps = finite(o.fps);
  if (fps !== undefined && fps > 0) n.fps = fps;
  if (bool(o.novideo)) n.novideo = true;
  if (bool(o.screen)) n.screen = true;
  const q = readFigures(o.q);
  if (q) n.q = q;
  if (o.slot === "video") n.slot = "video";
  return n;
}

/** The fields of a note that the journal's "media" line records and compares. */
export function noteKey(n: MediaNote): Record<string, boolean | number> {
  const k: Record<string, boolean | number> = { mic: n.mic, cam: n.cam, weak: n.weak, paused: n.paused };
  if (n.fps !== undefined) k.fps = n.fps;
  if (n.novideo) k.novideo = true;
  if (n.screen) k.screen = true;
  return k;
}
