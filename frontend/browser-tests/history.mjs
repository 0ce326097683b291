// Browser tests of the room view's virtual history: only rows near the viewport are drawn, the
// view stays on the line being read while older pages arrive or rows above it change size, and a
// view at the bottom stays there when the history area shrinks.
import assert from "node:assert/strict";
import { host, history } from "./conversation.mjs";

const lineEl = (page, id) => page.locator(`[data-line-id="i-${id}"]`);

/** The top edge of the line's row (the line with its separators) relative to the history viewport's top. */
const offsetOf = (page, id) =>
  page.evaluate((id) => {
    const el = document.querySelector(`[data-vl-key="i-${id}"]`);
    return el ? el.getBoundingClientRect().top - document.querySelector(".history").getBoundingClientRect().top : null;
  }, id);

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

export const historyTests = [
  {
    name: "history: few rows drawn, and an older page keeps the top row where the reader left it",
    async run({ page, open }) {
      await open(host(), { setup: history({ total: 1000 }) });
      await lineEl(page, 1000).waitFor();
      const drawn = await page.locator("[data-vl-key]").count();
      assert.ok(drawn > 5 && drawn < 60, "rows drawn of 150: " + drawn);

      // Scroll near the top slowly enough for every row on the way to be drawn and measured.
      await page.evaluate(async () => {
        const el = document.querySelector(".history");
        for (let i = 0; i < 200 && el.scrollTop > 201; i++) {
          el.scrollTop = Math.max(200, el.scrollTop - 300);
          await new Promise((r) => requestAnimationFrame(r));
        }
      });
      // 100 px from the top pages nothing yet; 30 px asks for the older page, and the row of 851,
      // the first line so far, must stay 70 px lower than it was at 100 (its day separator goes to
      // the older lines of that day, so its row is anchored by the top).
      await page.evaluate(() => (document.querySelector(".history").scrollTop = 100));
      await settle(page);
      assert.equal((await page.evaluate(() => window.__fake.callsOf("App.Older"))).length, 0);
      const at100 = await offsetOf(page, 851);
      assert.notEqual(at100, null);
      await page.evaluate(() => (document.querySelector(".history").scrollTop = 30));
      await page.waitForFunction(() => window.__fake.callsOf("App.Older").length > 0);
      await lineEl(page, 850).waitFor({ state: "attached" });
      await settle(page);
      const after = await offsetOf(page, 851);
      assert.ok(Math.abs(after - (at100 + 70)) <= 2, `line 851 at ${after}, not ${at100 + 70}`);
      assert.ok(await page.evaluate(() => document.querySelector(".history").scrollTop > 1000));
      assert.ok((await page.locator("[data-vl-key]").count()) < 80);
    },
  },
  {
    name: "history: a line above the viewport growing does not move the line being read",
    async run({ page, open }) {
      await open(host(), { setup: history({ total: 300 }) });
      await lineEl(page, 300).waitFor();
      await page.evaluate(() => (document.querySelector(".history").scrollTop -= 400));
      await settle(page);
      // The first line wholly inside the viewport, and a drawn line above it.
      const { read, above } = await page.evaluate(() => {
        const box = document.querySelector(".history").getBoundingClientRect();
        const lines = [...document.querySelectorAll("[data-line-id^='i-']")];
        const i = lines.findIndex((el) => el.getBoundingClientRect().top >= box.top + 20);
        const id = (el) => Number(el.getAttribute("data-line-id").slice(2));
        return { read: id(lines[i]), above: id(lines[Math.max(0, i - 3)]) };
      });
      assert.ok(above < read);
      const before = await offsetOf(page, read);
      const long = Array.from({ length: 12 }, (_, i) => "строка " + i).join("\n");
      await page.evaluate(
        ([id, text]) => window.__fake.emit("changed", { room: 1, line: { ...window.__lines.find((l) => l.id === id), text, edited: true } }),
        [above, long],
      );
      await lineEl(page, above).getByText("строка 11").waitFor({ state: "attached" });
      await settle(page);
      const after = await offsetOf(page, read);
      assert.ok(Math.abs(after - before) <= 2, `line ${read} moved from ${before} to ${after}`);
    },
  },
  {
    name: "history: a scroll whose event has not come yet is not undone by a change of the list",
    async run({ page, open }) {
      await open(host(), { setup: history({ total: 300 }) });
      await lineEl(page, 300).waitFor();
      await settle(page);
      // The list changes in the same task as the scroll, so it is redrawn before the scroll event.
      const top = await page.evaluate(() => {
        const el = document.querySelector(".history");
        el.scrollTop = 2000;
        window.__fake.emit("expired", { room: 1, ids: [151] });
        return el.scrollTop;
      });
      await settle(page);
      const now = await page.evaluate(() => document.querySelector(".history").scrollTop);
      // Held where the reader went, not pulled back to the bottom (thousands of pixels further).
      // The removed line lies above, and rows near it may only now be measured, so the place may
      // move by a few rows' height.
      const bottom = await page.evaluate(() => {
        const el = document.querySelector(".history");
        return el.scrollHeight - el.clientHeight;
      });
      assert.ok(bottom - top > 2000, `the test needs room below: bottom at ${bottom}`);
      assert.ok(Math.abs(now - top) < 300, `scrolled to ${top}, now at ${now}, bottom at ${bottom}`);
      await page.getByRole("button", { name: "К новым сообщениям" }).waitFor();
    },
  },
  {
    name: "history: a view at the bottom stays there when the reply bar takes room from it",
    async run({ page, open }) {
      await open(host(), { setup: history({ total: 300 }) });
      await lineEl(page, 300).waitFor();
      await settle(page);
      const gap = () =>
        page.evaluate(() => {
          const el = document.querySelector(".history");
          return el.scrollHeight - el.clientHeight - el.scrollTop;
        });
      assert.ok((await gap()) <= 1);
      const height = await page.evaluate(() => document.querySelector(".history").clientHeight);
      await lineEl(page, 299).hover();
      await lineEl(page, 299).getByRole("button", { name: "Ответить" }).click();
      await page.getByText("Ответ", { exact: true }).waitFor();
      await settle(page);
      assert.ok((await page.evaluate(() => document.querySelector(".history").clientHeight)) < height, "the reply bar takes room");
      assert.ok((await gap()) <= 1, "still at the bottom: " + (await gap()));
    },
  },
];
