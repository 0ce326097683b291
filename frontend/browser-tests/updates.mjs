// Browser tests of self-update against the fake host: the "О программе" section from a check to
// the restart, with the failures under their buttons, and the notices of the daily check.
import assert from "node:assert/strict";
import { settingsHost } from "./settings.mjs";

const nothing = { enabled: true, current: "v0.4.28", available: false };
const offer = { enabled: true, current: "v0.4.28", available: true, version: "v0.4.29", size: 1572864, notes: "Исправления звонков и загрузок.", released: "2025-03-01T10:00:00Z" };
const ready = { enabled: true, current: "v0.4.28", available: false, ready: "v0.4.29" };

const calls = (page, key) => page.evaluate((k) => window.__fake.callsOf(k), key);
const emit = (page, ev, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [ev, payload]);
const panel = (page) => page.getByRole("tabpanel");

async function waitCalls(page, key, n = 1) {
  await page.waitForFunction(([k, n]) => window.__fake.callsOf(k).length >= n, [key, n], { timeout: 10000 });
  return calls(page, key);
}

async function setTheme(page, theme) {
  await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
  await page.waitForTimeout(250);
}

async function shots(page, shot, name) {
  for (const theme of ["light", "dark"]) {
    await setTheme(page, theme);
    await shot(`${name}-${theme}`);
  }
  await setTheme(page, "light");
}

async function openAbout(page, open, answers, opts = {}) {
  await open(settingsHost(answers), opts);
  await page.locator('[data-mount="room-list"]').waitFor();
  await page.keyboard.press("Control+,");
  await page.getByRole("tablist", { name: "Разделы настроек" }).getByRole("tab", { name: "О программе", exact: true }).click();
  await panel(page).getByRole("heading", { name: "О программе", exact: true }).waitFor();
}

export const updateTests = [
  {
    name: "updates: a check finds a release, the download shows its percent, the restart's failure shows under it",
    async run({ page, open, shot }) {
      await openAbout(
        page,
        open,
        {
          "Updates.UpdateState": nothing,
          "Updates.CheckUpdate": { $seq: [{ $delay: 1500, reject: "сервер обновлений не отвечает или на нём ещё нет выпуска, попробуйте позже" }, offer] },
          "Updates.InstallUpdate": { $delay: 2500, value: ready },
          "Updates.CancelUpdate": null,
          "Updates.RestartToUpdate": { $reject: "не удалось запустить новую версию, откройте Velmora заново: exec format error" },
        },
        // Checked a minute ago: the unlock only refreshes.
        { storage: { "velmora.updateChecked": String(Date.now() - 60000) } },
      );
      const p = panel(page);
      await p.getByText("Velmora v0.4.28", { exact: true }).waitFor();
      await p.getByText("chat.example.org · —").waitFor();
      await p.getByText("alex · участник").waitFor();
      await p.getByText("№ 7", { exact: true }).waitFor();
      await p.getByText("Новая версия приходит с вашего сервера, подписанная ключом владельца.", { exact: false }).waitFor();
      assert.equal((await calls(page, "Updates.CheckUpdate")).length, 0, "checked within the day");
      await shots(page, shot, "about");

      const check = p.getByRole("button", { name: "Проверить обновления" });
      await check.click();
      await p.getByRole("status", { name: "Проверка" }).waitFor();
      assert.equal(await check.isDisabled(), true);
      await check.click({ force: true });
      await p.getByRole("alert").filter({ hasText: "сервер обновлений не отвечает или на нём ещё нет выпуска, попробуйте позже" }).waitFor();
      assert.equal((await calls(page, "Updates.CheckUpdate")).length, 1, "a press during the check does nothing");
      await shots(page, shot, "about-check-failed");

      await check.click();
      await p.getByText("Доступна Velmora v0.4.29, 1.5 МБ.").waitFor();
      await p.getByText("Исправления звонков и загрузок.").waitFor();
      assert.equal(await p.getByRole("alert").count(), 0);
      await shots(page, shot, "about-available");

      await p.getByRole("button", { name: "Установить" }).click();
      await p.getByText("Загрузка Velmora v0.4.29: 0%").waitFor();
      await emit(page, "update.progress", { version: "v0.4.29", done: 524288, total: 1572864 });
      await p.getByText("Загрузка Velmora v0.4.29: 33%").waitFor();
      assert.equal(await p.getByRole("progressbar", { name: "Загрузка обновления" }).getAttribute("value"), "33");
      await p.getByRole("button", { name: "Отменить" }).waitFor();
      await shots(page, shot, "about-installing");
      await emit(page, "update.progress", { version: "v0.4.29", done: 1572864, total: 1572864 });
      await p.getByText("Загрузка Velmora v0.4.29: 100%").waitFor();

      await p.getByText("Velmora v0.4.29 установлена. Новая версия запустится после перезапуска.").waitFor({ timeout: 10000 });
      await p.getByRole("button", { name: "Перезапустить" }).click();
      await p.getByRole("alert").filter({ hasText: "не удалось запустить новую версию, откройте Velmora заново: exec format error" }).waitFor();
      assert.equal((await calls(page, "Updates.RestartToUpdate")).length, 1);
      await shots(page, shot, "about-ready");
    },
  },
  {
    name: "updates: a failed installation shows its text in the section",
    async run({ page, open }) {
      await openAbout(
        page,
        open,
        {
          "Updates.UpdateState": offer,
          "Updates.CheckUpdate": offer,
          "Updates.InstallUpdate": { $reject: "обновление не прошло проверку подписи и не установлено, сообщите администратору" },
        },
        { storage: { "velmora.updateChecked": String(Date.now()) } },
      );
      const p = panel(page);
      await p.getByRole("button", { name: "Установить" }).click();
      await p.getByRole("alert").filter({ hasText: "обновление не прошло проверку подписи и не установлено, сообщите администратору" }).waitFor();
      await p.getByText("Доступна Velmora v0.4.29, 1.5 МБ.").waitFor();
    },
  },
  {
    name: "updates: the daily check offers the release in notices that install and restart",
    async run({ page, open, shot }) {
      await open(
        settingsHost({
          "Updates.UpdateState": nothing,
          "Updates.CheckUpdate": offer,
          "Updates.InstallUpdate": { $delay: 500, value: ready },
          "Updates.RestartToUpdate": null,
        }),
      );
      const notice = page.locator(".notice").filter({ hasText: "Доступна новая версия Velmora v0.4.29" });
      await notice.waitFor();
      const mark = await page.evaluate(() => localStorage.getItem("velmora.updateChecked"));
      assert.ok(Number(mark) > 0, "the day's mark is stored");
      await shots(page, shot, "update-notice");
      await notice.getByRole("button", { name: "Установить" }).click();
      const done = page.locator(".notice").filter({ hasText: "Velmora v0.4.29 установлена и запустится после перезапуска" });
      await done.waitFor();
      assert.equal((await calls(page, "Updates.InstallUpdate")).length, 1);
      await shots(page, shot, "update-notice-installed");
      await done.getByRole("button", { name: "Перезапустить" }).click();
      await waitCalls(page, "Updates.RestartToUpdate");
      await done.waitFor({ state: "detached" });
      // A reload within the day only refreshes.
      await page.reload();
      await page.locator('[data-mount="room-list"]').waitFor();
      await waitCalls(page, "Updates.UpdateState");
      assert.equal((await calls(page, "Updates.CheckUpdate")).length, 0);
    },
  },
];
