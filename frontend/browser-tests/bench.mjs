// Browser benchmark of the room view (not part of npm test): the time from the ShowRoom answer to
// the room's lines on screen, for a room whose answer holds 10,000 lines and one holding the usual
// page of 150, opened first and again after other rooms; then scrolling up through the 10,000
// lines, 160 px per frame. Prints figures; asserts nothing about speed.
//
// How it measures. "Lines on screen" is the page's own mark, set by a task queued from the
// animation frame that draws the lines, so it lands after that frame is painted (tasks queued
// earlier, such as the pins answer, can only make it later). Scrolling runs twice:
// - at the display's 60 Hz, where the requestAnimationFrame interval can never be below 16.7 ms,
//   so only the share of missed frames says anything;
// - with the frame rate uncapped (--disable-frame-rate-limit --disable-gpu-vsync), where Chromium
//   starts the next frame as soon as the last one is done, so the requestAnimationFrame interval is
//   the real cost of a frame (script, style, layout, paint and commit), and the main thread's busy
//   time per frame comes from the DevTools protocol's Performance metrics.
// The load average is printed too: other work on the machine slows every figure.
import { availableParallelism, loadavg } from "node:os";
import { runTests } from "./harness.mjs";
import { host, history, roomOf } from "./conversation.mjs";
import { callArgs } from "./callDriver.mjs";
import { callBenchTests } from "./callBench.mjs";
import { sharedBench } from "./benchShared.mjs";
import { mediaBench } from "./benchMedia.mjs";
import { voiceArgs } from "./voice.mjs";
import { voiceBenchTests } from "./voiceBench.mjs";

const TOTAL = 10000;
const BIG = 1;
const PAGE = 2;
// Room 1 answers with its whole history, so the list holds every line while it scrolls; room 2
// answers with the last n lines as the program does.
const setup = history({ total: TOTAL }).replace(
  "return { lines: [...s.slice(-n), ...cfg.pending]",
  `return { lines: [...(room === ${BIG} ? s : s.slice(-n)), ...cfg.pending]`,
);
const rooms = host({ "App.Rooms": [roomOf(BIG, "Проект Альфа"), roomOf(PAGE, "Семья")] });

const fmt = (x) => x.toFixed(1);
const load = () => `load average ${loadavg()[0].toFixed(1)} on ${availableParallelism()} cores`;

function stats(values) {
  const d = values.slice().sort((a, b) => a - b);
  const avg = d.reduce((a, b) => a + b, 0) / d.length;
  return { n: d.length, avg, p50: d[Math.floor(d.length / 2)], p95: d[Math.floor(d.length * 0.95)], worst: d[d.length - 1] };
}

/** Time from the last ShowRoom answer to the lines on screen, once the lines are there. */
async function openTime(page) {
  await page.waitForFunction(() => performance.getEntriesByName("velmora:lines-on-screen").length > 0);
  return page.evaluate(() => {
    const a = performance.getEntriesByName("velmora:show-room-answer").at(-1);
    const b = performance.getEntriesByName("velmora:lines-on-screen").at(-1);
    return { ms: b.startTime - a.startTime, rows: document.querySelectorAll("[data-vl-key]").length };
  });
}

async function select(page, room) {
  await page.evaluate(() => performance.clearMarks());
  await page.getByRole("option", { name: new RegExp("^" + (room === BIG ? "Проект Альфа" : "Семья")) }).click();
  const r = await openTime(page);
  await page.waitForTimeout(300);
  return r;
}

/** Scrolls up by 160 px a frame; returns the requestAnimationFrame intervals. */
function scroll(page, frames) {
  return page.evaluate(
    (frames) =>
      new Promise((resolve) => {
        const el = document.querySelector(".history");
        const deltas = [];
        let last = performance.now();
        let count = 0;
        const step = () => {
          const now = performance.now();
          deltas.push(now - last);
          last = now;
          el.scrollTop = Math.max(0, el.scrollTop - 160);
          count++;
          if (count < frames && el.scrollTop > 0) requestAnimationFrame(step);
          else resolve({ deltas: deltas.slice(2), rows: document.querySelectorAll("[data-vl-key]").length });
        };
        requestAnimationFrame(step);
      }),
    frames,
  );
}

async function prepare(page, open, plain) {
  await open(rooms, { setup });
  const cold = await openTime(page);
  await page.waitForTimeout(300);
  if (plain)
    await page.evaluate(() => {
      document.documentElement.setAttribute("data-pattern", "off");
      const st = document.createElement("style");
      st.textContent = "*{box-shadow:none!important}";
      document.head.append(st);
    });
  return cold;
}

const plain = !!process.env.BENCH_PLAIN;
let ok = await runTests([
  {
    name: "opening rooms and scrolling at 60 Hz",
    async run({ page, open }) {
      const cold = await prepare(page, open, plain);
      console.log(`ShowRoom answer to lines on screen (goal 100 ms), at 60 Hz, ${load()}:`);
      console.log(`  first room of the page, ${TOTAL} lines: ${fmt(cold.ms)} ms, ${cold.rows} rows drawn once settled`);
      for (const room of [PAGE, BIG, PAGE, BIG]) {
        const r = await select(page, room);
        console.log(`  switching to the room of ${room === BIG ? TOTAL : 150} lines: ${fmt(r.ms)} ms, ${r.rows} rows drawn once settled`);
      }
      const r = await scroll(page, 600);
      const s = stats(r.deltas);
      const missed = r.deltas.filter((d) => d > 20).length;
      console.log(
        `scroll at 60 Hz (interval bounded below by the display): ${s.n} frames, average ${fmt(s.avg)} ms, p95 ${fmt(s.p95)} ms, ` +
          `${((missed * 100) / s.n).toFixed(1)}% of intervals over 20 ms (missed frames), ${r.rows} rows drawn`,
      );
    },
  },
]);

ok =
  (await runTests(
    [
      {
        name: "scrolling with the frame rate uncapped",
        async run({ page, open }) {
          await prepare(page, open, plain);
          const cdp = await page.context().newCDPSession(page);
          await cdp.send("Performance.enable");
          const metric = (m, name) => m.metrics.find((x) => x.name === name)?.value ?? 0;
          const before = await cdp.send("Performance.getMetrics");
          const r = await scroll(page, 900);
          const after = await cdp.send("Performance.getMetrics");
          const s = stats(r.deltas);
          const frames = r.deltas.length + 2;
          const per = (name) => fmt(((metric(after, name) - metric(before, name)) * 1000) / frames);
          console.log(`scroll uncapped, ${load()}: ${s.n} frames, ${r.rows} rows drawn`);
          console.log(
            `  frame time from requestAnimationFrame intervals: average ${fmt(s.avg)} ms (goal under 16 ms), median ${fmt(s.p50)} ms, p95 ${fmt(s.p95)} ms, worst ${fmt(s.worst)} ms`,
          );
          console.log(
            `  main-thread busy per frame (DevTools Performance metrics): ${per("TaskDuration")} ms, of it script ${per("ScriptDuration")} ms, style ${per("RecalcStyleDuration")} ms, layout ${per("LayoutDuration")} ms`,
          );
          await cdp.detach();
        },
      },
    ],
    { args: ["--disable-frame-rate-limit", "--disable-gpu-vsync"] },
  )) && ok;
ok = (await runTests(callBenchTests, { args: callArgs() })) && ok;
ok = (await runTests(sharedBench, { args: ["--disable-frame-rate-limit", "--disable-gpu-vsync"] })) && ok;
ok = (await runTests(mediaBench, { args: ["--disable-frame-rate-limit", "--disable-gpu-vsync"] })) && ok;
ok = (await runTests(voiceBenchTests, { args: voiceArgs() })) && ok;
process.exit(ok ? 0 : 1);
