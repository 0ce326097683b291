// Browser tests of the page against the fake host: first run, unlock, notices, keyboard
// commands, themes, deep links and the unread count; screenshots go to test-results/.
import assert from "node:assert/strict";
import { runTests } from "./harness.mjs";
import { conversationTests } from "./conversation.mjs";
import { historyTests } from "./history.mjs";
import { callArgs } from "./callDriver.mjs";
import { callTests } from "./calls.mjs";
import { adminTests } from "./admin.mjs";
import { servicesTests } from "./services.mjs";
import { roomTests } from "./rooms.mjs";
import { mediaTests } from "./media.mjs";
import { searchTests } from "./search.mjs";
import { settingsTests } from "./settings.mjs";
import { updateTests } from "./updates.mjs";
import { readMarkTests } from "./readMarks.mjs";
import { voiceArgs, voiceTests } from "./voice.mjs";
import { callScreenTests } from "./callScreens.mjs";
import { roomViewTests } from "./roomView.mjs";
import { fileLinkTests } from "./fileLinks.mjs";
import { calls, emit } from "./fakeCalls.mjs";

const lockedNew = { hasAccount: false, unlocked: false, online: false };
const lockedOld = { hasAccount: true, unlocked: false, online: false };
const unlocked = { hasAccount: true, unlocked: true, online: true, username: "alex", server: "chat.example.org", role: "member", deviceId: 7, roomsLoaded: true };

const room = (id, name, extra = {}) => ({
  id, name, members: [{ name: "alex" }, { name: "maria" }], unread: 0, mentions: 0, muted: false, archived: false, pinned: false, pinOrder: 0,
  last: { id: id * 10, t: 1741600000000 - id * 1000, from: "maria", text: "…" }, ...extra,
});

function host(answers = {}) {
  return {
    answers: {
      "App.Status": lockedNew,
      "App.DeviceName": "workstation",
      "App.Join": null,
      "App.Unlock": null,
      "App.Lock": null,
      "App.SetFocused": null,
      "App.SetDeviceTimeZone": null,
      "App.Settings": { theme: "system", autoLockMinutes: 15, lockMode: "protect", sendKey: "enter" },
      "App.SaveSettings": null,
      "App.SetTheme": null,
      "App.Rooms": [],
      "App.UIState": { room: 0, scroll: 0, folder: "all" },
      "App.SetUIState": null,
      "App.Features": ["outbox", "actions"],
      "App.Alerts": [],
      "System.SystemSettings": { platform: "linux", tray: true, scheme: true, closeAction: "ask" },
      "System.ExportCaps": { open: true, openWith: true, copyFiles: false, share: false, shareText: false },
      "System.TakeLink": { kind: "" },
      "System.LinkWaiting": false,
      "System.ShareWaiting": false,
      "System.TakeShare": { files: [], skipped: [] },
      "System.SetUnread": null,
      ...answers,
    },
  };
}

const answer = (page, key, value) => page.evaluate(([k, v]) => window.__fake.answer(k, v), [key, value]);
const setTheme = (page, theme) => page.evaluate((t) => {
  if (t === "system") document.documentElement.removeAttribute("data-theme");
  else document.documentElement.setAttribute("data-theme", t);
}, theme).then(() => page.waitForTimeout(300));

async function waitCalls(page, key, n = 1) {
  await page.waitForFunction(([k, n]) => window.__fake.callsOf(k).length >= n, [key, n], { timeout: 5000 });
  return calls(page, key);
}

const tests = [
  {
    name: "the frame tells the back end whether the window has the focus as soon as it mounts",
    async run({ page, open }) {
      await open(host({ "App.Status": unlocked }));
      await page.getByRole("navigation", { name: "Навигация" }).waitFor();
      const sent = await waitCalls(page, "App.SetFocused");
      const focused = await page.evaluate(() => document.hasFocus());
      assert.deepEqual(sent[0], [focused]);
    },
  },
  {
    name: "first run joins with the normalised invite and the profile",
    async run({ page, open, shot }) {
      await open(host());
      await page.getByRole("heading", { name: "Присоединиться" }).waitFor();
      await page.waitForFunction(() => document.querySelector("textarea")?.getAttribute("autocomplete") === "off");
      await shot("first-run-light");
      await setTheme(page, "dark");
      await shot("first-run-dark");
      await setTheme(page, "light");
      const area = page.getByLabel("Приглашение");
      await area.fill("not an invite");
      await page.getByRole("button", { name: "Продолжить" }).click();
      await page.getByText("Вставьте приглашение целиком: оно начинается с velmora:// или https://…/join#").waitFor();
      await area.fill("https://chat.example.org/join#invite=AbC123&pin=77");
      await page.getByRole("button", { name: "Продолжить" }).click();
      await page.getByRole("heading", { name: "Ваш профиль" }).waitFor();
      await page.getByText("chat.example.org", { exact: true }).waitFor();
      await page.getByLabel("Логин").fill("Alex");
      await page.getByLabel("Пароль для этого компьютера").fill("short");
      await page.getByText("Слабый пароль: нужно не меньше 10 символов.").waitFor();
      await page.getByLabel("Пароль для этого компьютера").fill("Correct-Horse-42");
      await page.getByText("Хороший пароль: длинный, подобрать трудно.").waitFor();
      await page.getByLabel("Повторите пароль").fill("Correct-Horse-41");
      await page.getByRole("button", { name: "Создать профиль" }).click();
      await page.getByText("Пароли не совпадают").waitFor();
      await page.getByLabel("Повторите пароль").fill("Correct-Horse-42");
      await shot("first-run-profile-light");
      await answer(page, "App.Status", unlocked);
      await page.getByRole("button", { name: "Создать профиль" }).click();
      const joins = await waitCalls(page, "App.Join");
      assert.deepEqual(joins, [["velmora://chat.example.org?invite=AbC123&pin=77", "Alex", "workstation", "Correct-Horse-42"]]);
      await page.getByRole("navigation", { name: "Навигация" }).waitFor();
    },
  },
  {
    name: "a failed join shows the back end's text; a family invite sends no login",
    async run({ page, open }) {
      await open(host({ "App.Join": { $reject: "это приглашение для логина maria" } }));
      await page.getByLabel("Приглашение").fill("velmora://home.example?invite=X1&family=1&login=maria&from=Папа&by=a&v=b");
      await page.getByRole("button", { name: "Продолжить" }).click();
      await page.getByText("Здравствуйте! Вас приглашает Папа. Ваш логин:").waitFor();
      assert.equal(await page.getByLabel("Логин").count(), 0);
      await page.getByLabel("Пароль для этого компьютера").fill("Семья-навсегда-2025");
      await page.getByLabel("Повторите пароль").fill("Семья-навсегда-2025");
      await page.getByRole("button", { name: "Создать профиль" }).click();
      await page.getByText("это приглашение для логина maria").waitFor();
      const joins = await calls(page, "App.Join");
      assert.equal(joins[0][1], "");
    },
  },
  {
    name: "the page's own checks speak, not the browser's: a bad login reaches the back end's text",
    async run({ page, open }) {
      const rule = "логин: от 2 до 32 знаков, только латиница, цифры, точка, дефис и _";
      await open(host({ "App.Join": { $reject: rule } }));
      await page.getByLabel("Приглашение").fill("velmora://home.example?invite=X1");
      await page.getByRole("button", { name: "Продолжить" }).click();
      await page.getByLabel("Логин").fill("я");
      await page.getByLabel("Пароль для этого компьютера").fill("Correct-Horse-42");
      await page.getByLabel("Повторите пароль").fill("Correct-Horse-42");
      await page.getByRole("button", { name: "Создать профиль" }).click();
      await page.getByText(rule).waitFor();
      assert.equal((await calls(page, "App.Join"))[0][1], "я");
      // No passphrase field invites a browser to keep what is typed into it.
      const kinds = await page.$$eval("input[type=password]", (els) => els.map((e) => e.getAttribute("autocomplete")));
      assert.deepEqual(kinds, ["off", "off"]);
    },
  },
  {
    name: "an invite deep link fills the first-run screen; a room link is declined",
    async run({ page, open }) {
      await open(host({ "System.TakeLink": { $seq: [{ kind: "" }, { kind: "room", room: 5, server: "x" }, { kind: "device", uri: "velmora://srv.example?invite=Q&device=1&user=bob", user: "bob" }] } }));
      await page.getByRole("heading", { name: "Присоединиться" }).waitFor();
      await emit(page, "link", "room");
      await page.getByRole("alertdialog", { name: "Ссылка не открывается" }).waitFor();
      await page.getByText("Эту ссылку сейчас нельзя открыть.").waitFor();
      await page.getByRole("button", { name: "Понятно" }).click();
      await emit(page, "link", "device");
      await page.waitForFunction(() => document.querySelector("textarea")?.value.includes("device=1"));
      await page.getByRole("button", { name: "Продолжить" }).click();
      assert.equal(await page.getByLabel("Логин").inputValue(), "bob");
    },
  },
  {
    name: "unlock sends the passphrase and opens the frame",
    async run({ page, open, shot }) {
      await open(host({ "App.Status": lockedOld, "App.Unlock": { $seq: [{ $reject: "неверный пароль" }, null] } }));
      const field = page.getByLabel("Пароль");
      await field.waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute("type") === "password");
      await shot("unlock-light");
      await setTheme(page, "dark");
      await shot("unlock-dark");
      await setTheme(page, "light");
      await field.fill("wrong-pass");
      await page.getByRole("button", { name: "Открыть" }).click();
      await page.getByText("неверный пароль").waitFor();
      await answer(page, "App.Status", unlocked);
      await field.fill("right-pass-1");
      await page.getByRole("button", { name: "Открыть" }).click();
      await page.getByRole("navigation", { name: "Навигация" }).waitFor();
      assert.deepEqual(await calls(page, "App.Unlock"), [["wrong-pass"], ["right-pass-1"]]);
      const zones = await waitCalls(page, "App.SetDeviceTimeZone");
      assert.deepEqual(zones[0], ["Europe/Moscow"]);
    },
  },
  {
    name: "the remembered unlock runs once per page",
    async run({ page, open }) {
      await open(host({
        "App.Status": { ...lockedOld, noLock: true },
        "App.UnlockRemembered": { $reject: "сохранённый пароль не подходит, введите его. Вход без пароля выключен, его можно включить снова в настройках" },
      }));
      await page.getByText("сохранённый пароль не подходит, введите его.", { exact: false }).waitFor();
      await answer(page, "App.Status", unlocked);
      await page.getByLabel("Пароль").fill("typed-pass-1");
      await page.getByRole("button", { name: "Открыть" }).click();
      await page.getByRole("navigation", { name: "Навигация" }).waitFor();
      await answer(page, "App.Status", { ...lockedOld, noLock: true });
      await emit(page, "status", { ...lockedOld, noLock: true });
      await page.getByRole("button", { name: "Открыть" }).waitFor();
      await page.waitForTimeout(100);
      assert.equal((await calls(page, "App.UnlockRemembered")).length, 1);
    },
  },
  {
    name: "a wiped notice stays until dismissed; a warning passes",
    async run({ page, open }) {
      await open(host({ "App.Status": unlocked }), { clock: true });
      await page.getByText("Выберите комнату").waitFor();
      await emit(page, "wiped", "Данные этого устройства стёрты по команде с сервера");
      await emit(page, "warning", "Проверка связи");
      await page.getByText("Данные этого устройства стёрты по команде с сервера").waitFor();
      await page.getByText("Проверка связи").waitFor();
      await page.clock.runFor(60000);
      await page.getByText("Проверка связи").waitFor({ state: "detached" });
      assert.equal(await page.getByText("Данные этого устройства стёрты по команде с сервера").count(), 1);
      await page.locator(".notice-error").getByRole("button", { name: "Скрыть" }).click();
      await page.getByText("Данные этого устройства стёрты по команде с сервера").waitFor({ state: "detached" });
    },
  },
  {
    name: "the empty frame in light and dark, and the theme menu switches themes",
    async run({ page, open, shot }) {
      await open(host({ "App.Status": unlocked, "App.Rooms": [] }));
      await page.getByText("Выберите комнату").waitFor();
      await page.waitForTimeout(150);
      await shot("frame-empty-light");
      await page.getByRole("button", { name: "Тема" }).click();
      await page.getByRole("menuitemradio", { name: "Тёмная" }).click();
      await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
      assert.deepEqual(await waitCalls(page, "App.SetTheme"), [["dark"]]);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("velmora.prefs")).theme);
      assert.equal(stored, "dark");
      await page.mouse.move(640, 400);
      await page.waitForTimeout(150);
      await shot("frame-empty-dark");
      await page.getByRole("button", { name: "Тема" }).click();
      await page.getByRole("menuitemradio", { name: "Как в системе" }).click();
      await page.waitForFunction(() => !document.documentElement.hasAttribute("data-theme"));
    },
  },
  {
    name: "synced settings bring the theme; an unknown palette is ignored",
    async run({ page, open }) {
      await open(host({ "App.Status": unlocked, "App.Settings": { theme: "dark", palette: "nope", chatPattern: "rain", density: "compact", autoLockMinutes: 15 } }), {
        storage: { "velmora.prefs": JSON.stringify({ palette: "forest", pattern: true, listWidth: 1000 }) },
      });
      await page.getByText("Выберите комнату").waitFor();
      await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
      const attrs = await page.evaluate(() => ({
        palette: document.documentElement.getAttribute("data-palette"),
        pattern: document.documentElement.getAttribute("data-pattern"),
        density: document.documentElement.getAttribute("data-density"),
        sheet: !!document.getElementById("velmora-palettes"),
        width: document.querySelector(".list-pane").getBoundingClientRect().width,
      }));
      assert.deepEqual(attrs, { palette: "forest", pattern: "rain", density: "compact", sheet: true, width: 420 });
    },
  },
  {
    name: "keyboard commands move between rooms, open the help and lock",
    async run({ page, open }) {
      const rooms = [room(1, "Альфа"), room(2, "Бета"), room(3, "Гамма", { unread: 3 })];
      await open(host({ "App.Status": unlocked, "App.Rooms": rooms, "App.UIState": { room: 2, scroll: 0, folder: "all" } }));
      await page.waitForSelector('[data-active-room="2"]');
      await page.keyboard.press("Control+Tab");
      await page.waitForSelector('[data-active-room="3"]');
      await page.keyboard.press("Alt+ArrowUp");
      await page.waitForSelector('[data-active-room="2"]');
      await page.keyboard.press("Shift+Alt+ArrowDown");
      await page.waitForSelector('[data-active-room="3"]');
      const saved = await waitCalls(page, "App.SetUIState");
      assert.equal(saved[saved.length - 1][0].room, 3);
      await page.keyboard.press("Control+/");
      await page.getByRole("dialog", { name: "Сочетания клавиш" }).waitFor();
      await page.getByText("Alt+↓ или Ctrl+Tab").waitFor();
      await page.keyboard.press("Control+L");
      await page.waitForTimeout(100);
      assert.equal((await calls(page, "App.Lock")).length, 0, "commands wait while a dialog is open");
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "Сочетания клавиш" }).waitFor({ state: "detached" });
      await page.keyboard.press("Control+L");
      await waitCalls(page, "App.Lock");
    },
  },
  {
    name: "unread counts reach the title and the tray; a room link opens the room",
    async run({ page, open }) {
      const rooms = [room(1, "Альфа", { unread: 2 }), room(2, "Бета", { unread: 5, muted: true }), room(3, "Гамма")];
      await open(host({ "App.Status": unlocked, "App.Rooms": rooms, "System.TakeLink": { $seq: [{ kind: "" }, { kind: "room", room: 3 }, { kind: "room", room: 99 }] } }));
      await page.waitForFunction(() => document.title === "(2) Velmora");
      await emit(page, "message", { room: 2, unread: 6, mentions: 1, sound: false });
      await page.waitForFunction(() => document.title === "(8) Velmora");
      const sent = await waitCalls(page, "System.SetUnread", 2);
      assert.deepEqual(sent.map((a) => a[0]).slice(-2), [2, 8]);
      await emit(page, "link", "room");
      await page.waitForSelector('[data-active-room="3"]');
      await emit(page, "link", "room");
      await page.getByText("Эту ссылку сейчас нельзя открыть.").waitFor();
    },
  },
  {
    name: "outside wide layout the main menu holds navigation and themes; offline and loading states show",
    async run({ page, open, shot }) {
      await page.setViewportSize({ width: 900, height: 700 });
      await open(host({ "App.Status": { ...unlocked, online: false, roomsLoaded: false }, "App.Rooms": [] }));
      await page.getByText("Нет связи с сервером. Переподключаемся…").waitFor();
      await page.getByText("Загружаем комнаты…").waitFor();
      assert.equal(await page.getByRole("navigation", { name: "Навигация" }).count(), 0);
      await page.getByRole("button", { name: "Меню" }).click();
      const menu = page.getByRole("menu", { name: "Меню" });
      await menu.getByRole("menuitem", { name: "Настройки" }).waitFor();
      await menu.getByText("Ctrl+,").waitFor();
      await shot("frame-medium-menu-light");
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Меню" }).click();
      await page.getByRole("menuitemradio", { name: "Тёмная" }).click();
      await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
      await emit(page, "status", { ...unlocked, online: true, roomsLoaded: true });
      await page.getByText("Нет связи с сервером. Переподключаемся…").waitFor({ state: "detached" });
    },
  },
];

const ok = await runTests([
  ...tests,
  ...conversationTests,
  ...historyTests,
  ...adminTests,
  ...servicesTests,
  ...roomTests,
  ...mediaTests,
  ...fileLinkTests,
  ...searchTests,
  ...settingsTests,
  ...readMarkTests,
  ...updateTests,
  ...roomViewTests,
]);
// The call engine's tests need Chromium's fake media devices, so they get a browser of their own.
const callsOk = await runTests([...callTests, ...callScreenTests], { args: callArgs() });
// The voice recorder records from a fake microphone playing a file this run writes.
const voiceOk = await runTests(voiceTests, { args: voiceArgs() });
process.exit(ok && callsOk && voiceOk ? 0 : 1);
