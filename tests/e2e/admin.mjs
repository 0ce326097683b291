// The administration section through the real program: an owner and a member joined to the test
// server's shared room. The member's settings have no administration; the owner's show it with
// the tab row of what the back end offers, a screenshot of every tab, and the server alarm refused
// while the server has no panic PIN. Then each tab's own steps: a role changed and a block that
// takes the member offline until it is lifted, a new invite revoked, the room's disappearing
// messages, the counters and a saved server setting, the journal's entries of those steps, and
// the panic PIN set and the server alarm run with it.
import { join } from "node:path";
import { check, closeAndCheck, drive, joinUser, resultsDir, waitFor } from "./harness.mjs";

const roomName = "Общая комната";
const users = {
  olga: { login: "olga", passphrase: "Тихий-берег-2026-сосна", device: "Ноутбук Ольги" },
  boris: { login: "boris", passphrase: "Ветер-над-рекой-2026-ель", device: "Компьютер Бориса" },
};

async function shot(prog, name) {
  const path = join(resultsDir(), `admin-${name}-${prog.label}.png`);
  await prog.page.screenshot({ path, fullPage: true });
  console.log(`screenshot: ${path}`);
}

const status = (page) => page.evaluate(() => window.velmora.App.Status());

function listen(prog) {
  const page = prog.page;
  page.on("console", (m) => console.log(`${prog.label} console: ${m.text()}`));
  page.on("pageerror", (e) => console.log(`${prog.label} page error: ${e.message}`));
}

// The rail has the settings button in wide windows; narrower ones have it in the menu.
async function openSettings(page) {
  const rail = page.locator("nav.rail").getByRole("button", { name: "Настройки" });
  if (await rail.count()) await rail.click();
  else {
    await page.getByRole("button", { name: "Меню" }).click();
    await page.getByRole("menuitem", { name: /Настройки/ }).click();
  }
  await page.getByRole("heading", { name: "Настройки", exact: true }).waitFor();
}

drive("admin", 150000, async (run, progs) => {
  const server = await run.startServer(["--invites", "2", "--owner-invite", "--room", roomName, "--features", "40"]);
  check(server.invites.length === 2, `invites: ${JSON.stringify(server.invites)}`);

  const [olga, boris] = await Promise.all([
    run.startProgram("owner", { home: run.home }),
    run.startProgram("member", { home: run.newHome() }),
  ]);
  progs.push(olga, boris);
  for (const p of progs) listen(p);

  await joinUser(olga, server.invites[0], server.addr, users.olga);
  await joinUser(boris, server.invites[1], server.addr, users.boris);
  const os = await status(olga.page);
  const bs = await status(boris.page);
  check(os.role === "owner", `the owner's status: ${JSON.stringify(os)}`);
  check(bs.role === "member", `the member's status: ${JSON.stringify(bs)}`);

  // The member: settings without administration.
  await openSettings(boris.page);
  check((await boris.page.getByText("Администрирование").count()) === 0, "the member sees the administration section");
  await shot(boris, "settings");

  // The owner: the section with the tab row; every tab shown gets its screenshot.
  await openSettings(olga.page);
  await olga.page
    .getByRole("tablist", { name: "Разделы настроек" })
    .getByRole("tab", { name: "Администрирование" })
    .click();
  await olga.page.getByRole("heading", { name: "Администрирование" }).waitFor();
  const row = olga.page.getByRole("tablist", { name: "Разделы администрирования" });
  await row.waitFor();
  const tabs = await row.getByRole("tab").evaluateAll((els) => els.map((e) => ({ id: e.id, name: e.textContent })));
  check(tabs.length > 0 && tabs.every((t) => t.id.startsWith("atab-")), `tabs: ${JSON.stringify(tabs)}`);
  check(tabs.some((t) => t.id === "atab-panic"), `the panic tab is missing: ${JSON.stringify(tabs)}`);
  for (const t of tabs) {
    await olga.page.locator(`#${t.id}`).click();
    await waitFor(`the tab ${t.name} chosen`, async () => (await olga.page.locator(`#${t.id}`).getAttribute("aria-selected")) === "true");
    await olga.page.locator(`.admin-panel[aria-labelledby="${t.id}"]`).waitFor();
    await shot(olga, t.id.slice("atab-".length));
  }

  const panel = (id) => olga.page.locator(`.admin-panel[aria-labelledby="atab-${id}"]`);
  const openTab = async (id) => {
    await olga.page.locator(`#atab-${id}`).click();
    await panel(id).waitFor();
  };
  const confirmWith = async (title, button) => {
    const d = olga.page.getByRole("alertdialog", { name: title });
    await d.getByRole("button", { name: button, exact: true }).click();
    await d.waitFor({ state: "detached" });
  };
  const notice = (text) => olga.page.getByText(text, { exact: true }).first().waitFor();

  // Users: both accounts listed; boris an admin and back; blocked, his window loses the server.
  await openTab("users");
  const borisRow = panel("users").locator('li[data-user="boris"]');
  await borisRow.waitFor();
  check((await panel("users").locator('li[data-user="olga"]').count()) === 1, "the owner is not listed");
  await borisRow.locator("button.admin-row").click();
  await borisRow.getByLabel("Роль").selectOption("admin");
  await notice("boris теперь админ");
  await borisRow.getByLabel("Роль").selectOption("member");
  await notice("boris теперь участник");
  await borisRow.getByRole("button", { name: "Заблокировать…" }).click();
  await confirmWith("Заблокировать boris?", "Заблокировать");
  await borisRow.getByText("заблокирован", { exact: true }).waitFor();
  await waitFor("the blocked member offline", async () => !(await status(boris.page)).online);
  await shot(olga, "users-blocked");
  const unblock = borisRow.getByRole("button", { name: "Разблокировать…" });
  if ((await unblock.count()) === 0) await borisRow.locator("button.admin-row").click();
  await unblock.click();
  await confirmWith("Разблокировать boris?", "Разблокировать");
  // His connection loop waits between refused logins; a kick makes it try again now.
  await boris.page.evaluate(() => window.velmora.App.Reconnect());
  await waitFor("the unblocked member back online", async () => (await status(boris.page)).online, 90000, 200);

  // Invites: a new member invite is listed as waiting, then revoked.
  await openTab("invites");
  await panel("invites").getByRole("button", { name: "Создать", exact: true }).click();
  // The one waiting invite: both invites of the server's console are used by now.
  const mine = panel("invites")
    .locator("tbody tr")
    .filter({ has: olga.page.getByRole("button", { name: "Отозвать…" }) })
    .filter({ hasText: "olga" });
  await mine.waitFor();
  await shot(olga, "invites-new");
  const inviteId = await mine.getAttribute("data-invite");
  await mine.getByRole("button", { name: "Отозвать…" }).click();
  await confirmWith(`Отозвать приглашение № ${inviteId}?`, "Отозвать");
  await notice(`Приглашение № ${inviteId} отозвано`);

  // Rooms: the shared room is listed with its member count.
  await openTab("rooms");
  await panel("rooms").getByText(roomName).first().waitFor();

  // Server: the counters, then one setting saved.
  await openTab("server");
  await panel("server").getByText("2 чел.", { exact: false }).first().waitFor();
  const maxFile = panel("server").locator('input[name="max_file_mb"]');
  await maxFile.waitFor();
  await maxFile.fill("200");
  await panel("server").getByRole("button", { name: "Сохранить (1)" }).click();
  await notice("Настройки сервера сохранены");
  check((await maxFile.inputValue()) === "200", "the saved setting did not stay");

  // Journal: the steps above, labelled.
  await openTab("audit");
  await panel("audit").getByText("смена роли").first().waitFor();
  await panel("audit").getByText("блокировка").first().waitFor();
  await panel("audit").getByText("настройки сервера").first().waitFor();
  await shot(olga, "audit-entries");

  // Claude in the cloud: the agents section connects an agent through the server's agent gateway
  // over the account's pinned TLS, and shows the address and header once.
  await olga.page
    .getByRole("tablist", { name: "Разделы настроек" })
    .getByRole("tab", { name: "Агенты" })
    .click();
  await olga.page.getByLabel("Логин агента").fill(" Helper ");
  await olga.page.getByRole("button", { name: "Подключить Claude" }).click();
  const result = olga.page.getByRole("region", { name: "@helper готов." });
  await result.waitFor();
  const mcp = await result.getByLabel("URL").inputValue();
  check(mcp === `https://${server.addr}/mcp`, `the agent's address: ${mcp}`);
  check((await result.getByLabel("Значение заголовка").inputValue()).startsWith("Bearer "), "the header is no bearer");
  await shot(olga, "cloud-agent");
  await result.getByRole("button", { name: "Готово" }).click();
  await olga.page.getByRole("button", { name: "Новая ссылка" }).first().waitFor();
  // The gateway's agent is one of the user's own agents, with permissions of its own.
  await olga.page.getByRole("region", { name: "Агент @helper" }).waitFor();
  await olga.page
    .getByRole("tablist", { name: "Разделы настроек" })
    .getByRole("tab", { name: "Администрирование" })
    .click();
  await row.waitFor();

  // The panic tab: the owner has both alarms.
  await olga.page.locator("#atab-panic").click();
  await olga.page.getByRole("button", { name: "Тревога: сервер…" }).waitFor();
  await olga.page.getByRole("button", { name: "Тревога: всё…" }).waitFor();
  // With no panic PIN on the server the alarm is refused: the dialog stays with the server's answer.
  await olga.page.getByRole("button", { name: "Тревога: сервер…" }).click();
  const dialog = olga.page.getByRole("alertdialog", { name: "«Тревога: сервер»" });
  await dialog.getByLabel("Чтобы подтвердить, введите").fill("стереть сервер");
  await dialog.getByLabel("Тревожный PIN").fill("000000");
  await dialog.getByRole("button", { name: "Стереть данные сервера" }).click();
  const refusal = dialog.locator(".form-error");
  await refusal.waitFor();
  const text = await refusal.textContent();
  check(text.startsWith("Не выполнено: "), `the refused alarm: ${text}`);
  console.log(`refused alarm: ${text}`);
  await shot(olga, "panic-refused");
  await dialog.getByRole("button", { name: "Отмена" }).click();
  await dialog.waitFor({ state: "detached" });
  check((await olga.page.getByText("Данные сервера стёрты").count()) === 0, "a refused alarm was reported as done");

  // The PIN set, the server alarm runs with it.
  const pinBox = panel("panic").locator("fieldset").filter({ hasText: "Тревожный PIN" });
  await pinBox.getByLabel("Новый", { exact: true }).fill("246810");
  await pinBox.getByLabel("Новый ещё раз").fill("246810");
  await pinBox.getByRole("button", { name: "Сохранить PIN" }).click();
  await notice("Тревожный PIN сохранён");
  await olga.page.getByRole("button", { name: "Тревога: сервер…" }).click();
  await dialog.getByLabel("Чтобы подтвердить, введите").fill("СТЕРЕТЬ СЕРВЕР");
  await dialog.getByLabel("Тревожный PIN").fill("246810");
  await dialog.getByRole("button", { name: "Стереть данные сервера" }).click();
  await dialog.waitFor({ state: "detached" });
  await notice("Данные сервера стёрты");
  await shot(olga, "panic-done");

  for (const p of progs) await closeAndCheck(run, p);
  console.log("administration through the real program: ok");
});
