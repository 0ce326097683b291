// What the engine takes from the web view: peer connections, capture, codec capabilities and new
// streams. The page uses the browser's own; tests hand in fakes.

export interface CallEnv {
  createPeerConnection(config: RTCConfiguration): RTCPeerConnection;
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  codecCapabilities(kind: "audio" | "video"): RTCRtpCodec[];
  createStream(): MediaStream;
  now(): number;
}

export function browserEnv(): CallEnv {
  return {
    createPeerConnection: (config) => new RTCPeerConnection(config),
    getUserMedia: (c) => navigator.mediaDevices.getUserMedia(c),
    codecCapabilities: (kind) =>
      (typeof RTCRtpReceiver !== "undefined" && RTCRtpReceiver.getCapabilities?.(kind)?.codecs) ||
      (typeof RTCRtpSender !== "undefined" && RTCRtpSender.getCapabilities?.(kind)?.codecs) ||
      [],
    createStream: () => new MediaStream(),
    now: () => Date.now(),
  };
}
