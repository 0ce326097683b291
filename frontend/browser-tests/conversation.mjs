// Browser tests of the conversation screens against the fake host: the room list, opening and
// paging a room's history, live merging, marking read, the message line's text and actions, and
// the composer's keys, mentions and drafts. Screenshots of a conversation go to test-results/.
import assert from "node:assert/strict";
import { calls, emit, setTheme } from "./fakeCalls.mjs";

const unlocked = { hasAccount: true, unlocked: true, online: true, username: "alex", server: "chat.example.org", role: "member", deviceId: 7, roomsLoaded: true };
const T0 = new Date("2025-03-10T12:00:00+03:00").getTime();
const actions = { mutations: true, admin: true, reactions: ["👍", "❤️", "😂", "😮", "😢", "🙏", "🔥", "🎉"], editHours: 48 };
const members = [{ name: "alex" }, { name: "anna" }, { name: "anbot", agent: true, role: "agent" }, { name: "oleg" }];

export const roomOf = (id, name, extra = {}) => ({
  id, name, members, unread: 0, mentions: 0, muted: false, archived: false, pinned: false, pinOrder: 0, readOnly: false, actions,
  last: { id: id * 10, t: T0 - id * 3600000, from: "anna", text: "Последнее сообщение" }, ...extra,
});

export function host(answers = {}) {
  return {
    answers: {
      "App.Status": unlocked,
      "App.SetFocused": null,
      "App.SetDeviceTimeZone": null,
      "App.Settings": { theme: "light", autoLockMinutes: 15, lockMode: "protect", sendKey: "enter", mySide: "right" },
      "App.SetTheme": null,
      "App.Rooms": [roomOf(1, "Проект Альфа")],
      "App.UIState": { room: 1, scroll: 0, folder: "all" },
      "App.SetUIState": null,
      "App.Features": ["outbox"],
      "App.Alerts": [],
      "App.MarkRead": null,
      "App.CloseRoom": null,
      "App.SendMessage": null,
      "App.Pins": [],
      "App.Draft": { text: "" },
      "App.SaveDraft": null,
      "App.EditMessage": null,
      "App.React": null,
      "App.PinMessage": null,
      "App.DeleteMessages": null,
      "System.SystemSettings": { platform: "linux", tray: true, scheme: true, closeAction: "ask" },
      "System.ExportCaps": { open: false, openWith: false, copyFiles: false, share: false, shareText: false },
      "System.TakeLink": { kind: "" },
      "System.LinkWaiting": false,
      "System.ShareWaiting": false,
      "System.TakeShare": { files: [], skipped: [] },
      "System.SetUnread": null,
      "System.ClipboardFiles": [],
      ...answers,
    },
  };
}

/** A room history of `total` lines served by ShowRoom, Older, Newer and HistoryAround inside the page. */
export function history(cfg) {
  return `(fake) => {
    const cfg = ${JSON.stringify({ authors: ["anna", "alex", "anna", "oleg"], me: "alex", unread: 0, pending: [], receipts: [], extra: {}, texts: {}, step: 60000, ...cfg })};
    const base = ${T0} - 3600000;
    const lines = [];
    for (let i = 1; i <= cfg.total; i++) {
      const from = cfg.authors[i % cfg.authors.length];
      const l = { id: i, t: base - (cfg.total - i) * cfg.step, from, text: cfg.texts[i] ?? "Сообщение номер " + i, ...(cfg.extra[i] ?? {}) };
      if (from === cfg.me) l.own = true;
      lines.push(l);
    }
    window.__lines = lines;
    fake.handle("App.ShowRoom", (room, n) => {
      const s = window.__lines;
      const unread = cfg.unread;
      return { lines: [...s.slice(-n), ...cfg.pending], readUpTo: 0, unread, mentions: 0, firstUnread: unread ? s[s.length - unread].id : 0, receipts: cfg.receipts };
    });
    fake.handle("App.Older", (room, before, n) => { const s = window.__lines.filter((l) => l.id < before); return s.slice(Math.max(0, s.length - n)); });
    fake.handle("App.Newer", (room, after, n) => window.__lines.filter((l) => l.id > after).slice(0, n));
    fake.handle("App.HistoryAround", (room, id, b, a) => {
      const s = window.__lines;
      const i = s.findIndex((l) => l.id === id);
      return i < 0 ? [] : s.slice(Math.max(0, i - b), i + 1 + Math.max(0, a));
    });
  }`;
}

const lineEl = (page, id) => page.locator(`[data-line-id="i-${id}"]`);
const history$ = (page) => page.locator(".history");

async function waitCalls(page, key, n = 1) {
  await page.waitForFunction(([k, n]) => window.__fake.callsOf(k).length >= n, [key, n], { timeout: 5000 });
  return calls(page, key);
}

async function scrollHistory(page, to) {
  await page.evaluate((to) => {
    const el = document.querySelector(".history");
    el.scrollTop = to === "bottom" ? el.scrollHeight : to;
  }, to);
  await page.waitForTimeout(80);
}

const conversationRooms = [
  roomOf(1, "Проект Альфа", { unread: 3, pinned: true, pinOrder: 1, last: { id: 40, t: T0 - 60000, from: "anna", text: "Посмотри https://example.org/plan, пожалуйста" } }),
  roomOf(2, "Семья", { pinned: true, pinOrder: 2, muted: true, unread: 5, last: { id: 7, t: T0 - 7200000, from: "alex", own: true, status: "sent", text: "Буду к ужину" } }),
  roomOf(3, "Дизайн", { mentions: 1, unread: 1, last: { id: 9, t: T0 - 86400000 * 2, from: "oleg", text: "@alex глянь макет" } }),
  roomOf(4, "Поддержка", { draft: "Нужно уточнить сроки", last: { id: 11, t: T0 - 86400000 * 20, from: "anbot", text: "Готово" } }),
  roomOf(5, "Старые дела", { archived: true, last: { id: 2, t: T0 - 86400000 * 400, from: "anna", text: "ок" } }),
  roomOf(6, "Путешествия", { readOnly: true, last: { id: 3, t: T0 - 86400000 * 40, from: "anna", file: { id: 1, name: "маршрут.pdf", size: 120000, kind: "file" }, text: "" } }),
];

const conversationTexts = {
  31: "Привет! Как продвигается проект?",
  32: "Почти готово: осталось согласовать макет и тексты.",
  33: "Отлично. Пришлю комментарии вечером.",
  34: "Я набросал план, вот ссылка: https://example.org/plan",
  35: "Спасибо, посмотрю 👍",
  36: "@alex можешь проверить, что всё на месте?",
  37: "Да, сейчас проверю",
  38: "<img src=x onerror=\"window.__pwned=1\"> — это просто текст",
  39: "Сводка готова: три задачи закрыты, одна в работе.",
  40: "Посмотри https://example.org/plan, пожалуйста",
};

export const conversationTests = [
  {
    name: "room list: folders, counters, search, pins and the conversation in light and dark",
    async run({ page, open, shot }) {
      await open(
        host({
          "App.Rooms": conversationRooms,
          "App.SetPinOrder": null,
          "App.Features": ["outbox"],
        }),
        {
          clock: true,
          setup: history({
            total: 40,
            unread: 3,
            step: 240000,
            authors: ["anna", "alex", "anbot", "anna", "alex", "oleg"],
            texts: conversationTexts,
            receipts: [{ name: "anna", upTo: 38 }],
            extra: {
              35: { reactions: [{ emoji: "👍", count: 2, mine: true, users: ["alex", "anna"] }], replyTo: 34, quote: { id: 34, from: "alex", text: "Я набросал план, вот ссылка: https://example.org/plan" } },
              36: { mention: true },
              37: { edited: true },
              39: { agent: true },
            },
          }),
        },
      );
      const list = page.getByRole("listbox", { name: "Комнаты" });
      await list.getByRole("option").first().waitFor();
      const names = await list.locator(".room-name").allTextContents();
      assert.deepEqual(names, ["Проект Альфа", "Семья", "Дизайн", "Поддержка", "Путешествия"]);
      // Counters: the muted room adds nothing; the archived one is reached through "Мой архив".
      const tabs = await page.getByRole("tab").allTextContents();
      assert.deepEqual(tabs, ["Все2", "Непрочитанные2", "Упоминания1", "Агенты2"]);
      await page.getByText("Черновик:").waitFor();
      await page.getByRole("img", { name: "3 непрочитанных" }).waitFor();
      await lineEl(page, 40).waitFor();
      await page.waitForTimeout(300);
      await shot("conversation-light");
      await setTheme(page, "dark");
      await shot("conversation-dark");
      await setTheme(page, "light");

      const search = page.getByRole("searchbox", { name: "Поиск комнат, людей и сообщений" });
      await search.fill("#анн");
      await page.getByText("Комнаты и люди не найдены.").waitFor();
      await search.fill("@анб");
      await page.getByText("Комнаты и люди не найдены.").waitFor();
      await search.fill("@anb");
      assert.equal(await list.getByRole("option").count(), 6);
      await list.getByText("участник: anbot").first().waitFor();
      await search.fill("семь");
      await search.press("Enter");
      await page.waitForSelector('[data-active-room="2"]');
      assert.equal(await search.inputValue(), "");

      await page.getByRole("tab", { name: /Упоминания/ }).click();
      assert.deepEqual(await list.locator(".room-name").allTextContents(), ["Дизайн"]);
      await page.getByRole("tab", { name: /Все/ }).click();
      await page.getByRole("button", { name: /Мой архив/ }).click();
      await page.getByText("Комнаты здесь скрыты только у вас и на этом устройстве. Остальные участники продолжают общение.").waitFor();
      assert.deepEqual(await list.locator(".room-name").allTextContents(), ["Старые дела"]);
      await page.getByRole("button", { name: /Мой архив/ }).click();

      // Dragging the second pin onto the first stores the new order.
      await list.getByRole("option", { name: /^Семья/ }).dragTo(list.getByRole("option", { name: /^Проект Альфа/ }));
      assert.deepEqual(await waitCalls(page, "App.SetPinOrder"), [[[2, 1]]]);
      const saved = await waitCalls(page, "App.SetUIState");
      assert.ok(saved.some(([s]) => s.folder === "all"));
    },
  },
  {
    name: "room rows: an own message waiting offline shows with its state; a line deleted for everybody says so",
    async run({ page, open }) {
      await open(host({ "App.Rooms": [roomOf(1, "Проект Альфа"), roomOf(2, "Семья")] }), { setup: history({ total: 5 }) });
      const row = page.getByRole("listbox", { name: "Комнаты" }).getByRole("option", { name: /^Семья/ });
      await row.getByText("Последнее сообщение").waitFor();
      await emit(page, "room", roomOf(2, "Семья", { last: { id: 0, t: T0, from: "alex", own: true, text: "пока офлайн", key: "l-q-2", status: "queued" } }));
      await row.locator(".room-preview").getByText("Вы: пока офлайн", { exact: true }).waitFor();
      await row.getByTitle("В очереди: уйдёт, когда появится связь").waitFor();
      await emit(page, "room", roomOf(2, "Семья", { last: { id: 21, t: T0, from: "anna", text: "", deleted: true } }));
      await row.locator(".room-preview").getByText("anna: Сообщение удалено", { exact: true }).waitFor();
    },
  },
  {
    name: "a room with 400 unread lines opens detached and pages newer lines to the newest",
    async run({ page, open }) {
      const pending = [{ id: 0, t: T0, from: "alex", own: true, text: "ещё в очереди", key: "l-q-1", status: "queued" }];
      await open(host(), { setup: history({ total: 1000, unread: 400, pending }) });
      const first = 601;
      await lineEl(page, first).waitFor();
      const around = await waitCalls(page, "App.HistoryAround");
      assert.deepEqual(around[0], [1, first, 20, 150]);
      await page.locator("[data-unread-sep]").waitFor();
      // The unread separator sits at the top of the viewport.
      const top = await page.evaluate(() => {
        const sep = document.querySelector("[data-unread-sep]").getBoundingClientRect().top;
        return sep - document.querySelector(".history").getBoundingClientRect().top;
      });
      assert.ok(top >= 0 && top < 60, "separator near the top: " + top);
      assert.equal(await page.getByText("ещё в очереди").count(), 0, "pending lines wait while detached");
      await page.getByRole("button", { name: "К новым сообщениям" }).waitFor();
      for (let i = 0; i < 12; i++) {
        await scrollHistory(page, "bottom");
        if ((await page.getByText("ещё в очереди").count()) > 0) break;
      }
      await page.getByText("ещё в очереди").waitFor();
      const newer = await calls(page, "App.Newer");
      assert.deepEqual(newer.map((a) => a[1]), [751, 901]);
      await lineEl(page, 1000).waitFor();
      const marks = (await calls(page, "App.MarkRead")).map((a) => a[1]);
      assert.ok(marks.length > 0);
      for (let i = 1; i < marks.length; i++) assert.ok(marks[i] > marks[i - 1], "read marks only rise: " + marks);
      assert.ok(marks[marks.length - 1] >= 990);
    },
  },
  {
    name: "arrivals: the counter grows while reading older lines, a pending line is replaced by its key",
    async run({ page, open }) {
      await open(host({ "App.SendMessage": { $delay: 150, value: null } }), { setup: history({ total: 300 }) });
      await lineEl(page, 300).waitFor();
      await scrollHistory(page, 2000);
      await page.waitForTimeout(100);
      await emit(page, "message", { room: 1, line: { id: 301, t: T0, from: "anna", text: "новое 1" } });
      await emit(page, "message", { room: 1, line: { id: 302, t: T0, from: "anna", text: "новое 2" } });
      await emit(page, "message", { room: 2, line: { id: 303, t: T0, from: "anna", text: "чужая комната" } });
      const down = page.getByRole("button", { name: "К новым сообщениям" });
      await down.getByText("2", { exact: true }).waitFor();
      await down.click();
      await lineEl(page, 302).waitFor();
      await down.waitFor({ state: "detached" });

      const field = page.getByRole("textbox", { name: "Сообщение" });
      await field.fill("  привет  ");
      await field.press("Enter");
      const sent = await waitCalls(page, "App.SendMessage");
      const [room, text, reply, key] = sent[0];
      assert.deepEqual([room, text, reply], [1, "привет", 0]);
      assert.match(key, /^l-[0-9a-z]+-[0-9a-z]+$/);
      await page.locator(`[data-line-id="k-${key}"]`).getByTitle("Отправляется").waitFor();
      await emit(page, "line", { room: 1, line: { id: 0, t: T0, from: "alex", own: true, text: "привет", key, status: "queued" } });
      await emit(page, "line", { room: 1, line: { id: 304, t: T0, from: "alex", own: true, text: "привет", key, status: "sent" } });
      await page.locator(`[data-line-id="k-${key}"]`).getByTitle("Принято сервером").waitFor();
      assert.equal(await page.getByText("привет", { exact: true }).count(), 1);
      assert.equal(await field.inputValue(), "");
      const drafts = await waitCalls(page, "App.SaveDraft");
      assert.deepEqual(drafts[drafts.length - 1], [1, { text: "", cursor: 0, replyTo: 0, files: [] }]);
    },
  },
  {
    name: "a failed send is marked by its failure class; marking read waits for the focus",
    async run({ page, open }) {
      await open(host({ "App.SendMessage": { $reject: "нет связи с сервером, попробуйте через минуту" } }), { setup: history({ total: 20 }) });
      await lineEl(page, 20).waitFor();
      await waitCalls(page, "App.MarkRead");
      const field = page.getByRole("textbox", { name: "Сообщение" });
      await field.fill("не уйдёт");
      await field.press("Enter");
      await page.getByText("не отправлено: нет связи с сервером, попробуйте через минуту").waitFor();
      await page.evaluate(() => {
        Object.defineProperty(document, "hasFocus", { value: () => false, configurable: true });
      });
      const before = (await calls(page, "App.MarkRead")).length;
      await emit(page, "message", { room: 1, line: { id: 21, t: T0, from: "anna", text: "пока вас нет" } });
      await lineEl(page, 21).waitFor();
      await page.waitForTimeout(150);
      assert.equal((await calls(page, "App.MarkRead")).length, before);
      await page.evaluate(() => {
        Object.defineProperty(document, "hasFocus", { value: () => true, configurable: true });
        window.dispatchEvent(new Event("focus"));
      });
      const after = await waitCalls(page, "App.MarkRead", before + 1);
      assert.deepEqual(after[after.length - 1], [1, 21]);
    },
  },
  {
    name: "a stalled send: the line the back end marked unknown shows the reason the call gave",
    async run({ page, open }) {
      const why = "сервер не ответил: сообщение могло дойти, проверьте, прежде чем отправлять снова";
      await open(host(), {
        setup: `(fake) => {
          (${history({ total: 5 })})(fake);
          fake.handle("App.SendMessage", (room, text, reply, key) => {
            fake.emit("line", { room, line: { id: 0, t: ${T0}, from: "alex", own: true, text, key, status: "unknown" } });
            throw ${JSON.stringify(why)};
          });
        }`,
      });
      await lineEl(page, 5).waitFor();
      const field = page.getByRole("textbox", { name: "Сообщение" });
      await field.fill("застряло");
      await field.press("Enter");
      const [[, , , key]] = await waitCalls(page, "App.SendMessage");
      const line = page.locator(`[data-line-id="k-${key}"]`);
      await line.locator(".problem-line").getByText("результат неизвестен: " + why, { exact: true }).waitFor();
      await line.getByTitle("Результат неизвестен: ответ сервера потерялся, сообщение могло дойти").waitFor();
    },
  },
  {
    name: "message text stays text; links open outside; a failed reaction is undone",
    async run({ page, open }) {
      await open(host({ "App.React": { $reject: "нет связи с сервером, попробуйте через минуту" } }), {
        setup: history({
          total: 3,
          texts: { 1: '<img src=x onerror="window.__pwned=1"><b>жирный</b>', 2: "Смотри (https://example.org/a_(b)), и www.example.com." },
          extra: { 3: { reactions: [{ emoji: "🔥", count: 1, mine: false, users: ["anna"] }] } },
        }),
      });
      await lineEl(page, 1).getByText('<img src=x onerror="window.__pwned=1"><b>жирный</b>').waitFor();
      assert.equal(await lineEl(page, 1).locator("img, b").count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      const anchors = lineEl(page, 2).locator("a");
      assert.deepEqual(await anchors.allTextContents(), ["https://example.org/a_(b)", "www.example.com"]);
      assert.equal(await anchors.first().getAttribute("rel"), "noreferrer noopener");
      await anchors.nth(1).click();
      const opened = await page.evaluate(() => window.__fake.opened);
      assert.deepEqual(opened, ["https://www.example.com"]);
      assert.equal(new URL(page.url()).pathname, "/");
      // A middle click goes to the system browser as well, never into a window of the page.
      const windows = page.context().pages().length;
      await anchors.first().click({ button: "middle" });
      await page.waitForTimeout(150);
      assert.deepEqual(await page.evaluate(() => window.__fake.opened), ["https://www.example.com", "https://example.org/a_(b)"]);
      assert.equal(page.context().pages().length, windows);

      const chip = lineEl(page, 3).locator(".chip");
      await chip.click();
      await page.getByText("Реакция не отправлена: нет связи с сервером, попробуйте через минуту").waitFor();
      await chip.locator(".chip-count").getByText("1", { exact: true }).waitFor();
      assert.equal(await chip.getAttribute("aria-pressed"), "false");
      assert.deepEqual((await calls(page, "App.React"))[0], [1, 3, "🔥", true]);
    },
  },
  {
    name: "link previews: asked for the first address only while previews are on, the card opens the address outside",
    async run({ page, open, shot }) {
      await open(
        host({ "App.MediaSettings": { autoload: "small", linkPreview: true, maxAgeDays: 0, maxMB: 0 }, "App.LinkPreview": { url: "https://www.example.org/plan", site: "", title: "План работ", description: "Что и когда" } }),
        { setup: history({ total: 3, texts: { 2: "План: https://www.example.org/plan и https://other.example/x", 3: "без ссылок" }, extra: { 1: { deleted: true, text: "" } } }) },
      );
      const card = lineEl(page, 2).locator(".link-preview");
      await card.getByText("План работ").waitFor();
      await card.getByText("example.org", { exact: true }).waitFor();
      await card.getByText("Что и когда").waitFor();
      await shot("link-preview");
      assert.deepEqual(await calls(page, "App.LinkPreview"), [["https://www.example.org/plan"]]);
      await card.click();
      assert.deepEqual(await page.evaluate(() => window.__fake.opened), ["https://www.example.org/plan"]);
      await emit(page, "mediaSettings", { autoload: "small", linkPreview: false, maxAgeDays: 0, maxMB: 0 });
      await card.waitFor({ state: "detached" });
    },
  },
  {
    name: "line menus: an unknown send with safe retry, and the delete dialog of an old own line",
    async run({ page, open }) {
      const pending = [{ id: 0, t: T0, from: "alex", own: true, text: "потерялось", key: "l-u-1", status: "unknown", safeRetry: true }];
      await open(host({ "App.RetrySend": null, "App.DiscardSend": null, "App.Rooms": [roomOf(1, "Проект Альфа", { actions: { ...actions, admin: false } })] }), {
        setup: history({ total: 4, pending, extra: { 3: { own: true, from: "alex", canEdit: false, canDelete: false } } }),
      });
      const lost = page.locator('[data-line-id="k-l-u-1"]');
      // Nothing tells why: the state word stands alone, without a colon.
      await lost.locator(".problem-line").getByText("результат неизвестен", { exact: true }).waitFor();
      await lost.click({ button: "right" });
      const menu = page.getByRole("menu", { name: "Действия с сообщением" });
      const items = await menu.getByRole("menuitem").allTextContents();
      assert.deepEqual(items, ["Копировать текст", "Отправить ещё раз (без дубля)", "Отменить отправку"]);
      await menu.getByRole("menuitem", { name: "Отправить ещё раз (без дубля)" }).click();
      assert.deepEqual(await waitCalls(page, "App.RetrySend"), [[1, "l-u-1"]]);

      await lineEl(page, 3).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Удалить…" }).click();
      const dlg = page.getByRole("alertdialog", { name: "Удалить сообщение?" });
      await dlg.getByText("Удалить у всех нельзя: можно удалять только свои сообщения и только в течение 48 ч после отправки").waitFor();
      const forAll = dlg.getByRole("button", { name: "Удалить у всех" });
      assert.equal(await forAll.isDisabled(), true);
      assert.equal(await forAll.getAttribute("title"), "Удалить у всех нельзя: можно удалять только свои сообщения и только в течение 48 ч после отправки");
      await page.waitForFunction(() => document.activeElement?.textContent === "Отмена");
      await dlg.getByRole("button", { name: "Удалить у меня" }).click();
      assert.deepEqual(await waitCalls(page, "App.DeleteMessages"), [[1, [3], false]]);
      await lineEl(page, 3).waitFor({ state: "detached" });
    },
  },
  {
    name: "pinned messages: the bar, the list, a jump and unpinning a pin whose record lacks the flag",
    async run({ page, open }) {
      const pins = [
        { id: 2, t: T0, from: "anna", text: "Сообщение номер 2" },
        { id: 4, t: T0, from: "oleg", text: "Сообщение номер 4", pinned: true },
      ];
      await open(host({ "App.Pins": pins }), { setup: history({ total: 300 }) });
      const bar = page.getByRole("button", { name: /📌 Закреплено/ });
      await bar.getByText("Сообщение номер 2").waitFor();
      assert.equal(await bar.getAttribute("title"), "Перейти к закреплённому сообщению");
      await page.getByRole("button", { name: "Все (2)" }).click();
      const dlg = page.getByRole("dialog", { name: "Закреплённые сообщения" });
      await dlg.getByRole("button", { name: "Открепить" }).first().click();
      assert.deepEqual(await waitCalls(page, "App.PinMessage"), [[1, 2, false]]);
      await dlg.getByRole("button", { name: /oleg/ }).click();
      await dlg.waitFor({ state: "detached" });
      await lineEl(page, 4).waitFor();
      assert.deepEqual((await calls(page, "App.HistoryAround"))[0], [1, 4, 40, 40]);
    },
  },
  {
    name: "a file line's menu hands the file to other programs as far as the platform can",
    async run({ page, open }) {
      const saved = "/home/alex/Downloads/Velmora/план.pdf";
      await open(
        host({
          "System.ExportCaps": { open: true, openWith: true, copyFiles: true, share: true, shareText: false },
          "App.Exported": saved,
          "System.OpenFile": null,
          "System.OpenFileWith": null,
          "System.CopyFiles": null,
          "System.ShareFiles": null,
        }),
        { setup: history({ total: 3, extra: { 2: { file: { id: 9, name: "план.pdf", size: 2048, kind: "file" }, text: "" } } }) },
      );
      await lineEl(page, 2).click({ button: "right" });
      const menu = page.getByRole("menu", { name: "Действия с сообщением" });
      const items = await menu.getByRole("menuitem").allTextContents();
      for (const want of ["Открыть", "Открыть с помощью…", "Копировать файл", "Поделиться…"]) assert.ok(items.includes(want), want + " in " + items);
      assert.ok(items.indexOf("Поделиться…") < items.indexOf("Копировать ID"));
      await menu.getByRole("menuitem", { name: "Копировать файл" }).click();
      await page.getByText("Скопировано: вставьте в папку, письмо или другую программу").waitFor();
      assert.deepEqual(await waitCalls(page, "System.CopyFiles"), [[[saved], ""]]);
      await lineEl(page, 2).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Открыть", exact: true }).click();
      assert.deepEqual(await waitCalls(page, "System.OpenFile"), [[saved]]);
      // Text alone is offered for sharing only where text can be shared.
      await lineEl(page, 3).click({ button: "right" });
      assert.equal(await page.getByRole("menuitem", { name: "Поделиться…" }).count(), 0);
    },
  },
  {
    name: "selection: the chosen messages are copied with their authors and times, and the selection ends",
    async run({ page, open }) {
      await open(host(), { setup: history({ total: 6 }) });
      await lineEl(page, 6).waitFor();
      await lineEl(page, 4).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Выбрать" }).click();
      const bar = page.getByRole("toolbar", { name: "Выбранные сообщения" });
      await bar.getByText("Выбрано: 1").waitFor();
      await lineEl(page, 5).click();
      await bar.getByText("Выбрано: 2").waitFor();
      const copy = bar.getByRole("button", { name: "Копировать" });
      assert.equal(await copy.getAttribute("title"), "Текст сообщений — в буфер обмена");
      assert.equal(await bar.getByRole("button", { name: "Поделиться…" }).count(), 0);
      await copy.click();
      await page.getByText("Сообщения скопированы").waitFor();
      await bar.waitFor({ state: "detached" });
      const [text] = await page.evaluate(() => window.__fake.clipboard);
      assert.match(text, /^anna, \d\d\.\d\d\.\d{4} \d\d:\d\d\nСообщение номер 4\n\nalex, \d\d\.\d\d\.\d{4} \d\d:\d\d\nСообщение номер 5$/);
    },
  },
  {
    name: "composer: send keys, input-method composition, mentions in order, replies and drafts",
    async run({ page, open }) {
      await open(host({ "App.Draft": { text: "черновик", cursor: 3 } }), { setup: history({ total: 5 }) });
      const field = page.getByRole("textbox", { name: "Сообщение" });
      await page.waitForFunction(() => document.querySelector(".composer-field")?.value === "черновик");
      assert.equal(await field.evaluate((el) => el.selectionStart), 3);
      await field.fill("");
      await field.type("@an");
      const options = page.getByRole("listbox", { name: "Упоминание" }).getByRole("option");
      assert.deepEqual(await options.allTextContents(), ["@anbot", "@anna"]);
      await field.press("ArrowDown");
      await field.press("Tab");
      assert.equal(await field.inputValue(), "@anna ");
      // An Enter that belongs to an input method never sends.
      await field.evaluate((el) => {
        el.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
        el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, isComposing: true, keyCode: 229 }));
        el.dispatchEvent(new CompositionEvent("compositionend", { data: "ё", bubbles: true }));
        el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      });
      await page.waitForTimeout(100);
      assert.equal((await calls(page, "App.SendMessage")).length, 0);
      await field.press("Enter");
      assert.deepEqual((await waitCalls(page, "App.SendMessage"))[0].slice(0, 3), [1, "@anna", 0]);

      // Reply, then the saved draft carries its target 400 ms later.
      await lineEl(page, 4).hover();
      await lineEl(page, 4).getByRole("button", { name: "Ответить" }).click();
      await page.getByText("Ответ", { exact: true }).waitFor();
      await field.type("да");
      await page.waitForTimeout(600);
      const saved = await calls(page, "App.SaveDraft");
      assert.deepEqual(saved[saved.length - 1], [1, { text: "да", cursor: 2, replyTo: 4, files: [] }]);
      await field.press("Escape");
      await page.getByText("Ответ", { exact: true }).waitFor({ state: "detached" });

      // "mod-enter": Enter makes a new line, Ctrl+Enter sends.
      await emit(page, "settings", { sendKey: "mod-enter", mySide: "right" });
      await page.getByRole("textbox", { name: "Сообщение" }).and(page.locator("[placeholder*='Ctrl+Enter — отправить']")).waitFor();
      await field.fill("строка");
      await field.press("Enter");
      await field.type("вторая");
      assert.equal(await field.inputValue(), "строка\nвторая");
      assert.equal((await calls(page, "App.SendMessage")).length, 1);
      await field.press("Control+Enter");
      const sent = await waitCalls(page, "App.SendMessage", 2);
      assert.deepEqual(sent[1].slice(0, 3), [1, "строка\nвторая", 4 - 4]);
    },
  },
  {
    name: "composer: a pasted screenshot is named by its time and staged; a row removed while staging drops its copy",
    async run({ page, open }) {
      const staged = { path: "/acc/staged/a1.png", name: "", size: 68, temp: true };
      await open(host({ "App.StageClipboard": { $delay: 300, value: staged }, "App.DropStaged": null }), { setup: history({ total: 3 }) });
      const field = page.getByRole("textbox", { name: "Сообщение" });
      await field.waitFor();
      // Without the picking method there is no file button to fail.
      assert.equal(await page.getByRole("button", { name: "Отправить файл (или перетащите его в окно)" }).count(), 0);
      const paste = () =>
        page.evaluate(() => {
          const dt = new DataTransfer();
          dt.items.add(new File([new Uint8Array([137, 80, 78, 71])], "image.png", { type: "image/png" }));
          document.querySelector(".composer-field").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
        });
      await paste();
      const row = page.locator(".composer-file");
      await row.getByText("подготовка…").waitFor();
      assert.match(await row.locator(".file-name").textContent(), /^Снимок \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.png$/);
      const [[name, mime, data]] = await calls(page, "App.StageClipboard");
      assert.deepEqual([name.startsWith("Снимок "), mime, data], [true, "image/png", "iVBORw=="]);
      await row.getByRole("button", { name: /^Убрать Снимок/ }).click();
      assert.equal(await row.count(), 0);
      assert.deepEqual((await waitCalls(page, "App.DropStaged"))[0], [{ path: staged.path, name: "", size: 68, caption: "", temp: true, original: false }]);

      await paste();
      await row.getByText("68 Б").waitFor();
      await page.waitForTimeout(500);
      const saved = await calls(page, "App.SaveDraft");
      assert.deepEqual(saved[saved.length - 1][1].files.map((f) => [f.path, f.temp]), [[staged.path, true]]);
      assert.equal((await calls(page, "App.DropStaged")).length, 1);
    },
  },
  {
    name: "composer: a restored draft's reply target outside the loaded page is read from history",
    async run({ page, open }) {
      await open(host({ "App.Draft": { text: "ответ", replyTo: 3 } }), { setup: history({ total: 300 }) });
      await lineEl(page, 300).waitFor();
      await page.locator(".composer-bar").getByText("Сообщение номер 3").waitFor();
      await page.locator(".composer-bar").getByText("oleg", { exact: true }).waitFor();
      assert.ok((await calls(page, "App.HistoryAround")).some((a) => a[1] === 3 && a[2] === 0 && a[3] === 0));
    },
  },
  {
    name: "editing: up edits the last own line, a file in the field refuses, a failed edit is restored",
    async run({ page, open }) {
      await open(host({ "App.EditMessage": { $reject: "нет связи с сервером, попробуйте через минуту" } }), {
        setup: history({ total: 6, extra: { 5: { canEdit: true } } }),
      });
      await lineEl(page, 6).waitFor();
      const field = page.getByRole("textbox", { name: "Сообщение" });
      await field.focus();
      await field.press("ArrowUp");
      await page.getByText("Редактирование", { exact: true }).waitFor();
      assert.equal(await field.inputValue(), "Сообщение номер 5");
      await field.fill("исправлено");
      await field.press("Enter");
      await page.getByText("Не изменено: нет связи с сервером, попробуйте через минуту").waitFor();
      await lineEl(page, 5).getByText("Сообщение номер 5").waitFor();
      assert.deepEqual((await calls(page, "App.EditMessage"))[0], [1, 5, "исправлено"]);

      await page.evaluate(() => window.__fake.drop(10, 10, ["/home/alex/отчёт.pdf", "/home/alex/отчёт.pdf"]));
      await page.getByText("отчёт.pdf").waitFor();
      assert.equal(await page.locator(".composer-file").count(), 1);
      await lineEl(page, 5).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Изменить" }).click();
      await page.getByText("Сначала отправьте или уберите файлы из поля ввода").waitFor();
    },
  },
];
