// Browser tests of the room panels against the fake host: the information panel and its
// notification and management controls, the room menu, the shared-materials tabs, the new-room
// form, the members dialog with safety codes, invites with QR codes, and my devices.
// Screenshots of the panel, menu, members warning, invite QR and devices go to test-results/.
import assert from "node:assert/strict";
import jsQR from "jsqr";
import { host, history, roomOf } from "./conversation.mjs";
import { calls, emit, waitCalls, setTheme } from "./fakeCalls.mjs";

const T0 = new Date("2025-03-10T12:00:00+03:00").getTime();
const agentStatus = { hasAccount: true, unlocked: true, online: true, username: "alex", server: "chat.example.org", role: "agent", deviceId: 7, roomsLoaded: true };
const adminStatus = { hasAccount: true, unlocked: true, online: true, username: "alex", server: "chat.example.org", role: "admin", deviceId: 7, roomsLoaded: true };

/** Decodes the QR image of an <img> on the page. */
async function decodeQR(page, selector) {
  const img = await page.evaluate(async (sel) => {
    const el = document.querySelector(sel);
    await el.decode();
    const c = document.createElement("canvas");
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(el, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height);
    return { w: c.width, h: c.height, data: Array.from(d.data) };
  }, selector);
  const code = jsQR(Uint8ClampedArray.from(img.data), img.w, img.h);
  assert.ok(code, "the QR image decodes");
  return { text: code.data, width: img.w };
}

const panelAnswers = {
  "App.SetMuted": null,
  "App.MuteFor": null,
  "App.SetRoomNotify": null,
  "App.SetRoomSound": null,
  "App.SetRoomQuiet": null,
  "App.SetRoomRemind": null,
  "App.SetPinned": null,
  "App.SetArchived": null,
  "App.SetPinOrder": null,
  "App.SetRoomClosed": null,
  "App.ClearHistory": null,
  "App.RemoveMember": null,
  "App.UpdateRoom": null,
  "App.SetRoomBot": null,
  "App.ServerBot": { available: true, configured: true, model: "gpt-mini" },
};

const panelRoom = (extra = {}) =>
  roomOf(1, "Проект Альфа", {
    notify: "", sound: "", quiet: "", quietFrom: 1380, quietTo: 480, remind: "", remindEvery: 0, remindTimes: 0,
    retentionSecs: 172800, bot: "recent", botContext: 30, botAllowed: true,
    members: [{ name: "alex", role: "owner" }, { name: "anna", role: "admin" }, { name: "oleg" }, { name: "ambrik", agent: true, role: "agent", bot: true }],
    ...extra,
  });

async function openPanel(page) {
  await page.getByRole("button", { name: "О комнате" }).first().click();
  await page.locator('[data-mount="info-panel"] .room-info').waitFor();
}

const panel = (page) => page.locator('[data-mount="info-panel"]');

export const roomTests = [
  {
    name: "room panel: a muted room's notification controls wait; own quiet hours start at 23:00–08:00",
    async run({ page, open, shot }) {
      const until = new Date("2025-03-10T20:30:00+03:00").getTime();
      await open(host({ ...panelAnswers, "App.Rooms": [panelRoom({ muted: true, mutedUntil: until })] }), { clock: true, setup: history({ total: 5 }) });
      await openPanel(page);
      const p = panel(page);
      await p.getByText("Исчезающие сообщения: 2 дн.").waitFor();
      await p.getByText("Без звука до 20:30").waitFor();
      await p.getByText("🤖 Ambrik: видит последние 30 сообщений").waitFor();
      const mute = p.getByLabel("Без звука", { exact: true });
      assert.equal(await mute.evaluate((s) => s.options[s.selectedIndex].text), "до 20:30");
      assert.equal(await mute.evaluate((s) => s.options[s.selectedIndex].disabled), true);
      for (const name of ["Уведомлять", "Звук", "Тихие часы", "Напоминать"]) assert.equal(await p.getByLabel(name, { exact: true }).isDisabled(), true, name);
      await shot("room-panel-light");
      await setTheme(page, "dark");
      await shot("room-panel-dark");
      await setTheme(page, "light");

      await emit(page, "room", panelRoom({ muted: false }));
      const quiet = p.getByLabel("Тихие часы", { exact: true });
      await page.waitForFunction(() => !document.querySelector('[data-mount="info-panel"] select[aria-label="Тихие часы"]')?.disabled);
      await quiet.selectOption({ label: "Свои часы" });
      assert.deepEqual((await waitCalls(page, "App.SetRoomQuiet"))[0], [1, "own", 1380, 480]);
      await p.getByLabel("Без звука", { exact: true }).selectOption({ label: "на 8 часов" });
      assert.deepEqual((await waitCalls(page, "App.MuteFor"))[0], [1, 480]);
    },
  },
  {
    name: "room panel: Ambrik's count outside 5..200 is refused here; an agent account has no management",
    async run({ page, open }) {
      await open(host({ ...panelAnswers, "App.Rooms": [panelRoom()] }), { setup: history({ total: 5 }) });
      await openPanel(page);
      const p = panel(page);
      await p.getByText("Управление комнатой").click();
      await p.getByText("Сообщения исчезают через 2 дн. после отправки: на сервере и в истории этого устройства.").waitFor();
      const keep = p.getByLabel("Исчезающие сообщения");
      assert.ok((await keep.evaluate((s) => [...s.options].map((o) => o.text))).includes("2 дн."));
      const count = p.getByLabel("Последних сообщений");
      for (const bad of ["4", "201"]) {
        await count.fill(bad);
        await count.press("Enter");
        await page.getByText("Последних сообщений: от 5 до 200").first().waitFor();
        assert.equal(await count.inputValue(), "30");
      }
      await count.fill("50");
      await count.press("Enter");
      assert.deepEqual((await waitCalls(page, "App.SetRoomBot"))[0], [1, "recent", 50]);
      await page.getByText("Ambrik видит последние 50 сообщений").waitFor();
      assert.equal((await calls(page, "App.SetRoomBot")).length, 1);

    },
  },
  {
    name: "room management: retention, no agents, transcription hint and clearing on the server",
    async run({ page, open }) {
      await open(
        host({
          ...panelAnswers,
          "App.Rooms": [panelRoom({ transcribeAllowed: true })],
          "App.SetRoomTranscribe": null,
          "App.ServerTranscription": { available: true, configured: false, provider: "gemini" },
          "App.ClearRoom": null,
        }),
        { setup: history({ total: 5 }) },
      );
      await openPanel(page);
      const p = panel(page);
      await p.getByText("Управление комнатой").click();
      await p.getByText("Сервер не настроен для расшифровки: админ не ввёл ключ провайдера").waitFor();
      assert.equal(await p.getByLabel("Расшифровка голосовых на сервере").isDisabled(), true);
      await p.getByLabel("Исчезающие сообщения").selectOption({ label: "7 дней" });
      assert.deepEqual((await waitCalls(page, "App.UpdateRoom"))[0], [1, false, false, 604800]);
      await page.getByText("Сообщения исчезают через 7 дней").waitFor();
      await p.getByLabel("Без агентов").click();
      const ask = page.getByRole("alertdialog", { name: "Запретить агентов в комнате?" });
      await ask.getByText(/ambrik/).waitFor();
      await ask.getByRole("button", { name: "Запретить агентов" }).click();
      assert.deepEqual((await waitCalls(page, "App.UpdateRoom", 2))[1], [1, false, true, 172800]);
      await p.getByRole("button", { name: "Очистить историю на сервере…" }).click();
      const typed = page.getByRole("alertdialog", { name: "Очистить историю #Проект Альфа на сервере?" });
      await typed.getByRole("textbox").fill("проект альфа");
      await page.waitForFunction(() => {
        const b = [...document.querySelectorAll('[role="alertdialog"] button')].find((x) => x.textContent === "Очистить на сервере");
        return b && !b.disabled;
      });
      await typed.getByRole("button", { name: "Очистить на сервере" }).click();
      await page.getByText("История #Проект Альфа на сервере очищена").waitFor();
      assert.deepEqual(await calls(page, "App.ClearRoom"), [[1]]);
    },
  },
  {
    name: "room panel: no management for an agent account; failures offer a retry",
    async run({ page, open }) {
      await open(host({ ...panelAnswers, "App.Status": agentStatus, "App.SetPinned": { $seq: [{ $reject: "нет связи с сервером, попробуйте через минуту" }, null] }, "App.Rooms": [panelRoom()] }), { setup: history({ total: 5 }) });
      await openPanel(page);
      const p = panel(page);
      await p.getByRole("heading", { name: "Срок хранения" }).waitFor();
      assert.equal(await p.getByText("Управление комнатой").count(), 0);
      await p.getByRole("button", { name: "Закрепить" }).click();
      await page.getByText("нет связи с сервером, попробуйте через минуту").waitFor();
      await page.getByRole("button", { name: "Повторить" }).click();
      const pins = await waitCalls(page, "App.SetPinned", 2);
      assert.deepEqual(pins, [[1, true], [1, true]]);
    },
  },
  {
    name: "room menu: groups in order, moving the first pin up is disabled, the order is stored",
    async run({ page, open, shot }) {
      const rooms = [
        panelRoom({ pinned: true, pinOrder: 1 }),
        roomOf(2, "Семья", { pinned: true, pinOrder: 2 }),
        roomOf(3, "Дизайн"),
      ];
      await open(host({ ...panelAnswers, "App.Status": adminStatus, "App.Rooms": rooms }), { setup: history({ total: 5 }) });
      await page.locator('[data-room-row="1"]').click({ button: "right" });
      const menu = page.getByRole("menu", { name: "Комната Проект Альфа" });
      await menu.waitFor();
      const labels = await menu.locator("button").allTextContents();
      assert.deepEqual(labels, [
        "Открепить", "Переместить выше", "Переместить ниже",
        "Без звука", "Уведомления и звук…",
        "Убрать в мой архив", "Информация о комнате",
        "Очистить историю на этом устройстве…", "Выйти из комнаты…",
        "Закрыть комнату для переписки…",
      ]);
      assert.equal(await menu.locator(".menu-sep").count(), 4);
      assert.equal(await menu.getByRole("menuitem", { name: "Переместить выше" }).isDisabled(), true);
      await shot("room-menu-light");
      await setTheme(page, "dark");
      await shot("room-menu-dark");
      await setTheme(page, "light");
      await menu.getByRole("menuitem", { name: "Переместить ниже" }).click();
      assert.deepEqual((await waitCalls(page, "App.SetPinOrder"))[0], [[2, 1]]);

      await page.locator('[data-room-row="2"]').click({ button: "right" });
      const m2 = page.getByRole("menu", { name: "Комната Семья" });
      assert.equal(await m2.getByRole("menuitem", { name: "Переместить ниже" }).isDisabled(), true);
      await m2.getByRole("menuitem", { name: "Уведомления и звук…" }).click();
      await panel(page).locator('[data-section="notify"]').waitFor();
      await page.waitForFunction(() => document.activeElement?.closest('[data-section="notify"]'));
    },
  },
  {
    name: "shared tabs: none without thumbnails; keys move along the tabs; a burst of messages reloads once",
    async run({ page, open }) {
      const items = {
        media: [
          { line: 31, t: T0 - 86400000, from: "anna", kind: "image", name: "дача.jpg", size: 204800 },
          { line: 30, t: T0 - 86400000 * 40, from: "oleg", kind: "video", name: "море.mp4", size: 5242880, duration: 75000 },
        ],
        files: [{ line: 32, t: T0 - 3600000, from: "anna", kind: "file", name: "план.pdf", size: 52000 }],
        links: [{ line: 33, t: T0 - 7200000, from: "oleg", kind: "link", url: "https://www.example.org/plan", text: "План работ" }],
      };
      await open(host({ ...panelAnswers, "App.Rooms": [panelRoom()] }), { clock: true, setup: history({ total: 5 }) });
      await openPanel(page);
      const p = panel(page);
      assert.equal(await p.getByRole("tablist").count(), 0);
      await p.getByRole("heading", { name: "Общие материалы" }).count().then((n) => assert.equal(n, 0));
      await p.getByRole("button", { name: "Закрыть панель" }).click();
      await panel(page).waitFor({ state: "detached" });

      await page.evaluate((items) => {
        window.__fake.answer("App.Thumb", "");
        window.__fake.handle("App.SharedItems", (room, tab) => items[tab] ?? []);
        window.__fake.answer("App.Download", "/home/alex/Downloads/Velmora/план.pdf");
        window.__fake.answer("App.ShowInFolder", null);
      }, items);
      await openPanel(page);
      const strip = p.getByRole("tablist", { name: "Разделы панели" });
      await strip.waitFor();
      await p.getByRole("tab", { name: "О комнате" }).focus();
      const selected = () => p.locator('[role="tab"][aria-selected="true"]').textContent();
      const focused = () => page.evaluate(() => document.activeElement?.textContent);
      await page.keyboard.press("ArrowRight");
      assert.equal(await selected(), "Медиа");
      assert.equal(await focused(), "Медиа");
      await page.keyboard.press("End");
      assert.equal(await selected(), "Ссылки");
      await page.keyboard.press("ArrowRight");
      assert.equal(await selected(), "О комнате");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await selected(), "Ссылки");
      await p.getByRole("button", { name: /example\.org/ }).click();
      assert.deepEqual(await page.evaluate(() => window.__fake.opened), ["https://www.example.org/plan"]);
      await p.getByRole("tab", { name: "Ссылки" }).focus();
      await page.keyboard.press("Home");
      assert.equal(await selected(), "О комнате");

      await p.getByRole("tab", { name: "Медиа" }).click();
      await p.getByText("Март 2025").waitFor();
      await p.getByText("Январь 2025").waitFor();
      await p.getByRole("button", { name: "Видео «море.mp4», 5.0 МБ, от oleg, 29 января" }).waitFor();
      await p.getByPlaceholder("Поиск по имени или автору").fill("ДАЧА");
      await p.getByText("Январь 2025").waitFor({ state: "detached" });
      await p.getByPlaceholder("Поиск по имени или автору").fill("нет такого");
      await p.getByRole("heading", { name: "Ничего не нашлось" }).waitFor();

      await p.getByRole("tab", { name: "Файлы" }).click();
      await p.getByText("план.pdf").waitFor();
      const before = (await calls(page, "App.SharedItems")).length;
      await emit(page, "message", { room: 1 });
      await page.clock.runFor(100);
      await emit(page, "message", { room: 1 });
      await emit(page, "message", { room: 2 });
      await page.clock.runFor(2000);
      await waitCalls(page, "App.SharedItems", before + 1);
      await page.clock.runFor(2000);
      assert.equal((await calls(page, "App.SharedItems")).length, before + 1);
      assert.deepEqual((await calls(page, "App.SharedItems")).at(-1), [1, "files"]);

      await p.getByRole("button", { name: "Сохранить в Загрузки" }).click();
      await p.getByRole("button", { name: "Показать в папке" }).click();
      assert.deepEqual((await waitCalls(page, "App.ShowInFolder"))[0], ["/home/alex/Downloads/Velmora/план.pdf"]);
    },
  },
  {
    name: "shared tabs: a list still loading when the room changes never shows the old room's items",
    async run({ page, open }) {
      const rooms = [panelRoom(), roomOf(2, "Семья", { last: { id: 20, t: T0 - 1000, from: "anna", text: "…" } })];
      await open(host({ ...panelAnswers, "App.Rooms": rooms, "App.Thumb": "" }), {
        setup: `(fake) => {
          (${history({ total: 3 })})(fake);
          fake.handle("App.SharedItems", (room, tab) => new Promise((res) =>
            setTimeout(() => {
              res([{ line: room * 100, t: ${T0}, from: "anna", kind: "file", name: "из комнаты " + room + ".pdf", size: 10 }]);
              if (room === 1) setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => (window.__lateDrawn = true))), 0);
            }, room === 1 ? 700 : 0)));
        }`,
      });
      await page.getByRole("button", { name: "О комнате" }).first().click();
      await panel(page).getByRole("tab", { name: "Файлы" }).click();
      await waitCalls(page, "App.SharedItems");
      await page.locator('[data-room-row="2"]').click();
      await panel(page).getByText("из комнаты 2.pdf").waitFor();
      await page.waitForFunction(() => window.__lateDrawn === true, null, { timeout: 10000 });
      assert.equal(await panel(page).getByText("из комнаты 1.pdf").count(), 0);
      assert.deepEqual((await calls(page, "App.SharedItems")).map((a) => a[0]), [1, 2]);
    },
  },
  {
    name: "new-room form splits members at commas and spaces and opens the room it made",
    async run({ page, open }) {
      const made = roomOf(9, "Новая", { members: [{ name: "alex" }, { name: "maria" }, { name: "oleg" }, { name: "boris" }] });
      await open(host({ ...panelAnswers, "App.CreateRoom": { $seq: [{ $reject: "укажите название комнаты" }, made] } }), { setup: history({ total: 3 }) });
      await page.getByRole("navigation", { name: "Навигация" }).getByRole("button", { name: "Новая комната" }).click();
      const dlg = page.getByRole("dialog", { name: "Новая комната" });
      await dlg.getByLabel("Название").fill(" ");
      await dlg.getByLabel("Участники (логины людей и своих агентов через пробел)").fill("maria, oleg  boris");
      await dlg.getByRole("button", { name: "Создать" }).click();
      await dlg.getByText("укажите название комнаты").waitFor();
      await dlg.getByLabel("Название").fill("Новая");
      await dlg.getByRole("button", { name: "Создать" }).click();
      await dlg.waitFor({ state: "detached" });
      assert.deepEqual((await calls(page, "App.CreateRoom"))[1], ["Новая", ["maria", "oleg", "boris"], false]);
      await page.locator('[data-mount="room-view"][data-room="9"]').waitFor();
    },
  },
  {
    name: "members dialog: a changed key shows its new code and no list until trusted; an invalid key opens no box",
    async run({ page, open, shot }) {
      const alerts = [
        { deviceId: 21, device: "ноутбук", user: "anna", kind: "changed" },
        { deviceId: 31, device: "телефон", user: "oleg", kind: "invalid" },
      ];
      await open(
        host({
          ...panelAnswers,
          "App.Alerts": alerts,
          "App.Rooms": [panelRoom()],
          "App.NewSafetyCode": "99999 88888 77777",
          "App.TrustDevice": null,
          "App.AddMember": null,
        }),
        {
          setup: `(fake) => {
            (${history({ total: 3 })})(fake);
            fake.handle("App.Verify", (login) => {
              if (login === "anna") return [{ id: 21, device: "ноутбук", code: "11111 22222 33333", state: "changed" }, { id: 22, device: "телефон", code: "44444 55555", confirmed: "invite", state: "trusted" }];
              if (login === "oleg") return [{ id: 32, device: "планшет", code: "12121 34343", state: "pending" }];
              throw "нет общих комнат с " + login;
            });
          }`,
        },
      );
      await page.getByRole("button", { name: "Участники" }).click();
      const dlg = page.getByRole("dialog", { name: "Участники # Проект Альфа" });
      await dlg.waitFor();
      const row = (login) => dlg.locator(".members-row", { has: page.locator(`strong:text-is("${login}")`) });
      assert.equal(await row("alex").getByRole("button", { name: "Выйти" }).count(), 1);
      assert.equal(await row("ambrik").getByText("🤖 Ambrik").count(), 1);
      await row("anna").getByRole("button", { name: "Код" }).click();
      await dlg.getByText("⚠ У anna на устройстве «ноутбук» новый ключ. Новый код:").waitFor();
      await dlg.getByText("99999 88888 77777").waitFor();
      assert.equal(await dlg.getByText("Сверьте голосом с anna").count(), 0);
      assert.deepEqual(await calls(page, "App.NewSafetyCode"), [[21]]);
      await shot("members-warning-light");
      await setTheme(page, "dark");
      await shot("members-warning-dark");
      await setTheme(page, "light");
      await dlg.getByRole("button", { name: "Коды совпали, доверять" }).click();
      await dlg.getByText("Сверьте голосом с anna: у собеседника должен быть такой же код.").waitFor();
      assert.deepEqual(await calls(page, "App.TrustDevice"), [[21]]);
      assert.equal(await dlg.getByRole("alert").count(), 0);
      await dlg.getByText("· подтверждено приглашением").waitFor();

      await row("oleg").getByRole("button", { name: "Код" }).click();
      await dlg.getByText("Сверьте голосом с oleg").waitFor();
      await dlg.getByText("· ждёт подтверждения приглашением").waitFor();
      assert.equal(await dlg.getByRole("alert").count(), 0);

      await row("ambrik").getByRole("button", { name: "Код" }).click();
      await page.getByText("нет общих комнат с ambrik").waitFor();

      await dlg.getByLabel("логин человека или своего агента").fill("boris");
      await dlg.getByRole("button", { name: "Добавить" }).click();
      assert.deepEqual((await waitCalls(page, "App.AddMember"))[0], [1, "boris"]);
      await row("oleg").getByRole("button", { name: "Убрать" }).click();
      await page.getByRole("alertdialog", { name: "Убрать oleg из комнаты?" }).getByRole("button", { name: "Убрать" }).click();
      assert.deepEqual((await waitCalls(page, "App.RemoveMember"))[0], [1, "oleg"]);
      await row("alex").getByRole("button", { name: "Выйти" }).click();
      const leave = page.getByRole("alertdialog", { name: "Выйти из комнаты?" });
      await leave.getByText("Вернуться можно только по приглашению участника.").waitFor();
      await leave.getByRole("button", { name: "Отмена" }).click();
    },
  },
  {
    name: "invites: a page invite's QR decodes to the page; an agent's invite has none; a cancelled share copies nothing",
    async run({ page, open, shot }) {
      const page1 = "https://chat.example.org/join#invite=AbC123";
      await open(
        host({
          ...panelAnswers,
          "App.CreateInvite": { $seq: [{ uri: "velmora://chat.example.org?invite=AbC123", page: page1, expires: T0 + 3 * 86400000 }, { uri: "velmora://chat.example.org?invite=Agent9", expires: T0 + 30 * 86400000 }] },
        }),
        {
          clock: true,
          setup: `(fake) => {
            (${history({ total: 3 })})(fake);
            let n = 0;
            navigator.share = () => { n++; return Promise.reject(n === 1 ? new DOMException("cancelled", "AbortError") : new Error("no share target")); };
          }`,
        },
      );
      await page.getByRole("navigation", { name: "Навигация" }).getByRole("button", { name: "Пригласить" }).click();
      const dlg = page.getByRole("dialog", { name: "Пригласить человека" });
      assert.equal(await dlg.getByText("Семейное приглашение").count(), 0);
      await dlg.getByRole("button", { name: "Создать приглашение" }).click();
      await dlg.getByText("Действует 7 дней и только для одного входа").waitFor();
      const qr = await decodeQR(page, 'img[alt="QR-код приглашения"]');
      assert.equal(qr.text, page1);
      assert.equal(qr.width, 240);
      assert.equal(await dlg.getByLabel("Ссылка-приглашение").inputValue(), page1);
      await dlg.getByText("Или отправьте ссылку").waitFor();
      await shot("invite-qr-light");
      await setTheme(page, "dark");
      await shot("invite-qr-dark");
      await setTheme(page, "light");
      await dlg.getByRole("button", { name: "Отправить…" }).click();
      await page.waitForFunction(() => window.navigator.share && true);
      await dlg.getByRole("button", { name: "Копировать" }).waitFor();
      assert.deepEqual(await page.evaluate(() => window.__fake.clipboard), []);
      await dlg.getByRole("button", { name: "Отправить…" }).click();
      await dlg.getByRole("button", { name: "Скопировано ✓" }).waitFor();
      assert.deepEqual(await page.evaluate(() => window.__fake.clipboard), [page1]);
      await page.keyboard.press("Escape");
      await dlg.waitFor({ state: "detached" });

      await page.getByRole("navigation", { name: "Навигация" }).getByRole("button", { name: "Пригласить" }).click();
      await dlg.getByRole("button", { name: "Дополнительные роли" }).click();
      await dlg.getByLabel("Роль").selectOption("agent");
      await dlg.getByText("Для агента используйте отдельный профиль и отдельный пароль.").waitFor();
      await dlg.getByRole("button", { name: "Создать приглашение" }).click();
      await dlg.getByText("Отправьте эту ссылку второму пользователю").waitFor();
      await dlg.getByText("Действует 30 дней и только для одного входа").waitFor();
      assert.equal(await dlg.locator("img.qr").count(), 0);
      assert.deepEqual((await calls(page, "App.CreateInvite"))[1], ["agent"]);
    },
  },
  {
    name: "family invite: login rule, rooms and days reach the call",
    async run({ page, open }) {
      await open(
        host({
          ...panelAnswers,
          "App.FamilyAvailable": true,
          "App.FamilyRooms": [{ id: 4, name: "Семья", members: 3 }, { id: 5, name: "Дача", members: 0 }],
          "App.CreateFamilyInvite": { uri: "velmora://chat.example.org?family=1&invite=F1", page: "https://chat.example.org/join#family=1&invite=F1", expires: T0 + 30 * 86400000, login: "nina", rooms: [4], family: true },
        }),
        { clock: true, setup: history({ total: 3 }) },
      );
      await page.getByRole("navigation", { name: "Навигация" }).getByRole("button", { name: "Пригласить" }).click();
      await page.getByRole("radio", { name: /Семейное приглашение/ }).click();
      const dlg = page.getByRole("dialog", { name: "Семейное приглашение" });
      await dlg.getByText("3 чел.").waitFor();
      const create = dlg.getByRole("button", { name: "Создать семейное приглашение" });
      assert.equal(await create.isDisabled(), true);
      await dlg.getByLabel("Логин").fill("n");
      await dlg.getByText("Логин: не короче двух знаков").waitFor();
      assert.equal(await create.isDisabled(), true);
      await dlg.getByLabel("Логин").fill(" nina ");
      await dlg.getByLabel("Семья").check();
      await dlg.getByLabel("Срок").selectOption("7");
      await create.click();
      await dlg.getByText("Приглашение для nina готово").waitFor();
      assert.deepEqual(await calls(page, "App.CreateFamilyInvite"), [["nina", [4], 7, false]]);
    },
  },
  {
    name: "my devices: states, trusting, revoking waits for the exact name, the pairing QR is the program link",
    async run({ page, open, shot }) {
      const devices = [
        { id: 7, name: "рабочий ноутбук", current: true, state: "current", canTrust: false, message: "это устройство", client: "Velmora v0.4.28 (windows)" },
        { id: 8, name: "Pixel 8", current: false, state: "pending-changed", canTrust: true, code: "12345 67890 12345", message: "ключ устройства изменился; сверьте новый код", confirmed: "invite" },
        { id: 9, name: "старый планшет", current: false, state: "unavailable", canTrust: false, message: "код пока недоступен; устройство нельзя подтвердить" },
      ];
      const uri = "velmora://chat.example.org?device=1&invite=Dev42&user=alex";
      await open(
        host({ ...panelAnswers, "App.MyDevices": devices, "App.TrustDevice": null, "App.RevokeDevice": null, "App.CreateDeviceInvite": { uri, expires: T0 + 600000 } }),
        { setup: history({ total: 3 }) },
      );
      await page.getByRole("navigation", { name: "Навигация" }).getByRole("button", { name: "Мои устройства" }).click();
      const dlg = page.getByRole("dialog", { name: "Мои устройства" });
      const card = (name) => dlg.locator(".device-card", { has: page.locator(`strong:text-is("${name}")`) });
      await card("Pixel 8").getByText("ключ изменился · подтверждено приглашением").waitFor();
      assert.equal(await card("рабочий ноутбук").getByRole("button", { name: "Отозвать" }).count(), 0);
      assert.equal(await card("рабочий ноутбук").getByText("это устройство").count(), 1);
      await card("старый планшет").getByText("код недоступен").waitFor();
      assert.equal(await card("старый планшет").locator("code").count(), 0);
      assert.equal(await card("старый планшет").getByRole("button", { name: /доверять/ }).count(), 0);
      await card("Pixel 8").getByRole("button", { name: "Коды совпали — доверять" }).click();
      assert.deepEqual(await waitCalls(page, "App.TrustDevice"), [[8]]);
      await waitCalls(page, "App.MyDevices", 2);

      await dlg.getByRole("button", { name: "Подключить телефон" }).click();
      await dlg.getByText("QR-код готов. Отсканируйте его телефоном в течение 10 минут.").waitFor();
      const qr = await decodeQR(page, 'img[alt="QR-код подключения телефона"]');
      assert.equal(qr.text, uri);
      assert.equal(qr.width, 280);
      await shot("devices-light");
      await setTheme(page, "dark");
      await shot("devices-dark");
      await setTheme(page, "light");
      await dlg.getByRole("button", { name: "Копировать ссылку" }).click();
      await dlg.getByRole("button", { name: "Скопировано ✓" }).waitFor();

      await card("старый планшет").getByRole("button", { name: "Отозвать" }).click();
      const confirm = page.getByRole("alertdialog", { name: "Отозвать устройство «старый планшет»?" });
      const go = confirm.getByRole("button", { name: "Отозвать устройство" });
      await confirm.getByRole("textbox").fill("старый");
      await confirm.getByText("Вернуть устройство можно только новой ссылкой-приглашением.").waitFor();
      assert.equal(await go.isDisabled(), true);
      await confirm.getByRole("textbox").fill("Старый Планшет");
      await page.waitForFunction(() => {
        const b = [...document.querySelectorAll('[role="alertdialog"] button')].find((x) => x.textContent === "Отозвать устройство");
        return b && !b.disabled;
      });
      await go.click();
      assert.deepEqual(await waitCalls(page, "App.RevokeDevice"), [[9]]);
      await waitCalls(page, "App.MyDevices", 3);
    },
  },
];
