// Browser tests of marking read when the page is slow: a line that arrives in a focused room is
// marked read once the list draws it, however many frames later that is.
import assert from "node:assert/strict";
import { host, history } from "./conversation.mjs";

const lineEl = (page, id) => page.locator(`[data-line-id="i-${id}"]`);
const marks = (page) => page.evaluate(() => window.__fake.callsOf("App.MarkRead").map((a) => a[1]));

// React runs its scheduled renders from a task it posts (a null message) on a MessageChannel;
// holding those back for `frames` animation frames makes the list draw that long after the
// change, as on a machine whose cores are all busy, while the frames themselves keep coming.
// Other messages pass: a test clock left installed by an earlier test drives its frames through
// a channel of its own.
const holdRenders = (page, frames) =>
  page.evaluate((frames) => {
    const post = MessagePort.prototype.postMessage;
    MessagePort.prototype.postMessage = function (...args) {
      if (args[0] !== null) return post.apply(this, args);
      let left = frames;
      const tick = () => (--left > 0 ? requestAnimationFrame(tick) : post.apply(this, args));
      requestAnimationFrame(tick);
    };
  }, frames);

// Emits a line and counts the frames until its row is in the document.
const arriveCounting = (page, line) =>
  page.evaluate((line) => {
    window.__drawnAfter = null;
    let frames = 0;
    const count = () => {
      if (window.__drawnAfter !== null) return;
      frames++;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    new MutationObserver((_, obs) => {
      if (!document.querySelector(`[data-line-id="i-${line.id}"]`)) return;
      window.__drawnAfter = frames;
      obs.disconnect();
    }).observe(document.body, { childList: true, subtree: true });
    window.__fake.emit("message", { room: 1, line });
  }, line);

const HELD_FRAMES = 45;

export const readMarkTests = [
  ...[
    { what: "an empty room", total: 0 },
    { what: "a room whose lines fit without scrolling", total: 3 },
  ].map(({ what, total }) => ({
    name: `read marks: a line drawn ${HELD_FRAMES} frames after it arrived in ${what} is marked read`,
    async run({ page, open }) {
      await open(host(), { setup: history({ total }) });
      if (total > 0) {
        await lineEl(page, total).waitFor();
        await page.waitForFunction((n) => window.__fake.callsOf("App.MarkRead").some((a) => a[1] === n), total, { timeout: 20000 });
      } else await page.getByText("Сообщений пока нет.", { exact: false }).waitFor();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

      await holdRenders(page, HELD_FRAMES);
      const id = total + 1;
      await arriveCounting(page, { id, t: Date.now(), from: "anna", text: "пришло, пока страница занята" });
      await lineEl(page, id).waitFor({ timeout: 20000 });
      const after = await page.evaluate(() => window.__drawnAfter);
      assert.ok(after >= HELD_FRAMES - 1, `the row was drawn ${after} frames after its arrival, not held back`);
      await page.waitForFunction((n) => window.__fake.callsOf("App.MarkRead").some((a) => a[1] === n), id, { timeout: 20000 });
      const got = await marks(page);
      for (let i = 1; i < got.length; i++) assert.ok(got[i] > got[i - 1], "read marks only rise: " + got);
      assert.ok(got.every((m) => m <= id));
    },
  })),
];
