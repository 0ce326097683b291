// One voice recording with the web view's media recorder: the first supported format, a 32 kbit/s
// stream handed over in 1-second slices, a loudness sample every 50 ms, the 15-minute limit, and a
// lost microphone noticed as such. The web view's pieces come through `RecorderEnv`.
import type { Recording } from "./unsent";

export const FORMATS: { type: string; ext: string }[] = [
  { type: "audio/mp4;codecs=mp4a.40.2", ext: ".m4a" },
  { type: "audio/mp4", ext: ".m4a" },
  { type: "audio/webm;codecs=opus", ext: ".webm" },
  { type: "audio/webm", ext: ".webm" },
  { type: "audio/ogg;codecs=opus", ext: ".ogg" },
];
export const BITS_PER_SECOND = 32000;
export const SLICE_MS = 1000;
export const SAMPLE_MS = 50;
export const LIMIT_MS = 900000;
export const WARN_MS = 870000;
export const SHORTEST_MS = 2000;

export type RecorderState = "idle" | "recording" | "paused" | "done";

/** What the recorder uses of a media recorder. */
export interface MediaRecorderLike {
  state: string;
  ondataavailable: ((e: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  onerror: (() => void) | null;
  start(sliceMs: number): void;
  stop(): void;
  pause(): void;
  resume(): void;
}

export interface AnalyserLike {
  /** The current window of time-domain bytes (128 is silence). */
  read(): Uint8Array;
  close(): void;
}

export interface RecorderEnv {
  isTypeSupported(type: string): boolean;
  getUserMedia(c: MediaStreamConstraints): Promise<MediaStream>;
  createRecorder(stream: MediaStream, type: string, bitsPerSecond: number): MediaRecorderLike;
  /** None when the web view cannot analyse the stream: every sample is then 0. */
  createAnalyser(stream: MediaStream): AnalyserLike | null;
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export interface RecorderHooks {
  onSample?(value: number): void;
  onLimit?(): void;
  onEnded?(): void;
}

/** The first format the web view records, or none. */
export function pickFormat(supported: (type: string) => boolean): { type: string; ext: string } | undefined {
  return FORMATS.find((f) => {
    try {
      return supported(f.type);
    } catch {
      return false;
    }
  });
}

/** Loudness of one window: the root mean square around silence, times 6, at most 255. */
export function loudness(bytes: ArrayLike<number>): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) {
    const d = bytes[i] - 128;
    sum += d * d;
  }
  return Math.min(255, Math.round(Math.sqrt(sum / bytes.length) * 6));
}

export class Recorder {
  state: RecorderState = "idle";
  samples: number[] = [];
  /** A stop or cancel is under way. */
  ending = false;
  /** The microphone was lost. */
  ended = false;
  private stream: MediaStream | null = null;
  private rec: MediaRecorderLike | null = null;
  private chunks: Blob[] = [];
  private analyser: AnalyserLike | null = null;
  private timer: unknown = null;
  private runStart = 0;
  private before = 0;
  private format = FORMATS[0];
  private stopped: Promise<void> = Promise.resolve();
  private hooks: RecorderHooks = {};

  constructor(private env: RecorderEnv) {}

  async start(deviceId: string, hooks: RecorderHooks = {}): Promise<void> {
    this.hooks = hooks;
    const format = pickFormat((t) => this.env.isTypeSupported(t));
    if (!format) throw new Error("Это окно не умеет записывать звук");
    this.format = format;
    const audio: MediaTrackConstraints = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
    if (deviceId) audio.deviceId = { exact: deviceId };
    const stream = await this.env.getUserMedia({ audio });
    this.stream = stream;
    if (this.ending) {
      this.release();
      return;
    }
    let rec: MediaRecorderLike;
    try {
      rec = this.env.createRecorder(stream, format.type, BITS_PER_SECOND);
    } catch (e) {
      this.release();
      throw e;
    }
    this.rec = rec;
    rec.ondataavailable = (e) => {
      if (e.data && e.data.size > 0) this.chunks.push(e.data);
    };
    this.stopped = new Promise((resolve) => {
      rec.onstop = () => {
        resolve();
        if (!this.ending) this.lost();
      };
    });
    rec.onerror = () => {
      if (!this.ending) this.lost();
    };
    for (const t of stream.getTracks()) t.addEventListener("ended", () => !this.ending && this.lost());
    rec.start(SLICE_MS);
    this.state = "recording";
    this.runStart = this.env.now();
    this.before = 0;
    try {
      this.analyser = this.env.createAnalyser(stream);
    } catch {
      this.analyser = null;
    }
    this.timer = this.env.setInterval(() => this.sample(), SAMPLE_MS);
  }

  /** Milliseconds recorded: the runs before plus the running one. */
  elapsed(): number {
    return this.before + (this.state === "recording" ? this.env.now() - this.runStart : 0);
  }

  pause(): void {
    if (this.state !== "recording" || this.ended) return;
    this.before = this.elapsed();
    this.state = "paused";
    try {
      this.rec?.pause();
    } catch {
      /* the data so far stays */
    }
  }

  resume(): void {
    if (this.state !== "paused" || this.ended) return;
    this.runStart = this.env.now();
    this.state = "recording";
    try {
      this.rec?.resume();
    } catch {
      /* noticed as a lost microphone through the recorder's own events */
    }
  }

  async stop(): Promise<Recording> {
    const duration = Math.min(this.elapsed(), LIMIT_MS);
    this.ending = true;
    this.before = duration;
    this.state = "paused";
    if (this.rec && this.rec.state !== "inactive") {
      try {
        this.rec.stop();
      } catch {
        /* already stopped */
      }
    }
    await this.stopped;
    this.release();
    this.state = "done";
    const type = this.format.type.split(";")[0];
    return { data: new Blob(this.chunks, { type }), type, ext: this.format.ext, duration, samples: this.samples.slice() };
  }

  cancel(): void {
    this.ending = true;
    if (this.rec && this.rec.state !== "inactive") {
      try {
        this.rec.stop();
      } catch {
        /* already stopped */
      }
    }
    this.release();
    this.chunks = [];
    this.state = "done";
  }

  private sample(): void {
    if (this.state !== "recording") return;
    const v = this.analyser ? loudness(this.analyser.read()) : 0;
    this.samples.push(v);
    this.hooks.onSample?.(v);
    if (this.elapsed() >= LIMIT_MS) {
      this.pause();
      this.hooks.onLimit?.();
    }
  }

  private lost(): void {
    if (this.ended || (this.state !== "recording" && this.state !== "paused")) return;
    this.ended = true;
    this.before = this.elapsed();
    this.state = "paused";
    if (this.rec && this.rec.state !== "inactive") {
      try {
        this.rec.stop();
      } catch {
        /* already stopped */
      }
    }
    this.hooks.onEnded?.();
  }

  private release(): void {
    if (this.timer !== null) this.env.clearInterval(this.timer);
    this.timer = null;
    for (const t of this.stream?.getTracks() ?? []) t.stop();
    this.stream = null;
    this.analyser?.close();
    this.analyser = null;
  }
}

/** The web view's own recorder pieces. */
export function browserRecorderEnv(): RecorderEnv {
  return {
    isTypeSupported: (t) => typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported(t),
    getUserMedia: (c) => navigator.mediaDevices.getUserMedia(c),
    createRecorder: (stream, type, bits) => new MediaRecorder(stream, { mimeType: type, audioBitsPerSecond: bits }) as unknown as MediaRecorderLike,
    createAnalyser(stream) {
      const Ctx = window.AudioContext;
      if (!Ctx) return null;
      const ctx = new Ctx();
      const an = ctx.createAnalyser();
      an.fftSize = 512;
      ctx.createMediaStreamSource(stream).connect(an);
      const buf = new Uint8Array(an.fftSize);
      return {
        read() {
          an.getByteTimeDomainData(buf);
          return buf;
        },
        close: () => void ctx.close().catch(() => {}),
      };
    },
    now: () => performance.now(),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (id) => window.clearInterval(id as number),
  };
}

/** Recording is possible: the web view records, offers the microphone, and the back end takes voice. */
export function canRecord(backEndTakesVoice: boolean): boolean {
  return (
    backEndTakesVoice &&
    typeof MediaRecorder !== "undefined" &&
    typeof navigator !== "undefined" &&
    !!navigator.mediaDevices &&
    typeof navigator.mediaDevices.getUserMedia === "function"
  );
}
