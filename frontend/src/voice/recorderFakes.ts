// Fakes of the web view's recording pieces for the recorder and panel tests: a microphone stream
// whose track can end, a media recorder that hands over a chunk per slice, and a fixed loudness.
import type { AnalyserLike, MediaRecorderLike, RecorderEnv } from "./recorder";

export class FakeTrack {
  private ended = new Set<() => void>();
  stopped = false;
  addEventListener(_: string, fn: () => void) {
    this.ended.add(fn);
  }
  stop() {
    this.stopped = true;
  }
  unplug() {
    for (const f of this.ended) f();
  }
}

export class FakeRecorder implements MediaRecorderLike {
  state = "inactive";
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: (() => void) | null = null;
  slice = 0;
  constructor(public type: string, public bits: number) {}
  start(slice: number) {
    this.slice = slice;
    this.state = "recording";
  }
  stop() {
    if (this.state === "inactive") return;
    this.state = "inactive";
    queueMicrotask(() => {
      this.ondataavailable?.({ data: new Blob(["audio"], { type: this.type }) });
      this.onstop?.();
    });
  }
  pause() {
    this.state = "paused";
  }
  resume() {
    this.state = "recording";
  }
}

export interface FakeMedia {
  env: RecorderEnv;
  track: FakeTrack;
  recorders: FakeRecorder[];
  constraints: MediaStreamConstraints[];
  refuse?: Error;
}

/** An environment whose recorder supports `types`; loudness windows swing by `swing` around silence. */
export function fakeMedia(types: string[] = ["audio/webm;codecs=opus", "audio/webm"], swing = 10): FakeMedia {
  const m: FakeMedia = { track: new FakeTrack(), recorders: [], constraints: [], env: undefined as never };
  const analyser: AnalyserLike = { read: () => Uint8Array.from({ length: 512 }, (_, i) => (i % 2 ? 128 + swing : 128 - swing)), close: () => {} };
  m.env = {
    isTypeSupported: (t) => types.includes(t),
    getUserMedia: async (c) => {
      m.constraints.push(c);
      if (m.refuse) throw m.refuse;
      m.track = new FakeTrack();
      const track = m.track;
      return { getTracks: () => [track] } as unknown as MediaStream;
    },
    createRecorder: (_s, type, bits) => {
      const r = new FakeRecorder(type, bits);
      m.recorders.push(r);
      return r;
    },
    createAnalyser: () => analyser,
    now: () => Date.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  };
  return m;
}
