// The engine's record of one remote device in the call.
import { newAdapt, type AdaptState } from "./adapt";
import type { Counters } from "./sample";
import type { StatList } from "./stats";
import { newCounters, type SummaryCounters } from "./summary";
import type { CallPeer, Level, PeerStatus, Progress, QualityView, SharedFigures } from "./types";

type Timer = ReturnType<typeof setTimeout>;

export interface PeerRecord {
  peer: CallPeer;
  pc: RTCPeerConnection;
  /** This side makes the offers (the back end sets it for the device with the smaller id). */
  offer: boolean;
  candidates: RTCIceCandidateInit[];
  remote: MediaStream | null;
  restarts: number;
  status: PeerStatus;
  lostAt: number;
  retry: Timer | null;
  giveUp: Timer | null;
  adapt: AdaptState;
  counters: SummaryCounters;
  progress: Progress | null;
  probing: boolean;
  probeAgain: boolean;
  connectedProbes: number;
  renegotiate: boolean;
  slotWish: boolean;
  firstVideo: string;
  noteKey: string;
  peerFps: number;
  novideo: boolean;
  weak: boolean;
  paused: boolean;
  red: boolean;
  quality: QualityView | null;
  // Sampling: the previous sample's counters, the statistics of the previous "s" line, the path
  // key last journalled, the figures last shared and when.
  samples: number;
  prev?: Counters;
  lineStats?: StatList;
  lineAt: number;
  lastStats?: StatList;
  pathKey: string;
  shared?: SharedFigures;
  lastShare: number;
  removed: boolean;
}

export function newPeer(peer: CallPeer, pc: RTCPeerConnection, offer: boolean, level: Level, now: number): PeerRecord {
  return {
    peer,
    pc,
    offer,
    candidates: [],
    remote: null,
    restarts: 0,
    status: "",
    lostAt: 0,
    retry: null,
    giveUp: null,
    adapt: newAdapt(level),
    counters: newCounters(now),
    progress: null,
    probing: false,
    probeAgain: false,
    connectedProbes: 0,
    renegotiate: false,
    slotWish: false,
    firstVideo: "",
    noteKey: "",
    peerFps: 0,
    novideo: false,
    weak: false,
    paused: false,
    red: false,
    quality: null,
    samples: 0,
    lineAt: 0,
    pathKey: "",
    lastShare: -Infinity,
    removed: false,
  };
}

export function clearTimers(rec: PeerRecord): void {
  if (rec.retry) clearTimeout(rec.retry);
  if (rec.giveUp) clearTimeout(rec.giveUp);
  rec.retry = null;
  rec.giveUp = null;
}
