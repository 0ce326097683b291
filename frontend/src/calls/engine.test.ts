import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { useStorage } from "../prefs/storage";
import { CallEngine, type CallCallbacks } from "./engine";
import { connectedStats, fakeEnv, FakePC, FakeStream, FakeTrack, type FakeEnv } from "./fakeRtc";
import type { CallEvent, CallsBridge } from "./types";

const peer = (device: number) => ({ device, userId: device * 10, user: "u" + device });
const settle = () => vi.advanceTimersByTimeAsync(0);

interface Rig {
  env: FakeEnv;
  bridge: Record<keyof CallsBridge, Mock<(...args: any[]) => any>>;
  cb: Record<keyof CallCallbacks, Mock<(...args: any[]) => void>>;
  engine: CallEngine;
  ev(e: Partial<CallEvent>): Promise<void>;
  join(device: number, offer: boolean): Promise<FakePC>;
  signals(kind: string, device?: number): unknown[][];
  notes(device?: number): Record<string, unknown>[];
  lines(): Record<string, unknown>[];
}

function rig(prep?: (env: FakeEnv) => void): Rig {
  const env = fakeEnv();
  prep?.(env);
  const logged: string[] = [];
  const bridge: Rig["bridge"] = {
    start: vi.fn(async () => "c1"),
    accept: vi.fn(async () => {}),
    decline: vi.fn(async () => {}),
    hangup: vi.fn(async () => {}),
    signal: vi.fn(async () => {}),
    iceServers: vi.fn(async () => [
      { urls: ["stun:stun.example.org:3478?x=1"], rttMs: 12 },
      { urls: ["turn:turn.example.org:3478?transport=udp"], username: "u", credential: "p", rttMs: -1 },
    ]),
    logAppend: vi.fn(async (_id: string, lines: string[]) => void logged.push(...lines)),
  };
  const names = ["onIncoming", "onLocalStream", "onRemoteStream", "onPeerLeft", "onPeerMedia", "onPeerProgress", "onPeerQuality", "onSummary", "onPeerState", "onDeclined", "onDeviceFallback", "onEnded"] as const;
  const cb = Object.fromEntries(names.map((n) => [n, vi.fn()])) as Rig["cb"];
  const engine = new CallEngine(bridge as unknown as CallsBridge, cb as CallCallbacks, { env, logInfo: { os: "linux", app: "window" } });
  const r: Rig = {
    env,
    bridge,
    cb,
    engine,
    ev: async (e) => {
      await engine.handle({ type: "", callId: "c1", roomId: 1, ...e } as CallEvent);
      await settle();
    },
    join: async (device, offer) => {
      await r.ev({ type: "peer-join", peer: peer(device), offer });
      return env.pcs[env.pcs.length - 1];
    },
    signals: (kind, device) => bridge.signal.mock.calls.filter((c) => c[2] === kind && (device === undefined || c[1] === device)),
    notes: (device) => r.signals("media", device).map((c) => JSON.parse(c[3] as string)),
    lines: () => logged.map((l) => JSON.parse(l)),
  };
  return r;
}

async function connect(pc: FakePC, stats = connectedStats()) {
  pc.stats = stats;
  pc.remoteDescription ??= { type: "answer", sdp: "" };
  pc.signalingState = "stable";
  pc.setState("connected");
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-03-10T09:00:00Z"));
  useStorage(null);
  const store = new Map<string, string>();
  useStorage({ getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  useStorage(null);
});

describe("placing and answering", () => {
  it("start opens the media with the call's constraints and hints, and a peer gets a connection and an offer", async () => {
    let gum!: ReturnType<typeof vi.spyOn>;
    const r = rig((env) => (gum = vi.spyOn(env, "getUserMedia")));
    r.engine.setDevices({ audioinput: "mic-1" });
    expect(await r.engine.start(4, { video: true })).toBe("c1");
    expect(gum.mock.calls[0][0]).toEqual({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, deviceId: { exact: "mic-1" } },
      video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } },
    });
    expect(r.env.media[0].tracks.map((t) => t.contentHint)).toEqual(["speech", "motion"]);
    await expect(r.engine.start(4, { video: false })).rejects.toThrow("already in a call");

    const pc = await r.join(9, true);
    expect(pc.config).toEqual({
      iceServers: [{ urls: ["stun:stun.example.org:3478?x=1"] }, { urls: ["turn:turn.example.org:3478?transport=udp"], username: "u", credential: "p" }],
      iceTransportPolicy: "all",
      bundlePolicy: "max-bundle",
      rtcpMuxPolicy: "require",
    });
    expect(r.signals("offer", 9)).toHaveLength(1);
    expect(r.notes(9)).toEqual([{ mic: true, cam: true, weak: false, paused: false, can: ["screen"] }]);
    expect(pc.transceivers[0].prefs[0].map((c) => c.mimeType)).toEqual(["audio/red", "audio/opus"]);
    expect(pc.transceivers[1].prefs[0].map((c) => c.mimeType)).toEqual(["video/VP9", "video/VP8", "video/H264", "video/rtx"]);

    await r.engine.hangup();
    const lines = r.lines();
    expect(lines[0]).toEqual({ t: Date.now(), ev: "start", v: 1, dir: "out", video: true, quality: "auto", share: false, maxFps: 0, os: "linux", app: "window" });
    expect(lines[1]).toMatchObject({ ev: "servers", list: [{ url: "stun:stun.example.org:3478", rtt: 12 }, { url: "turn:turn.example.org:3478", rtt: -1 }] });
    expect(lines.map((l) => l.ev)).toEqual(expect.arrayContaining(["peer", "left", "end"]));
    expect(r.env.media[0].tracks.every((t) => t.stopped)).toBe(true);
  });

  it("a failed start stops the media; an accepted audio call takes no video; a failed accept clears the call", async () => {
    const r = rig();
    r.bridge.start.mockRejectedValueOnce(new Error("звонки недоступны: аккаунт закрыт"));
    await expect(r.engine.start(1, { video: true })).rejects.toThrow("звонки недоступны");
    expect(r.env.media[0].tracks.every((t) => t.stopped)).toBe(true);

    await r.ev({ type: "incoming", callId: "c2", video: false, peer: peer(3) });
    expect(r.cb.onIncoming).toHaveBeenCalledTimes(1);
    const preview = new FakeStream([new FakeTrack("audio"), new FakeTrack("video")]);
    await r.engine.accept("c2", { video: true, stream: preview as unknown as MediaStream });
    expect(r.bridge.accept).toHaveBeenCalledWith("c2", false);
    expect(preview.tracks.map((t) => t.kind)).toEqual(["audio"]);
    expect(r.engine.current()).toBe("c2");
    await r.engine.hangup();

    await r.ev({ type: "incoming", callId: "c3", video: true, peer: peer(3) });
    r.bridge.accept.mockRejectedValueOnce(new Error("call: participant limit reached"));
    await expect(r.engine.accept("c3", { video: true })).rejects.toThrow("participant limit");
    expect(r.engine.current()).toBe("");
  });

  it("a chosen device that is gone falls back to the system default and says which kinds", async () => {
    let gum!: ReturnType<typeof vi.spyOn>;
    const r = rig((env) => (gum = vi.spyOn(env, "getUserMedia")));
    gum.mockRejectedValueOnce(Object.assign(new Error("gone"), { name: "OverconstrainedError" }));
    r.engine.setDevices({ audioinput: "old-mic", videoinput: "old-cam" });
    await r.engine.start(1, { video: true });
    expect(gum.mock.calls[1][0]).toEqual({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
      video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } },
    });
    expect(r.cb.onDeviceFallback).toHaveBeenCalledWith(["audioinput", "videoinput"]);
  });
});

describe("switching a device during a call", () => {
  it("replaces the track in every sender; a busy camera is let go first; an ended call keeps nothing", async () => {
    let gum!: ReturnType<typeof vi.spyOn>;
    const r = rig((env) => (gum = vi.spyOn(env, "getUserMedia")));
    await r.engine.start(1, { video: true });
    const pc = await r.join(2, true);
    const oldCam = r.env.media[0].getVideoTracks()[0];
    gum.mockRejectedValueOnce(Object.assign(new Error("busy"), { name: "NotReadableError" }));
    r.engine.setCamera(false);
    expect(await r.engine.switchDevice("videoinput", "cam-2")).toBe(true);
    expect(gum.mock.calls.slice(-2).map((c: unknown[]) => c[0])).toEqual([
      { video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 }, deviceId: { exact: "cam-2" } } },
      { video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 }, deviceId: { exact: "cam-2" } } },
    ]);
    const newCam = r.env.media.at(-1)!.getVideoTracks()[0];
    expect(oldCam.stopped).toBe(true);
    expect([newCam.enabled, newCam.contentHint]).toEqual([false, "motion"]);
    expect(pc.getSenders().find((s) => s.track?.kind === "video")!.track).toBe(newCam);
    expect(r.env.media[0].getVideoTracks()).toEqual([newCam]);

    gum.mockRejectedValueOnce(Object.assign(new Error("no"), { name: "NotAllowedError" }));
    await expect(r.engine.switchDevice("audioinput", "mic-2")).rejects.toThrow("no");

    let release!: () => void;
    gum.mockImplementationOnce(() => new Promise((ok) => (release = () => ok(new FakeStream([new FakeTrack("audio")]) as unknown as MediaStream))));
    const switching = r.engine.switchDevice("audioinput", "mic-3");
    await r.engine.hangup();
    release();
    expect(await switching).toBe(false);
    expect(await r.engine.switchDevice("audioinput", "mic-4")).toBe(false);
  });
});

describe("signals", () => {
  it("a candidate before the offer is applied right after it; the answer goes back after the Opus rewrite", async () => {
    const r = rig();
    await r.engine.start(1, { video: true });
    const pc = await r.join(2, false);
    expect(r.signals("offer")).toHaveLength(0);
    await r.ev({ type: "signal", peer: peer(2), kind: "candidate", data: JSON.stringify({ candidate: "candidate:1 1 udp 1 192.0.2.1 5000 typ host", sdpMid: "0" }) });
    expect(pc.candidates).toHaveLength(0);
    const offer = "v=0\r\nm=audio 9 X 111\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;usedtx=1\r\n";
    await r.ev({ type: "signal", peer: peer(2), kind: "offer", data: offer });
    expect(pc.log).toEqual(["setRemote:offer", "addCandidate", "createAnswer", "setLocal:answer"]);
    expect(pc.remoteDescription!.sdp).toContain("a=fmtp:111 minptime=10;useinbandfec=1;usedtx=0;maxaveragebitrate=32000");
    expect(r.signals("answer", 2)).toHaveLength(1);
    await r.ev({ type: "signal", peer: peer(2), kind: "candidate", data: "{not json" });
    expect(console.warn).toHaveBeenCalledWith("velmora: candidate", expect.anything());
  });

  it("an offer with H264 first makes this side prefer H264 towards that peer", async () => {
    const r = rig();
    await r.engine.start(1, { video: true });
    const pc = await r.join(2, false);
    const offer = "v=0\r\nm=video 9 X 102 98\r\na=rtpmap:102 H264/90000\r\na=rtpmap:98 VP9/90000\r\n";
    await r.ev({ type: "signal", peer: peer(2), kind: "offer", data: offer });
    const video = pc.transceivers.find((t) => t.receiver.track.kind === "video")!;
    expect(video.prefs.at(-1)!.map((c) => c.mimeType)).toEqual(["video/H264", "video/VP9", "video/VP8", "video/rtx"]);
    await r.engine.hangup();
    expect(r.lines().filter((l) => l.ev === "codecs")).toEqual([expect.objectContaining({ peer: 2, videoFirst: "H264" })]);
  });

  it("a media note is read into its named fields and journalled when it changes; slot asks are met by the side that offers", async () => {
    const r = rig();
    await r.engine.start(1, { video: false });
    const offering = await r.join(2, true);
    const answering = await r.join(3, false);
    const note = (device: number, n: object) => r.ev({ type: "signal", peer: peer(device), kind: "media", data: JSON.stringify({ mic: true, cam: false, weak: false, paused: false, can: ["screen"], ...n }) });
    await note(2, { q: { ai: { loss: 1.5, junk: "x" } } });
    await note(2, { q: { ai: { loss: 2 } } });
    await note(2, { slot: "video" });
    expect(r.cb.onPeerMedia.mock.calls[0]).toEqual([peer(2), { mic: true, cam: false, weak: false, paused: false, can: ["screen"], q: { ai: { loss: 1.5 } } }]);
    expect(offering.transceivers.map((t) => `${t.receiver.track.kind}:${t.direction}`)).toEqual(["audio:sendrecv", "video:sendrecv"]);

    await note(3, { slot: "video" });
    expect(r.notes(3).at(-1)).toMatchObject({ slot: "video", novideo: true });
    await r.ev({ type: "signal", peer: peer(3), kind: "offer", data: "v=0\r\nm=video 9 X 96\r\na=rtpmap:96 VP8/90000\r\n" });
    expect(answering.transceivers.find((t) => t.receiver.track.kind === "video")!.direction).toBe("sendrecv");

    await r.engine.hangup();
    const lines = r.lines();
    expect(lines.filter((l) => l.ev === "peer-q")).toEqual([expect.objectContaining({ peer: 2, ai: { loss: 1.5 } }), expect.objectContaining({ peer: 2, ai: { loss: 2 } })]);
    expect(lines.filter((l) => l.ev === "media")).toHaveLength(2);
    expect(lines.filter((l) => l.ev === "slot").map(({ peer, by, ask }) => ({ peer, by, ask }))).toEqual([
      { peer: 2, by: "us", ask: undefined },
      { peer: 3, by: undefined, ask: true },
      { peer: 3, by: "peer", ask: undefined },
    ]);
  });

  it("the microphone toggle reaches every peer as a media note and the journal", async () => {
    const r = rig();
    await r.engine.start(1, { video: true });
    await r.join(2, true);
    await r.join(3, true);
    r.engine.setMic(false);
    await settle();
    expect(r.env.media[0].getAudioTracks()[0].enabled).toBe(false);
    expect([r.notes(2).at(-1)!.mic, r.notes(3).at(-1)!.mic]).toEqual([false, false]);
    await r.engine.hangup();
    expect(r.lines().find((l) => l.ev === "mic")).toMatchObject({ on: false });
  });
});

describe("send parameters", () => {
  const video = (pc: FakePC) => pc.getSenders().find((s) => s.track?.kind === "video")!.set.at(-1)!;
  it.each([
    ["high with 3 peers", { quality: "high", peers: 3 }, { active: true, maxBitrate: 600_000, scaleResolutionDownBy: 2 }, "balanced"],
    ["a peer that asked for no video", { quality: "high", peers: 1, note: { novideo: true } }, { active: false }, undefined],
    ["15 fps here and 10 asked", { quality: "high", peers: 1, maxFps: 15, note: { fps: 10 } }, { active: true, maxFramerate: 10 }, "maintain-resolution"],
  ] as [string, { quality: "high"; peers: number; maxFps?: number; note?: object }, object, string | undefined][])("%s", async (_, c, want, pref) => {
    const r = rig();
    r.engine.setQuality(c.quality);
    r.engine.setCallSettings({ maxFps: c.maxFps ?? 0 });
    await r.engine.start(1, { video: true });
    const pcs: FakePC[] = [];
    for (let i = 0; i < c.peers; i++) pcs.push(await r.join(10 + i, true));
    for (const pc of pcs) await connect(pc);
    if (c.note) await r.ev({ type: "signal", peer: peer(10), kind: "media", data: JSON.stringify({ mic: true, cam: true, ...c.note }) });
    expect(video(pcs[0]).encodings[0]).toMatchObject(want);
    if (pref) expect(video(pcs[0]).degradationPreference).toBe(pref);
    const audio = pcs[0].getSenders().find((s) => s.track?.kind === "audio")!.set.at(-1)!;
    expect(audio.encodings[0]).toEqual({ maxBitrate: 32_000, priority: "high", networkPriority: "high" });
  });
});

describe("reconnection", () => {
  it.each([
    ["a disconnect healed within 2.5 s restarts nothing", ["disconnected", 2_000, "connected", 10_000], []],
    ["a failure restarts at once, rolling back a pending offer", ["have-local-offer", "failed", 0], ["setLocal:rollback", "createOffer(restart)", "setLocal:offer"]],
    ["a disconnect restarts after 2.5 s, then every 5 s", ["disconnected", 2_499, "mark", 1, 5_000], ["mark", "createOffer(restart)", "setLocal:offer", "setLocal:rollback", "createOffer(restart)", "setLocal:offer"]],
    ["a failure within the grace restarts at once", ["disconnected", 1_000, "failed", 0], ["createOffer(restart)", "setLocal:offer"]],
  ] as [string, (string | number)[], string[]][])("%s", async (_, script, want) => {
    const r = rig();
    await r.engine.start(1, { video: false });
    const pc = await r.join(2, true);
    await connect(pc);
    pc.log = [];
    for (const step of script) {
      if (typeof step === "number") await vi.advanceTimersByTimeAsync(step);
      else if (step === "mark") pc.log.push("mark");
      else if (step === "have-local-offer") pc.signalingState = step;
      else pc.setState(step);
    }
    await settle();
    expect(pc.log).toEqual(want);
  });

  it("the answering side restarts nothing itself; the offering side journals each restart", async () => {
    const r = rig();
    await r.engine.start(1, { video: false });
    const answering = await r.join(2, false);
    const offering = await r.join(3, true);
    await connect(answering);
    await connect(offering);
    answering.setState("failed");
    offering.setState("failed");
    await vi.advanceTimersByTimeAsync(6_000);
    expect(answering.log.filter((l) => l.includes("restart"))).toEqual([]);
    expect(offering.log.filter((l) => l.includes("restart"))).toHaveLength(2);
    await r.engine.hangup();
    expect(r.lines().filter((l) => l.ev === "restart").map((l) => l.n)).toEqual([1, 2]);
  });

  it("the only peer lost for 30 s ends the call with network and hangs up; a second connected peer keeps the call", async () => {
    const r = rig();
    await r.engine.start(1, { video: false });
    const a = await r.join(2, true);
    const b = await r.join(3, true);
    await connect(a);
    await connect(b);
    a.setState("disconnected");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(r.cb.onPeerState).toHaveBeenCalledWith(peer(2), "lost", { since: Date.now() - 30_000 });
    expect(r.cb.onEnded).not.toHaveBeenCalled();
    await r.ev({ type: "peer-leave", peer: peer(3) });
    expect(r.engine.current()).toBe("c1");

    const s = rig();
    await s.engine.start(1, { video: false });
    const only = await s.join(2, true);
    await connect(only);
    only.setState("disconnected");
    await vi.advanceTimersByTimeAsync(29_999);
    expect(s.cb.onEnded).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(s.cb.onEnded.mock.calls).toEqual([["network", "c1"]]);
    expect(s.bridge.hangup).toHaveBeenCalledWith("c1");
    expect(only.closed).toBe(true);
    expect(s.engine.current()).toBe("");
  });
});

describe("ends", () => {
  it("hanging up reports hangup once, although the back end's ended event follows", async () => {
    const r = rig();
    await r.engine.start(1, { video: false });
    await r.join(2, true);
    await r.engine.hangup();
    await r.ev({ type: "ended", reason: "hangup" });
    expect(r.cb.onEnded.mock.calls).toEqual([["hangup", "c1"]]);
    expect(r.bridge.hangup).toHaveBeenCalledTimes(1);
    const lines = r.lines();
    expect(lines.at(-1)).toMatchObject({ ev: "end", reason: "hangup" });
    expect(r.bridge.logAppend.mock.calls.flatMap((c) => c[1] as string[]).every((l) => l.startsWith('{"t":'))).toBe(true);
  });

  it.each([
    ["reconnecting", "network"],
    ["connected", "alone"],
  ])("alone after the last peer left while %s is shown as %s", async (state, want) => {
    const r = rig();
    await r.engine.start(1, { video: false });
    const pc = await r.join(2, true);
    await connect(pc);
    if (state === "reconnecting") pc.setState("disconnected");
    await r.ev({ type: "peer-leave", peer: peer(2) });
    await r.ev({ type: "ended", reason: "alone" });
    expect(r.cb.onEnded.mock.calls).toEqual([[want, "c1"]]);
  });

  it("a call that only rang here is reported once when it ends", async () => {
    const r = rig();
    await r.ev({ type: "incoming", callId: "c9", video: true, peer: peer(4) });
    await r.engine.handle({ type: "ended", callId: "c9", roomId: 1, reason: "missed" });
    await r.engine.handle({ type: "ended", callId: "c9", roomId: 1, reason: "missed" });
    expect(r.cb.onEnded.mock.calls).toEqual([["missed", "c9"]]);
    await expect(r.engine.accept("c9", { video: true })).resolves.toBeUndefined();
    expect(r.bridge.accept).toHaveBeenCalledWith("c9", false);
  });
});

describe("quality monitor", () => {
  it("an audio call writes no step and an empty level; a video call steps down on loss and tells the peer it is weak", async () => {
    const audio = rig();
    await audio.engine.start(1, { video: false });
    const a = await audio.join(2, true);
    await connect(a, connectedStats({ fractionLost: 0.5 }));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(audio.cb.onPeerQuality.mock.calls.at(-1)![1]).toMatchObject({ level: "", outVideo: "", weak: true, loss: 0.5 });
    await audio.engine.hangup();
    expect(audio.lines().filter((l) => l.ev === "step")).toEqual([]);
    expect(audio.lines().filter((l) => l.ev === "s")[0]).not.toHaveProperty("step");

    const video = rig();
    video.engine.setQuality("high");
    await video.engine.start(1, { video: true });
    const v = await video.join(2, true);
    await connect(v, connectedStats({ fractionLost: 0.08, rtt: 0.05 }));
    await vi.advanceTimersByTimeAsync(14_000);
    expect(video.notes(2).at(-1)).toMatchObject({ weak: true });
    const sender = v.getSenders().find((s) => s.track?.kind === "video")!;
    expect(sender.set.at(-1)!.encodings[0]).toMatchObject({ maxBitrate: 600_000 });
    await video.engine.hangup();
    const lines = video.lines();
    expect(lines.filter((l) => l.ev === "step")).toEqual([expect.objectContaining({ peer: 2, from: "high", to: "medium", loss: 8, rtt: 50, bw: 3000 })]);
    expect(lines.filter((l) => l.ev === "s")[0]).toMatchObject({ peer: 2, path: "direct", step: "high", weak: true, paused: false });
    expect(lines.filter((l) => l.ev === "ice")[0]).toMatchObject({ local: [{ type: "host", proto: "udp", ip: 4 }], remote: [{ type: "host", proto: "udp", ip: 6 }], selected: "host-host", path: "direct" });
    expect(lines.find((l) => l.ev === "summary")).toMatchObject({ peer: 2, via: "direct", rtt: 50 });
    expect(video.cb.onSummary).toHaveBeenCalledTimes(1);
  });

  it("under quality sharing a peer receives q at most once per 10 s", async () => {
    const r = rig();
    r.engine.setCallSettings({ shareQuality: true });
    await r.engine.start(1, { video: false });
    const pc = await r.join(2, true);
    await connect(pc);
    const t0 = Date.now();
    const at: number[] = [];
    r.bridge.signal.mockImplementation(async (_id: string, _d: number, kind: string, data: string) => {
      if (kind === "media" && JSON.parse(data).q) at.push(Date.now() - t0);
    });
    await vi.advanceTimersByTimeAsync(41_000);
    expect(at).toEqual([4_000, 14_000, 24_000, 34_000]);
  });

  it("the quality view over a TLS relay and the quality history entry at removal", async () => {
    const r = rig();
    await r.engine.start(5, { video: true });
    const pc = await r.join(2, true);
    await connect(pc, connectedStats({ relay: "tls", rtt: 0.08, bw: 900_000 }));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(r.engine.quality()[2]).toMatchObject({ level: "medium", relay: true, via: "tls", rtt: 0.08, bw: 900_000, outVideo: "640×360 30 к/с" });
    expect(await r.engine.stats()).toEqual({ 2: { state: "connected", status: "connected", relay: true, rtt: 0.08, via: "tls", outBitrate: undefined } });
    await r.ev({ type: "peer-leave", peer: peer(2) });
    expect(r.cb.onPeerLeft).toHaveBeenCalledWith(peer(2));
  });
});
