// The page's one call controller: it owns the call engine, turns its callbacks into the observable
// state the call screens draw, runs the 300 ms tick (ringback, speaker) and starts, answers, declines
// and hangs up calls.
import { call, callIf, has, runtime } from "../bridge/host";
import { notify } from "../kit/notices";
import { createStore, type Store } from "../kit/store";
import { voice } from "../voice/store";
import { CallEngine, type CallCallbacks, type EngineOptions } from "./engine";
import { hostCallsBridge } from "./bridge";
import { deviceStore, mediaErrorText, type DeviceStore, type MediaKind } from "./devices";
import { Ringback } from "./ringback";
import { phaseOf, summaryText, type Phase } from "./texts";
import type { CallEvent, CallPeer, CallsBridge, DeviceKind, PeerStatus, Progress, QualityView, Summary } from "./types";

export const TICK_MS = 300;
export const SPEAKER_HOLD_MS = 1_500;
export const SPEAKING_LEVEL = 0.03;

export interface Tile {
  peer: CallPeer;
  stream: MediaStream | null;
  mic: boolean;
  cam: boolean;
  status: PeerStatus;
  since: number;
  quality?: QualityView;
  weak: boolean;
  paused: boolean;
  screen: boolean;
  can: string[];
  videoTracks: number;
  progress?: Progress;
}

export interface EndedCard {
  seq: number;
  reason: string;
  room: number;
  video: boolean;
  seconds: number;
  quality: string;
}

/** Who a peer device is, as `Peer` of `Calls` tells. */
export interface CallPeerInfo {
  device: number;
  user: string;
  deviceName: string;
  code?: string;
}

export type CheckDialog = { mode: "start"; room: number; video: boolean } | { mode: "answer"; callId: string } | null;

export interface CallState {
  ringing: CallEvent | null;
  inCall: boolean;
  room: number;
  video: boolean;
  outgoing: boolean;
  joined: boolean;
  everConnected: boolean;
  connectedAt: number;
  local: MediaStream | null;
  localRev: number;
  tiles: Tile[];
  mic: boolean;
  cam: boolean;
  speaker: number;
  minimized: boolean;
  ended: EndedCard | null;
  now: number;
  summaries: Summary[];
  dialog: CheckDialog;
}

export const idleState = (): CallState => ({
  ringing: null,
  inCall: false,
  room: 0,
  video: false,
  outgoing: false,
  joined: false,
  everConnected: false,
  connectedAt: 0,
  local: null,
  localRev: 0,
  tiles: [],
  mic: true,
  cam: true,
  speaker: 0,
  minimized: false,
  ended: null,
  now: Date.now(),
  summaries: [],
  dialog: null,
});

export const callPhase = (s: CallState): Phase => phaseOf(s);
export const callSeconds = (s: CallState) => (s.everConnected ? Math.max(0, Math.floor((s.now - s.connectedAt) / 1000)) : 0);

/** What the controller takes from around it; tests hand in fakes. */
export interface ControllerDeps {
  bridge?: CallsBridge;
  devices?: DeviceStore;
  engine?: EngineOptions;
  platform?: () => string;
  now?: () => number;
  ringback?: { play(): void; stop(): void };
  /** Brings the window forward for a ringing call. */
  raise?: () => void;
}

function raiseWindow(): void {
  const rt = runtime();
  try {
    rt?.WindowUnminimise?.();
    rt?.WindowShow?.();
  } catch {
    /* a shell without these leaves the window where it is */
  }
}

export class CallController {
  readonly state: Store<CallState> = createStore(idleState());
  readonly engine: CallEngine;
  readonly devices: DeviceStore;
  private now: () => number;
  private platform: () => string;
  private ringback: { play(): void; stop(): void };
  private raise: () => void;
  private tick: ReturnType<typeof setInterval> | null = null;
  private lastSpeakerAt = 0;
  private endedSeq = 0;
  private peerInfos = new Map<number, Promise<CallPeerInfo | null>>();

  constructor(deps: ControllerDeps = {}) {
    this.now = deps.now ?? Date.now;
    this.platform = deps.platform ?? (() => "");
    this.devices = deps.devices ?? deviceStore();
    this.ringback = deps.ringback ?? new Ringback((el) => this.devices.route(el));
    this.raise = deps.raise ?? raiseWindow;
    this.engine = new CallEngine(deps.bridge ?? hostCallsBridge(), this.callbacks(), deps.engine);
  }

  private set(fn: (s: CallState) => Partial<CallState>): void {
    this.state.set((s) => ({ ...s, ...fn(s) }));
  }

  private tileOf(peer: CallPeer, fn: (t: Tile) => Partial<Tile>, create: boolean): void {
    this.set((s) => {
      const i = s.tiles.findIndex((t) => t.peer.device === peer.device);
      if (i < 0 && !create) return {};
      const base: Tile =
        i >= 0
          ? s.tiles[i]
          : { peer, stream: null, mic: true, cam: true, status: "connecting", since: 0, weak: false, paused: false, screen: false, can: [], videoTracks: 0 };
      const next = { ...base, ...fn(base) };
      const tiles = i >= 0 ? s.tiles.map((t, j) => (j === i ? next : t)) : [...s.tiles, next];
      return { tiles, joined: s.joined || i < 0 };
    });
  }

  private callbacks(): CallCallbacks {
    return {
      onIncoming: (ev) => {
        if (this.state.get().inCall) return;
        this.set(() => ({ ringing: ev }));
        this.raise();
      },
      onLocalStream: (stream) => this.set((s) => ({ local: stream, localRev: s.localRev + 1 })),
      onRemoteStream: (peer, stream) => this.tileOf(peer, () => ({ stream, videoTracks: stream.getVideoTracks().length }), true),
      onPeerMedia: (peer, note) =>
        this.tileOf(
          peer,
          (t) => ({
            mic: note.mic,
            cam: note.cam,
            weak: note.weak,
            paused: note.paused,
            screen: !!note.screen,
            can: note.can ?? [],
            videoTracks: t.stream?.getVideoTracks().length ?? t.videoTracks,
          }),
          true,
        ),
      onPeerProgress: (peer, progress) => this.tileOf(peer, () => ({ progress }), true),
      onPeerQuality: (peer, quality) => this.tileOf(peer, () => ({ quality }), false),
      onPeerState: (peer, status, info) => {
        this.tileOf(peer, () => ({ status, since: info.since }), true);
        if (status === "connected" && !this.state.get().everConnected) this.set(() => ({ everConnected: true, connectedAt: this.now() }));
      },
      onPeerLeft: (peer) => this.set((s) => ({ tiles: s.tiles.filter((t) => t.peer.device !== peer.device) })),
      onSummary: (_peer, summary) => this.set((s) => ({ summaries: [...s.summaries, summary] })),
      onDeclined: (peer, reason) =>
        notify({ kind: "warning", text: `${peer.user}: ${reason === "busy" ? "занят другим звонком" : "отклонил звонок"}` }),
      onDeviceFallback: (kinds) => notify({ kind: "warning", text: fallbackText(kinds) }),
      onEnded: (reason, id) => this.onEnded(reason, id),
    };
  }

  private onEnded(reason: string, id: string): void {
    const s = this.state.get();
    if (s.ringing?.callId === id) {
      const room = s.ringing.roomId;
      const video = !!s.ringing.video;
      this.set((x) => ({ ringing: null, dialog: x.dialog?.mode === "answer" && x.dialog.callId === id ? null : x.dialog }));
      if (reason === "missed" && !s.inCall) this.set(() => ({ ended: this.card(reason, room, video, 0, "") }));
      return;
    }
    if (s.inCall && !this.engine.current()) this.finish(reason);
  }

  private card(reason: string, room: number, video: boolean, seconds: number, quality: string): EndedCard {
    return { seq: ++this.endedSeq, reason, room, video, seconds, quality };
  }

  // ---- start-up and release ----

  /** Hangs up a call left from an earlier load of the page, then loads the devices and quality. */
  async startUp(): Promise<void> {
    try {
      const id = await callIf<string>("Calls", "Current", "");
      if (id && has("Calls", "Hangup")) await call("Calls", "Hangup", id);
    } catch (e) {
      console.warn("velmora: call", e);
    }
    await Promise.all([this.devices.load(), this.devices.loadQuality()]);
  }

  /** Passes a "call" event of the back end to the engine. */
  handle(ev: CallEvent): void {
    void this.engine.handle(ev);
  }

  /** On page hide: no tick, no ringback, and the call hung up. */
  release(): void {
    this.stopTick();
    this.ringback.stop();
    void this.engine.hangup().catch(() => {});
  }

  // ---- dialogs ----

  /** Opens the check dialog to call a room, or warns when a call already runs. */
  requestStart(room: number, video: boolean): void {
    if (this.state.get().inCall) {
      notify({ kind: "warning", text: "Вы уже в звонке" });
      return;
    }
    this.set(() => ({ dialog: { mode: "start", room, video } }));
  }

  requestAnswerDialog(): void {
    const r = this.state.get().ringing;
    if (r) this.set(() => ({ dialog: { mode: "answer", callId: r.callId } }));
  }

  closeDialog(): void {
    this.set(() => ({ dialog: null }));
  }

  closeEnded(seq?: number): void {
    this.set((s) => (s.ended && (seq === undefined || s.ended.seq === seq) ? { ended: null } : {}));
  }

  // ---- calls ----

  private begin(room: number, video: boolean, outgoing: boolean): void {
    // A call pauses every voice player and keeps the recorder from starting.
    voice.setCallActive(true);
    voice.pauseAll();
    this.set(() => ({
      ended: null,
      inCall: true,
      room,
      video,
      outgoing,
      joined: false,
      everConnected: false,
      connectedAt: 0,
      tiles: [],
      summaries: [],
      mic: true,
      cam: true,
      minimized: false,
      speaker: 0,
      now: this.now(),
    }));
    this.engine.setDevices(this.devices.callDevices());
    this.engine.setQuality(this.devices.state.get().quality);
    this.startTick();
  }

  private async readOptions(): Promise<void> {
    let share = false;
    let maxFps = 0;
    try {
      const o = await callIf<{ shareQuality?: boolean; maxFps?: number } | null>("Calls", "Options", null);
      share = !!o?.shareQuality;
      maxFps = Number(o?.maxFps) || 0;
    } catch {
      /* the defaults: no sharing, no limit */
    }
    this.engine.setCallSettings({ shareQuality: share, maxFps, logInfo: { os: this.platform(), app: "window" } });
  }

  /** Starts a call with the preview's stream (or opens media itself without one). */
  async start(room: number, video: boolean, stream: MediaStream | null): Promise<void> {
    this.closeDialog();
    if (this.state.get().inCall) {
      stopStream(stream);
      notify({ kind: "warning", text: "Вы уже в звонке" });
      return;
    }
    this.begin(room, video, true);
    await this.readOptions();
    try {
      await this.engine.start(room, { video, stream });
    } catch (e) {
      stopStream(stream);
      this.reset();
      notify({
        kind: "warning",
        text: "Не удалось позвонить: " + mediaErrorText(e, this.platform()),
        action: { label: "Повторить", run: () => this.start(room, video, null) },
      });
    }
  }

  async answer(video: boolean, stream: MediaStream | null): Promise<void> {
    const ringing = this.state.get().ringing;
    this.closeDialog();
    if (!ringing || this.state.get().inCall) {
      stopStream(stream);
      return;
    }
    this.set(() => ({ ringing: null }));
    this.begin(ringing.roomId, video && !!ringing.video, false);
    await this.readOptions();
    try {
      await this.engine.accept(ringing.callId, { video: video && !!ringing.video, stream });
    } catch (e) {
      stopStream(stream);
      this.reset();
      notify({ kind: "warning", text: "Не удалось ответить: " + mediaErrorText(e, this.platform()) });
      void this.engine.hangup().catch(() => {});
    }
  }

  decline(): void {
    const r = this.state.get().ringing;
    this.set((s) => ({ ringing: null, dialog: s.dialog?.mode === "answer" ? null : s.dialog }));
    if (r) void this.engine.decline(r.callId).catch(() => {});
  }

  async hangup(): Promise<void> {
    try {
      await this.engine.hangup();
    } catch {
      /* the call is over here either way */
    }
    if (this.state.get().inCall) this.finish("hangup");
  }

  private finish(reason: string): void {
    const s = this.state.get();
    const seconds = s.everConnected ? Math.max(0, Math.floor((this.now() - s.connectedAt) / 1000)) : 0;
    const quality = summaryText(s.summaries);
    this.reset();
    this.set(() => ({ ended: this.card(reason, s.room, s.video, seconds, quality) }));
  }

  private reset(): void {
    this.stopTick();
    this.ringback.stop();
    voice.setCallActive(false);
    this.set(() => ({ inCall: false, local: null, tiles: [], speaker: 0, minimized: false }));
  }

  // ---- in a call ----

  setMic(on: boolean): void {
    this.engine.setMic(on);
    this.set(() => ({ mic: on }));
  }

  setCam(on: boolean): void {
    this.engine.setCamera(on);
    this.set(() => ({ cam: on }));
  }

  setMinimized(on: boolean): void {
    this.set(() => ({ minimized: on }));
  }

  /** Chooses a device; in a call the microphone or camera is switched without interrupting it. */
  async switchDevice(kind: MediaKind, id: string): Promise<void> {
    await this.devices.choose(kind, id);
    if (kind !== "audiooutput" && this.state.get().inCall) await this.engine.switchDevice(kind as DeviceKind, this.devices.effective(kind));
  }

  /** Who a peer device is; asked of the back end once per device. */
  peerInfo(device: number): Promise<CallPeerInfo | null> {
    let p = this.peerInfos.get(device);
    if (!p) {
      p = callIf<CallPeerInfo | null>("Calls", "Peer", null, device).catch(() => null);
      this.peerInfos.set(device, p);
    }
    return p;
  }

  // ---- the tick ----

  private startTick(): void {
    this.stopTick();
    this.tick = setInterval(() => this.onTick(), TICK_MS);
  }

  private stopTick(): void {
    if (this.tick) clearInterval(this.tick);
    this.tick = null;
  }

  onTick(): void {
    const now = this.now();
    const s = this.state.get();
    if (s.outgoing && callPhase(s) === "calling") this.ringback.play();
    else this.ringback.stop();
    const speaker = pickSpeaker(this.engine.levels(), s.speaker, now - this.lastSpeakerAt, (d) => s.tiles.some((t) => t.peer.device === d));
    if (speaker.fresh) this.lastSpeakerAt = now;
    this.set(() => ({ now, speaker: speaker.device }));
  }
}

/** The loudest peer above the speaking level; without one the last speaker holds for 1.5 s. */
export function pickSpeaker(
  levels: Record<number, number>,
  previous: number,
  sinceLast: number,
  inCall: (device: number) => boolean,
): { device: number; fresh: boolean } {
  let best = 0;
  let level = SPEAKING_LEVEL;
  for (const [d, l] of Object.entries(levels)) if (l > level) [best, level] = [Number(d), l];
  if (best) return { device: best, fresh: true };
  if (previous && sinceLast < SPEAKER_HOLD_MS && inCall(previous)) return { device: previous, fresh: false };
  return { device: 0, fresh: false };
}

export function fallbackText(kinds: DeviceKind[]): string {
  const names = kinds.map((k) => (k === "audioinput" ? "Микрофон" : "Камера"));
  return `${names.join(" и ")}: выбранное устройство не найдено, звонок идёт через системное`;
}

export function stopStream(s: MediaStream | null | undefined): void {
  for (const t of s?.getTracks() ?? []) t.stop();
}
