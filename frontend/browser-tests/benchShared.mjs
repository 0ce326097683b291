// Browser benchmark of the shared-media tab (run by bench.mjs): a room with 20,000 pictures and
// videos. Measures the time from the SharedItems answer to the first tiles painted (goal 200 ms),
// the redraw after one filter keystroke (goal 50 ms) and the frame time while scrolling with the
// frame rate uncapped (goal under 16 ms). Prints figures; asserts nothing about speed.
import { host, history, roomOf } from "./conversation.mjs";

const N = 20000;
const T0 = new Date("2025-03-10T12:00:00+03:00").getTime();

const setup = `(fake) => {
  (${history({ total: 5 })})(fake);
  const items = [];
  for (let i = 0; i < ${N}; i++) {
    const video = i % 7 === 0;
    items.push({ line: ${N} - i, t: ${T0} - i * 1800000, from: ["anna", "oleg", "alex"][i % 3], kind: video ? "video" : "image", name: (video ? "видео " : "фото ") + i + (video ? ".mp4" : ".jpg"), size: 100000 + i, duration: video ? 61000 : undefined });
  }
  fake.answer("App.Thumb", "");
  fake.handle("App.SharedItems", (room, tab) => {
    if (tab !== "media") return [];
    window.__answeredAt = performance.now();
    return items;
  });
}`;

const fmt = (x) => x.toFixed(1);

/** Resolves after the frame that follows the condition becoming true has been painted. */
const afterPaint = `() => new Promise((res) => { const tick = () => { if (window.__ready()) requestAnimationFrame(() => setTimeout(() => res(performance.now()), 0)); else requestAnimationFrame(tick); }; tick(); })`;

export const sharedBench = [
  {
    name: "shared media tab of 20,000 items",
    async run({ page, open }) {
      await open(host({ "App.Rooms": [roomOf(1, "Проект Альфа")] }), { setup });
      await page.getByRole("button", { name: "О комнате" }).first().click();
      await page.getByRole("tab", { name: "Медиа" }).waitFor();
      await page.evaluate(() => (window.__ready = () => document.querySelectorAll(".media-tile").length > 0));
      const wait = page.evaluate(`(${afterPaint})()`);
      await page.getByRole("tab", { name: "Медиа" }).click();
      const shown = await wait;
      const opened = shown - (await page.evaluate(() => window.__answeredAt));
      const tiles = await page.evaluate(() => document.querySelectorAll(".media-tile").length);
      console.log(`SharedItems answer to tiles on screen (goal 200 ms): ${fmt(opened)} ms, ${tiles} tiles drawn of ${N}`);

      const keystroke = await page.evaluate(`(async () => {
        const input = document.querySelector('.shared-tools input');
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const before = document.querySelector(".shared-body")?.style.height;
        window.__ready = () => document.querySelector(".shared-body")?.style.height !== before;
        const t0 = performance.now();
        set.call(input, "видео");
        input.dispatchEvent(new Event("input", { bubbles: true }));
        const t1 = await (${afterPaint})();
        return t1 - t0;
      })()`);
      console.log(`filter keystroke to redrawn list (goal 50 ms): ${fmt(keystroke)} ms`);
      await page.evaluate(`(() => {
        const input = document.querySelector('.shared-tools input');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "");
        input.dispatchEvent(new Event("input", { bubbles: true }));
      })()`);
      await page.waitForFunction(() => document.querySelectorAll(".month-head").length > 0);

      const deltas = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const el = document.querySelector(".shared-scroll");
            const out = [];
            let last = performance.now();
            let n = 0;
            const step = () => {
              const now = performance.now();
              out.push(now - last);
              last = now;
              el.scrollTop += 160;
              if (++n < 600) requestAnimationFrame(step);
              else resolve(out.slice(2));
            };
            requestAnimationFrame(step);
          }),
      );
      const d = deltas.slice().sort((a, b) => a - b);
      const avg = d.reduce((a, b) => a + b, 0) / d.length;
      console.log(`scrolling uncapped (goal under 16 ms a frame): average ${fmt(avg)} ms, median ${fmt(d[d.length >> 1])} ms, p95 ${fmt(d[Math.floor(d.length * 0.95)])} ms, worst ${fmt(d[d.length - 1])} ms`);
    },
  },
];
