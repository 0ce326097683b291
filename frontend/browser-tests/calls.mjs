// Browser tests of the call engine alone with Chromium's real peer connections on loopback and its
// fake microphone (a 440 Hz tone) and camera: two pages, one engine each, joined by a driver that
// plays the back end.
import assert from "node:assert/strict";
import { twoPages } from "./callDriver.mjs";

/** Polls a node-side condition until it holds; fails after the deadline. */
async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const withCall = (name, opts, body) => ({
  name,
  async run({ page }) {
    const call = await twoPages(page.context(), opts);
    try {
      await body(call);
      assert.deepEqual(call.errors(), []);
    } finally {
      await call.closeAll();
    }
  },
});

const levelOf = (p, other) => p.page.evaluate((o) => window.__t.engine.levels()[o] ?? 0, other);
const inBytes = (p) => p.page.evaluate(() => window.__t.inboundAudioBytes());

export const callTests = [
  withCall("calls: an audio call connects, each side hears the other, and a mic toggle arrives as a media note", {}, async (c) => {
    const { A, B, pages, log } = c;
    await c.call(false);
    await until("A hears B", async () => (await levelOf(pages[A], B)) > 0);
    await until("B hears A", async () => (await levelOf(pages[B], A)) > 0);
    for (const d of [A, B]) {
      const first = await inBytes(pages[d]);
      await until("audio bytes rising at " + d, async () => (await inBytes(pages[d])) > first);
    }
    await pages[A].page.evaluate(() => window.__t.engine.setMic(false));
    await pages[B].page.waitForFunction((a) => window.__t.record.media.some(([d, n]) => d === a && n.mic === false), A, { timeout: 10000 });
    await c.hangupBoth();
    await until("journal batches of both sides", () => [A, B].every((d) => log.batches.some((b) => b.from === d)));
    for (const b of log.batches)
      for (const line of b.lines) {
        assert.ok(line.startsWith('{"t":'), line.slice(0, 40));
        JSON.parse(line);
      }
    const evs = log.batches.filter((b) => b.from === A).flatMap((b) => b.lines.map((l) => JSON.parse(l).ev));
    assert.equal(evs[0], "start");
    for (const ev of ["peer", "sdp", "progress", "mic", "end"]) assert.ok(evs.includes(ev), "journal holds " + ev + ": " + evs.join(","));
  }),

  withCall("calls: a video call connects with video both ways", {}, async (c) => {
    const { A, B, pages } = c;
    await c.call(true);
    for (const [me, other] of [[A, B], [B, A]]) {
      await until("level at " + me, async () => (await levelOf(pages[me], other)) > 0);
      await pages[me].page.waitForFunction(
        async () => {
          let frames = 0;
          for (const pc of window.__t.pcs) (await pc.getStats()).forEach((s) => s.type === "inbound-rtp" && s.kind === "video" && (frames += s.framesDecoded ?? 0));
          return frames > 0;
        },
        null,
        { timeout: 20000, polling: 200 },
      );
    }
    // One peer under "auto" starts at medium: 600,000 b/s, a 1.5 downscale, 24 fps; audio at 32,000.
    const sent = await pages[A].page.waitForFunction(
      () => {
        const enc = (kind) => window.__t.pcs[0].getSenders().find((s) => s.track?.kind === kind).getParameters().encodings[0];
        const v = enc("video");
        const a = enc("audio");
        return v.maxBitrate === 600000 && { v: [v.maxBitrate, v.scaleResolutionDownBy, v.maxFramerate], a: [a.maxBitrate, a.priority, a.networkPriority] };
      },
      null,
      { timeout: 10000 },
    );
    assert.deepEqual(await sent.jsonValue(), { v: [600000, 1.5, 24], a: [32000, "high", "high"] });
    await c.hangupBoth();
  }),

  withCall(
    "calls: closing the answering page makes the offerer restart ICE, then end with network and hang up",
    { reconnect: { graceMs: 300, retryMs: 1000, limitMs: 4000 } },
    async (c) => {
      const { A, B, pages, log } = c;
      await c.call(false);
      const closedAt = Date.now();
      await c.close(B);
      await until("an ICE-restart offer from the offerer", () => log.signals.some((s) => s.from === A && s.kind === "offer" && s.at > closedAt), 25000);
      await pages[A].page.waitForFunction(() => window.__t.record.ended.some(([r]) => r === "network"), null, { timeout: 25000 });
      assert.deepEqual(log.hangups.map((h) => h.from), [A]);
      const lines = log.batches.filter((b) => b.from === A).flatMap((b) => b.lines.map((l) => JSON.parse(l)));
      assert.ok(lines.some((l) => l.ev === "restart"));
      assert.deepEqual(lines.at(-1), { t: lines.at(-1).t, ev: "end", reason: "network" });
    },
  ),
];
