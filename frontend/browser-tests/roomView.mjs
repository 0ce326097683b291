// Browser tests of the room view's repairs: jumping to a line far outside the loaded page, the
// composer's length check, outbox lines among later ones, notices beside the composer, keyboard
// reach of the lines and focus after dialogs, and the small looks of own bubbles and narrow windows.
import assert from "node:assert/strict";
import { host, history, roomOf } from "./conversation.mjs";

const calls = (page, key) => page.evaluate((k) => window.__fake.callsOf(k), key);
const emit = (page, ev, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [ev, payload]);
const lineEl = (page, id) => page.locator(`[data-line-id="i-${id}"]`);

/** Whether the line's box lies inside the history's viewport. */
const inView = (page, id) =>
  page.evaluate((id) => {
    const h = document.querySelector(".history")?.getBoundingClientRect();
    const l = document.querySelector(`[data-line-id="i-${id}"]`)?.getBoundingClientRect();
    return !!h && !!l && l.top >= h.top - 1 && l.bottom <= h.bottom + 1;
  }, id);

export const roomViewTests = [
  {
    name: "room view: a pin far above the loaded page is loaded, centred, focused and marked",
    async run({ page, open }) {
      const pins = [{ id: 1000, t: 0, from: "anna", text: "Сообщение номер 1000", pinned: true }];
      await open(host({ "App.Pins": pins }), { setup: history({ total: 2000 }) });
      await lineEl(page, 2000).waitFor();
      await page.getByRole("button", { name: /📌 Закреплено/ }).click();
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-line-id") === "i-1000", null, { timeout: 10000 });
      await page.locator('[data-line-id="i-1000"].highlight').waitFor();
      await page.waitForFunction(() => {
        const h = document.querySelector(".history").getBoundingClientRect();
        const l = document.querySelector('[data-line-id="i-1000"]')?.getBoundingClientRect();
        return l && l.top >= h.top && l.bottom <= h.bottom;
      }, null, { timeout: 10000 });
      // The view stays on the line once the pages around it have settled.
      await page.locator('[data-line-id="i-1000"].highlight').waitFor({ state: "detached", timeout: 10000 });
      assert.ok(await inView(page, 1000), "the pinned line is still in view");
      // Back at the newest lines, the pins dialog jumps the same way.
      await page.getByRole("button", { name: "К новым сообщениям" }).click();
      await lineEl(page, 2000).waitFor();
      await lineEl(page, 1000).waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Подробнее" }).click();
      await page.getByRole("dialog", { name: "Закреплённые сообщения" }).getByRole("button", { name: /anna/ }).click();
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-line-id") === "i-1000", null, { timeout: 10000 });
      assert.ok(await inView(page, 1000), "the line the dialog jumped to is in view");
    },
  },
  {
    name: "room view: a text over the limit is refused in the composer and kept; outbox lines stay below stored ones in sending order",
    async run({ page, open }) {
      await open(host({ "App.SendMessage": { $seq: [{ $reject: "недостаточно прав: только для владельца и администраторов" }, null] } }), { setup: history({ total: 5 }) });
      await lineEl(page, 5).waitFor();
      const field = page.getByRole("textbox", { name: "Сообщение" });
      const long = "ж".repeat(16385);
      await field.fill(long);
      await field.press("Enter");
      await page.getByText("сообщение слишком длинное (больше 32 КБ)", { exact: true }).waitFor();
      assert.equal(await field.inputValue(), long, "the text stays in the field");
      assert.equal((await calls(page, "App.SendMessage")).length, 0);
      // A text the program refuses stays below the lines that came after it, as the outbox does.
      await field.fill("первое");
      await field.press("Enter");
      await page.waitForFunction(() => window.__fake.callsOf("App.SendMessage").length === 1);
      const order = () => page.locator(".history [data-line-id]").evaluateAll((els) => els.map((e) => e.getAttribute("data-line-id").slice(0, 2) + (e.querySelector(".problem-line")?.textContent ?? "")));
      await page.locator(".problem-line").getByText("не отправлено: недостаточно прав", { exact: false }).waitFor();
      await emit(page, "message", { room: 1, line: { id: 6, t: Date.now(), from: "anna", text: "позже" } });
      await lineEl(page, 6).waitFor();
      await field.fill("второе");
      await field.press("Enter");
      await page.waitForFunction(() => window.__fake.callsOf("App.SendMessage").length === 2);
      const [, [, , , key]] = await calls(page, "App.SendMessage");
      await page.locator(`[data-line-id="k-${key}"]`).waitFor();
      const got = await order();
      assert.deepEqual(got.slice(-3), ["i-", "k-не отправлено: недостаточно прав: только для владельца и администраторов", "k-"]);
    },
  },
  {
    name: "room view: notices stack above the composer and never cover its field or send button",
    async run({ page, open }) {
      // Every notice, its entry animation over, ends above the composer's top edge.
      const clear = () =>
        page.waitForFunction(() => {
          const c = document.querySelector(".composer").getBoundingClientRect();
          const ns = [...document.querySelectorAll(".notice")];
          return ns.length > 0 && ns.every((n) => n.getAnimations().length === 0 && n.getBoundingClientRect().bottom <= c.top);
        });
      const offline = { hasAccount: true, unlocked: true, online: false, username: "alex", server: "chat.example.org", role: "member", deviceId: 7, roomsLoaded: true };
      await open(host({ "App.Status": offline }), { setup: history({ total: 5 }) });
      await lineEl(page, 5).waitFor();
      await emit(page, "warning", "нет связи с сервером, попробуйте через минуту");
      await emit(page, "warning", "сервер недоступен");
      await page.locator(".notice").nth(1).waitFor();
      await clear();
      // A taller composer (a reply bar) lifts them further.
      await lineEl(page, 5).hover();
      await lineEl(page, 5).getByRole("button", { name: "Ответить" }).click();
      await page.locator(".composer-bar").waitFor();
      await clear();
      await page.getByRole("textbox", { name: "Сообщение" }).click();
    },
  },
  {
    name: "room view: Tab, F6 and arrows reach the lines, the menu key opens a line's menu, focus returns after menus and dialogs",
    async run({ page, open }) {
      const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-line-id") ?? document.activeElement?.tagName);
      const focusOn = (id) => page.waitForFunction((id) => document.activeElement?.getAttribute("data-line-id") === id, id);
      await open(host(), { setup: history({ total: 5 }) });
      await lineEl(page, 5).waitFor();
      const field = page.getByRole("textbox", { name: "Сообщение" });
      await field.focus();
      await page.keyboard.press("Shift+Tab");
      await focusOn("i-5");
      await page.keyboard.press("ArrowUp");
      await focusOn("i-4");
      await page.keyboard.press("Home");
      await focusOn("i-1");
      await page.keyboard.press("End");
      await focusOn("i-5");
      await page.keyboard.press("ArrowUp");
      await focusOn("i-4");
      // The line's own buttons come next in the Tab order.
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.closest("[data-line-id]")?.getAttribute("data-line-id")), "i-4");
      assert.equal(await page.evaluate(() => document.activeElement?.tagName), "BUTTON");
      // Tab leaves the history for the composer; Shift+Tab comes back to the line last visited.
      await field.focus();
      await page.keyboard.press("Shift+Tab");
      await focusOn("i-4");
      const menu = page.getByRole("menu", { name: "Действия с сообщением" });
      await page.keyboard.press("Shift+F10");
      await menu.waitFor();
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      await focusOn("i-4");
      await page.keyboard.press("ContextMenu");
      await menu.getByRole("menuitem", { name: "Удалить…" }).waitFor();
      await menu.getByRole("menuitem", { name: "Удалить…" }).focus();
      await page.keyboard.press("Enter");
      const dlg = page.getByRole("alertdialog", { name: "Удалить сообщение?" });
      await dlg.waitFor();
      await page.keyboard.press("Escape");
      await dlg.waitFor({ state: "detached" });
      await focusOn("i-4");
      // F6 goes from the composer's region to the history, at the line last visited.
      await field.focus();
      await page.keyboard.press("F6");
      await focusOn("i-4");
      await page.keyboard.press("Shift+F6");
      assert.notEqual(await focused(), "i-4");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Сообщение");
    },
  },
];
