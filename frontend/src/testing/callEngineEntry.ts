// Entry for the browser tests' bundle of the call engine alone: an engine per page whose bridge is
// a driver outside the page (the test plays the back end), and a star of engines inside one page
// for the benchmark. Every callback is recorded for the test to read.
import { CallEngine, type ReconnectTimings } from "../calls/engine";
import { browserEnv } from "../calls/env";
import type { CallEvent, CallPeer, CallsBridge, MediaNote } from "../calls/types";

type Driver = (device: number, method: string, args: unknown[]) => Promise<unknown>;

export interface Recorded {
  states: [number, string, number][];
  media: [number, MediaNote][];
  ended: [string, string][];
  incoming: CallEvent[];
  remote: number;
  fallback: string[][];
}

export interface TestEngine {
  engine: CallEngine;
  record: Recorded;
  pcs: RTCPeerConnection[];
  /** Bytes of received audio over every connection. */
  inboundAudioBytes(): Promise<number>;
}

function recorder(): Recorded {
  return { states: [], media: [], ended: [], incoming: [], remote: 0, fallback: [] };
}

/** Plays a peer's stream as the call layer does, in a hidden audio element (Chromium decodes it then). */
function play(device: number, stream: MediaStream): void {
  const id = "peer-audio-" + device;
  let el = document.getElementById(id) as HTMLAudioElement | null;
  if (!el) {
    el = document.createElement("audio");
    el.id = id;
    el.autoplay = true;
    document.body.append(el);
  }
  if (el.srcObject !== stream) el.srcObject = stream;
  void el.play().catch(() => {});
}

export function createTestEngine(bridge: CallsBridge, reconnect?: Partial<ReconnectTimings>): TestEngine {
  const env = browserEnv();
  const pcs: RTCPeerConnection[] = [];
  const record = recorder();
  const engine = new CallEngine(
    bridge,
    {
      onIncoming: (e) => record.incoming.push(e),
      onPeerState: (p, s) => record.states.push([p.device, s, performance.now()]),
      onPeerMedia: (p, n) => record.media.push([p.device, n]),
      onEnded: (r, id) => record.ended.push([r, id]),
      onRemoteStream: (p, stream) => {
        record.remote++;
        play(p.device, stream);
      },
      onDeviceFallback: (k) => record.fallback.push(k),
    },
    {
      reconnect,
      logInfo: { os: "linux", app: "window" },
      env: {
        createPeerConnection: (c) => {
          const pc = env.createPeerConnection(c);
          pcs.push(pc);
          return pc;
        },
      },
    },
  );
  return {
    engine,
    record,
    pcs,
    async inboundAudioBytes() {
      let sum = 0;
      for (const pc of pcs)
        (await pc.getStats()).forEach((s: { type: string; kind?: string; bytesReceived?: number }) => {
          if (s.type === "inbound-rtp" && s.kind === "audio") sum += s.bytesReceived ?? 0;
        });
      return sum;
    },
  };
}

/** A bridge whose every call goes to the driver the test exposed to the page. */
export function driverBridge(device: number): CallsBridge {
  const driver = (method: string, ...args: unknown[]) => (window as unknown as { __driver: Driver }).__driver(device, method, args);
  return {
    start: (room, video) => driver("start", room, video) as Promise<string>,
    accept: (id, video) => driver("accept", id, video) as Promise<void>,
    decline: (id) => driver("decline", id) as Promise<void>,
    hangup: (id) => driver("hangup", id) as Promise<void>,
    signal: (id, to, kind, data) => driver("signal", id, to, kind, data) as Promise<void>,
    iceServers: async () => [],
    logAppend: (id, lines) => driver("logAppend", id, lines) as Promise<void>,
  };
}

/**
 * Engine 0 in a call with n others, all in this page, each of the others joined to engine 0 only:
 * resolves once engine 0 has every peer connected.
 */
export async function starCall(n: number, video: boolean): Promise<TestEngine[]> {
  const id = "star";
  const peers: CallPeer[] = Array.from({ length: n + 1 }, (_, i) => ({ device: i + 1, userId: i + 1, user: "u" + (i + 1) }));
  const engines: TestEngine[] = [];
  const deliver = (to: number, ev: Omit<CallEvent, "callId" | "roomId">) => setTimeout(() => void engines[to - 1].engine.handle({ callId: id, roomId: 1, ...ev }));
  const bridgeOf = (me: number): CallsBridge => ({
    start: async () => id,
    accept: async () => {
      deliver(1, { type: "peer-join", peer: peers[me - 1], offer: true });
      deliver(me, { type: "peer-join", peer: peers[0], offer: false });
    },
    decline: async () => {},
    hangup: async () => {},
    signal: async (_id, to, kind, data) => {
      deliver(to, { type: "signal", peer: peers[me - 1], kind, data });
    },
    iceServers: async () => [],
    logAppend: async () => {},
  });
  for (const p of peers) engines.push(createTestEngine(bridgeOf(p.device)));
  await engines[0].engine.start(1, { video });
  for (const e of engines.slice(1)) {
    await e.engine.handle({ type: "incoming", callId: id, roomId: 1, video, peer: peers[0] });
    await e.engine.accept(id, { video });
  }
  const first = engines[0].record;
  await new Promise<void>((resolve) => {
    const check = () => {
      const connected = new Set(first.states.filter((s) => s[1] === "connected").map((s) => s[0]));
      if (connected.size >= n) resolve();
      else setTimeout(check, 50);
    };
    check();
  });
  return engines;
}

Object.assign(window, { velmoraCallTest: { createTestEngine, driverBridge, starCall } });
