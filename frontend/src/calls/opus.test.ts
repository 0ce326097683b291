import { describe, expect, it } from "vitest";
import { rewriteOpus } from "./opus";

const sdp = (...lines: string[]) => ["v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 111 63", ...lines].join("\r\n") + "\r\n";

describe("Opus rewrite of remote descriptions", () => {
  it.each([
    [
      "DTX on is replaced, other parameters stay in front",
      ["a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10;usedtx=1"],
      ["a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=0;maxaveragebitrate=32000"],
    ],
    [
      "a missing format line is added after its rtpmap",
      ["a=rtpmap:111 opus/48000/2", "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111"],
      ["a=rtpmap:111 opus/48000/2", "a=fmtp:111 useinbandfec=1;usedtx=0;maxaveragebitrate=32000", "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111"],
    ],
    [
      "names compared without case, blanks trimmed, empty parts dropped",
      ["a=rtpmap:111 OPUS/48000/2", "a=fmtp:111  stereo=1 ;; UseInbandFEC=0;MaxAverageBitrate=510000 "],
      ["a=rtpmap:111 OPUS/48000/2", "a=fmtp:111 stereo=1;useinbandfec=1;usedtx=0;maxaveragebitrate=32000"],
    ],
  ])("%s", (_, given, want) => {
    expect(rewriteOpus(sdp(...given))).toBe(sdp(...want));
  });

  it("a description without Opus is left alone", () => {
    const text = sdp("a=rtpmap:0 PCMU/8000", "a=fmtp:0 usedtx=1");
    expect(rewriteOpus(text)).toBe(text);
  });
});
