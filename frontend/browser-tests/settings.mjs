// Browser tests of the settings screen against the fake host: moving through the sections by
// keyboard, every control saving the whole record with its one field changed, the dialogs and
// confirmations of the security and agent sections, and screenshots of each section.
import assert from "node:assert/strict";
import { calls, waitCalls, setTheme } from "./fakeCalls.mjs";

const unlocked = { hasAccount: true, unlocked: true, online: true, username: "alex", server: "chat.example.org", role: "member", deviceId: 7, roomsLoaded: true };
const T0 = new Date("2025-03-10T12:00:00+03:00").getTime();

export const record = {
  theme: "light", notify: "all", autoLockMinutes: 15, notifySound: "chime", sendKey: "enter", density: "normal", synced: true,
  notifyReplies: false, quietUntil: 0, quietHours: false, quietFrom: 1320, quietTo: 480, quietMentions: false, quiet: false,
  remind: false, remindEvery: 5, remindTimes: 3, noScreenshots: false, noKeyboardLearning: false, palette: "velmora", chatPattern: "on",
  mySide: "left", markAgents: "both", markPhones: "both", agentColor: "auto", phoneColor: "auto", readReceipts: "on", lockMode: "protect",
  noLockAvailable: true, timeZoneMode: "auto", timeZone: "", timeZoneShared: true,
};

const room = (id, name, extra = {}) => ({
  id, name, members: [{ name: "alex" }, { name: "maria" }, { name: "helper", agent: true }], unread: 0, mentions: 0, muted: false, archived: false,
  pinned: false, pinOrder: 0, last: { id: id * 10, t: T0 - id * 60000, from: "maria", text: "…" }, ...extra,
});

const rooms = [
  room(1, "Семья"),
  room(2, "Работа", { muted: true, mutedUntil: new Date("2025-03-11T09:00:00+03:00").getTime() }),
  room(3, "Дача", { members: [{ name: "alex" }, { name: "oleg" }] }),
  room(4, "Архив", { archived: true, members: [{ name: "alex" }, { name: "maria" }] }),
];

const system = { platform: "linux", tray: true, scheme: false, closeAction: "ask", notifyPreview: false, lockWithOs: true, badge: true, sendTo: false, hasSendTo: false };

export function settingsHost(answers = {}) {
  return {
    answers: {
      "App.Status": unlocked,
      "App.SetFocused": null,
      "App.SetDeviceTimeZone": null,
      "App.Settings": record,
      "App.SaveSettings": null,
      "App.SetTheme": null,
      "App.TimeZones": [{ id: "Europe/Moscow", label: "Москва (UTC+3)" }, { id: "Asia/Tokyo", label: "Токио (UTC+9)" }],
      "App.Rooms": rooms,
      "App.UIState": { room: 0, scroll: 0, folder: "all" },
      "App.SetUIState": null,
      "App.Features": ["outbox"],
      "App.Alerts": [],
      "App.SetMuted": null,
      "App.SetLockMode": null,
      "App.ChangePassphrase": null,
      "App.ClearLocalData": null,
      "App.Lock": null,
      "App.MyAgents": [{ id: 5, name: "helper", online: true, rooms: [] }],
      "App.SetAgentRules": null,
      "App.DeleteAgent": null,
      "App.CloudAgents": [{ name: "alex-claude", linked: true, connected: true, last_used: Math.floor(new Date("2025-03-09T23:10:00+03:00").getTime() / 1000) }],
      "App.ConnectCloudAgent": { agent: "alex-claude", url: "https://chat.example.org/agent/x", header: "Bearer secret-value" },
      "App.NewCloudLink": null,
      "App.RevokeCloudLink": null,
      "System.SystemSettings": system,
      "System.SaveSystemSettings": null,
      "System.ExportCaps": { open: false, openWith: false, copyFiles: false, share: false, shareText: false },
      "System.TakeLink": { kind: "" },
      "System.LinkWaiting": false,
      "System.ShareWaiting": false,
      "System.TakeShare": { files: [], skipped: [] },
      "System.SetUnread": null,
      ...answers,
    },
  };
}

/** Opens the page and the settings with Ctrl+, at the given section. */
async function openSettings(page, open, answers = {}, opts = {}) {
  await open(settingsHost(answers), opts);
  await page.getByRole("navigation", { name: "Навигация" }).waitFor();
  await page.locator('[data-mount="room-list"]').waitFor();
  await page.keyboard.press("Control+,");
  await page.getByRole("tablist", { name: "Разделы настроек" }).waitFor();
}

const tabs = (page) => page.getByRole("tablist", { name: "Разделы настроек" }).getByRole("tab");
const tab = (page, name) => page.getByRole("tablist", { name: "Разделы настроек" }).getByRole("tab", { name, exact: true });
const select = (where, name) => where.getByRole("combobox", { name, exact: true });
/** A printable key straight to the focused element (the keyboard here has no Cyrillic keys). */
const typeKey = (page, key) => page.evaluate((k) => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })), key);
const panel = (page) => page.getByRole("tabpanel");

async function goTo(page, name) {
  await tab(page, name).click();
  await panel(page).getByRole("heading", { name, exact: true }).waitFor();
}

/**
 * Runs an action and checks that the next SaveSettings call carried the record saved so far with
 * only this field (and the named extras) changed, and that "Сохранено" shows.
 */
function saver(page) {
  let expected = { ...record };
  let n = 0;
  return async (field, value, act, extra = {}) => {
    await act();
    n++;
    const got = await waitCalls(page, "App.SaveSettings", n);
    expected = { ...expected, ...extra, [field]: value };
    assert.deepEqual(got[n - 1][0], expected, `saving ${field}`);
    await page.getByRole("status").filter({ hasText: "Сохранено" }).waitFor();
  };
}

export const settingsTests = [
  {
    name: "settings: keyboard moves through the sections, wrapping, and the choice is kept",
    async run({ page, open }) {
      await openSettings(page, open, {}, { storage: { "velmora.settingsSection": "shares", "velmora.prefs": JSON.stringify({ theme: "light" }) } });
      await panel(page).getByRole("heading", { name: "Общие" }).waitFor();
      const names = await tabs(page).allTextContents();
      assert.deepEqual(names, ["Общие", "Внешний вид", "Уведомления", "Звонки", "Данные и хранилище", "Устройства и безопасность", "Агенты", "О программе"]);
      await tab(page, "Общие").focus();
      const focused = () => page.evaluate(() => document.activeElement?.textContent);
      const step = async (key, want) => {
        await page.keyboard.press(key);
        await panel(page).getByRole("heading", { name: want, exact: true }).waitFor();
        assert.equal(await focused(), want);
        const ids = { "Общие": "general", "Внешний вид": "appearance", "Уведомления": "notifications", "О программе": "about" };
        assert.equal(await page.evaluate(() => localStorage.getItem("velmora.settingsSection")), ids[want]);
      };
      await step("ArrowDown", "Внешний вид");
      await step("ArrowRight", "Уведомления");
      await step("End", "О программе");
      await step("ArrowDown", "Общие");
      await step("ArrowUp", "О программе");
      await step("Home", "Общие");
      await step("ArrowLeft", "О программе");
      assert.equal(await page.locator('[role="tab"][tabindex="0"]').count(), 1);
      await page.keyboard.press("Tab");
      assert.notEqual(await focused(), "Общие");
      // Without thumbnails in the back end the storage section has only its history part.
      await goTo(page, "Данные и хранилище");
      await panel(page).getByRole("heading", { name: "История на этом устройстве" }).waitFor();
      assert.equal(await panel(page).getByRole("heading", { name: "Кэш медиа" }).count(), 0);
      await goTo(page, "Уведомления");
      await page.reload();
      await page.locator('[data-mount="room-list"]').waitFor();
      await page.keyboard.press("Control+,");
      await panel(page).getByRole("heading", { name: "Уведомления" }).waitFor();
    },
  },
  {
    name: "settings: in a narrow window the sections run across and «Назад» returns to the room list",
    async run({ page, open, shot }) {
      await page.setViewportSize({ width: 640, height: 720 });
      await open(settingsHost());
      await page.locator('[data-mount="room-list"]').waitFor();
      await page.keyboard.press("Control+,");
      await panel(page).getByRole("heading", { name: "Общие" }).waitFor();
      await shot("settings-narrow-light");
      await page.getByRole("button", { name: "Назад" }).click();
      await page.locator('[data-mount="room-list"]').waitFor();
      assert.equal(await page.getByRole("tablist", { name: "Разделы настроек" }).count(), 0);
    },
  },
  {
    name: "settings: screenshots of each section, light and dark",
    async run({ page, open, shot }) {
      await openSettings(page, open, {}, { clock: true });
      for (const name of ["Общие", "Внешний вид", "Уведомления", "Устройства и безопасность", "Агенты"]) {
        await goTo(page, name);
        await page.waitForTimeout(150);
        const file = "settings-" + { "Общие": "general", "Внешний вид": "appearance", "Уведомления": "notifications", "Устройства и безопасность": "security", "Агенты": "agents" }[name];
        for (const theme of ["light", "dark"]) {
          await setTheme(page, theme);
          await page.evaluate(() => (document.querySelector(".settings-body").scrollTop = 0));
          await shot(`${file}-${theme}`);
          // The rest of a long section, scrolled to its end.
          if (await page.evaluate(() => { const b = document.querySelector(".settings-body"); b.scrollTop = b.scrollHeight; return b.scrollTop > 0; })) {
            await shot(`${file}-end-${theme}`);
          }
        }
      }
    },
  },
  {
    name: "settings: the general section's controls save the whole record with one field changed",
    async run({ page, open }) {
      await openSettings(page, open);
      const p = panel(page);
      const saved = saver(page);
      await saved("sendKey", "mod-enter", () => p.getByRole("radio", { name: "Ctrl+Enter" }).check());
      await p.getByText("Enter переносит строку, Ctrl+Enter отправляет. Только на этом устройстве.").waitFor();
      await p.getByText("По часам устройства: Москва (UTC+3).", { exact: false }).waitFor();
      await saved("timeZoneMode", "manual", () => p.getByRole("radio", { name: "Вручную" }).check(), { timeZone: "Europe/Moscow" });
      await saved("timeZone", "Asia/Tokyo", () => select(p, "Часовой пояс").selectOption("Asia/Tokyo"));
      await saved("timeZoneMode", "hidden", () => p.getByRole("radio", { name: "Не показывать" }).check());
      await p.getByText("Собеседники не видят, сколько у вас времени.").waitFor();
    },
  },
  {
    name: "settings: the appearance section's own side and marks save the whole record with one field changed",
    async run({ page, open }) {
      await openSettings(page, open, {}, { storage: { "velmora.settingsSection": "appearance" } });
      const p = panel(page);
      const saved = saver(page);
      await saved("mySide", "right", () => p.getByRole("radio", { name: "Справа" }).check());
      await saved("markAgents", "name", () => p.getByRole("radiogroup", { name: "Сообщения агентов и бота" }).getByRole("radio", { name: "Только пометка" }).check());
      await saved("markPhones", "off", () => p.getByRole("radiogroup", { name: "Сообщения с телефона" }).getByRole("radio", { name: "Не выделять" }).check());
      assert.equal(await p.getByRole("button", { name: /^Цвет: сообщения с телефона/ }).count(), 0);
      await saved("agentColor", "rose", async () => {
        await p.getByRole("button", { name: /^Цвет: сообщения агентов и бота/ }).click();
        await page.getByRole("option", { name: "Роза" }).click();
      });
      await page.waitForFunction(() => document.documentElement.getAttribute("data-agent-color") === "rose");
      // Theme and palette are the page's own preferences, sent with SetTheme and the per-device save.
      await p.getByRole("radio", { name: "Тёмная" }).check();
      await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
      assert.deepEqual(await waitCalls(page, "App.SetTheme"), [["dark"]]);
      await p.getByRole("radio", { name: "Лес" }).click();
      await page.waitForFunction(() => document.documentElement.getAttribute("data-palette") === "forest");
    },
  },
  {
    name: "settings: the notification section's controls save the whole record with one field changed",
    async run({ page, open }) {
      await openSettings(page, open, {}, { clock: true, storage: { "velmora.settingsSection": "notifications" } });
      const p = panel(page);
      const saved = saver(page);
      await saved("notify", "mentions", () => p.getByRole("radio", { name: "Только упоминания" }).check());
      await p.getByText("velmora settings", { exact: true }).waitFor();
      await saved("notifySound", "gong", () => select(p, "Звук уведомления").selectOption("gong"));
      await saved("notifyReplies", true, () => p.getByLabel("Ответы на мои сообщения считать упоминанием").check());
      await p.getByText("Сейчас: выключен.").waitFor();
      await saved("quietUntil", T0 + 185 * 60000, async () => {
        await page.clock.pauseAt(T0 + 5 * 60000);
        await select(p, "Включить тихий режим").selectOption("180");
      });
      await page.clock.resume();
      await p.getByText("Сейчас: включён до 15:05.").waitFor();
      assert.equal(await select(p, "Включить тихий режим").inputValue(), "");
      await saved("quietUntil", 0, () => p.getByRole("button", { name: "Выключить" }).click());
      await saved("quietUntil", -1, () => select(p, "Включить тихий режим").selectOption("-1"));
      await p.getByText("Сейчас: включён, пока вы его не выключите.").waitFor();
      assert.equal(await p.getByLabel("с", { exact: true }).isDisabled(), true);
      await saved("quietHours", true, () => p.getByLabel("Каждый день по расписанию").check());
      await saved("quietFrom", 1380, () => p.getByLabel("с", { exact: true }).fill("23:00"));
      await saved("quietMentions", true, () => p.getByLabel("Пропускать упоминания и ответы мне").check());
      // Reminder lists cannot change while reminders are off.
      assert.equal(await select(p, "каждые").isDisabled(), true);
      assert.equal(await select(p, "до").isDisabled(), true);
      await saved("remind", true, () => p.getByLabel("Напоминать о непрочитанном").check());
      await saved("remindEvery", 15, () => select(p, "каждые").selectOption("15"));
      await saved("remindTimes", 10, () => select(p, "до").selectOption("10"));
    },
  },
  {
    name: "settings: the security section's lock and receipts save the whole record with one field changed",
    async run({ page, open }) {
      await openSettings(page, open, {}, { storage: { "velmora.settingsSection": "security" } });
      const p = panel(page);
      const saved = saver(page);
      await saved("autoLockMinutes", 240, () => select(p, "Блокировать окно без действий").selectOption("240"));
      await saved("readReceipts", "off", () => p.getByLabel("Сообщать другим, что их сообщения прочитаны").uncheck());
    },
  },
  {
    name: "settings: a failed save shows in the banner, an offline record brings the notice, muting goes through SetMuted",
    async run({ page, open }) {
      await openSettings(page, open, { "App.Settings": { ...record, synced: false }, "App.SaveSettings": { $reject: "настройки не сохранены: нет связи" } }, { clock: true });
      const p = panel(page);
      await p.getByText("Нет связи с сервером: общие для ваших устройств настройки показаны по последним известным значениям.").waitFor();
      await goTo(page, "Уведомления");
      await p.getByRole("radio", { name: "Выключены" }).check();
      await p.getByRole("alert").filter({ hasText: "настройки не сохранены: нет связи" }).waitFor();
      assert.equal(await p.getByRole("radio", { name: "Выключены" }).isChecked(), true);
      const muted = p.locator(".settings-list li").filter({ hasText: "Работа" });
      await muted.getByText("до 11 марта 09:00").waitFor();
      await muted.getByRole("button", { name: "Включить уведомления" }).click();
      assert.deepEqual((await waitCalls(page, "App.SetMuted"))[0], [2, false]);
      const pick = select(p, "Комната, которую выключить");
      assert.deepEqual(await pick.locator("option").allTextContents(), ["Выберите комнату…", "Семья", "Дача"]);
      assert.equal(await p.getByRole("button", { name: "Без звука" }).isDisabled(), true);
      await pick.selectOption("3");
      await p.getByRole("button", { name: "Без звука" }).click();
      assert.deepEqual((await waitCalls(page, "App.SetMuted", 2))[1], [3, true]);
      assert.equal(await pick.inputValue(), "");
    },
  },
  {
    name: "settings: the window group saves the host's whole record; the shortcut help opens",
    async run({ page, open }) {
      await openSettings(page, open);
      const p = panel(page);
      await p.getByText("Значок в трее", { exact: false }).count();
      await p.getByLabel("Блокировать Velmora вместе с компьютером").uncheck();
      const saves = await waitCalls(page, "System.SaveSystemSettings");
      assert.deepEqual(saves[0][0], { ...system, lockWithOs: false });
      await p.getByRole("radio", { name: "Оставлять в трее" }).check();
      assert.deepEqual((await waitCalls(page, "System.SaveSystemSettings", 2))[1][0], { ...system, lockWithOs: false, closeAction: "tray" });
      await p.getByText("Включённый текст остаётся в истории уведомлений и виден на экране блокировки.", { exact: false }).waitFor();
      assert.equal(await p.getByLabel("Velmora в меню «Отправить» Проводника").count(), 0);
      await p.getByRole("button", { name: "Сочетания клавиш…" }).click();
      await page.getByRole("dialog", { name: "Сочетания клавиш" }).waitFor();
    },
  },
  {
    name: "settings: the password-less choice goes through its dialog; the passphrase change needs ten characters",
    async run({ page, open }) {
      await openSettings(page, open, { "App.SetLockMode": { $seq: [{ $reject: "неверный пароль" }, null] } });
      await goTo(page, "Устройства и безопасность");
      const p = panel(page);
      await p.getByRole("radio", { name: "Без пароля" }).click();
      const dlg = page.getByRole("dialog", { name: "Входить без пароля?" });
      await dlg.waitFor();
      assert.equal(await p.getByRole("radio", { name: "Без пароля" }).isChecked(), false);
      await dlg.getByRole("button", { name: "Отмена" }).click();
      await dlg.waitFor({ state: "detached" });
      assert.equal(await p.getByRole("radio", { name: "С паролем" }).isChecked(), true);
      assert.equal(await p.getByRole("radio", { name: "Без пароля" }).isChecked(), false);
      assert.equal((await calls(page, "App.SetLockMode")).length, 0);
      await p.getByRole("radio", { name: "Без пароля" }).click();
      assert.equal(await dlg.getByRole("button", { name: "Входить без пароля" }).isDisabled(), true);
      await dlg.getByLabel("Пароль устройства").fill("wrong-pass");
      await dlg.getByLabel("Пароль устройства").press("Enter");
      assert.equal((await calls(page, "App.SetLockMode")).length, 0, "Enter does not submit");
      await dlg.getByRole("button", { name: "Входить без пароля" }).click();
      await dlg.getByRole("alert").filter({ hasText: "неверный пароль" }).waitFor();
      await dlg.getByLabel("Пароль устройства").fill("right-pass-1");
      await dlg.getByRole("button", { name: "Входить без пароля" }).click();
      await page.getByText("Теперь окно открывается без пароля").waitFor();
      assert.deepEqual(await calls(page, "App.SetLockMode"), [["none", "wrong-pass"], ["none", "right-pass-1"]]);
      await page.evaluate((r) => window.__fake.emit("settings", { ...r, lockMode: "none" }), record);
      await p.getByRole("radio", { name: "Без пароля" }).waitFor();
      await page.waitForFunction(() => [...document.querySelectorAll('input[type="radio"]')].some((r) => r.checked && r.value === "none"));
      assert.equal(await p.getByText("Блокировать окно без действий").count(), 0);

      await p.getByRole("button", { name: "Сменить пароль…" }).click();
      const ch = page.getByRole("dialog", { name: "Сменить пароль устройства" });
      await ch.getByLabel("Текущий пароль").fill("old-pass-12");
      await ch.getByLabel("Новый пароль", { exact: true }).fill("123456789");
      await ch.getByLabel("Новый пароль ещё раз").fill("123456789");
      await ch.getByText("Новый пароль: не короче 10 символов.").waitFor();
      assert.equal(await ch.getByRole("button", { name: "Сменить пароль" }).isDisabled(), true);
      assert.equal(await ch.locator(".strength").count(), 0);
      await ch.getByLabel("Новый пароль", { exact: true }).fill("Correct-Horse-42");
      await ch.getByText("Пароли не совпадают.").waitFor();
      await ch.locator(".strength").waitFor();
      await ch.getByLabel("Новый пароль ещё раз").fill("Correct-Horse-42");
      await ch.getByRole("button", { name: "Сменить пароль" }).click();
      await page.getByText("Пароль устройства изменён").waitFor();
      assert.deepEqual(await calls(page, "App.ChangePassphrase"), [["old-pass-12", "Correct-Horse-42"]]);
    },
  },
  {
    name: "settings: a stored auto-lock of 20 shows its own choice; no keyring, no password-less entry; the wipe confirmation sends the passphrase",
    async run({ page, open }) {
      await openSettings(page, open, { "App.Settings": { ...record, autoLockMinutes: 20, noLockAvailable: false } });
      await goTo(page, "Устройства и безопасность");
      const p = panel(page);
      // Without a keyring the password-less choice cannot be taken.
      assert.equal(await p.getByRole("radio", { name: "Без пароля" }).isDisabled(), true);
      await p.getByText("Входить без пароля можно, когда в системе есть связка ключей рабочего стола: здесь системе негде его хранить. Только на этом устройстве.", { exact: false }).waitFor();
      const sel = select(p, "Блокировать окно без действий");
      assert.equal(await sel.inputValue(), "20");
      assert.equal(await sel.locator("option:checked").textContent(), "через 20 мин.");
      assert.equal(await p.getByRole("button", { name: "Перейти…" }).count(), 0);
      await p.getByRole("button", { name: "Стереть…" }).click();
      const dlg = page.getByRole("alertdialog", { name: "Стереть данные этого устройства?" });
      await dlg.getByText("Скачанные файлы в папке «Загрузки» не удаляются.").waitFor();
      await dlg.getByLabel("Пароль этого устройства").fill("my-pass-123");
      await dlg.getByRole("button", { name: "Стереть данные" }).click();
      await dlg.waitFor({ state: "detached" });
      assert.deepEqual(await calls(page, "App.ClearLocalData"), [["my-pass-123"]]);
    },
  },
  {
    name: "settings: the administration shortcut shows for owners and admins only",
    async run({ page, open }) {
      for (const [role, shown] of [["owner", true], ["admin", true], ["member", false]]) {
        await openSettings(page, open, { "App.Status": { ...unlocked, role } });
        await goTo(page, "Устройства и безопасность");
        assert.equal(await panel(page).getByText("Тревожная кнопка").count(), shown ? 1 : 0, role);
        if (shown) {
          await panel(page).getByRole("button", { name: "Перейти…" }).click();
          await panel(page).getByRole("heading", { name: "Администрирование" }).waitFor();
        }
      }
    },
  },
  {
    name: "settings: the colour list box answers its keys",
    async run({ page, open }) {
      await openSettings(page, open, {}, { storage: { "velmora.settingsSection": "appearance" } });
      const btn = panel(page).getByRole("button", { name: /^Цвет: сообщения с телефона/ });
      await btn.click();
      const list = page.getByRole("listbox", { name: "Цвет: сообщения с телефона" });
      await list.waitFor();
      const hi = () => list.locator(".color-option.hi").textContent();
      assert.equal(await hi(), "Как в расцветке");
      const box = await list.boundingBox();
      assert.ok(box.width >= 200, "at least 200 pixels wide");
      await page.keyboard.press("ArrowUp");
      assert.equal(await hi(), "Как в расцветке");
      await page.keyboard.press("End");
      assert.equal(await hi(), "Графит");
      await page.keyboard.press("ArrowDown");
      assert.equal(await hi(), "Графит");
      await page.keyboard.press("Home");
      await page.keyboard.press("ArrowDown");
      assert.equal(await hi(), "Мята");
      await typeKey(page, "р");
      assert.equal(await hi(), "Роза");
      await page.keyboard.press("Escape");
      await list.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup")), "listbox");
      assert.equal((await calls(page, "App.SaveSettings")).length, 0);
      await btn.click();
      await list.getByRole("option", { name: "Сирень" }).hover();
      assert.equal(await hi(), "Сирень");
      await page.mouse.click(5, 5);
      await list.waitFor({ state: "detached" });
      await btn.click();
      await page.keyboard.press("Enter");
      await list.waitFor({ state: "detached" });
      assert.equal((await calls(page, "App.SaveSettings")).length, 0, "the current colour is not saved again");
      await btn.click();
      await typeKey(page, "с");
      await page.keyboard.press(" ");
      const saves = await waitCalls(page, "App.SaveSettings");
      assert.equal(saves[0][0].phoneColor, "lilac");
      await btn.click();
      await page.keyboard.press("Tab");
      await list.waitFor({ state: "detached" });
    },
  },
  {
    name: "settings: agent rooms, deletion and the cloud agent's connection",
    async run({ page, open }) {
      const agentsList = [{ id: 5, name: "helper", online: true, rooms: [] }, { id: 6, name: "lonely", online: false, rooms: [] }];
      await openSettings(page, open, {
        "App.SetAgentRules": { $seq: [{ id: 5, name: "helper", online: true, rooms: [1] }, { id: 5, name: "helper", online: true, rooms: [] }] },
        // Loaded at opening, after connecting, after disconnecting and after the deletion.
        "App.MyAgents": { $seq: [agentsList, agentsList, agentsList, []] },
      }, { storage: { "velmora.settingsSection": "agents" }, clock: true });
      const p = panel(page);
      const helper = p.getByRole("region", { name: "Агент @helper" });
      await helper.getByText("в сети").waitFor();
      const lonely = p.getByRole("region", { name: "Агент @lonely" });
      await lonely.getByText("@lonely пока не состоит ни в одной вашей комнате.").waitFor();
      assert.equal(await lonely.getByRole("radio", { name: "Только в выбранные" }).isDisabled(), true);
      await helper.getByRole("radio", { name: "Только в выбранные" }).click();
      assert.deepEqual((await waitCalls(page, "App.SetAgentRules"))[0], [5, false, [1]]);
      await page.getByText("Разрешения @helper сохранены").waitFor();
      await helper.getByLabel("Семья").waitFor();
      await helper.getByLabel("Семья").click();
      await helper.getByText("Чтобы агент не писал никуда, включите «Агенту нельзя писать».").waitFor();
      assert.equal((await calls(page, "App.SetAgentRules")).length, 1);
      await helper.getByLabel("Работа").click();
      assert.deepEqual((await waitCalls(page, "App.SetAgentRules", 2))[1], [5, false, []]);

      await p.getByText("ссылкой пользовались вчера, 23:00–0:00").waitFor();
      await p.getByText("подключён").waitFor();
      assert.equal(await p.getByLabel("Логин агента").inputValue(), "alex-claude");
      await p.getByRole("radio", { name: /^Только читать/ }).check();
      await p.getByRole("button", { name: "Подключить Claude" }).click();
      const result = p.getByRole("region", { name: "@alex-claude готов." });
      await result.waitFor();
      assert.deepEqual(await calls(page, "App.ConnectCloudAgent"), [["alex-claude", true]]);
      await result.getByRole("button", { name: "Копировать" }).last().click();
      await result.getByRole("button", { name: "Скопировано" }).waitFor();
      assert.deepEqual(await page.evaluate(() => window.__fake.clipboard), ["Bearer secret-value"]);
      await result.getByRole("button", { name: "Готово" }).click();
      await result.waitFor({ state: "detached" });

      await p.getByRole("button", { name: "Отключить" }).click();
      const c = page.getByRole("alertdialog", { name: "Отключить @alex-claude от Claude?" });
      await c.getByRole("button", { name: "Отключить" }).click();
      await page.getByText("@alex-claude отключён от Claude").waitFor();
      assert.deepEqual(await calls(page, "App.RevokeCloudLink"), [["alex-claude"]]);

      await helper.getByRole("button", { name: "Удалить агента…" }).click();
      const d = page.getByRole("alertdialog", { name: "Удалить @helper?" });
      await d.getByRole("button", { name: "Удалить агента" }).click();
      await page.getByText("@helper удалён").waitFor();
      assert.deepEqual(await calls(page, "App.DeleteAgent"), [[5]]);
      await p.getByText("У вас пока нет агентов.").waitFor();
    },
  },
];
