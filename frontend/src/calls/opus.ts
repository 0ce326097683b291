// The rewrite every remote description gets before it is applied: Opus with in-band FEC, without
// DTX and capped at the call's audio rate, keeping whatever else the peer put on its format line.

const OURS = ["useinbandfec=1", "usedtx=0", "maxaveragebitrate=32000"];
const OUR_NAMES = new Set(["useinbandfec", "usedtx", "maxaveragebitrate"]);

export function rewriteOpus(sdp: string): string {
  const eol = sdp.includes("\r\n") ? "\r\n" : "\n";
  const lines = sdp.split(/\r?\n/);
  const map = lines.map((l) => /^a=rtpmap:(\d+)\s+opus\/48000/i.exec(l));
  const at = map.findIndex((m) => m);
  if (at < 0) return sdp;
  const pt = map[at]![1];
  const prefix = `a=fmtp:${pt} `;
  const fmtp = lines.findIndex((l) => l.startsWith(prefix) || l === `a=fmtp:${pt}`);
  if (fmtp < 0) {
    lines.splice(at + 1, 0, prefix + OURS.join(";"));
    return lines.join(eol);
  }
  const kept = lines[fmtp]
    .slice(`a=fmtp:${pt}`.length)
    .split(";")
    .map((p) => p.trim())
    .filter((p) => p && !OUR_NAMES.has(p.split("=")[0].trim().toLowerCase()));
  lines[fmtp] = prefix + [...kept, ...OURS].join(";");
  return lines.join(eol);
}
