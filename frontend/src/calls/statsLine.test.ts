import { describe, expect, it } from "vitest";
import { iceSummary, progressOf } from "./ice";
import { takeSample } from "./sample";
import type { Stat } from "./stats";
import { sharedFigures, statsLine } from "./statsLine";

const cand = (id: string, side: "local" | "remote", type: string, extra: Record<string, unknown> = {}): Stat => ({
  id,
  type: side + "-candidate",
  candidateType: type,
  protocol: "udp",
  address: "198.51.100.7",
  ...extra,
});
const pair = (id: string, l: string, r: string, state: string, extra: Record<string, unknown> = {}): Stat => ({
  id,
  type: "candidate-pair",
  localCandidateId: l,
  remoteCandidateId: r,
  state,
  ...extra,
});

const ice: Stat[] = [
  { id: "T", type: "transport", selectedCandidatePairId: "P3" },
  cand("L1", "local", "host", { networkType: "ethernet" }),
  cand("L2", "local", "relay", { relayProtocol: "tls", url: "turns:turn.example.org:443?transport=tcp", protocol: "tcp" }),
  cand("L3", "local", "relay", { relayProtocol: "udp", url: "turn:turn.example.org:3478" }),
  cand("L4", "local", "host", { networkType: "ethernet" }),
  cand("R1", "remote", "host", { address: "2001:db8::5" }),
  cand("R2", "remote", "srflx"),
  pair("P1", "L1", "R1", "failed"),
  pair("P2", "L1", "R2", "in-progress"),
  pair("P3", "L2", "R1", "succeeded", { currentRoundTripTime: 0.12, availableOutgoingBitrate: 800_000 }),
  pair("P4", "L3", "R2", "waiting"),
];

describe("ICE readings", () => {
  it.each([
    ["no remote description yet", false, false, "keys"],
    ["a remote description, not connected", true, false, "path"],
    ["connected", true, true, "connected"],
  ])("progress: %s", (_, remote, connected, stage) => {
    expect(progressOf(ice, remote, connected)).toEqual({ stage, trying: ["direct", "udp", "tls"], path: "tls" });
  });

  it("progress without pairs knows no paths; a relayed remote candidate counts as relay", () => {
    expect(progressOf([], true, false)).toEqual({ stage: "path", trying: [], path: "" });
    const viaRemote = [cand("L", "local", "host"), cand("R", "remote", "relay"), pair("P", "L", "R", "succeeded")];
    expect(progressOf(viaRemote, true, true)).toEqual({ stage: "connected", trying: ["relay"], path: "relay" });
  });

  it("the summary holds address families, never addresses, distinct candidates and counted pairs", () => {
    const s = iceSummary(ice);
    expect(s).toEqual({
      local: [
        { type: "host", proto: "udp", ip: 4, net: "ethernet" },
        { type: "relay", proto: "tcp", ip: 4, via: "tls", server: "turn.example.org" },
        { type: "relay", proto: "udp", ip: 4, via: "udp", server: "turn.example.org" },
      ],
      remote: [
        { type: "host", proto: "udp", ip: 6 },
        { type: "srflx", proto: "udp", ip: 4 },
      ],
      pairs: { "host-host failed": 1, "host-srflx in-progress": 1, "relay-host succeeded": 1, "relay-srflx waiting": 1 },
      selected: "relay-host",
      path: "tls",
      server: "turn.example.org",
    });
    expect(JSON.stringify(s)).not.toMatch(/198\.51|2001:db8/);
  });
});

const prev: Stat[] = [
  ...ice,
  { id: "MA", type: "media-source", kind: "audio", audioLevel: 0.2 },
  { id: "OA", type: "outbound-rtp", kind: "audio", bytesSent: 10_000, retransmittedPacketsSent: 0, codecId: "C1" },
  { id: "OV", type: "outbound-rtp", kind: "video", bytesSent: 100_000, framesEncoded: 100, totalEncodeTime: 0.5, qpSum: 2000, nackCount: 1, pliCount: 0, keyFramesEncoded: 1 },
  { id: "IA", type: "inbound-rtp", kind: "audio", bytesReceived: 20_000, packetsLost: 0, packetsReceived: 500, concealedSamples: 100, totalSamplesReceived: 48_000, jitterBufferDelay: 10, jitterBufferEmittedCount: 200, fecPacketsReceived: 0 },
  { id: "IV", type: "inbound-rtp", kind: "video", bytesReceived: 200_000, packetsLost: 10, packetsReceived: 990, framesDecoded: 100, totalDecodeTime: 0.2, freezeCount: 0, totalFreezesDuration: 0 },
];
const cur: Stat[] = [
  ...ice,
  { id: "MA", type: "media-source", kind: "audio", audioLevel: 0.31 },
  { id: "MV", type: "media-source", kind: "video", width: 1280, height: 720, framesPerSecond: 29.7 },
  { id: "C1", type: "codec", mimeType: "audio/opus" },
  { id: "C2", type: "codec", mimeType: "video/VP9" },
  { id: "OA", type: "outbound-rtp", kind: "audio", bytesSent: 26_000, retransmittedPacketsSent: 2, codecId: "C1", targetBitrate: 32_000 },
  {
    id: "OV", type: "outbound-rtp", kind: "video", bytesSent: 400_000, codecId: "C2", frameWidth: 640, frameHeight: 360, framesPerSecond: 24,
    qualityLimitationReason: "bandwidth", encoderImplementation: "libvpx", powerEfficientEncoder: false, framesEncoded: 196, totalEncodeTime: 0.98, qpSum: 5840, nackCount: 4, pliCount: 1, keyFramesEncoded: 1, targetBitrate: 600_000,
  },
  { id: "RA", type: "remote-inbound-rtp", kind: "audio", fractionLost: 0.0125, jitter: 0.0031, roundTripTime: 0.118 },
  { id: "IA", type: "inbound-rtp", kind: "audio", bytesReceived: 36_000, packetsLost: 5, packetsReceived: 695, jitter: 0.004, concealedSamples: 1_060, totalSamplesReceived: 240_000, jitterBufferDelay: 22, jitterBufferEmittedCount: 400, audioLevel: 0.5, fecPacketsReceived: 3 },
  { id: "IV", type: "inbound-rtp", kind: "video", bytesReceived: 600_000, packetsLost: 10, packetsReceived: 1990, framesDecoded: 196, totalDecodeTime: 0.44, frameWidth: 640, frameHeight: 360, framesPerSecond: 23.6, freezeCount: 1, totalFreezesDuration: 0.25, decoderImplementation: "libvpx" },
];

describe("statistics line", () => {
  it("counters since the previous line, rates in kb/s, times in ms, percentages with one decimal", () => {
    expect(statsLine(cur, prev, 4)).toEqual({
      path: "tls",
      server: "turn.example.org",
      rtt: 120,
      bw: 800,
      ao: { mic: 0.31, kbps: 32, tgt: 32, retx: 2, codec: "opus", loss: 1.3, jit: 3, rtt: 118 },
      vo: { cam: "1280x720 30", kbps: 600, tgt: 600, codec: "VP9", w: 640, h: 360, fps: 24, lim: "bandwidth", enc: "libvpx", hw: false, nack: 3, pli: 1, kf: 0, encMs: 5, qp: 40 },
      ai: { kbps: 32, loss: 2.5, jit: 4, conc: 0.5, buf: 60, lvl: 0.5, fec: 3 },
      vi: { kbps: 800, loss: 0, dec: "libvpx", decMs: 2.5, w: 640, h: 360, fps: 23.6, frz: 1, frzMs: 250 },
    });
    expect(sharedFigures(statsLine(cur, prev, 4))).toEqual({ ai: { loss: 2.5, jit: 4, conc: 0.5 }, vi: { fps: 23.6, frz: 1, kbps: 800 } });
  });

  it("the first line of a call has no counters, only what is known now", () => {
    const first = statsLine(cur, undefined, 0);
    expect(first.ao).toEqual({ mic: 0.31, tgt: 32, codec: "opus", loss: 1.3, jit: 3, rtt: 118 });
    expect(first.vi).toEqual({ dec: "libvpx", w: 640, h: 360, fps: 23.6 });
    expect(statsLine([], undefined, 0)).toEqual({});
  });
});

describe("sample", () => {
  it("loss both ways, traffic since the previous sample, path and video sizes", () => {
    const a = takeSample(prev, undefined, 1_000, false);
    expect(a.sample).toEqual({ relay: true, via: "tls", key: "tls", red: false, rtt: 0.12, bw: 800_000, outVideo: "", inVideo: "" });
    const b = takeSample([...cur, { id: "RV", type: "remote-inbound-rtp", kind: "video", fractionLost: 0.02 }], a.counters, 3_000, true);
    expect(b.sample).toMatchObject({ loss: 0.02, red: true, sent: 1_264_000, got: 1_664_000, outVideo: "640×360 24 к/с", inVideo: "640×360 24 к/с" });
    expect(b.sample.lossIn).toBeCloseTo(5 / 1200);
  });
});
