// Browser benchmark of the room view (not part of npm test): a room of 10,000 lines opened at once,
// the time from the ShowRoom answer to lines on screen, and scrolling through it with the frame time
// taken from requestAnimationFrame deltas. Prints figures; asserts nothing about speed.
import { runTests } from "./harness.mjs";
import { host, history } from "./conversation.mjs";

const TOTAL = 10000;
// The whole history in one answer, so the list holds every line while it scrolls.
const setup = history({ total: TOTAL }).replace(
  "return { lines: [...s.slice(-n), ...cfg.pending]",
  "return { lines: [...s, ...cfg.pending]",
);

const ok = await runTests([
  {
    name: "scrolling a room of 10,000 lines",
    async run({ page, open }) {
      await open(host(), { setup });
      await page.locator(`[data-line-id="i-${TOTAL}"]`).waitFor();
      await page.waitForTimeout(300);
      const open$ = await page.evaluate(() => {
        const a = performance.getEntriesByName("velmora:show-room-answer")[0];
        const b = performance.getEntriesByName("velmora:lines-on-screen")[0];
        return { ms: b.startTime - a.startTime, rows: document.querySelectorAll("[data-vl-key]").length };
      });
      console.log(`ShowRoom answer to lines on screen: ${open$.ms.toFixed(1)} ms (goal 100 ms), ${open$.rows} rows drawn of ${TOTAL}`);
      if (process.env.BENCH_PLAIN) await page.evaluate(() => { document.documentElement.setAttribute("data-pattern", "off"); const st = document.createElement("style"); st.textContent = "*{box-shadow:none!important}"; document.head.append(st); });
      const r = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const el = document.querySelector(".history");
            const deltas = [];
            let last = performance.now();
            let frames = 0;
            const started = performance.now();
            const step = () => {
              const now = performance.now();
              deltas.push(now - last);
              last = now;
              el.scrollTop = Math.max(0, el.scrollTop - 160);
              frames++;
              if (frames < 900 && el.scrollTop > 0 && now - started < 15000) requestAnimationFrame(step);
              else resolve({ deltas: deltas.slice(2), rows: document.querySelectorAll("[data-vl-key]").length, top: el.scrollTop });
            };
            requestAnimationFrame(step);
          }),
      );
      const d = r.deltas.slice().sort((a, b) => a - b);
      const avg = d.reduce((a, b) => a + b, 0) / d.length;
      const p95 = d[Math.floor(d.length * 0.95)];
      console.log(
        `scroll: ${d.length} frames, average frame ${avg.toFixed(2)} ms (goal under 16 ms), p95 ${p95.toFixed(2)} ms, worst ${d[d.length - 1].toFixed(2)} ms, ${r.rows} rows drawn`,
      );
    },
  },
]);
process.exit(ok ? 0 : 1);
