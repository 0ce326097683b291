// Benchmarks of the media cards and the global search (run by bench.mjs, not part of npm test):
// scrolling a room of 2,000 photo lines with the frame rate uncapped, with the count of thumbnails
// asked; and the time from the search answers to 300 marked hits on screen. Prints figures only.
import { host, history, roomOf } from "./conversation.mjs";

const PHOTOS = 2000;
const THUMB = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR42mNk+M9Qz0AEYBxVSF+FAAhKDveksOjmAAAAAElFTkSuQmCC";

const photoSetup = history({ total: PHOTOS }).replace(
  "return { lines: [...s.slice(-n), ...cfg.pending]",
  "return { lines: [...s, ...cfg.pending]",
).replace(
  "const l = { id: i,",
  "const l = { file: { id: 1000 + i, name: 'фото-' + i + '.jpg', size: 300000 + i, kind: 'image', width: 1600 + (i % 7) * 100, height: 1200 }, id: i,",
);

const searchSetup = `(fake) => {
  const words = "план работы на неделю и обсуждение сроков по проекту ";
  const hits = (n, kind) => Array.from({ length: n }, (_, i) => ({ room: 1, line: kind === "attachment"
    ? { id: i + 1, t: 1741600000000 - i * 60000, from: "anna", text: "", file: { id: i, name: "план-" + i + ".pdf", size: 1000, kind: "file" } }
    : { id: i + 1, t: 1741600000000 - i * 60000, from: "anna", text: words.repeat(4) + (kind === "link" ? " https://example.org/план/" + i : "") } }));
  fake.handle("App.SearchMessages", (req) => {
    performance.mark("velmora:search-answer");
    return { hits: hits(100, req.kind), cut: false, index: { building: false, done: 0, total: 0 } };
  });
}`;

const fmt = (x) => x.toFixed(1);

function stats(values) {
  const d = values.slice().sort((a, b) => a - b);
  return { n: d.length, avg: d.reduce((a, b) => a + b, 0) / d.length, p95: d[Math.floor(d.length * 0.95)], worst: d[d.length - 1] };
}

export const mediaBench = [
  {
    name: "scrolling 2,000 photo lines, frame rate uncapped",
    async run({ page, open }) {
      await open(host({ "App.Rooms": [roomOf(1, "Фото")], "App.Thumb": THUMB, "App.AutoFetch": false }), { setup: photoSetup });
      await page.locator("[data-media-card]").first().waitFor();
      await page.waitForTimeout(500);
      const before = await page.evaluate(() => window.__fake.callsOf("App.Thumb").length);
      const r = await page.evaluate(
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
              if (++count < frames && el.scrollTop > 0) requestAnimationFrame(step);
              else resolve(deltas.slice(2));
            };
            requestAnimationFrame(step);
          }),
        900,
      );
      const s = stats(r);
      const asked = await page.evaluate(() => window.__fake.callsOf("App.Thumb").length);
      const cards = await page.locator("[data-media-card]").count();
      console.log(`photo scroll uncapped: ${s.n} frames, average ${fmt(s.avg)} ms (goal under 16 ms), p95 ${fmt(s.p95)} ms, worst ${fmt(s.worst)} ms`);
      console.log(`  Thumb asked ${before} times on opening, ${asked} after scrolling over ${s.n * 160} px of ${PHOTOS} lines; ${cards} cards drawn now`);
    },
  },
  {
    name: "300 marked hits of the global search",
    async run({ page, open }) {
      await open(host({ "App.Rooms": [roomOf(1, "Проект Альфа")] }), { setup: `(fake) => { (${history({ total: 5 })})(fake); (${searchSetup})(fake); }` });
      await page.getByRole("option", { name: /^Проект Альфа/ }).waitFor();
      const box = page.getByRole("searchbox", { name: "Поиск комнат, людей и сообщений" });
      const times = [];
      for (let i = 0; i < 5; i++) {
        await box.fill("");
        await page.evaluate(() => performance.clearMarks());
        await box.fill(i % 2 ? "план сроков" : "план работы");
        await page.locator(".search-group").first().waitFor();
        const more = page.getByRole("button", { name: "Показать все" });
        while ((await more.count()) > 0) await more.first().click();
        // Drawing of all 300 once the groups are open, measured from the answers to the next frame.
        await page.evaluate(() => performance.clearMarks("velmora:search-answer"));
        await box.fill(i % 2 ? "план работы" : "план сроков");
        const ms = await page.evaluate(
          () =>
            new Promise((resolve) => {
              const check = () => {
                const a = performance.getEntriesByName("velmora:search-answer").at(-1);
                const want = document.querySelectorAll(".search-hit").length === 300 && a;
                if (want && document.querySelector(".search-hit mark")?.textContent === "план")
                  requestAnimationFrame(() => resolve(performance.now() - a.startTime));
                else requestAnimationFrame(check);
              };
              check();
            }),
        );
        times.push(ms);
      }
      // Where the time goes: the main thread's script, style and layout time over one more run.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Performance.enable");
      const metric = (m, name) => m.metrics.find((x) => x.name === name)?.value ?? 0;
      const before = await cdp.send("Performance.getMetrics");
      await box.fill("план неделю");
      await page.waitForFunction(() => document.querySelector(".search-hit mark")?.textContent === "план" && [...document.querySelectorAll(".search-hit mark")].some((m) => m.textContent === "неделю"));
      const after = await cdp.send("Performance.getMetrics");
      const d = (name) => fmt((metric(after, name) - metric(before, name)) * 1000);
      console.log(`  one more run, main thread: script ${d("ScriptDuration")} ms, style ${d("RecalcStyleDuration")} ms, layout ${d("LayoutDuration")} ms`);
      await cdp.detach();
      const s = stats(times);
      console.log(`global search, answers to 300 marked hits painted: average ${fmt(s.avg)} ms, worst ${fmt(s.worst)} ms (goal 16 ms)`);
    },
  },
];
