// What the call engine's browser tests and benchmark share: the bundle of the engine alone, a
// 440 Hz tone for Chromium's fake microphone, the flags for fake media on loopback, and a driver
// that plays the back end between two pages, each holding one engine. VELMORA_CALL_CONSOLE=1 prints
// the pages' console.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { root } from "./harness.mjs";
import { monoWav } from "./wav.mjs";

const PAGE_URL = "http://localhost:9/call-engine.html";

let bundled;
export async function callBundle() {
  if (bundled) return bundled;
  const out = await build({
    root,
    configFile: false,
    logLevel: "silent",
    build: { write: false, minify: false, lib: { entry: join(root, "src/testing/callEngineEntry.ts"), formats: ["iife"], name: "VelmoraCallTest" } },
  });
  for (const o of Array.isArray(out) ? out : [out]) for (const chunk of o.output) if (chunk.type === "chunk") return (bundled = chunk.code);
  throw new Error("call engine bundle is empty");
}

/** A second of a 440 Hz sine, 48 kHz 16-bit mono, which Chromium's fake microphone loops. */
function toneWav() {
  const rate = 48000;
  const n = rate;
  const buf = monoWav(rate, n, (i) => Math.sin((2 * Math.PI * 440 * i) / rate) * 0.5 * 32767);
  const path = join(mkdtempSync(join(tmpdir(), "velmora-tone-")), "tone-440.wav");
  writeFileSync(path, buf);
  return path;
}

export function callArgs() {
  return [
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${toneWav()}`,
    "--allow-loopback-in-peer-connection",
    "--autoplay-policy=no-user-gesture-required",
  ];
}

/** A page holding one engine whose bridge calls `driver(device, method, args)` in node. */
export async function enginePage(context, device, driver, reconnect) {
  const bundle = await callBundle();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (process.env.VELMORA_CALL_CONSOLE) page.on("console", (m) => console.log(`  [${device}] ${m.type()}: ${m.text()}`));
  await page.route(PAGE_URL, (r) => r.fulfill({ contentType: "text/html", body: `<!doctype html><meta charset="utf-8"><title>engine</title><script>${bundle}</script>` }));
  await page.exposeFunction("__driver", (dev, method, args) => driver(dev, method, args));
  await page.goto(PAGE_URL);
  await page.evaluate(
    ([device, reconnect]) => {
      const t = window.velmoraCallTest;
      window.__t = t.createTestEngine(t.driverBridge(device), reconnect ?? undefined);
    },
    [device, reconnect ?? null],
  );
  return { page, errors };
}

const peerOf = (d) => ({ device: d, userId: d * 10, user: "user" + d });

/**
 * Two pages joined by a driver that plays the back end: the caller (device 5) starts, the callee
 * (device 9) rings and accepts, both get "peer-join" with the offer flag for the smaller id, and each
 * `Signal` arrives at the other page as "signal".
 */
export async function twoPages(context, { reconnect } = {}) {
  const A = 5;
  const B = 9;
  const pages = {};
  const log = { signals: [], hangups: [], batches: [], closed: new Set(), callId: "" };
  let n = 0;
  let video = false;
  const emit = (d, ev) => {
    if (log.closed.has(d)) return;
    pages[d].page.evaluate((ev) => window.__t.engine.handle(ev), { callId: log.callId, roomId: 1, ...ev }).catch(() => {});
  };
  const driver = async (dev, method, args) => {
    switch (method) {
      case "start":
        log.callId = "call-" + ++n;
        video = args[1];
        setTimeout(() => emit(B, { type: "incoming", video, peer: peerOf(A) }));
        return log.callId;
      case "accept":
        setTimeout(() => {
          emit(A, { type: "peer-join", video, peer: peerOf(B), offer: A < B });
          emit(B, { type: "peer-join", video, peer: peerOf(A), offer: B < A });
        });
        return null;
      case "signal": {
        const [, to, kind, data] = args;
        log.signals.push({ from: dev, to, kind, data, at: Date.now() });
        emit(to, { type: "signal", peer: peerOf(dev), kind, data });
        return null;
      }
      case "logAppend":
        log.batches.push({ from: dev, id: args[0], lines: args[1] });
        return null;
      case "hangup":
        log.hangups.push({ from: dev, id: args[0] });
        for (const d of [A, B]) if (d !== dev) setTimeout(() => emit(d, { type: "peer-leave", peer: peerOf(dev) }));
        return null;
      default:
        return null;
    }
  };
  pages[A] = await enginePage(context, A, driver, reconnect);
  pages[B] = await enginePage(context, B, driver, reconnect);

  const connectedTo = (page, other) =>
    page.waitForFunction((o) => window.__t.record.states.some((s) => s[0] === o && s[1] === "connected"), other, { timeout: 20000 });

  return {
    A,
    B,
    pages,
    log,
    emit,
    /** Places a call from A, accepts it on B and waits until both are connected; returns B's accept-to-connected ms. */
    async call(withVideo) {
      const before = await pages[B].page.evaluate(() => window.__t.record.incoming.length);
      await pages[A].page.evaluate((v) => window.__t.engine.start(1, { video: v }).then(() => null), withVideo);
      await pages[B].page.waitForFunction((k) => window.__t.record.incoming.length > k, before, { timeout: 10000 });
      const since = await pages[B].page.evaluate(
        async ([v, k]) => {
          const t0 = performance.now();
          window.__t.record.states.length = 0;
          await window.__t.engine.accept(window.__t.record.incoming[k].callId, { video: v });
          return t0;
        },
        [withVideo, before],
      );
      await Promise.all([connectedTo(pages[A].page, B), connectedTo(pages[B].page, A)]);
      return pages[B].page.evaluate((t0) => window.__t.record.states.find((s) => s[1] === "connected")[2] - t0, since);
    },
    async hangupBoth() {
      for (const d of [A, B]) if (!log.closed.has(d)) await pages[d].page.evaluate(() => window.__t.engine.hangup());
      await Promise.all([A, B].map((d) => !log.closed.has(d) && pages[d].page.evaluate(() => window.__t.engine.current() === "") ));
    },
    async close(d) {
      log.closed.add(d);
      await pages[d].page.close();
    },
    async closeAll() {
      for (const d of [A, B]) if (!log.closed.has(d)) await this.close(d);
    },
    errors: () => [...pages[A].errors, ...pages[B].errors],
  };
}
