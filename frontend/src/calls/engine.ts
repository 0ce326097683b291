// The call engine: owns the local microphone and camera and one peer connection per remote device,
// and drives them from the back end's call events. Signals go out through the `Calls` bridge;
// events are handled strictly one after another, and send parameters are tuned one at a time.
import { ADAPT, resetLevel } from "./adapt";
import { agreedCodecs, offerVideoCodecs, sortCodecs } from "./codecs";
import { browserEnv, type CallEnv } from "./env";
import { iceSummary, progressOf } from "./ice";
import { Journal } from "./journal";
import { audioConstraints, hintTrack, isNotReadable, openCallMedia, videoConstraints, type ChosenDevices } from "./media";
import { buildNote, noteKey, readNote } from "./mediaNote";
import { rewriteOpus } from "./opus";
import { clearTimers, newPeer, type PeerRecord } from "./peer";
import { SerialQueue } from "./queue";
import { samplePeer } from "./sampling";
import { AUDIO_BITRATE, startLevel, videoEncoding } from "./sendParams";
import { pathInfo, statList } from "./stats";
import { recordHistory, summarize } from "./summary";
import type {
  CallEvent,
  CallPeer,
  CallsBridge,
  DeviceKind,
  MediaNote,
  PeerStats,
  PeerStatus,
  Progress,
  QualitySetting,
  QualityView,
  SharedFigures,
  Summary,
} from "./types";

export interface CallCallbacks {
  onIncoming?(event: CallEvent): void;
  onLocalStream?(stream: MediaStream): void;
  onRemoteStream?(peer: CallPeer, stream: MediaStream): void;
  onPeerLeft?(peer: CallPeer): void;
  onPeerMedia?(peer: CallPeer, note: MediaNote): void;
  onPeerProgress?(peer: CallPeer, progress: Progress): void;
  onPeerQuality?(peer: CallPeer, quality: QualityView): void;
  onSummary?(peer: CallPeer, summary: Summary): void;
  onPeerState?(peer: CallPeer, status: PeerStatus, info: { since: number }): void;
  onDeclined?(peer: CallPeer, reason: string): void;
  onDeviceFallback?(kinds: DeviceKind[]): void;
  onEnded?(reason: string, callId: string): void;
}

export interface ReconnectTimings {
  graceMs: number;
  retryMs: number;
  limitMs: number;
}

export interface EngineOptions {
  reconnect?: Partial<ReconnectTimings>;
  /** Fields added to the journal's start line (the window platform, the app). */
  logInfo?: Record<string, unknown>;
  env?: Partial<CallEnv>;
}

/** The per-call options the call layer reads from `Options` of `Calls` before it starts. */
export interface CallSettings {
  shareQuality?: boolean;
  maxFps?: number;
  logInfo?: Record<string, unknown>;
}

export interface CallMediaOptions {
  video: boolean;
  /** A stream the device preview already opened; used as it is. */
  stream?: MediaStream | null;
}

export const PROBE_MS = 500;
const PROBES_CONNECTED = 10;

type Timer = ReturnType<typeof setInterval>;

export class CallEngine {
  private env: CallEnv;
  private timings: ReconnectTimings;
  private devices: ChosenDevices = { audioinput: "", videoinput: "" };
  private setting: QualitySetting = "auto";
  private maxFps = 0;
  private shareQuality = false;
  private callId = "";
  private room = 0;
  private video = false;
  private local: MediaStream | null = null;
  private peers = new Map<number, PeerRecord>();
  private mic = true;
  private cam = true;
  private incoming = new Map<string, CallEvent>();
  private ended = new Set<string>();
  private logInfo: Record<string, unknown>;
  private opening = false;
  private events = new SerialQueue("velmora: event");
  private tuning = new SerialQueue("velmora: setParameters");
  private journal: Journal;
  private ice: RTCIceServer[] = [];
  private iceJournalled = false;
  private monitor: Timer | null = null;
  private prober: Timer | null = null;
  private sampling = false;
  private lastLeft: PeerStatus = "";

  constructor(
    private bridge: CallsBridge,
    private cb: CallCallbacks = {},
    opts: EngineOptions = {},
  ) {
    this.env = { ...browserEnv(), ...opts.env };
    this.timings = { graceMs: 2_500, retryMs: 5_000, limitMs: 30_000, ...opts.reconnect };
    this.logInfo = { ...opts.logInfo };
    this.journal = new Journal((id, lines) => this.bridge.logAppend(id, lines), () => this.env.now());
  }

  // ---- settings ----

  /** The call in progress, or empty. */
  current(): string {
    return this.callId;
  }

  setDevices(ids: Partial<ChosenDevices>): void {
    this.devices = { ...this.devices, ...ids };
  }

  setCallSettings(s: CallSettings): void {
    if (s.shareQuality !== undefined) this.shareQuality = s.shareQuality;
    if (s.maxFps !== undefined) this.maxFps = s.maxFps > 0 ? s.maxFps : 0;
    if (s.logInfo) this.logInfo = { ...s.logInfo };
  }

  setQuality(setting: QualitySetting): void {
    this.setting = setting;
    for (const rec of this.peers.values()) resetLevel(rec.adapt, startLevel(setting));
    this.tune();
  }

  // ---- calls ----

  async start(room: number, opts: CallMediaOptions): Promise<string> {
    if (this.callId || this.opening) throw new Error("already in a call");
    this.opening = true;
    try {
      this.video = opts.video;
      await this.openMedia(opts.video, opts.stream);
      let id: string;
      try {
        id = await this.bridge.start(room, opts.video);
      } catch (e) {
        this.stopMedia();
        throw e;
      }
      this.callId = id;
      this.room = room;
      this.begin("out");
      return id;
    } finally {
      this.opening = false;
    }
  }

  async accept(callId: string, opts: CallMediaOptions): Promise<void> {
    if (this.callId || this.opening) throw new Error("already in a call");
    const ringing = this.incoming.get(callId);
    const video = opts.video && !!ringing?.video;
    this.opening = true;
    try {
      this.video = video;
      await this.openMedia(video, opts.stream);
      this.callId = callId;
      this.room = ringing?.roomId ?? 0;
      this.begin("in");
      try {
        await this.bridge.accept(callId, video);
      } catch (e) {
        this.callId = "";
        this.stopMedia();
        throw e;
      }
      this.incoming.delete(callId);
    } finally {
      this.opening = false;
    }
  }

  async decline(callId: string): Promise<void> {
    this.incoming.delete(callId);
    await this.bridge.decline(callId);
  }

  async hangup(): Promise<void> {
    const id = this.callId;
    if (!id) {
      await this.tearDown();
      return;
    }
    await this.finish(id, "hangup");
    await this.bridge.hangup(id);
  }

  /** Queues a "call" event of the back end; events are processed one after another. */
  handle(event: CallEvent): Promise<void> {
    return this.events.run(() => this.process(event));
  }

  // ---- local media ----

  setMic(on: boolean): void {
    this.mic = on;
    for (const t of this.local?.getAudioTracks() ?? []) t.enabled = on;
    this.journal.add("mic", { on });
    for (const rec of this.peers.values()) this.sendNote(rec);
  }

  setCamera(on: boolean): void {
    this.cam = on;
    for (const t of this.local?.getVideoTracks() ?? []) t.enabled = on;
    this.journal.add("cam", { on });
    for (const rec of this.peers.values()) this.sendNote(rec);
  }

  /** Switches the microphone or camera of a running call; false when there is nothing to switch. */
  async switchDevice(kind: DeviceKind, deviceId: string): Promise<boolean> {
    this.devices = { ...this.devices, [kind]: deviceId };
    const local = this.local;
    const trackKind = kind === "audioinput" ? "audio" : "video";
    const old = local?.getTracks().find((t) => t.kind === trackKind);
    if (!local || !old) return false;
    const call = this.callId;
    const ask = () => this.env.getUserMedia(trackKind === "audio" ? { audio: audioConstraints(deviceId) } : { video: videoConstraints(deviceId) });
    let got: MediaStream;
    try {
      got = await ask();
    } catch (e) {
      if (trackKind !== "video" || !isNotReadable(e)) throw e;
      // A camera that only one program may hold: let go of ours before taking the new one.
      old.stop();
      got = await ask();
    }
    const track = got.getTracks().find((t) => t.kind === trackKind);
    for (const t of got.getTracks()) if (t !== track) t.stop();
    if (!track) return false;
    if (!call || this.callId !== call || this.local !== local) {
      track.stop();
      return false;
    }
    this.journal.add("device", { kind });
    hintTrack(track, trackKind === "audio" ? this.mic : this.cam);
    try {
      for (const rec of this.peers.values())
        for (const s of rec.pc.getSenders()) if (s.track?.kind === trackKind) await s.replaceTrack(track);
    } catch (e) {
      track.stop();
      throw e;
    }
    local.removeTrack(old);
    local.addTrack(track);
    old.stop();
    this.cb.onLocalStream?.(local);
    return true;
  }

  // ---- reading ----

  /** Per peer device, the loudest audio level (0 to 1) among its receivers' sources. */
  levels(): Record<number, number> {
    const out: Record<number, number> = {};
    for (const [device, rec] of this.peers) {
      let best = 0;
      for (const r of rec.pc.getReceivers()) {
        if (r.track?.kind !== "audio" || typeof r.getSynchronizationSources !== "function") continue;
        for (const s of r.getSynchronizationSources()) if ((s.audioLevel ?? 0) > best) best = s.audioLevel ?? 0;
      }
      out[device] = best;
    }
    return out;
  }

  quality(): Record<number, QualityView> {
    const out: Record<number, QualityView> = {};
    for (const [device, rec] of this.peers) if (rec.quality) out[device] = rec.quality;
    return out;
  }

  async stats(): Promise<Record<number, PeerStats>> {
    const out: Record<number, PeerStats> = {};
    for (const [device, rec] of [...this.peers]) {
      let list = rec.lastStats ?? [];
      try {
        list = statList(await rec.pc.getStats());
      } catch {
        /* the last reading stands */
      }
      const p = pathInfo(list);
      out[device] = { state: rec.pc.connectionState, status: rec.status, relay: p.relay, rtt: p.rtt, via: p.via, outBitrate: rec.quality?.sent };
    }
    return out;
  }

  /** A peer asks for a video line (to show its screen in an audio call, say). */
  videoSlot(device: number): void {
    const rec = this.peers.get(device);
    if (rec) this.videoSlotFor(rec);
  }

  // ---- events ----

  private async process(ev: CallEvent): Promise<void> {
    const current = !!this.callId && ev.callId === this.callId;
    switch (ev.type) {
      case "incoming":
        this.incoming.set(ev.callId, ev);
        this.cb.onIncoming?.(ev);
        break;
      case "peer-join":
        if (current && ev.peer) await this.addPeer(ev.peer, !!ev.offer);
        break;
      case "peer-leave": {
        const rec = current && ev.peer ? this.peers.get(ev.peer.device) : undefined;
        if (rec) {
          this.lastLeft = rec.status;
          await this.removePeer(rec, true);
        }
        break;
      }
      case "signal": {
        const rec = current && ev.peer ? this.peers.get(ev.peer.device) : undefined;
        if (rec) await this.applySignal(rec, ev.kind ?? "", ev.data ?? "");
        break;
      }
      case "declined":
        if (ev.peer) this.cb.onDeclined?.(ev.peer, ev.reason ?? "");
        break;
      case "ended": {
        this.incoming.delete(ev.callId);
        let reason = ev.reason ?? "";
        // The back end saw the last peer leave; when that peer's link had already broken, the
        // user lost the call to the network, not to the others hanging up.
        if (current && reason === "alone" && (this.lastLeft === "reconnecting" || this.lastLeft === "lost")) reason = "network";
        await this.finish(ev.callId, reason);
        break;
      }
    }
  }

  /** Reports a call's end once per id, tearing the call down when it is the current one. */
  private async finish(id: string, reason: string): Promise<void> {
    if (this.ended.has(id)) return;
    this.ended.add(id);
    if (id === this.callId) await this.tearDown();
    if (this.journal.callId === id) {
      this.journal.add("end", { reason });
      void this.journal.close();
    }
    this.cb.onEnded?.(reason, id);
  }

  private begin(dir: "out" | "in"): void {
    this.lastLeft = "";
    this.iceJournalled = false;
    this.journal.open(this.callId);
    this.journal.add("start", { v: 1, dir, video: this.video, quality: this.setting, share: this.shareQuality, maxFps: this.maxFps, ...this.logInfo });
  }

  private async openMedia(video: boolean, stream?: MediaStream | null): Promise<void> {
    let s: MediaStream;
    if (stream) {
      s = stream;
      if (!video)
        for (const t of s.getVideoTracks()) {
          t.stop();
          s.removeTrack(t);
        }
    } else {
      const opened = await openCallMedia((c) => this.env.getUserMedia(c), this.devices, video);
      s = opened.stream;
      if (opened.fellBack.length) this.cb.onDeviceFallback?.(opened.fellBack);
    }
    for (const t of s.getTracks()) hintTrack(t, t.kind === "audio" ? this.mic : this.cam);
    this.local = s;
    this.cb.onLocalStream?.(s);
  }

  private stopMedia(): void {
    for (const t of this.local?.getTracks() ?? []) t.stop();
    this.local = null;
  }

  private async tearDown(): Promise<void> {
    if (this.monitor) clearInterval(this.monitor);
    if (this.prober) clearInterval(this.prober);
    this.monitor = null;
    this.prober = null;
    const recs = [...this.peers.values()];
    this.callId = "";
    const local = this.local;
    this.local = null;
    this.mic = true;
    this.cam = true;
    await Promise.all(recs.map((r) => this.removePeer(r, false)));
    for (const t of local?.getTracks() ?? []) t.stop();
  }

  // ---- peers ----

  private async iceServers(): Promise<RTCIceServer[]> {
    try {
      const list = await this.bridge.iceServers();
      if (!Array.isArray(list)) throw new Error("call: no ICE server list");
      if (!this.iceJournalled) {
        this.iceJournalled = true;
        this.journal.add("servers", { list: list.map((s) => ({ url: String(s.urls?.[0] ?? "").split("?")[0], rtt: s.rttMs })) });
      }
      this.ice = list.map((s) => {
        const e: RTCIceServer = { urls: s.urls };
        if (s.username) e.username = s.username;
        if (s.credential) e.credential = s.credential;
        return e;
      });
    } catch {
      /* the last list stands */
    }
    return this.ice;
  }

  private async addPeer(peer: CallPeer, offer: boolean): Promise<void> {
    if (this.peers.has(peer.device)) return;
    const call = this.callId;
    const servers = await this.iceServers();
    if (this.callId !== call || this.peers.has(peer.device)) return;
    const pc = this.env.createPeerConnection({ iceServers: servers, iceTransportPolicy: "all", bundlePolicy: "max-bundle", rtcpMuxPolicy: "require" });
    const rec = newPeer(peer, pc, offer, startLevel(this.setting), this.env.now());
    this.peers.set(peer.device, rec);
    this.journal.add("peer", { peer: peer.device, user: peer.user, offer });
    if (this.local) for (const t of this.local.getTracks()) pc.addTrack(t, this.local);
    this.setCodecs(rec);
    pc.ontrack = (e) => {
      if (rec.removed) return;
      rec.remote ??= this.env.createStream();
      if (!rec.remote.getTracks().includes(e.track)) rec.remote.addTrack(e.track);
      this.cb.onRemoteStream?.(peer, rec.remote);
    };
    pc.onicecandidate = (e) => {
      if (e.candidate && !rec.removed) this.send(rec, "candidate", JSON.stringify(e.candidate.toJSON ? e.candidate.toJSON() : e.candidate));
    };
    pc.onconnectionstatechange = () => this.onConnection(rec);
    pc.oniceconnectionstatechange = () => void this.probe(rec);
    pc.onnegotiationneeded = () => void this.negotiate(rec);
    this.setStatus(rec, "connecting");
    this.sendNote(rec);
    // The others' share of the budget shrinks with every peer.
    this.tune();
    this.monitor ??= setInterval(() => void this.sampleRound(), ADAPT.tick);
    this.prober ??= setInterval(() => {
      for (const r of this.peers.values()) void this.probe(r);
    }, PROBE_MS);
    void this.probe(rec);
  }

  private async removePeer(rec: PeerRecord, retune: boolean): Promise<void> {
    if (rec.removed) return;
    rec.removed = true;
    clearTimers(rec);
    if (this.peers.get(rec.peer.device) === rec) this.peers.delete(rec.peer.device);
    const peer = rec.peer.device;
    let list = rec.lastStats;
    try {
      list = statList(await rec.pc.getStats());
    } catch {
      /* the last reading stands */
    }
    if (list) this.journal.add("ice", { peer, ...iceSummary(list), at: "end" });
    const now = this.env.now();
    const summary = summarize(rec.counters, now);
    if (summary) this.journal.add("summary", { peer, ...summary });
    this.journal.add("left", { peer });
    try {
      rec.pc.close();
    } catch {
      /* already closed */
    }
    if (summary) {
      recordHistory(new Date(now), this.room, rec.peer.user, summary);
      this.cb.onSummary?.(rec.peer, summary);
    }
    this.cb.onPeerLeft?.(rec.peer);
    if (retune) this.tune();
  }

  private setStatus(rec: PeerRecord, status: PeerStatus): void {
    if (rec.status === status) return;
    rec.status = status;
    this.cb.onPeerState?.(rec.peer, status, { since: rec.lostAt });
  }

  // ---- negotiation ----

  private async negotiate(rec: PeerRecord): Promise<void> {
    if (!rec.offer || rec.removed || rec.status === "reconnecting") return;
    const pc = rec.pc;
    if (pc.signalingState !== "stable") {
      rec.renegotiate = true;
      return;
    }
    try {
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      this.send(rec, "offer", pc.localDescription?.sdp ?? offer.sdp ?? "");
    } catch (e) {
      console.warn("velmora: offer failed", e);
    }
  }

  private async applySignal(rec: PeerRecord, kind: string, data: string): Promise<void> {
    const pc = rec.pc;
    try {
      switch (kind) {
        case "offer": {
          await pc.setRemoteDescription({ type: "offer", sdp: rewriteOpus(data) });
          await this.flushCandidates(rec);
          if (rec.slotWish) this.fulfilSlot(rec);
          const first = offerVideoCodecs(data)[0];
          if (first && first !== "VP9" && first !== rec.firstVideo) {
            rec.firstVideo = first;
            this.journal.add("codecs", { peer: rec.peer.device, videoFirst: first });
            this.setCodecs(rec);
          }
          const answer = await pc.createAnswer();
          await pc.setLocalDescription(answer);
          const sdp = pc.localDescription?.sdp ?? answer.sdp ?? "";
          this.send(rec, "answer", sdp);
          this.journalSdp(rec, "answer", sdp);
          break;
        }
        case "answer": {
          const sdp = rewriteOpus(data);
          await pc.setRemoteDescription({ type: "answer", sdp });
          await this.flushCandidates(rec);
          this.journalSdp(rec, "offer", sdp);
          void this.probe(rec);
          if (rec.renegotiate) {
            rec.renegotiate = false;
            await this.negotiate(rec);
          }
          break;
        }
        case "candidate": {
          let c: RTCIceCandidateInit;
          try {
            c = JSON.parse(data);
            if (!c || typeof c !== "object") throw new Error("call: candidate is not an object");
          } catch (e) {
            console.warn("velmora: candidate", e);
            return;
          }
          if (pc.remoteDescription) await this.addCandidate(rec, c);
          else rec.candidates.push(c);
          break;
        }
        case "media":
          this.applyNote(rec, data);
          break;
      }
    } catch (e) {
      console.warn("velmora: signal", e);
    }
  }

  private async addCandidate(rec: PeerRecord, c: RTCIceCandidateInit): Promise<void> {
    try {
      await rec.pc.addIceCandidate(c);
    } catch (e) {
      console.warn("velmora: candidate", e);
    }
  }

  private async flushCandidates(rec: PeerRecord): Promise<void> {
    const queued = rec.candidates;
    rec.candidates = [];
    for (const c of queued) await this.addCandidate(rec, c);
  }

  private journalSdp(rec: PeerRecord, we: "offer" | "answer", sdp: string): void {
    const a = agreedCodecs(sdp);
    rec.red = a.red;
    this.journal.add("sdp", { peer: rec.peer.device, we, audio: a.audio, video: a.video, red: a.red });
  }

  private applyNote(rec: PeerRecord, text: string): void {
    const note = readNote(text);
    if (!note) throw new Error("call: media note is not a JSON object");
    const peer = rec.peer.device;
    if (note.q) this.journal.add("peer-q", { peer, ...note.q });
    const key = noteKey(note);
    const keyText = JSON.stringify(key);
    if (keyText !== rec.noteKey) {
      rec.noteKey = keyText;
      this.journal.add("media", { peer, ...key });
    }
    const fps = note.fps ?? 0;
    const novideo = !!note.novideo;
    if (fps !== rec.peerFps || novideo !== rec.novideo) {
      rec.peerFps = fps;
      rec.novideo = novideo;
      this.tune();
    }
    if (note.slot === "video") this.videoSlotFor(rec);
    this.cb.onPeerMedia?.(rec.peer, note);
  }

  private videoSlotFor(rec: PeerRecord): void {
    const pc = rec.pc;
    const receives = pc
      .getTransceivers()
      .some((t) => t.receiver.track?.kind === "video" && (t.currentDirection === "sendrecv" || t.currentDirection === "recvonly"));
    if (receives) return;
    if (rec.offer) {
      pc.addTransceiver("video", { direction: "sendrecv" });
      this.setCodecs(rec);
      this.journal.add("slot", { peer: rec.peer.device, by: "us" });
    } else {
      rec.slotWish = true;
      this.sendNote(rec, { slot: true });
      this.journal.add("slot", { peer: rec.peer.device, ask: true });
    }
  }

  /** The peer's offer brings the video line this side asked for: open it both ways. */
  private fulfilSlot(rec: PeerRecord): void {
    let turned = false;
    for (const t of rec.pc.getTransceivers())
      if (t.receiver.track?.kind === "video" && t.direction === "recvonly") {
        t.direction = "sendrecv";
        turned = true;
      }
    if (!turned) return;
    rec.slotWish = false;
    this.journal.add("slot", { peer: rec.peer.device, by: "peer" });
  }

  private setCodecs(rec: PeerRecord): void {
    for (const t of rec.pc.getTransceivers()) {
      const kind = t.receiver.track?.kind;
      if ((kind !== "audio" && kind !== "video") || typeof t.setCodecPreferences !== "function" || t.currentDirection === "stopped") continue;
      try {
        const caps = this.env.codecCapabilities(kind);
        if (caps.length) t.setCodecPreferences(sortCodecs(kind, caps, rec.firstVideo));
      } catch (e) {
        console.warn("velmora: codecs", e);
      }
    }
  }

  // ---- sending ----

  private send(rec: PeerRecord, kind: string, data: string): void {
    const id = this.callId;
    if (!id) return;
    let p: Promise<void>;
    try {
      p = Promise.resolve(this.bridge.signal(id, rec.peer.device, kind, data));
    } catch (e) {
      p = Promise.reject(e);
    }
    p.catch((e: unknown) => console.warn("velmora: send", e));
  }

  private sendNote(rec: PeerRecord, extra: { q?: SharedFigures; slot?: boolean } = {}): void {
    const note = buildNote({ mic: this.mic, cam: this.cam, video: this.video, weak: rec.weak, paused: rec.paused, maxFps: this.maxFps, ...extra });
    this.send(rec, "media", JSON.stringify(note));
  }

  private tune(): void {
    void this.tuning.run(() => this.applyParams());
  }

  private async applyParams(): Promise<void> {
    const n = Math.max(1, this.peers.size);
    for (const rec of [...this.peers.values()]) {
      if (rec.removed || rec.pc.connectionState !== "connected") continue;
      for (const sender of rec.pc.getSenders()) {
        if (!sender.track) continue;
        try {
          const params = sender.getParameters();
          const enc = params.encodings?.[0];
          if (!enc) continue;
          if (sender.track.kind === "video") {
            const v = videoEncoding({ level: rec.adapt.level, peers: n, localFps: this.maxFps, peerFps: rec.peerFps, novideo: rec.novideo });
            enc.active = v.active;
            if (v.active) {
              enc.maxBitrate = v.maxBitrate;
              enc.scaleResolutionDownBy = v.scaleResolutionDownBy;
              enc.maxFramerate = v.maxFramerate;
              (params as RTCRtpSendParameters & { degradationPreference?: string }).degradationPreference = v.degradationPreference;
            }
          } else {
            enc.maxBitrate = AUDIO_BITRATE;
            enc.priority = "high";
            enc.networkPriority = "high";
          }
          await sender.setParameters(params);
        } catch (e) {
          console.warn("velmora: setParameters", e);
        }
      }
    }
  }

  // ---- reconnection ----

  private onConnection(rec: PeerRecord): void {
    if (rec.removed) return;
    const state = rec.pc.connectionState;
    this.journal.add("state", { peer: rec.peer.device, state });
    if (state === "connected") {
      clearTimers(rec);
      rec.lostAt = 0;
      rec.restarts = 0;
      rec.connectedProbes = 0;
      this.setStatus(rec, "connected");
      void this.probe(rec);
      this.tune();
      return;
    }
    if ((state !== "disconnected" && state !== "failed") || rec.status === "lost") return;
    const now = this.env.now();
    if (rec.status !== "reconnecting") {
      rec.lostAt = now;
      this.setStatus(rec, "reconnecting");
      void this.probe(rec);
      rec.giveUp = setTimeout(() => void this.giveUp(rec), this.timings.limitMs);
      this.scheduleRestart(rec, state === "failed" ? 0 : this.timings.graceMs);
    } else if (state === "failed" && now - rec.lostAt < this.timings.graceMs) {
      this.scheduleRestart(rec, 0);
    }
  }

  private scheduleRestart(rec: PeerRecord, ms: number): void {
    if (rec.retry) clearTimeout(rec.retry);
    rec.retry = setTimeout(() => void this.restart(rec), ms);
  }

  private async restart(rec: PeerRecord): Promise<void> {
    rec.retry = null;
    if (rec.removed || this.peers.get(rec.peer.device) !== rec || rec.status !== "reconnecting") return;
    if (rec.offer) {
      rec.restarts++;
      this.journal.add("restart", { peer: rec.peer.device, n: rec.restarts });
      try {
        const pc = rec.pc;
        if (pc.signalingState === "have-local-offer") await pc.setLocalDescription({ type: "rollback" });
        const offer = await pc.createOffer({ iceRestart: true });
        await pc.setLocalDescription(offer);
        this.send(rec, "offer", pc.localDescription?.sdp ?? offer.sdp ?? "");
      } catch (e) {
        console.warn("velmora: ice restart", e);
      }
    }
    if (!rec.removed && rec.status === "reconnecting" && !rec.retry) this.scheduleRestart(rec, this.timings.retryMs);
  }

  private async giveUp(rec: PeerRecord): Promise<void> {
    rec.giveUp = null;
    if (rec.removed || rec.status !== "reconnecting") return;
    clearTimers(rec);
    this.setStatus(rec, "lost");
    if (![...this.peers.values()].every((r) => r.status === "lost")) return;
    const id = this.callId;
    await this.finish(id, "network");
    this.bridge.hangup(id).catch(() => {});
  }

  // ---- probing and sampling ----

  private async probe(rec: PeerRecord): Promise<void> {
    if (rec.removed) return;
    if (rec.probing) {
      rec.probeAgain = true;
      return;
    }
    if (rec.status === "connected") {
      if (rec.progress?.path || rec.connectedProbes >= PROBES_CONNECTED) return;
      rec.connectedProbes++;
    }
    rec.probing = true;
    try {
      const list = statList(await rec.pc.getStats());
      if (rec.removed) return;
      const p = progressOf(list, !!rec.pc.remoteDescription, rec.pc.connectionState === "connected");
      if (JSON.stringify(p) !== JSON.stringify(rec.progress)) {
        rec.progress = p;
        this.journal.add("progress", { peer: rec.peer.device, ...p });
        this.cb.onPeerProgress?.(rec.peer, p);
      }
    } catch {
      /* a closed connection has no statistics */
    } finally {
      rec.probing = false;
    }
    if (rec.probeAgain) {
      rec.probeAgain = false;
      void this.probe(rec);
    }
  }

  /** One round of the 2-second monitor over the connected peers (benchmarks time it). */
  async sampleRound(): Promise<void> {
    if (this.sampling || this.peers.size === 0) return;
    this.sampling = true;
    try {
      const recs = [...this.peers.values()].filter((r) => r.status === "connected");
      const lists = await Promise.all(recs.map((r) => r.pc.getStats().then(statList, () => null)));
      const ctx = { video: this.video, setting: this.setting, share: this.shareQuality, now: this.env.now() };
      let retune = false;
      recs.forEach((rec, i) => {
        const list = lists[i];
        if (!list || rec.removed) return;
        const out = samplePeer(rec, list, ctx);
        for (const [ev, fields] of out.journal) this.journal.add(ev, fields);
        if (out.stepped) retune = true;
        if (out.flagsChanged) this.sendNote(rec);
        this.cb.onPeerQuality?.(rec.peer, out.view);
        if (out.share) this.sendNote(rec, { q: out.share });
      });
      if (retune) this.tune();
    } finally {
      this.sampling = false;
    }
  }
}

