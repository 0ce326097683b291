import { describe, expect, it } from "vitest";
import { agreedCodecs, offerVideoCodecs, sortCodecs, type Codec } from "./codecs";

const c = (mimeType: string, sdpFmtpLine?: string): Codec => ({ mimeType, clockRate: 90000, sdpFmtpLine });
const names = (l: Codec[]) => l.map((x) => x.mimeType.split("/")[1] + (x.sdpFmtpLine ? "(" + x.sdpFmtpLine + ")" : ""));

describe("codec preferences", () => {
  it("audio: RED, then Opus, then the rest in their order", () => {
    const caps = [c("audio/opus"), c("audio/G722"), c("audio/red"), c("audio/PCMU"), c("audio/CN")];
    expect(names(sortCodecs("audio", caps))).toEqual(["red", "opus", "G722", "PCMU", "CN"]);
  });

  const video = [
    c("video/VP8"),
    c("video/rtx", "apt=96"),
    c("video/H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f"),
    c("video/H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"),
    c("video/VP9", "profile-id=2"),
    c("video/VP9", "profile-id=0"),
    c("video/AV1"),
    c("video/ulpfec"),
  ];
  it.each([
    ["", ["VP9(profile-id=0)", "VP9(profile-id=2)", "VP8", "H264(…42e01f)", "H264(…640c1f)", "rtx(apt=96)", "AV1", "ulpfec"]],
    ["H264", ["H264(…42e01f)", "H264(…640c1f)", "VP9(profile-id=0)", "VP9(profile-id=2)", "VP8", "rtx(apt=96)", "AV1", "ulpfec"]],
    ["VP8", ["VP8", "VP9(profile-id=0)", "VP9(profile-id=2)", "H264(…42e01f)", "H264(…640c1f)", "rtx(apt=96)", "AV1", "ulpfec"]],
    ["AV1", ["VP9(profile-id=0)", "VP9(profile-id=2)", "VP8", "H264(…42e01f)", "H264(…640c1f)", "rtx(apt=96)", "AV1", "ulpfec"]],
  ])("video with the peer's %s first, less wanted profiles half a step down", (pref, want) => {
    const short = names(sortCodecs("video", video, pref)).map((n) => n.replace(/level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=/, "…"));
    expect(short).toEqual(want);
  });
});

const offer = [
  "v=0",
  "m=audio 9 UDP/TLS/RTP/SAVPF 63 111 9 0",
  "a=rtpmap:111 opus/48000/2",
  "a=rtpmap:63 red/48000/2",
  "a=rtpmap:9 G722/8000",
  "a=rtpmap:0 PCMU/8000",
  "m=video 9 UDP/TLS/RTP/SAVPF 102 103 96 97 98 35",
  "a=rtpmap:96 VP8/90000",
  "a=rtpmap:97 rtx/90000",
  "a=rtpmap:98 VP9/90000",
  "a=rtpmap:102 H264/90000",
  "a=rtpmap:103 rtx/90000",
  "a=rtpmap:35 AV1/90000",
  "",
].join("\r\n");

describe("codecs of a description", () => {
  it("an offer's video codecs in order, repair formats left out", () => {
    expect(offerVideoCodecs(offer)).toEqual(["H264", "VP8", "VP9", "AV1"]);
  });
  it("the journal's first four of each kind without RTX, and RED when audio leads with it", () => {
    expect(agreedCodecs(offer)).toEqual({ audio: ["RED", "OPUS", "G722", "PCMU"], video: ["H264", "VP8", "VP9", "AV1"], red: true });
    expect(agreedCodecs("v=0\r\nm=audio 9 X 111\r\na=rtpmap:111 opus/48000/2\r\n")).toEqual({ audio: ["OPUS"], video: [], red: false });
  });
});
