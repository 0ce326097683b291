// Test doubles of the web view's real-time media for the engine's tests: peer connections whose
// states, descriptions and statistics the test scripts, and plain tracks and streams.
import type { CallEnv } from "./env";
import type { Stat } from "./stats";

export class FakeTrack {
  enabled = true;
  contentHint = "";
  stopped = false;
  constructor(
    public kind: "audio" | "video",
    public label = kind,
  ) {}
  stop() {
    this.stopped = true;
  }
}

export class FakeStream {
  constructor(public tracks: FakeTrack[] = []) {}
  getTracks() {
    return [...this.tracks];
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === "audio");
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === "video");
  }
  addTrack(t: FakeTrack) {
    this.tracks.push(t);
  }
  removeTrack(t: FakeTrack) {
    this.tracks = this.tracks.filter((x) => x !== t);
  }
}

export class FakeSender {
  params: { encodings: Record<string, unknown>[]; degradationPreference?: string } = { encodings: [{}] };
  set: (typeof this.params)[] = [];
  constructor(public track: FakeTrack | null) {}
  getParameters() {
    return structuredClone(this.params);
  }
  async setParameters(p: typeof this.params) {
    this.params = structuredClone(p);
    this.set.push(this.params);
  }
  async replaceTrack(t: FakeTrack) {
    this.track = t;
  }
}

export class FakeTransceiver {
  direction: string;
  currentDirection: string | null = null;
  prefs: { mimeType: string }[][] = [];
  receiver: { track: { kind: string }; getSynchronizationSources: () => { audioLevel?: number }[] };
  constructor(
    kind: "audio" | "video",
    public sender: FakeSender,
    direction = "sendrecv",
    level = () => 0,
  ) {
    this.direction = direction;
    this.receiver = { track: { kind }, getSynchronizationSources: () => [{ audioLevel: level() }] };
  }
  setCodecPreferences(c: { mimeType: string }[]) {
    this.prefs.push(c);
  }
}

const sdpOf = (type: string, extra = "") =>
  [
    "v=0",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63",
    "a=rtpmap:111 opus/48000/2",
    "a=rtpmap:63 red/48000/2",
    "m=video 9 UDP/TLS/RTP/SAVPF 98 96",
    "a=rtpmap:98 VP9/90000",
    "a=rtpmap:96 VP8/90000",
    `a=x-${type}`,
    extra,
    "",
  ].join("\r\n");

export class FakePC {
  connectionState = "new";
  signalingState = "stable";
  localDescription: { type: string; sdp: string } | null = null;
  remoteDescription: { type: string; sdp: string } | null = null;
  transceivers: FakeTransceiver[] = [];
  candidates: unknown[] = [];
  log: string[] = [];
  stats: Stat[] = [];
  audioLevel = 0;
  closed = false;
  ontrack: ((e: unknown) => void) | null = null;
  onicecandidate: ((e: unknown) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  oniceconnectionstatechange: (() => void) | null = null;
  onnegotiationneeded: (() => void) | null = null;
  private needed = false;

  constructor(public config: RTCConfiguration) {}

  private negotiationNeeded() {
    if (this.needed) return;
    this.needed = true;
    queueMicrotask(() => {
      this.needed = false;
      this.onnegotiationneeded?.();
    });
  }
  addTrack(track: FakeTrack) {
    this.transceivers.push(new FakeTransceiver(track.kind, new FakeSender(track), "sendrecv", () => this.audioLevel));
    this.negotiationNeeded();
  }
  addTransceiver(kind: "audio" | "video", init: { direction: string }) {
    this.transceivers.push(new FakeTransceiver(kind, new FakeSender(null), init.direction));
    this.negotiationNeeded();
  }
  getTransceivers() {
    return this.transceivers;
  }
  getSenders() {
    return this.transceivers.map((t) => t.sender);
  }
  getReceivers() {
    return this.transceivers.map((t) => t.receiver);
  }
  async createOffer(o?: { iceRestart?: boolean }) {
    this.log.push(o?.iceRestart ? "createOffer(restart)" : "createOffer");
    return { type: "offer", sdp: sdpOf("offer", o?.iceRestart ? "a=x-restart" : "") };
  }
  async createAnswer() {
    this.log.push("createAnswer");
    return { type: "answer", sdp: sdpOf("answer") };
  }
  async setLocalDescription(d: { type: string; sdp?: string }) {
    this.log.push("setLocal:" + d.type);
    if (d.type === "rollback") {
      this.signalingState = "stable";
      this.localDescription = null;
      return;
    }
    this.localDescription = { type: d.type, sdp: d.sdp ?? "" };
    this.signalingState = d.type === "offer" ? "have-local-offer" : "stable";
  }
  async setRemoteDescription(d: { type: string; sdp: string }) {
    this.log.push("setRemote:" + d.type);
    this.remoteDescription = d;
    this.signalingState = d.type === "offer" ? "have-remote-offer" : "stable";
    // A remote offer of a video line this side does not send on gives a receive-only transceiver.
    if (d.type === "offer" && d.sdp.includes("m=video") && !this.transceivers.some((t) => t.receiver.track.kind === "video"))
      this.transceivers.push(new FakeTransceiver("video", new FakeSender(null), "recvonly"));
  }
  async addIceCandidate(c: unknown) {
    if (!this.remoteDescription) throw new Error("no remote description");
    this.log.push("addCandidate");
    this.candidates.push(c);
  }
  async getStats() {
    return new Map(this.stats.map((s) => [s.id, s]));
  }
  close() {
    this.closed = true;
    this.connectionState = "closed";
  }
  /** Moves the connection to a state and tells the engine. */
  setState(s: string) {
    this.connectionState = s;
    this.onconnectionstatechange?.();
  }
}

export const VIDEO_CAPS = [
  { mimeType: "video/VP8", clockRate: 90000 },
  { mimeType: "video/VP9", clockRate: 90000, sdpFmtpLine: "profile-id=0" },
  { mimeType: "video/H264", clockRate: 90000, sdpFmtpLine: "packetization-mode=1;profile-level-id=42e01f" },
  { mimeType: "video/rtx", clockRate: 90000 },
];
export const AUDIO_CAPS = [
  { mimeType: "audio/opus", clockRate: 48000, channels: 2 },
  { mimeType: "audio/red", clockRate: 48000, channels: 2 },
];

export interface FakeEnv extends CallEnv {
  pcs: FakePC[];
  media: FakeStream[];
}

/** An environment whose capture gives fresh fake tracks for what is asked. */
export function fakeEnv(): FakeEnv {
  const pcs: FakePC[] = [];
  const media: FakeStream[] = [];
  return {
    pcs,
    media,
    createPeerConnection: (config) => {
      const pc = new FakePC(config);
      pcs.push(pc);
      return pc as unknown as RTCPeerConnection;
    },
    getUserMedia: async (c) => {
      const s = new FakeStream([...(c.audio ? [new FakeTrack("audio")] : []), ...(c.video ? [new FakeTrack("video")] : [])]);
      media.push(s);
      return s as unknown as MediaStream;
    },
    codecCapabilities: (kind) => (kind === "audio" ? AUDIO_CAPS : VIDEO_CAPS) as RTCRtpCodec[],
    createStream: () => new FakeStream() as unknown as MediaStream,
    now: () => Date.now(),
  };
}

/** Statistics of a connected pair: direct, or through a relay over the given protocol. */
export function connectedStats(o: { relay?: string; rtt?: number; bw?: number; fractionLost?: number; bytes?: number } = {}): Stat[] {
  const relay = o.relay !== undefined;
  return [
    { id: "T", type: "transport", selectedCandidatePairId: "P" },
    { id: "P", type: "candidate-pair", state: "succeeded", nominated: true, localCandidateId: "L", remoteCandidateId: "R", currentRoundTripTime: o.rtt ?? 0.03, availableOutgoingBitrate: o.bw ?? 3_000_000 },
    { id: "L", type: "local-candidate", candidateType: relay ? "relay" : "host", protocol: "udp", address: "192.0.2.10", relayProtocol: relay ? o.relay : undefined, url: relay ? "turn:turn.example.org:3478?transport=udp" : undefined },
    { id: "R", type: "remote-candidate", candidateType: "host", protocol: "udp", address: "2001:db8::1" },
    { id: "OA", type: "outbound-rtp", kind: "audio", bytesSent: o.bytes ?? 0, codecId: "CA" },
    { id: "OV", type: "outbound-rtp", kind: "video", bytesSent: o.bytes ?? 0, frameWidth: 640, frameHeight: 360, framesPerSecond: 30 },
    { id: "IA", type: "inbound-rtp", kind: "audio", bytesReceived: o.bytes ?? 0, packetsLost: 0, packetsReceived: 100, jitter: 0.004, concealedSamples: 10, totalSamplesReceived: 1000 },
    { id: "RV", type: "remote-inbound-rtp", kind: "video", fractionLost: o.fractionLost ?? 0 },
    { id: "CA", type: "codec", mimeType: "audio/opus" },
  ];
}
