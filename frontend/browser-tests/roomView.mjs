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
      const pins = [
        { id: 1000, t: 0, from: "anna", text: "Сообщение номер 1000", pinned: true },
        { id: 1900, t: 0, from: "oleg", text: "Сообщение номер 1900", pinned: true },
      ];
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
      // Back at the newest lines, the pins dialog jumps the same way, to a line far above and to
      // one already loaded; the dialog's closing does not take the focus back from the line.
      await page.getByRole("button", { name: "К новым сообщениям" }).click();
      await lineEl(page, 2000).waitFor();
      await lineEl(page, 1000).waitFor({ state: "detached" });
      const dlg = page.getByRole("dialog", { name: "Закреплённые сообщения" });
      for (const [id, who] of [[1900, /oleg/], [1000, /anna/]]) {
        await page.getByRole("button", { name: "Все (2)" }).click();
        await dlg.getByRole("button", { name: who }).click();
        await dlg.waitFor({ state: "detached" });
        await page.waitForFunction((id) => document.activeElement?.getAttribute("data-line-id") === "i-" + id, id, { timeout: 10000 });
        assert.ok(await inView(page, id), `line ${id} the dialog jumped to is in view`);
      }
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
  {
    name: "room view: quotes and deleted text in own bubbles read at 4.5:1 in every palette and both themes; combining marks stay inside their line",
    async run({ page, open, shot }) {
      const zalgo = "Ж" + "\u0316\u0317\u0318\u0319\u031c\u031d\u031e\u031f\u0320\u0324\u0325\u0326\u0329\u032a\u032b\u032c".repeat(12);
      const settings = { theme: "light", autoLockMinutes: 15, lockMode: "protect", sendKey: "enter", mySide: "right", chatPattern: "off" };
      await open(host({ "App.Settings": settings }), { setup: history({ total: 5, extra: { 1: { deleted: true, text: "" }, 5: { replyTo: 2 } }, texts: { 3: zalgo } }) });
      await lineEl(page, 5).locator(".reply-head").waitFor();
      // Contrast of each text against what lies under it: the own bubble's colours (both ends of
      // its gradient) and the quote's tint, composed on a canvas as the page draws them.
      const ratios = () =>
        page.evaluate(() => {
          const ctx = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
          const paint = (colors) => {
            ctx.globalCompositeOperation = "source-over";
            ctx.fillStyle = "#ffffff";
            ctx.fillRect(0, 0, 1, 1);
            for (const c of colors) {
              ctx.fillStyle = "#010203";
              ctx.fillStyle = c;
              if (ctx.fillStyle === "#010203") throw new Error("canvas does not read " + c);
              ctx.fillRect(0, 0, 1, 1);
            }
            return [...ctx.getImageData(0, 0, 1, 1).data].slice(0, 3);
          };
          const lum = (rgb) => {
            const [r, g, b] = rgb.map((v) => {
              const c = v / 255;
              return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
            });
            return 0.2126 * r + 0.7152 * g + 0.0722 * b;
          };
          const contrast = (a, b) => {
            const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
            return (x + 0.05) / (y + 0.05);
          };
          const probe = (bubble, value) => {
            const el = document.createElement("span");
            el.style.color = value;
            bubble.append(el);
            const c = getComputedStyle(el).color;
            el.remove();
            return c;
          };
          const worst = (el, under) => {
            const bubble = el.closest(".bubble");
            const ends = [probe(bubble, "var(--bubble-own, var(--c-own))"), probe(bubble, "var(--bubble-own-end, var(--c-own))")];
            return Math.min(...ends.map((end) => contrast(paint([end, ...under, getComputedStyle(el).color]), paint([end, ...under]))));
          };
          const head = document.querySelector('[data-line-id="i-5"] .reply-head');
          const tint = getComputedStyle(head).backgroundColor;
          return {
            author: worst(head.querySelector(".reply-author"), [tint]),
            quote: worst(head.querySelector(".reply-text"), [tint]),
            deleted: worst(document.querySelector('[data-line-id="i-1"] .line-text.deleted'), []),
          };
        });
      for (const palette of ["velmora", "lavender", "forest", "sunset"]) {
        for (const theme of ["light", "dark"]) {
          await page.evaluate(([p, t]) => {
            document.documentElement.setAttribute("data-palette", p);
            document.documentElement.setAttribute("data-theme", t);
          }, [palette, theme]);
          const r = await ratios();
          for (const [what, ratio] of Object.entries(r)) assert.ok(ratio >= 4.5, `${palette}, ${theme}: ${what} reads at ${ratio.toFixed(2)}:1`);
        }
      }
      await page.evaluate(() => document.documentElement.setAttribute("data-palette", "velmora"));
      await shot("own-bubble-quote-dark");
      // Marks stacked under line 3 would run down over the lines below it: the free space beside
      // line 5 (an own line, on the right) holds no ink, only the room's plain background.
      await page.mouse.move(5, 5);
      const h = await page.locator(".history").boundingBox();
      const l = await lineEl(page, 5).boundingBox();
      const png = await page.screenshot({ clip: { x: h.x, y: l.y, width: 240, height: l.height } });
      const ink = await page.evaluate(async (b64) => {
        const bmp = await createImageBitmap(await (await fetch("data:image/png;base64," + b64)).blob());
        const c = new OffscreenCanvas(bmp.width, bmp.height).getContext("2d");
        c.drawImage(bmp, 0, 0);
        const d = c.getImageData(0, 0, bmp.width, bmp.height).data;
        let most = 0;
        // Each pixel against the last one of its row: the background only changes from top to bottom.
        for (let y = 0; y < bmp.height; y++) {
          const e = (y * bmp.width + bmp.width - 1) * 4;
          for (let x = 0; x < bmp.width; x++) {
            const o = (y * bmp.width + x) * 4;
            most = Math.max(most, Math.abs(d[o] - d[e]), Math.abs(d[o + 1] - d[e + 1]), Math.abs(d[o + 2] - d[e + 2]));
          }
        }
        return most;
      }, png.toString("base64"));
      assert.ok(ink < 24, `the marks of line 3 stay inside its bubble (a pixel beside line 5 differs by ${ink})`);
    },
  },
  {
    name: "room view: at 760 px the composer's hint is one line without a scrollbar; the empty-room text names agents only where there are some",
    async run({ page, open }) {
      const people = [{ name: "alex" }, { name: "anna" }];
      await page.setViewportSize({ width: 760, height: 640 });
      await open(host({ "App.Rooms": [roomOf(1, "Без агентов", { members: people, last: undefined }), roomOf(2, "С агентом", { last: undefined })], "App.ShowRoom": { lines: [], receipts: [] } }));
      await page.getByRole("listbox", { name: "Комнаты" }).getByRole("option", { name: /^Без агентов/ }).click();
      await page.getByText("Сообщений пока нет.", { exact: true }).waitFor();
      const field = page.getByRole("textbox", { name: "Сообщение" });
      await field.waitFor();
      const box = await field.evaluate((f) => ({ client: f.clientHeight, scroll: f.scrollHeight, overflow: getComputedStyle(f).overflowY, width: f.clientWidth }));
      assert.ok(box.scroll <= box.client + 1, `the hint fits one line: ${JSON.stringify(box)}`);
      assert.ok(box.client <= 42, `the empty field is one line high: ${JSON.stringify(box)}`);
      assert.notEqual(box.overflow, "scroll");
      // Text still grows the field, up to its largest height, and only then scrolls.
      await field.fill("строка\n".repeat(20));
      const grown = await field.evaluate((f) => ({ client: f.clientHeight, overflow: getComputedStyle(f).overflowY }));
      assert.ok(grown.client > 150 && grown.overflow === "auto", JSON.stringify(grown));
      await field.fill("");
      await page.getByRole("listbox", { name: "Комнаты" }).getByRole("option", { name: /^С агентом/ }).click();
      await page.getByText("Сообщений пока нет. Обратитесь к агенту через @имя, чтобы он ответил.", { exact: true }).waitFor();
    },
  },
  {
    name: "page: the window's icon is served, so no start asks for a missing favicon.ico",
    async run({ page, open }) {
      const missing = [];
      page.on("response", (r) => r.status() === 404 && missing.push(r.url()));
      await open(host(), { setup: history({ total: 2 }) });
      await lineEl(page, 2).waitFor();
      const icon = await page.evaluate(async () => {
        const href = document.querySelector('link[rel="icon"]')?.href ?? "";
        const img = new Image();
        img.src = href;
        await img.decode();
        return { href, width: img.naturalWidth, status: (await fetch("/favicon.ico")).status };
      });
      assert.ok(icon.href.endsWith("/favicon.ico"), icon.href);
      assert.equal(icon.status, 200);
      assert.ok(icon.width >= 16);
      assert.deepEqual(missing.filter((u) => u.includes("favicon")), []);
    },
  },
];
