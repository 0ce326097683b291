// Browser tests of file links against the fake host: the card's states, actions and confirmations,
// the large-file dialog, and the storage and shares sections of the settings screen (the shares
// list reloading half a second after the card store changes, the cache's clear rules).
// Screenshots go to test-results/.
import assert from "node:assert/strict";
import { host, history } from "./conversation.mjs";
import { calls, emit, setTheme, waitCalls } from "./fakeCalls.mjs";
import { settingsHost } from "./settings.mjs";

const DAY = 86400000;
const offer = (n) => String(n).repeat(32).slice(0, 32);
const card = (n, extra = {}) => ({ offer: offer(n), name: "фильм-" + n + ".mkv", size: 3 * 2 ** 30, kind: "video", expires: Date.now() + 5 * DAY, valid: true, ...extra });

function linkHost(answers = {}) {
  return host({
    "App.LinkStates": [],
    "App.LinkDownload": null,
    "App.LinkPause": null,
    "App.LinkResume": null,
    "App.LinkCancel": null,
    "App.LinkStop": null,
    "App.LinkForget": null,
    "App.LinkShowInFolder": null,
    "App.LinksAvailable": true,
    "App.PickAndSendLink": null,
    "App.SendLink": null,
    "App.CancelLinkPrepare": null,
    "App.LinkCheck": { name: "большой.iso", size: 6 * 2 ** 30, maxMB: 2048, tooBig: true, allowed: true, relay: true, support: false, old: ["oleg"] },
    "App.SendFiles": null,
    "System.LinkOpen": null,
    ...answers,
  });
}

const linkCard = (page, n) => page.locator(`.link-card[data-offer="${offer(n)}"]`);
const state = (page, n) => linkCard(page, n).locator(".link-card-state");

export const fileLinkTests = [
  {
    name: "file links: card states follow the events, actions call the back end, confirmations guard cancel and stop",
    async run({ page, open, shot }) {
      await open(linkHost(), {
        setup: history({
          total: 6,
          texts: { 3: "", 4: "", 5: "" },
          extra: { 3: { link: card(3) }, 4: { link: card(4, { mine: true }), from: "alex", own: true }, 5: { link: card(5, { name: "setup.exe", kind: "file", program: true }) } },
        }),
      });
      await state(page, 3).getByText("Раздаёт oleg с компьютера · до ", { exact: false }).waitFor();
      await state(page, 4).getByText("Раздача остановлена").waitFor();
      await linkCard(page, 3).getByRole("button", { name: "Скачать" }).click();
      assert.deepEqual(await waitCalls(page, "App.LinkDownload"), [[1, 3]]);

      await emit(page, "filelink", { offer: offer(4), room: 1, line: 4, role: "seed", state: "serving", total: 3 * 2 ** 30, peers: [{ user: "anna", done: 2 ** 30, bps: 2 ** 20, path: "direct" }] });
      await state(page, 4).getByText("Раздаётся с этого компьютера · до ", { exact: false }).waitFor();
      await linkCard(page, 4).getByText("anna · 1,0 ГБ из 3,0 ГБ · 1,0 МБ/с · напрямую по Wi\u2011Fi").waitFor();

      await emit(page, "filelink", { offer: offer(3), room: 1, line: 3, role: "get", state: "running", done: 2 ** 30, total: 3 * 2 ** 30, bps: 10 * 2 ** 20, path: "server" });
      await state(page, 3).getByText("1,0 ГБ из 3,0 ГБ · 10,0 МБ/с · ~4 мин · через сервер").waitFor();
      const bar = linkCard(page, 3).getByRole("progressbar");
      assert.equal(await bar.getAttribute("aria-valuenow"), "33");
      await page.waitForTimeout(150);
      await shot("file-link-cards-light");
      await setTheme(page, "dark");
      await shot("file-link-cards-dark");
      await setTheme(page, "light");

      // Cancel asks first; "Не останавливать" sends nothing.
      await linkCard(page, 3).getByRole("button", { name: "Отмена" }).click();
      const ask = page.getByRole("alertdialog", { name: "Остановить и удалить недокачанное?" });
      await ask.waitFor();
      await ask.getByRole("button", { name: "Не останавливать" }).click();
      await ask.waitFor({ state: "detached" });
      assert.equal((await calls(page, "App.LinkCancel")).length, 0);
      await linkCard(page, 3).getByRole("button", { name: "Пауза" }).click();
      assert.deepEqual(await waitCalls(page, "App.LinkPause"), [[offer(3)]]);
      await linkCard(page, 3).getByRole("button", { name: "Отмена" }).click();
      await ask.getByRole("button", { name: "Удалить" }).click();
      assert.deepEqual(await waitCalls(page, "App.LinkCancel"), [[offer(3)]]);

      // Stopping one's own offer.
      await linkCard(page, 4).getByRole("button", { name: "Остановить раздачу" }).click();
      const stop = page.getByRole("alertdialog", { name: "Остановить раздачу?" });
      await stop.getByText("Кто ещё не скачал файл, уже не сможет его получить. Сам файл останется на месте.").waitFor();
      await stop.getByRole("button", { name: "Остановить" }).click();
      assert.deepEqual(await waitCalls(page, "App.LinkStop"), [[offer(4)]]);

      // A failure with a final code offers nothing; one that may pass offers a fresh download.
      await emit(page, "filelink", { offer: offer(3), room: 1, line: 3, role: "get", state: "failed", total: 3 * 2 ** 30, error: "stopped" });
      await state(page, 3).getByText("Отправитель остановил раздачу").waitFor();
      assert.equal(await linkCard(page, 3).getByRole("button").count(), 0);
      await emit(page, "filelink", { offer: offer(3), room: 1, line: 3, role: "get", state: "failed", total: 3 * 2 ** 30, error: "hash" });
      await linkCard(page, 3).getByRole("button", { name: "Скачать заново" }).click();
      assert.deepEqual(await waitCalls(page, "App.LinkForget"), [[offer(3)]]);
      assert.deepEqual(await waitCalls(page, "App.LinkDownload", 2), [[1, 3], [1, 3]]);

      // A finished program opens only its folder, after a warning; a failing action names itself.
      await emit(page, "filelink", { offer: offer(5), room: 1, line: 5, role: "get", state: "done", done: 3 * 2 ** 30, total: 3 * 2 ** 30 });
      await state(page, 5).getByText("Скачано · 3,0 ГБ").waitFor();
      await linkCard(page, 5).getByRole("button", { name: "Открыть папку" }).click();
      await page.getByText("Это программа. Velmora не запускает программы сама", { exact: false }).waitFor();
      assert.deepEqual(await waitCalls(page, "App.LinkShowInFolder"), [[offer(5)]]);
      assert.equal((await calls(page, "System.LinkOpen")).length, 0);
      await page.evaluate(() => window.__fake.answer("App.LinkShowInFolder", { $reject: "скачанный файл переместили или удалили" }));
      // The warning toast may lie over the card: the click goes to the button itself.
      await linkCard(page, 5).getByRole("button", { name: "Показать в папке" }).dispatchEvent("click");
      await page.getByText("Папка не открылась: скачанный файл переместили или удалили").waitFor();

    },
  },
  {
    name: "file links: a too big file goes to the large-file dialog and is sent by link with a preparation line",
    async run({ page, open, shot }) {
      await open(linkHost({ "App.SendLink": { $delay: 1500, value: null } }), { setup: history({ total: 3 }) });
      await page.getByRole("button", { name: /^Отправить по ссылке…/ }).waitFor();
      await page.evaluate(() => window.__fake.drop(10, 10, ["/home/alex/большой.iso"]));
      await page.locator(".composer-file").getByText("большой.iso").waitFor();
      await page.getByRole("textbox", { name: "Сообщение" }).press("Enter");
      const dialog = page.getByRole("dialog", { name: "Большой файл" });
      await dialog.getByText("большой.iso — 6,0 ГБ. Сервер принимает файлы до 2048 МБ.").waitFor();
      await dialog.getByText("У oleg старая версия Velmora: увидит текст вместо кнопки, пока не обновится.").waitFor();
      await shot("file-link-dialog-light");
      await setTheme(page, "dark");
      await shot("file-link-dialog-dark");
      await setTheme(page, "light");
      await dialog.getByRole("button", { name: "Отправить по ссылке" }).click();
      const sent = await waitCalls(page, "App.SendLink");
      assert.equal(sent[0][0], 1);
      assert.equal(sent[0][1], "/home/alex/большой.iso");
      assert.match(sent[0][2], /^[A-Za-z0-9_-]{16}$/);
      assert.equal((await calls(page, "App.SendFiles")).length, 0);
      await emit(page, "filelink", { offer: "prep-" + sent[0][2], room: 1, role: "seed", state: "preparing", done: 2 ** 30, total: 4 * 2 ** 30 });
      await page.getByText("Готовлю файл «большой.iso» для отправки по ссылке… 25%").waitFor();
      await page.getByRole("button", { name: "Отменить подготовку" }).click();
      assert.deepEqual(await waitCalls(page, "App.CancelLinkPrepare"), [[sent[0][2]]]);
      await page.getByText("Готовлю файл", { exact: false }).waitFor({ state: "detached" });

      // When the server takes no link, the dialog only explains.
      await page.evaluate(() => window.__fake.answer("App.LinkCheck", { name: "a.bin", size: 3 * 2 ** 30, maxMB: 0, tooBig: false, huge: true, allowed: true }));
      await page.evaluate(() => window.__fake.drop(10, 10, ["/home/alex/a.bin"]));
      await page.locator(".composer-file").getByText("a.bin").waitFor();
      await page.getByRole("textbox", { name: "Сообщение" }).press("Enter");
      await dialog.getByText("Файл больше 64 ГБ: такой по ссылке не отправить.").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Отправить по ссылке" }).count(), 0);
      await dialog.getByRole("button", { name: "Понятно" }).click();
      await dialog.waitFor({ state: "detached" });
    },
  },
  {
    name: "file links: the shares section lists, stops and reloads after the store changes",
    async run({ page, open, shot }) {
      const expires = new Date(2030, 11, 20, 12).getTime();
      await open(
        settingsHost({
          "App.LinkStates": [],
          "App.LinkShares": [
            { offer: offer(1), room: 1, roomName: "Семья", line: 4, name: "отпуск.mp4", size: 5 * 2 ** 20, expires, state: "serving", downloaded: 1, fetching: 2 },
            { offer: offer(2), room: 1, roomName: "Семья", name: "старое.zip", size: 2048, expires, state: "expired", downloaded: 0, fetching: 0 },
          ],
          "App.LinkSettings": { days: 7, dir: "/home/alex/Downloads/Velmora", direct: true, awake: true, mobileData: false, chargingOnly: false },
          "App.SaveLinkSettings": null,
          "App.PickLinkDir": { $seq: ["", "/data/files"] },
          "App.LinkStop": null,
        }),
      );
      await page.locator('[data-mount="room-list"]').waitFor();
      await page.keyboard.press("Control+,");
      await page.getByRole("tablist", { name: "Разделы настроек" }).getByRole("tab", { name: "Раздачи", exact: true }).click();
      const panel = page.getByRole("tabpanel");
      await panel.getByText("5,0 МБ · Семья · до 20 декабря · скачали: 1, качают: 2").waitFor();
      await panel.getByText("2 КБ · Семья · срок закончился").waitFor();
      assert.equal(await panel.getByRole("button", { name: "Остановить" }).count(), 1);
      await shot("settings-shares-light");
      await setTheme(page, "dark");
      await shot("settings-shares-dark");
      await setTheme(page, "light");

      const before = (await calls(page, "App.LinkShares")).length;
      await emit(page, "filelink", { offer: offer(1), room: 1, role: "seed", state: "serving", total: 1 });
      await page.waitForTimeout(200);
      await emit(page, "filelink", { offer: offer(1), room: 1, role: "seed", state: "serving", total: 2 });
      await page.waitForTimeout(300);
      assert.equal((await calls(page, "App.LinkShares")).length, before, "reloaded before 500 ms passed since the last change");
      await waitCalls(page, "App.LinkShares", before + 1);

      await panel.getByRole("button", { name: "Остановить" }).click();
      const ask = page.getByRole("alertdialog", { name: "Остановить раздачу «отпуск.mp4»?" });
      await ask.getByRole("button", { name: "Остановить" }).click();
      assert.deepEqual(await waitCalls(page, "App.LinkStop"), [[offer(1)]]);

      // Settings: each change saves the whole record; a cancelled folder picker changes nothing.
      await panel.getByRole("radio", { name: "30 дней" }).check();
      const saved = await waitCalls(page, "App.SaveLinkSettings");
      assert.deepEqual(saved[0][0], { days: 30, dir: "/home/alex/Downloads/Velmora", direct: true, awake: true, mobileData: false, chargingOnly: false });
      await panel.getByRole("button", { name: "Изменить…" }).click();
      await waitCalls(page, "App.PickLinkDir");
      await page.waitForTimeout(200);
      assert.equal((await calls(page, "App.SaveLinkSettings")).length, 1);
      await panel.getByRole("button", { name: "Изменить…" }).click();
      const again = await waitCalls(page, "App.SaveLinkSettings", 2);
      assert.equal(again[1][0].dir, "/data/files");
      assert.equal(again[1][0].days, 30);
      await panel.getByText("/data/files").waitFor();
    },
  },
  {
    name: "storage: clearing one kind asks nothing, clearing all asks in the danger style, an empty cache cannot be cleared",
    async run({ page, open, shot }) {
      const stats = { total: 5 * 2 ** 20, files: 12, kinds: { image: 3 * 2 ** 20, video: 0, thumb: 2 * 2 ** 20 }, rooms: [{ room: 1, name: "Семья", bytes: 4 * 2 ** 20 }, { room: 2, name: "Работа", bytes: 2 ** 20 }] };
      await open(
        settingsHost({
          "App.Thumb": "",
          "App.MediaSettings": { autoload: "small", autoloadMetered: "off", linkPreview: false, maxAgeDays: 30, maxMB: 2048, compress: "balanced" },
          "App.SaveMediaSettings": null,
          "App.CacheStats": { $seq: [stats, stats, { ...stats, total: 0, files: 0, kinds: {}, rooms: [] }] },
          "App.ClearCache": 3 * 2 ** 20,
        }),
      );
      await page.locator('[data-mount="room-list"]').waitFor();
      await page.keyboard.press("Control+,");
      await page.getByRole("tablist", { name: "Разделы настроек" }).getByRole("tab", { name: "Данные и хранилище", exact: true }).click();
      const panel = page.getByRole("tabpanel");
      await panel.getByText("на этом устройстве, файлов: 12", { exact: false }).waitFor();
      await panel.getByText("#Семья: 4.0 МБ").waitFor();
      await shot("settings-storage-light");
      await setTheme(page, "dark");
      await shot("settings-storage-dark");
      await setTheme(page, "light");

      await panel.locator(".cache-row", { hasText: "Фото" }).getByRole("button", { name: "Очистить" }).click();
      assert.deepEqual(await waitCalls(page, "App.ClearCache"), [[0, "image"]]);
      await panel.getByText("Фото: освобождено 3.0 МБ").waitFor();
      assert.equal(await page.getByRole("alertdialog").count(), 0);

      await panel.getByRole("button", { name: "Очистить весь кэш" }).click();
      const ask = page.getByRole("alertdialog", { name: "Очистить кэш медиа?" });
      await ask.waitFor();
      await ask.getByRole("button", { name: "Очистить" }).click();
      assert.deepEqual((await waitCalls(page, "App.ClearCache", 2))[1], [0, ""]);
      await panel.getByText("Весь кэш: освобождено 3.0 МБ").waitFor();
      await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent === "Очистить весь кэш" && b.disabled));

      await panel.getByRole("combobox", { name: "Предел размера" }).selectOption("5120");
      const saved = await waitCalls(page, "App.SaveMediaSettings");
      assert.deepEqual(saved[0][0], { autoload: "small", autoloadMetered: "off", linkPreview: false, maxAgeDays: 30, maxMB: 5120, compress: "balanced" });
    },
  },
];
