// The detailed statistics line of the journal ("s"), computed on every second sample: counters as
// differences since the previous line, rates in kb/s, times in ms, percentages with one decimal,
// and only the fields that are known. Also the reception figures a side shares from it.
import { codecOf } from "./sample";
import { num, ofType, pathInfo, str, type Stat, type StatList } from "./stats";
import type { SharedFigures } from "./types";

type Fields = Record<string, string | number | boolean>;
export interface StatsLine {
  path?: string;
  server?: string;
  rtt?: number;
  bw?: number;
  ao?: Fields;
  vo?: Fields;
  ai?: Fields;
  vi?: Fields;
}

const r1 = (x: number) => Math.round(x * 10) / 10;
const pct = (x: number) => r1(x * 100);
const ms = (secs: number) => Math.round(secs * 1000);
const round2 = (x: number | undefined) => (x === undefined ? undefined : Math.round(x * 100) / 100);

function first(list: StatList, type: string, kind: string): Stat | undefined {
  return ofType(list, type, kind)[0];
}

/** Builds one group of the line, writing only known values. */
class Group {
  f: Fields = {};
  constructor(
    private cur: Stat | undefined,
    private prev: Stat | undefined,
    private secs: number,
  ) {}
  put(k: string, v: string | number | boolean | undefined) {
    if (v !== undefined && v !== "" && !(typeof v === "number" && !Number.isFinite(v))) this.f[k] = v;
  }
  /** The difference of a counter since the previous line (none without a previous line). */
  d(k: string): number | undefined {
    const a = num(this.cur?.[k]);
    const b = num(this.prev?.[k]);
    if (a === undefined || !this.prev) return undefined;
    return Math.max(0, a - (b ?? 0));
  }
  kbps(k: string) {
    const d = this.d(k);
    return d === undefined || this.secs <= 0 ? undefined : Math.round((d * 8) / this.secs / 1000);
  }
  ratio(a: string, b: string, scale: number) {
    const x = this.d(a);
    const y = this.d(b);
    return x === undefined || !y ? undefined : r1((x / y) * scale);
  }
  lossPct() {
    const l = this.d("packetsLost");
    const r = this.d("packetsReceived");
    return l === undefined || r === undefined || l + r === 0 ? undefined : pct(l / (l + r));
  }
  get empty() {
    return Object.keys(this.f).length === 0;
  }
}

function remote(g: Group, rem: Stat | undefined) {
  if (!rem) return;
  const fl = num(rem.fractionLost);
  g.put("loss", fl === undefined ? undefined : pct(fl));
  const j = num(rem.jitter);
  g.put("jit", j === undefined ? undefined : ms(j));
  const rt = num(rem.roundTripTime);
  g.put("rtt", rt === undefined ? undefined : ms(rt));
}

/** The line from the current statistics and those of the previous line (none for the first). */
export function statsLine(cur: StatList, prev: StatList | undefined, secs: number): StatsLine {
  const line: StatsLine = {};
  const path = pathInfo(cur);
  if (path.key) line.path = path.key;
  if (path.server) line.server = path.server;
  if (path.rtt !== undefined) line.rtt = ms(path.rtt);
  if (path.bw !== undefined) line.bw = Math.round(path.bw / 1000);
  const pick = (type: string, kind: string) => {
    const c = first(cur, type, kind);
    const p = prev && c ? (prev.find((s) => s.id === c.id) ?? first(prev, type, kind)) : undefined;
    return new Group(c, p, secs);
  };

  const ao = pick("outbound-rtp", "audio");
  const aoSrc = first(cur, "media-source", "audio");
  ao.put("mic", round2(num(aoSrc?.audioLevel)));
  ao.put("kbps", ao.kbps("bytesSent"));
  const aoT = num(first(cur, "outbound-rtp", "audio")?.targetBitrate);
  ao.put("tgt", aoT === undefined ? undefined : Math.round(aoT / 1000));
  ao.put("retx", ao.d("retransmittedPacketsSent"));
  ao.put("codec", codecOf(cur, first(cur, "outbound-rtp", "audio")));
  remote(ao, first(cur, "remote-inbound-rtp", "audio"));
  if (!ao.empty) line.ao = ao.f;

  const vo = pick("outbound-rtp", "video");
  const voCur = first(cur, "outbound-rtp", "video");
  const voSrc = first(cur, "media-source", "video");
  if (num(voSrc?.width) && num(voSrc?.height)) vo.put("cam", `${voSrc!.width}x${voSrc!.height} ${Math.round(num(voSrc!.framesPerSecond) ?? 0)}`);
  vo.put("kbps", vo.kbps("bytesSent"));
  const voT = num(voCur?.targetBitrate);
  vo.put("tgt", voT === undefined ? undefined : Math.round(voT / 1000));
  vo.put("retx", vo.d("retransmittedPacketsSent"));
  vo.put("codec", codecOf(cur, voCur));
  vo.put("w", num(voCur?.frameWidth));
  vo.put("h", num(voCur?.frameHeight));
  vo.put("fps", num(voCur?.framesPerSecond));
  vo.put("lim", str(voCur?.qualityLimitationReason));
  vo.put("enc", str(voCur?.encoderImplementation));
  vo.put("hw", typeof voCur?.powerEfficientEncoder === "boolean" ? voCur.powerEfficientEncoder : undefined);
  vo.put("nack", vo.d("nackCount"));
  vo.put("pli", vo.d("pliCount"));
  vo.put("kf", vo.d("keyFramesEncoded"));
  vo.put("encMs", vo.ratio("totalEncodeTime", "framesEncoded", 1000));
  vo.put("qp", vo.ratio("qpSum", "framesEncoded", 1));
  remote(vo, first(cur, "remote-inbound-rtp", "video"));
  if (!vo.empty) line.vo = vo.f;

  const ai = pick("inbound-rtp", "audio");
  const aiCur = first(cur, "inbound-rtp", "audio");
  ai.put("kbps", ai.kbps("bytesReceived"));
  ai.put("loss", ai.lossPct());
  const aj = num(aiCur?.jitter);
  ai.put("jit", aj === undefined ? undefined : ms(aj));
  ai.put("conc", ai.ratio("concealedSamples", "totalSamplesReceived", 100));
  ai.put("buf", ai.ratio("jitterBufferDelay", "jitterBufferEmittedCount", 1000));
  ai.put("lvl", round2(num(aiCur?.audioLevel)));
  ai.put("fec", ai.d("fecPacketsReceived"));
  if (!ai.empty) line.ai = ai.f;

  const vi = pick("inbound-rtp", "video");
  const viCur = first(cur, "inbound-rtp", "video");
  vi.put("kbps", vi.kbps("bytesReceived"));
  vi.put("loss", vi.lossPct());
  const vj = num(viCur?.jitter);
  vi.put("jit", vj === undefined ? undefined : ms(vj));
  vi.put("dec", str(viCur?.decoderImplementation));
  vi.put("dhw", typeof viCur?.powerEfficientDecoder === "boolean" ? viCur.powerEfficientDecoder : undefined);
  vi.put("nack", vi.d("nackCount"));
  vi.put("pli", vi.d("pliCount"));
  vi.put("kf", vi.d("keyFramesDecoded"));
  vi.put("drop", vi.d("framesDropped"));
  vi.put("fec", vi.d("fecPacketsReceived"));
  vi.put("decMs", vi.ratio("totalDecodeTime", "framesDecoded", 1000));
  vi.put("w", num(viCur?.frameWidth));
  vi.put("h", num(viCur?.frameHeight));
  vi.put("fps", num(viCur?.framesPerSecond));
  vi.put("frz", vi.d("freezeCount"));
  const fz = vi.d("totalFreezesDuration");
  vi.put("frzMs", fz === undefined ? undefined : ms(fz));
  if (!vi.empty) line.vi = vi.f;
  return line;
}

/** The figures shared with the peers: audio loss, jitter and concealment; video rate, freezes, rate. */
export function sharedFigures(line: StatsLine): SharedFigures {
  const q: SharedFigures = {};
  const pickNums = <K extends string>(g: Fields | undefined, keys: K[]) => {
    const o: Partial<Record<K, number>> = {};
    for (const k of keys) if (typeof g?.[k] === "number") o[k] = g[k] as number;
    return Object.keys(o).length ? o : undefined;
  };
  const ai = pickNums(line.ai, ["loss", "jit", "conc"]);
  const vi = pickNums(line.vi, ["fps", "frz", "kbps"]);
  if (ai) q.ai = ai;
  if (vi) q.vi = vi;
  return q;
}
