// Browser tests of the administration section against the fake host: the tab row and its keys,
// users with a family member's phone card, invites, rooms, the server's state and settings, the
// audit journal and the panic tab. Screenshots, light and dark, go to test-results/.
import assert from "node:assert/strict";
import { host as conversationHost } from "./conversation.mjs";
import { calls } from "./fakeCalls.mjs";

const owner = { hasAccount: true, unlocked: true, online: true, username: "alex", server: "chat.example.org", role: "owner", deviceId: 7, roomsLoaded: true, serverVersion: "v1.8.0" };
const T0 = new Date("2025-03-10T12:00:00+03:00").getTime();
const H = 3600000;

const dev = (id, name, extra = {}) => ({ id, name, created: T0 - 90 * 24 * H, lastSeen: T0 - 2 * H, revoked: false, online: false, caps: 1, ...extra });
const users = [
  { id: 1, username: "alex", role: "owner", created: T0 - 400 * 24 * H, blocked: false, quotaMb: 2048, customQuota: false, devices: [dev(7, "Рабочий ноутбук", { online: true })] },
  { id: 4, username: "anbot", role: "agent", owner: "alex", created: T0 - 20 * 24 * H, blocked: false, quotaMb: 2048, customQuota: false, devices: [dev(11, "claude")] },
  { id: 3, username: "boris", role: "admin", created: T0 - 200 * 24 * H, blocked: true, quotaMb: 500, customQuota: true, devices: [] },
  {
    id: 2, username: "maria", role: "member", created: T0 - 100 * 24 * H, blocked: false, quotaMb: 2048, customQuota: false, family: true,
    devices: [
      dev(9, "Телефон Марии", { online: true, confirmed: "invite", client: "velmora-android/v0.4.28" }),
      dev(8, "Старый телефон", { revoked: true }),
      dev(10, "Планшет", { outdated: true, caps: 0 }),
    ],
  },
];
const health = {
  version: "v0.4.28", channel: "family", model: "Pixel 7", android: "14", sdk: 34,
  notifications: true, fullScreen: false, battery: true, autostart: "done", camera: true, microphone: true, screenLock: false,
  securityPatch: "2023-11-05", bootloader: "locked", freeMb: 3500, update: { version: "v0.4.29", result: "waiting", failures: 0 }, at: T0 - H,
};
const maria = { login: "maria", state: "confirmed", deviceId: 9, device: "Телефон Марии", created: T0 - 100 * 24 * H, expires: 0, here: true, health, healthAt: T0 - H, red: ["fullScreen"], yellow: ["screenLock", "patch"] };
const invites = [
  { id: 12, role: "member", createdBy: "alex", created: T0 - H, expires: T0 + 23 * H, revoked: false, state: "waiting" },
  { id: 11, role: "admin", createdBy: "", created: T0 - 50 * H, expires: T0 - 26 * H, revoked: false, state: "expired" },
  { id: 10, role: "member", createdBy: "alex", created: T0 - 80 * H, expires: T0 - 56 * H, usedBy: "maria", revoked: false, state: "used", family: true, login: "maria", rooms: [{ id: 1, name: "Семья" }] },
  { id: 9, role: "member", createdBy: "alex", created: T0 - 90 * H, expires: T0 - 66 * H, usedBy: "boris", forUser: "boris", revoked: false, state: "used" },
];
const rooms = [
  { id: 1, name: "Семья", createdBy: "alex", created: T0 - 300 * 24 * H, members: 3, messages: 1520, closed: false, noAgents: true, retentionSecs: 0, transcribe: true, bot: "off", botContext: 30 },
  { id: 2, name: "Общая комната", createdBy: "alex", created: T0 - 200 * 24 * H, members: 4, messages: 87, closed: true, noAgents: false, retentionSecs: 7200, bot: "off", botContext: 30 },
];
const stats = {
  users: 4, devices: 6, online: 2, messages: 1607, directs: 12, files: 40, fileBytes: 734003200, dbBytes: 52428800, dataBytes: 786432000,
  maxDataBytes: 10737418240, heapBytes: 18874368, sysBytes: 62914560, load: 0.42, cpus: 4, diskFree: 53687091200, diskTotal: 107374182400, uptimeSecs: 90061, tasks: 37,
};
const settings = {
  message_ttl_days: 30, direct_ttl_days: 7, file_ttl_days: 30, max_file_mb: 512, user_quota_mb: 2048, max_db_mb: 10240, admin_can_panic: 0, dead_hand_days: 0,
  file_links: 1, file_relay_kbps: 512, file_relay_call_kbps: 128, file_relay_total_kbps: 4096, file_relay_edge_kbps: 2048,
};
const actions = ["user.role", "invite.create", "settings", "panic.pin", "room.update", "user.block", "storage.evict", "x.custom"];
const audit = (from, n) => Array.from({ length: n }, (_, i) => ({
  id: from - i, t: T0 - (120 - from + i) * 60000, actor: i % 5 === 4 ? "" : "alex", action: actions[i % actions.length], detail: `запись ${from - i}`,
}));
const newInvite = { uri: "velmora://chat.example.org?invite=NEW", page: "https://chat.example.org/join#invite=NEW", expires: T0 + 24 * H };

export function adminHost(status = owner, answers = {}) {
  const h = conversationHost({
    "App.Status": status,
    "App.AdminUsers": users,
    "App.FamilyMembers": [maria],
    "App.AdminSetRole": null,
    "App.AdminSetBlocked": null,
    "App.AdminSetQuota": null,
    "App.AdminResetUser": { uri: "velmora://chat.example.org?invite=RESET", page: "https://chat.example.org/join#invite=RESET", expires: T0 + 24 * H },
    "App.FamilyResetDevices": { uri: "velmora://chat.example.org?invite=FAM", page: "https://chat.example.org/join#invite=FAM", expires: T0 + 24 * H, family: true },
    "App.RevokeDevice": null,
    "App.AdminInvites": invites,
    "App.CreateInviteFor": newInvite,
    "App.AdminRevokeInvite": null,
    "App.AdminRooms": rooms,
    "App.UpdateRoom": null,
    "App.ClearRoom": null,
    "App.AdminStats": stats,
    "App.AdminServerSettings": settings,
    "App.AdminSetServerSettings": { ...settings, message_ttl_days: 60, file_relay_kbps: 1024 },
    "App.AdminAudit": { $seq: [audit(120, 50), audit(70, 20)] },
    "App.SetPanicPIN": null,
    "App.Panic": null,
    ...answers,
  });
  return h;
}

export const waitCalls = async (page, key, n = 1) => {
  await page.waitForFunction(([k, n]) => window.__fake.callsOf(k).length >= n, [key, n], { timeout: 5000 });
  return calls(page, key);
};
// The theme's colour transitions have ended before a screenshot (getAnimations flushes styles).
async function setTheme(page, theme) {
  await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
}

export async function shots(page, shot, name) {
  await setTheme(page, "light");
  await shot(`admin-${name}-light`);
  await setTheme(page, "dark");
  await shot(`admin-${name}-dark`);
  await setTheme(page, "light");
}

export async function openAdmin(page, open, status, answers, opts) {
  await open(adminHost(status, answers), { clock: true, ...opts });
  await page.getByRole("button", { name: "Настройки" }).first().click();
  await page.getByRole("tablist", { name: "Разделы настроек" }).getByRole("tab", { name: "Администрирование" }).click();
  await page.getByRole("heading", { name: "Администрирование" }).first().waitFor();
  return page.getByRole("tablist", { name: "Разделы администрирования" });
}

export async function tab(page, name) {
  await page.getByRole("tab", { name, exact: true }).click();
}

// The dangerous confirmation arms after 700 ms and once the word is typed; a click waits for it.
async function confirmTyped(page, word, secret) {
  const dialog = page.getByRole("alertdialog");
  await dialog.getByLabel("Чтобы подтвердить, введите").fill(word);
  if (secret !== undefined) await dialog.getByLabel("Тревожный PIN").fill(secret);
  return dialog;
}

export const adminTests = [
  {
    name: "admin: a member sees no administration, an owner the whole row and its keys",
    async run({ page, open }) {
      await open(adminHost({ ...owner, role: "member" }), { clock: true });
      await page.getByRole("button", { name: "Настройки" }).first().click();
      await page.getByRole("heading", { name: "Настройки" }).waitFor();
      assert.equal(await page.getByText("Администрирование").count(), 0);
      assert.equal((await calls(page, "App.AdminUsers")).length, 0);

      await page.evaluate(() => sessionStorage.clear());
      const row = await openAdmin(page, open, owner);
      const names = await row.getByRole("tab").allTextContents();
      assert.deepEqual(names, ["Пользователи", "Приглашения", "Комнаты", "Сервер", "Журнал", "Тревога"]);
      const users = page.locator("#atab-users");
      assert.equal(await users.getAttribute("aria-selected"), "true");
      await users.focus();
      await page.keyboard.press("ArrowLeft");
      await page.waitForFunction(() => document.activeElement?.id === "atab-panic");
      await page.getByRole("button", { name: "Тревога: сервер…" }).waitFor();
      await page.keyboard.press("ArrowRight");
      await page.waitForFunction(() => document.activeElement?.id === "atab-users");
      await page.keyboard.press("End");
      await page.waitForFunction(() => document.activeElement?.id === "atab-panic");
      await page.keyboard.press("Home");
      await page.waitForFunction(() => document.activeElement?.id === "atab-users");
    },
  },
  {
    name: "admin: users with a family member open, the health card and the changes",
    async run({ page, open, shot }) {
      await openAdmin(page, open, owner);
      const row = (login) => page.locator(`[data-user="${login}"]`);
      await row("maria").getByText("телефон: нужно внимание").waitFor();
      await row("alex").getByText("(вы)").waitFor();
      await row("anbot").getByText("· агент alex").waitFor();
      await row("boris").getByText("заблокирован", { exact: true }).waitFor();
      await row("maria").locator("button.admin-row").click();
      assert.equal(await row("maria").locator("button.admin-row").getAttribute("aria-expanded"), "true");
      const card = page.getByRole("region", { name: "Здоровье телефона maria" });
      await card.getByText("⚠ звонки не на весь экран").waitFor();
      await card.getByText("на телефоне нет кода блокировки").waitFor();
      await row("maria").getByText("№ 9 Телефон Марии · в сети · подтверждено приглашением").waitFor();
      await row("maria").getByText("старая версия").waitFor();
      assert.equal(await row("maria").getByRole("button", { name: "Отозвать…" }).count(), 2);
      await shots(page, shot, "users");

      // The quota: a fraction is refused with no call; a number is sent.
      const quota = row("maria").getByLabel("Квота, МБ");
      await quota.fill("1.5");
      await row("maria").getByRole("button", { name: "Сохранить" }).click();
      await page.getByText("Квота: целое число мегабайт или пусто для значения по умолчанию").waitFor();
      assert.equal((await calls(page, "App.AdminSetQuota")).length, 0);
      await quota.fill("300");
      await row("maria").getByRole("button", { name: "Сохранить" }).click();
      assert.deepEqual(await waitCalls(page, "App.AdminSetQuota"), [[2, 300]]);
      await page.getByText("Квота maria: 300 МБ").waitFor();

      // A cancelled owner transfer sends nothing and leaves the chooser as it was.
      const role = row("maria").getByLabel("Роль");
      await role.selectOption("owner");
      const dialog = page.getByRole("alertdialog", { name: "Передать владение сервером maria?" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Отмена" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(await role.inputValue(), "member");
      assert.equal((await calls(page, "App.AdminSetRole")).length, 0);

      // The family member's reset gives the family link in the note.
      await row("maria").getByRole("button", { name: "Сбросить устройства…" }).click();
      const reset = await confirmTyped(page, "maria");
      await reset.getByRole("button", { name: "Сбросить устройства" }).click();
      assert.deepEqual(await waitCalls(page, "App.FamilyResetDevices"), [[2, "maria", 24]]);
      assert.equal((await calls(page, "App.AdminResetUser")).length, 0);
      await page.getByText("Все устройства maria отозваны. Ссылка для нового устройства этого аккаунта:").waitFor();
      assert.equal(await page.getByLabel("Ссылка-приглашение").inputValue(), "https://chat.example.org/join#invite=FAM");
      await page.getByRole("button", { name: "Копировать ссылку" }).click();
      await page.getByRole("button", { name: "Скопировано" }).waitFor();
      await page.getByRole("button", { name: "Готово" }).click();
      await page.getByText("Все устройства maria отозваны.", { exact: false }).waitFor({ state: "detached" });

      // A "family" event replaces the members: no red flags, no tag.
      await page.evaluate((m) => window.__fake.emit("family", [m]), { ...maria, red: [] });
      await row("maria").getByText("телефон: нужно внимание").waitFor({ state: "detached" });
    },
  },
  {
    name: "admin: invites are created, listed and revoked",
    async run({ page, open, shot }) {
      await openAdmin(page, open, owner);
      await tab(page, "Приглашения");
      await page.getByRole("cell", { name: "консоль сервера" }).waitFor();
      await page.getByText("семейное: maria, комнаты «Семья»").waitFor();
      await page.getByText("использовано: boris (новое устройство для boris)").waitFor();
      assert.equal(await page.getByLabel("Срок").inputValue(), "24");
      await page.getByLabel("Роль").selectOption("admin");
      await page.getByRole("button", { name: "Создать" }).click();
      assert.deepEqual(await waitCalls(page, "App.CreateInviteFor"), [["admin", 24]]);
      await waitCalls(page, "App.AdminInvites", 2);
      assert.equal(await page.getByLabel("Ссылка-приглашение").inputValue(), "https://chat.example.org/join#invite=NEW");
      await page.getByText("Ссылка открывает страницу установки Velmora с кнопкой входа.").waitFor();
      await shots(page, shot, "invites");
      const revoke = page.locator('[data-invite="12"]').getByRole("button", { name: "Отозвать…" });
      assert.equal(await page.getByRole("button", { name: "Отозвать…" }).count(), 1);
      await revoke.click();
      const dialog = page.getByRole("alertdialog", { name: "Отозвать приглашение № 12?" });
      await dialog.getByRole("button", { name: "Отозвать" }).click();
      assert.deepEqual(await waitCalls(page, "App.AdminRevokeInvite"), [[12]]);
      await page.getByText("Приглашение № 12 отозвано").waitFor();
    },
  },
  {
    name: "admin: rooms change one setting at a time and clear by the typed name",
    async run({ page, open, shot }) {
      await openAdmin(page, open, owner);
      await tab(page, "Комнаты");
      const common = page.locator('[data-admin-room="2"]');
      await common.getByText("Закрыта для переписки · агенты разрешены").waitFor();
      await page.locator('[data-admin-room="1"]').getByText("Открыта · без агентов · голосовые расшифровывает сервер").waitFor();
      const options = await common.getByLabel("Исчезающие").locator("option").allTextContents();
      assert.deepEqual(options, ["Выключены", "1 час", "2 ч", "8 часов", "1 день", "7 дней", "30 дней"]);
      await shots(page, shot, "rooms");
      await common.getByLabel("Исчезающие").selectOption("86400");
      assert.deepEqual(await waitCalls(page, "App.UpdateRoom"), [[2, true, false, 86400]]);
      await page.getByText("#Общая комната: сообщения исчезают через 1 день").waitFor();
      await common.getByRole("button", { name: "Открыть для переписки…" }).click();
      await page.getByRole("alertdialog", { name: "Открыть комнату для переписки?" }).getByRole("button", { name: "Открыть" }).click();
      const sent = await waitCalls(page, "App.UpdateRoom", 2);
      assert.deepEqual(sent[1], [2, false, false, 7200]);
      await page.getByText("#Общая комната снова открыта").waitFor();
      await common.getByRole("button", { name: "Очистить на сервере…" }).click();
      const dialog = page.getByRole("alertdialog", { name: "Очистить историю #Общая комната на сервере?" });
      await dialog.getByText("С сервера будут удалены все сообщения комнаты (сейчас 87) у всех участников.").waitFor();
      const button = dialog.getByRole("button", { name: "Очистить на сервере" });
      assert.equal(await button.isDisabled(), true);
      await confirmTyped(page, "общая комната");
      await button.click();
      assert.deepEqual(await waitCalls(page, "App.ClearRoom"), [[2]]);
      await page.getByText("История #Общая комната на сервере очищена").waitFor();
    },
  },
  {
    name: "admin: the server's state and a checked save of its settings",
    async run({ page, open, shot }) {
      await openAdmin(page, open, owner);
      await tab(page, "Сервер");
      const state = page.locator(".admin-stats");
      await state.getByText("v1.8.0").waitFor();
      await state.getByText("4 чел., 6 устр., в сети 2").waitFor();
      await state.getByText("0.42 на 4 CPU").waitFor();
      await state.getByText("750.0 МБ из 10.00 ГБ (7%), файл базы 50.0 МБ").waitFor();
      await state.getByText("1 дн. 1 ч, 37").waitFor();
      const save = page.getByRole("button", { name: /^Сохранить/ });
      assert.equal(await save.isDisabled(), true);
      await shots(page, shot, "server");
      await page.getByLabel("Общий лимит данных, МБ").fill("1000");
      await page.getByLabel("Общий лимит данных, МБ").press("Enter");
      await page.getByRole("button", { name: "Сохранить (1)" }).click();
      await page.getByText("Общий лимит данных, МБ: от 1024 до 1048576").waitFor();
      await page.getByLabel("Общий лимит данных, МБ").fill("10240");
      await page.getByLabel("Одна передача во время звонка, КБ/с").fill("1024");
      await page.getByRole("button", { name: "Сохранить (1)" }).click();
      await page.getByText("Скорость во время звонка (1024 КБ/с) не может быть больше обычной (512 КБ/с)").waitFor();
      assert.equal((await calls(page, "App.AdminSetServerSettings")).length, 0);
      await page.getByLabel("Одна передача во время звонка, КБ/с").fill("128");
      await page.getByLabel("Срок жизни сообщений, дней").fill("60");
      await page.getByLabel("Одна передача через сервер, КБ/с").fill("1024");
      await page.getByRole("button", { name: "Сохранить (2)" }).click();
      assert.deepEqual(await waitCalls(page, "App.AdminSetServerSettings"), [[{ message_ttl_days: 60, file_relay_kbps: 1024 }]]);
      await page.getByText("Настройки сервера сохранены").waitFor();
      await page.getByRole("button", { name: "Сохранить", exact: true }).waitFor();
    },
  },
  {
    name: "admin: the server's settings an admin may not change are disabled",
    async run({ page, open }) {
      await openAdmin(page, open, { ...owner, role: "admin", serverVersion: undefined, serverOutdated: true });
      await tab(page, "Сервер");
      await page.getByText("версия не сообщается: сервер не обновлён").waitFor();
      assert.equal(await page.getByLabel(/Админам можно/).isDisabled(), true);
      assert.equal(await page.getByLabel("Наибольший файл, МБ").isDisabled(), false);
    },
  },
  {
    name: "admin: the audit journal pages by fifty",
    async run({ page, open, shot }) {
      await openAdmin(page, open, owner);
      await tab(page, "Журнал");
      await page.locator('[data-audit="120"]').waitFor();
      assert.equal(await page.locator("[data-audit]").count(), 50);
      await page.locator('[data-audit="116"]').getByText("сервер", { exact: true }).waitFor();
      await page.locator('[data-audit="113"]').getByText("x.custom").waitFor();
      await page.locator('[data-audit="118"]').getByText("настройки сервера").waitFor();
      await shots(page, shot, "audit");
      await page.getByRole("button", { name: "Показать ещё" }).click();
      await page.locator('[data-audit="51"]').waitFor();
      assert.deepEqual(await calls(page, "App.AdminAudit"), [[0, 50], [71, 50]]);
      await page.getByRole("button", { name: "Показать ещё" }).waitFor({ state: "detached" });
    },
  },
  {
    name: "admin: the panic PIN and the server alarm; an admin sees less",
    async run({ page, open, shot }) {
      await openAdmin(page, open, owner);
      await tab(page, "Тревога");
      await page.getByRole("group", { name: "Тревожный PIN" }).waitFor();
      await page.getByRole("button", { name: "Тревога: всё…" }).waitFor();
      await page.getByLabel("Новый", { exact: true }).fill("12345");
      await page.getByLabel("Новый ещё раз").fill("12345");
      await page.getByRole("button", { name: "Сохранить PIN" }).click();
      await page.getByText("Тревожный PIN: от 6 символов.").waitFor();
      await page.getByLabel("Новый", { exact: true }).fill("246810");
      await page.getByLabel("Новый ещё раз").fill("246810");
      await page.getByRole("button", { name: "Сохранить PIN" }).click();
      assert.deepEqual(await waitCalls(page, "App.SetPanicPIN"), [["", "246810"]]);
      await page.getByText("Тревожный PIN сохранён").waitFor();
      assert.equal(await page.getByLabel("Новый", { exact: true }).inputValue(), "");
      await shots(page, shot, "panic");
      await page.getByRole("button", { name: "Тревога: сервер…" }).click();
      const dialog = await confirmTyped(page, "стереть сервер", "246810");
      await dialog.getByRole("button", { name: "Стереть данные сервера" }).click();
      assert.deepEqual(await waitCalls(page, "App.Panic"), [["server", "246810"]]);
      await page.getByText("Данные сервера стёрты").waitFor();

      await page.evaluate(() => sessionStorage.clear());
      await openAdmin(page, open, { ...owner, role: "admin" });
      await tab(page, "Тревога");
      await page.getByRole("button", { name: "Тревога: сервер…" }).waitFor();
      assert.equal(await page.getByRole("group", { name: "Тревожный PIN" }).count(), 0);
      assert.equal(await page.getByRole("button", { name: "Тревога: всё…" }).count(), 0);
    },
  },
];
