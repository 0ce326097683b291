// The recording panel's states and moves, apart from how it is drawn: starting by click, key or
// press, holding to talk, releasing over the panel to send or away from it to listen first,
// pausing, the preview, sending, and keeping an unsent recording when the panel goes away.
import { errorText } from "../kit/format";
import { SHORTEST_MS, WARN_MS, type RecorderHooks } from "./recorder";
import type { Recording, Unsent } from "./unsent";

export type PanelState = "idle" | "starting" | "hold" | "locked" | "paused" | "preview" | "sending";

export const HOLD_MS = 300;
export const TICK_MS = 200;
export const LIVE_SAMPLES = 40;

export interface RecorderLike {
  ended: boolean;
  start(deviceId: string, hooks: RecorderHooks): Promise<void>;
  pause(): void;
  resume(): void;
  elapsed(): number;
  stop(): Promise<Recording>;
  cancel(): void;
}

export interface PanelTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
  now(): number;
}

export interface PanelDeps {
  room: number;
  roomName: string;
  replyId(): number;
  online(): boolean;
  inCall(): boolean;
  makeRecorder(): RecorderLike;
  loadDevices(): Promise<void>;
  mic(): string;
  permissionText(e: unknown): string;
  send(room: number, rec: Recording, replyId: number): Promise<void>;
  unsent: Unsent;
  warn(text: string): void;
  onSent(): void;
  setRecording(on: boolean): void;
  pauseAll(): void;
  timers: PanelTimers;
}

export interface PanelView {
  state: PanelState;
  elapsed: number;
  /** The live strip: the last 40 samples, a single zero before the first. */
  live: number[];
  warnStyle: boolean;
  preview?: Recording;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Inside the panel's box widened by 24 px left and right and 32 px above and below. */
export function releasedOver(x: number, y: number, b: Box): boolean {
  return x >= b.left - 24 && x <= b.right + 24 && y >= b.top - 32 && y <= b.bottom + 32;
}

export function buttonTitle(online: boolean, inCall: boolean): string {
  if (inCall) return "Во время звонка запись недоступна";
  if (!online) return "Нет связи с сервером";
  return "Голосовое: удерживайте, чтобы говорить, или щёлкните";
}

const inRoom = (name: string) => (name ? " в комнате «" + name + "»" : "");

export class PanelController {
  private view: PanelView = { state: "idle", elapsed: 0, live: [0], warnStyle: false };
  private rec: RecorderLike | null = null;
  private samples: number[] = [];
  private held = false;
  private pressAt = 0;
  private holdTimer: unknown = null;
  private tick: unknown = null;
  private gen = 0;
  private removed = false;
  private listeners = new Set<() => void>();

  constructor(private d: PanelDeps) {}

  get(): PanelView {
    return this.view;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  }

  private set(p: Partial<PanelView>): void {
    const state = p.state ?? this.view.state;
    this.view = { ...this.view, ...p };
    const recording = state === "starting" || state === "hold" || state === "locked" || state === "paused";
    this.d.setRecording(recording);
    for (const l of [...this.listeners]) l();
  }

  active(): boolean {
    return this.view.state !== "idle";
  }

  /** A shown panel takes its room's kept recording into the preview. */
  mount(): void {
    this.removed = false;
    const kept = this.d.unsent.take(this.d.room);
    if (kept && this.view.state === "idle") this.set({ state: "preview", preview: kept, elapsed: kept.duration });
  }

  /** The main pointer button went down on the microphone button. */
  press(): void {
    this.held = true;
    this.pressAt = this.d.timers.now();
    this.clearHold();
    this.holdTimer = this.d.timers.setTimeout(() => {
      this.holdTimer = null;
      if (this.held && this.view.state === "locked") this.set({ state: "hold" });
    }, HOLD_MS);
    void this.begin(false);
  }

  /** A click (without a press before it), Enter or Space. */
  click(fromKeyboard: boolean): void {
    void this.begin(fromKeyboard);
  }

  /** The pointer went up anywhere in the window. */
  release(x: number, y: number, box: Box | null): void {
    this.held = false;
    this.clearHold();
    if (this.view.state !== "hold") return;
    if (box && releasedOver(x, y, box)) void this.send();
    else void this.toPreview("Голосовое не отправлено: кнопку отпустили в стороне. Прослушайте и отправьте или удалите");
  }

  /** A cancelled pointer or a lost window focus while holding keeps the recording going. */
  letGo(): void {
    this.held = false;
    this.clearHold();
    if (this.view.state === "hold") this.set({ state: "locked" });
  }

  private async begin(fromKeyboard: boolean): Promise<void> {
    if (!this.d.online() || this.d.inCall() || this.view.state !== "idle") return;
    const my = ++this.gen;
    this.set({ state: "starting" });
    await this.d.loadDevices().catch(() => {});
    if (my !== this.gen) return;
    const rec = this.d.makeRecorder();
    try {
      await rec.start(this.d.mic(), {
        onSample: (v) => {
          if (this.rec !== rec) return;
          this.samples.push(v);
          this.set({ live: this.samples.slice(-LIVE_SAMPLES) });
        },
        onLimit: () => this.rec === rec && void this.toPreview(),
        onEnded: () => this.rec === rec && void this.toPreview("Микрофон отключился, запись остановлена. Её можно прослушать и отправить"),
      });
    } catch (e) {
      if (my === this.gen) {
        this.set({ state: "idle" });
        this.d.warn(this.d.permissionText(e));
      }
      return;
    }
    if (my !== this.gen || this.removed) {
      rec.cancel();
      return;
    }
    this.rec = rec;
    this.samples = [];
    this.tick = this.d.timers.setInterval(() => {
      const ms = rec.elapsed();
      this.set({ elapsed: ms, warnStyle: ms >= WARN_MS });
    }, TICK_MS);
    const holding = !fromKeyboard && this.held && this.d.timers.now() - this.pressAt >= HOLD_MS;
    this.set({ state: holding ? "hold" : "locked", elapsed: 0, live: [0], warnStyle: false });
  }

  /** Stops the running recording; a too short one is dropped with its warning. */
  private async finish(): Promise<Recording | undefined> {
    const rec = this.rec;
    if (!rec) return undefined;
    this.rec = null;
    this.stopTick();
    this.gen++;
    const r = await rec.stop();
    if (r.duration < SHORTEST_MS) {
      this.set({ state: "idle", preview: undefined });
      this.d.warn("Короче 2 секунд — не отправлено. Удерживайте микрофон, пока говорите");
      return undefined;
    }
    return r;
  }

  async toPreview(warning?: string): Promise<void> {
    if (!this.recordingNow()) return;
    const r = await this.finish();
    if (!r) return;
    this.set({ state: "preview", preview: r, elapsed: r.duration, warnStyle: false });
    if (warning) this.d.warn(warning);
  }

  async send(): Promise<void> {
    let r = this.view.preview;
    if (this.recordingNow()) {
      r = await this.finish();
      if (!r) return;
    }
    if (!r || this.view.state === "sending") return;
    this.d.pauseAll();
    this.set({ state: "sending", preview: r, elapsed: r.duration });
    try {
      await this.d.send(this.d.room, r, this.d.replyId());
    } catch (e) {
      const text = "Голосовое не отправлено: " + errorText(e);
      if (!this.removed) {
        this.set({ state: "preview" });
        this.d.warn(text);
      } else {
        const kept = this.d.unsent.keep(this.d.room, r);
        this.d.warn(kept ? text + ". Оно сохранено" + inRoom(this.d.roomName) : text);
      }
      return;
    }
    this.set({ state: "idle", preview: undefined });
    if (!this.removed) this.d.onSent();
  }

  /** The trash button or Escape: the recording is dropped. */
  discard(): void {
    const s = this.view.state;
    if (s === "idle" || s === "sending") return;
    this.gen++;
    this.stopTick();
    this.rec?.cancel();
    this.rec = null;
    this.set({ state: "idle", preview: undefined });
  }

  togglePause(): void {
    const rec = this.rec;
    if (!rec) return;
    if (this.view.state === "locked" || this.view.state === "hold") {
      rec.pause();
      this.set({ state: "paused", elapsed: rec.elapsed() });
    } else if (this.view.state === "paused" && !rec.ended) {
      rec.resume();
      this.set({ state: "locked" });
    }
  }

  /** The panel goes away (the user left the room): an unsent recording stays with the room. */
  async remove(): Promise<void> {
    this.removed = true;
    this.clearHold();
    const s = this.view.state;
    if (s === "idle" || s === "sending") return;
    if (s === "starting") {
      this.gen++;
      this.set({ state: "idle" });
      return;
    }
    if (s === "preview") {
      if (this.view.preview) this.d.unsent.keep(this.d.room, this.view.preview);
      this.set({ state: "idle", preview: undefined });
      return;
    }
    const rec = this.rec;
    if (!rec) return;
    if (rec.elapsed() < SHORTEST_MS) {
      this.discard();
      return;
    }
    this.rec = null;
    this.stopTick();
    this.set({ state: "idle", preview: undefined });
    const r = await rec.stop();
    if (this.d.unsent.keep(this.d.room, r))
      this.d.warn("Голосовое не отправлено и сохранено" + inRoom(this.d.roomName) + ": откройте её, чтобы прослушать и отправить");
  }

  private recordingNow(): boolean {
    const s = this.view.state;
    return !!this.rec && (s === "hold" || s === "locked" || s === "paused");
  }

  private stopTick(): void {
    if (this.tick !== null) this.d.timers.clearInterval(this.tick);
    this.tick = null;
  }

  private clearHold(): void {
    if (this.holdTimer !== null) this.d.timers.clearTimeout(this.holdTimer);
    this.holdTimer = null;
  }
}
