// One peer's part of the 2-second round: its sample, the adaptation step in video calls, the weak
// and paused flags, the summary counters, the quality view and the journal lines the round writes.
import { ADAPT, adaptStep } from "./adapt";
import { iceSummary } from "./ice";
import type { PeerRecord } from "./peer";
import { takeSample } from "./sample";
import { ceilingLevel } from "./sendParams";
import type { StatList } from "./stats";
import { sharedFigures, statsLine } from "./statsLine";
import { count } from "./summary";
import type { QualitySetting, QualityView, SharedFigures } from "./types";

export const SHARE_MS = 10_000;
/** Above this round trip (s) the link counts as weak. */
export const WEAK_RTT = 0.4;

export interface RoundContext {
  video: boolean;
  setting: QualitySetting;
  share: boolean;
  now: number;
}

export interface SampleOutcome {
  /** The video level changed: the send parameters need tuning. */
  stepped: boolean;
  /** The weak or paused flag changed: the peer gets a media note. */
  flagsChanged: boolean;
  /** Figures to share with the peer now. */
  share?: SharedFigures;
  view: QualityView;
  journal: [string, Record<string, unknown>][];
}

const maxOf = (a?: number, b?: number) => (a === undefined ? b : b === undefined ? a : Math.max(a, b));

export function samplePeer(rec: PeerRecord, list: StatList, ctx: RoundContext): SampleOutcome {
  const { now } = ctx;
  const peer = rec.peer.device;
  const journal: SampleOutcome["journal"] = [];
  rec.lastStats = list;
  const { sample, counters } = takeSample(list, rec.prev, now, rec.red);
  rec.prev = counters;
  rec.samples++;

  let stepped = false;
  if (ctx.video) {
    const from = rec.adapt.level;
    const to = adaptStep(rec.adapt, sample, now, ceilingLevel(ctx.setting, sample.relay));
    if (to !== from) {
      stepped = true;
      journal.push([
        "step",
        {
          peer,
          from,
          to,
          bw: sample.bw === undefined ? undefined : Math.round(sample.bw / 1000),
          loss: sample.loss === undefined ? undefined : Math.round(sample.loss * 1000) / 10,
          rtt: sample.rtt === undefined ? undefined : Math.round(sample.rtt * 1000),
        },
      ]);
    }
  }

  const loss = maxOf(sample.loss, sample.lossIn);
  const weak = (loss ?? 0) > ADAPT.loss || (sample.rtt ?? 0) > WEAK_RTT;
  const paused = ctx.video && rec.adapt.level === "off";
  const flagsChanged = weak !== rec.weak || paused !== rec.paused;
  rec.weak = weak;
  rec.paused = paused;

  count(rec.counters, { rtt: sample.rtt, loss, paused, red: sample.red, key: sample.key }, ADAPT.tick);

  const view: QualityView = {
    level: ctx.video ? rec.adapt.level : "",
    relay: sample.relay,
    via: sample.via,
    rtt: sample.rtt,
    loss,
    bw: sample.bw,
    weak,
    red: sample.red,
    sent: sample.sent,
    got: sample.got,
    outVideo: ctx.video ? sample.outVideo : "",
    inVideo: ctx.video ? sample.inVideo : "",
  };
  rec.quality = view;

  if (sample.key && sample.key !== rec.pathKey) {
    rec.pathKey = sample.key;
    journal.push(["ice", { peer, ...iceSummary(list) }]);
  }
  if (rec.samples % 2 === 0) {
    const line = statsLine(list, rec.lineStats, rec.lineAt ? (now - rec.lineAt) / 1000 : 0);
    rec.lineStats = list;
    rec.lineAt = now;
    rec.shared = sharedFigures(line);
    journal.push(["s", { peer, ...line, ...(ctx.video ? { step: rec.adapt.level } : {}), paused, weak }]);
  }
  let share: SharedFigures | undefined;
  if (ctx.share && rec.shared && now - rec.lastShare >= SHARE_MS) {
    rec.lastShare = now;
    share = rec.shared;
  }
  return { stepped, flagsChanged, share, view, journal };
}
