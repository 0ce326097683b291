// Codec order for a peer's transceivers, and what a session description says about codecs: the
// video codecs an offer lists, and the agreed codecs the journal records.

export interface Codec {
  mimeType: string;
  clockRate?: number;
  channels?: number;
  sdpFmtpLine?: string;
}

const VIDEO = ["VP9", "VP8", "H264"];

const codecName = (c: Codec) => c.mimeType.split("/")[1]?.toUpperCase() ?? "";

function fmtpParams(line: string | undefined): Map<string, string> {
  const m = new Map<string, string>();
  for (const part of (line ?? "").split(";")) {
    const [k, v = ""] = part.split("=");
    if (k.trim()) m.set(k.trim().toLowerCase(), v.trim().toLowerCase());
  }
  return m;
}

/** Entries of a codec that are its less wanted forms rank half a step lower. */
function halfStep(name: string, c: Codec): number {
  const line = (c.sdpFmtpLine ?? "").toLowerCase();
  if (name === "H264") return line.includes("profile-level-id=42e0") ? 0 : 0.5;
  if (name === "VP9") return /^[1-9]$/.test(fmtpParams(line).get("profile-id") ?? "") ? 0.5 : 0;
  return 0;
}

/**
 * The preference order of one kind's capabilities: audio RED, then Opus; video the peer's codec (one
 * of VP9, VP8, H264), then the rest of those three; everything else after, in its given order.
 */
export function sortCodecs<T extends Codec>(kind: "audio" | "video", codecs: T[], preferred = ""): T[] {
  let order: string[];
  if (kind === "audio") order = ["RED", "OPUS"];
  else {
    const p = preferred.toUpperCase();
    order = VIDEO.includes(p) ? [p, ...VIDEO.filter((v) => v !== p)] : VIDEO;
  }
  const rank = (c: T) => {
    const name = codecName(c);
    const i = order.indexOf(name);
    return i < 0 ? order.length : i + (kind === "video" ? halfStep(name, c) : 0);
  };
  return codecs
    .map((c, i) => ({ c, i, r: rank(c) }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.c);
}

/** Codec names of each m-section's payload types, in the order the section lists them. */
function sectionCodecs(sdp: string, media: "audio" | "video"): string[] {
  const lines = sdp.split(/\r?\n/);
  const out: string[] = [];
  let inSection = false;
  let pts: string[] = [];
  const names = new Map<string, string>();
  const flush = () => {
    for (const pt of pts) {
      const n = names.get(pt);
      if (n) out.push(n);
    }
  };
  for (const l of lines) {
    if (l.startsWith("m=")) {
      if (inSection) break;
      const parts = l.slice(2).split(" ");
      inSection = parts[0] === media;
      pts = inSection ? parts.slice(3) : [];
      continue;
    }
    if (!inSection) continue;
    const m = /^a=rtpmap:(\d+)\s+([^/\s]+)/.exec(l);
    if (m) names.set(m[1], m[2].toUpperCase());
  }
  if (inSection) flush();
  return out;
}

/** The video codecs an offer lists, in order, without the repair formats. */
export function offerVideoCodecs(sdp: string): string[] {
  return sectionCodecs(sdp, "video").filter((n) => !["RTX", "RED", "ULPFEC", "FLEXFEC-03"].includes(n));
}

/** The journal's view of an agreed description: the first four codecs of each kind, RTX left out. */
export function agreedCodecs(sdp: string): { audio: string[]; video: string[]; red: boolean } {
  const audio = sectionCodecs(sdp, "audio").filter((n) => n !== "RTX");
  const video = sectionCodecs(sdp, "video").filter((n) => n !== "RTX");
  return { audio: audio.slice(0, 4), video: video.slice(0, 4), red: audio[0] === "RED" };
}
