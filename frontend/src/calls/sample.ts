// One peer's sample every 2 s: loss both ways, round trip, available bandwidth, path, traffic and
// video sizes, from its statistics and the counters of the previous sample.
import { byId, num, ofType, pathInfo, type Stat, type StatList } from "./stats";

export interface Sample {
  loss?: number;
  lossIn?: number;
  rtt?: number;
  bw?: number;
  relay: boolean;
  via: string;
  /** The path key: "direct", the relay protocol, or "relay" (empty when unknown). */
  key: string;
  red: boolean;
  sent?: number;
  got?: number;
  outVideo: string;
  inVideo: string;
}

export interface Counters {
  at: number;
  bytesSent: number;
  bytesReceived: number;
  lost: number;
  received: number;
}

const sum = (xs: Stat[], k: string) => xs.reduce((a, s) => a + (num(s[k]) ?? 0), 0);

/** Width × height and the rounded frame rate, as the call window shows a video size. */
export function videoSize(w: unknown, h: unknown, fps: unknown): string {
  const W = num(w);
  const H = num(h);
  if (!W || !H) return "";
  const f = num(fps);
  return `${W}×${H}` + (f !== undefined ? ` ${Math.round(f)} к/с` : "");
}

function reportedLoss(list: StatList): number | undefined {
  for (const kind of ["video", "audio"]) {
    const xs = ofType(list, "remote-inbound-rtp", kind)
      .map((s) => num(s.fractionLost))
      .filter((x): x is number => x !== undefined);
    if (xs.length) return Math.max(...xs);
  }
  return undefined;
}

export function codecOf(list: StatList, s: Stat | undefined): string {
  const m = byId(list, s?.codecId)?.mimeType;
  return typeof m === "string" ? (m.split("/")[1] ?? m) : "";
}

export function takeSample(list: StatList, prev: Counters | undefined, now: number, redInSdp: boolean): { sample: Sample; counters: Counters } {
  const out = ofType(list, "outbound-rtp");
  const inb = ofType(list, "inbound-rtp");
  const counters: Counters = {
    at: now,
    bytesSent: sum(out, "bytesSent"),
    bytesReceived: sum(inb, "bytesReceived"),
    lost: sum(inb, "packetsLost"),
    received: sum(inb, "packetsReceived"),
  };
  const path = pathInfo(list);
  const sample: Sample = { relay: path.relay, via: path.via, key: path.key, red: redInSdp, outVideo: "", inVideo: "" };
  const loss = reportedLoss(list);
  if (loss !== undefined) sample.loss = loss;
  if (path.rtt !== undefined) sample.rtt = path.rtt;
  if (path.bw !== undefined) sample.bw = path.bw;
  const audioOut = ofType(list, "outbound-rtp", "audio")[0];
  if (audioOut && codecOf(list, audioOut).toLowerCase() === "red") sample.red = true;
  if (prev && now > prev.at) {
    const secs = (now - prev.at) / 1000;
    sample.sent = Math.max(0, Math.round(((counters.bytesSent - prev.bytesSent) * 8) / secs));
    sample.got = Math.max(0, Math.round(((counters.bytesReceived - prev.bytesReceived) * 8) / secs));
    const dl = Math.max(0, counters.lost - prev.lost);
    const dr = Math.max(0, counters.received - prev.received);
    if (dl + dr > 0) sample.lossIn = dl / (dl + dr);
  }
  const vo = ofType(list, "outbound-rtp", "video")[0];
  const vi = ofType(list, "inbound-rtp", "video")[0];
  if (vo) sample.outVideo = videoSize(vo.frameWidth, vo.frameHeight, vo.framesPerSecond);
  if (vi) sample.inVideo = videoSize(vi.frameWidth, vi.frameHeight, vi.framesPerSecond);
  return { sample, counters };
}
