// The records the call engine shares with the back end's call events and with the call screens.

/** A device as a call party, as the back end's call events carry it. */
export interface CallPeer {
  device: number;
  userId: number;
  user: string;
}

/** One "call" event of the back end. */
export interface CallEvent {
  type: string;
  callId: string;
  roomId: number;
  video?: boolean;
  peer?: CallPeer;
  offer?: boolean;
  kind?: string;
  data?: string;
  reason?: string;
}

/** A STUN or TURN entry as the back end lists it; `rttMs` is its measured round trip. */
export interface ICEServer {
  urls: string[];
  username?: string;
  credential?: string;
  rttMs?: number;
}

/** The `Calls` methods the engine drives. */
export interface CallsBridge {
  start(room: number, video: boolean): Promise<string>;
  accept(callId: string, video: boolean): Promise<void>;
  decline(callId: string): Promise<void>;
  hangup(callId: string): Promise<void>;
  signal(callId: string, device: number, kind: string, data: string): Promise<void>;
  iceServers(): Promise<ICEServer[]>;
  logAppend(callId: string, lines: string[]): Promise<void>;
}

export type Level = "off" | "min" | "low" | "medium" | "high";
export type QualitySetting = "auto" | "low" | "medium" | "high";
export type PeerStatus = "" | "connecting" | "connected" | "reconnecting" | "lost";
export type DeviceKind = "audioinput" | "videoinput";

/** Connection progress of one peer: how far it got and which paths it tries. */
export interface Progress {
  stage: "keys" | "path" | "connected";
  trying: string[];
  path: string;
}

/** The reception figures a side shares with its peers (the media note's `q`). */
export interface SharedFigures {
  ai?: { loss?: number; jit?: number; conc?: number };
  vi?: { fps?: number; frz?: number; kbps?: number };
}

/** The media-state note a side sends each peer. */
export interface MediaNote {
  mic: boolean;
  cam: boolean;
  weak: boolean;
  paused: boolean;
  fps?: number;
  novideo?: boolean;
  screen?: boolean;
  can: string[];
  q?: SharedFigures;
  slot?: "video";
}

/** What the call window shows of one peer's link. */
export interface QualityView {
  level: Level | "";
  relay: boolean;
  via: string;
  rtt?: number;
  loss?: number;
  bw?: number;
  weak: boolean;
  red: boolean;
  sent?: number;
  got?: number;
  outVideo: string;
  inVideo: string;
}

/** How one peer's link went, made when the peer is removed. */
export interface Summary {
  seconds: number;
  via: string;
  rtt?: number;
  loss: number;
  pausedSec: number;
  red: number;
}

export interface PeerStats {
  state: string;
  status: PeerStatus;
  relay: boolean;
  rtt?: number;
  via: string;
  outBitrate?: number;
}
