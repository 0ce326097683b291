// The settings screen in the real program against the standalone test server: Ctrl+, opens
// "Общие"; the window frame follows the page's theme; clearing the lock-with-computer box reaches
// window.json; the passphrase change holds across lock and unlock; wiping this device brings the
// first-run screen back and leaves no account files behind.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { check, closeAndCheck, drive, resultsDir, waitFor } from "./harness.mjs";

const login = "alex";
const passphrase = "Тихий-берег-2026-сосна";
const newPassphrase = "Северный-ветер-2026-клён";

async function shot(page, name) {
  const path = join(resultsDir(), `settings-${name}.png`);
  await page.screenshot({ path, fullPage: true });
  console.log(`screenshot: ${path}`);
}

const status = (page) => page.evaluate(() => window.velmora.App.Status());
const panel = (page) => page.getByRole("tabpanel");

async function join_(page, invite, addr) {
  await page.locator("main.access[data-screen='first-run']").waitFor({ state: "visible" });
  await page.getByLabel("Приглашение").fill(invite);
  await page.getByRole("button", { name: "Продолжить" }).click();
  await page.getByRole("heading", { name: "Ваш профиль" }).waitFor();
  await page.getByText(addr, { exact: true }).waitFor();
  await page.getByLabel("Логин").fill(login);
  await page.getByLabel("Пароль для этого компьютера").fill(passphrase);
  await page.getByLabel("Повторите пароль").fill(passphrase);
  await page.getByRole("button", { name: "Создать профиль" }).click();
  await expectFrame(page);
}

async function expectFrame(page) {
  await page.locator("section.list-pane[aria-label='Комнаты']").waitFor({ state: "visible" });
  await page.locator("main.access").waitFor({ state: "detached" });
  await page.locator("section.list-pane").getByText("на связи", { exact: true }).waitFor();
}

async function openSection(page, name) {
  await page.getByRole("tablist", { name: "Разделы настроек" }).getByRole("tab", { name, exact: true }).click();
  await panel(page).getByRole("heading", { name, exact: true }).waitFor();
}

const darkScheme = (page) => page.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches);

drive("settings", 160000, async (run, progs) => {
  const server = await run.startServer(["--invites", "1"]);
  const prog = await run.startProgram("main");
  progs.push(prog);
  const page = prog.page;
  page.on("console", (m) => console.log(`page console: ${m.text()}`));
  page.on("pageerror", (e) => console.log(`page error: ${e.message}`));
  await join_(page, server.invites[0], server.addr);

  // Ctrl+, opens the settings at "Общие" on a fresh page.
  await page.keyboard.press("Control+,");
  await page.getByRole("tablist", { name: "Разделы настроек" }).waitFor();
  await panel(page).getByRole("heading", { name: "Общие", exact: true }).waitFor();
  await shot(page, "general");

  // The window frame's theme: the runtime's call turns the page's colour scheme.
  await page.evaluate(() => window.velmora.runtime.WindowSetTheme("dark"));
  await waitFor("the dark colour scheme", () => darkScheme(page));
  await shot(page, "general-dark");
  await page.evaluate(() => window.velmora.runtime.WindowSetTheme("light"));
  await waitFor("the light colour scheme", async () => !(await darkScheme(page)));
  await page.evaluate(() => window.velmora.runtime.WindowSetTheme("system"));

  // Clearing the lock-with-computer box is kept in window.json.
  const lockBox = panel(page).getByLabel("Блокировать Velmora вместе с компьютером");
  check(await lockBox.isChecked(), "locking with the computer starts switched on");
  await lockBox.uncheck();
  const windowFile = join(run.home, "window.json");
  await waitFor("no_lock_with_os in window.json", () => existsSync(windowFile) && JSON.parse(readFileSync(windowFile, "utf8")).no_lock_with_os === true);

  // A new passphrase, then lock and unlock with it.
  await openSection(page, "Устройства и безопасность");
  await shot(page, "security");
  await panel(page).getByRole("button", { name: "Сменить пароль…" }).click();
  const dlg = page.getByRole("dialog", { name: "Сменить пароль устройства" });
  await dlg.getByLabel("Текущий пароль").fill(passphrase);
  await dlg.getByLabel("Новый пароль", { exact: true }).fill(newPassphrase);
  await dlg.getByLabel("Новый пароль ещё раз").fill(newPassphrase);
  await shot(page, "change-passphrase");
  await dlg.getByRole("button", { name: "Сменить пароль" }).click();
  await page.getByText("Пароль устройства изменён").waitFor();
  await dlg.waitFor({ state: "detached" });
  await page.keyboard.press("Control+l");
  await page.locator("main.access[data-screen='unlock']").waitFor({ state: "visible" });
  const field = page.getByLabel("Пароль", { exact: true });
  await field.fill(passphrase);
  await page.getByRole("button", { name: "Открыть" }).click();
  await page.locator("main.access .form-error[role='alert']").waitFor();
  check((await status(page)).unlocked !== true, "the old passphrase still opens the account");
  await field.fill(newPassphrase);
  await page.getByRole("button", { name: "Открыть" }).click();
  await expectFrame(page);

  // Wiping this device with the passphrase.
  await page.keyboard.press("Control+,");
  await openSection(page, "Устройства и безопасность");
  await panel(page).getByRole("button", { name: "Стереть…" }).click();
  const wipe = page.getByRole("alertdialog", { name: "Стереть данные этого устройства?" });
  await wipe.getByLabel("Пароль этого устройства").fill(newPassphrase);
  await shot(page, "wipe");
  await wipe.getByRole("button", { name: "Стереть данные" }).click();
  await page.locator("main.access[data-screen='first-run']").waitFor({ state: "visible" });
  const s = await status(page);
  check(s.hasAccount === false && s.unlocked !== true, `status after the wipe: ${JSON.stringify(s)}`);
  const left = readdirSync(run.home).filter((f) => f.startsWith("state."));
  check(left.length === 0, `account files left after the wipe: ${left.join(", ")}`);
  await shot(page, "after-wipe");
  await closeAndCheck(run, prog);
  console.log("settings: ok");
});
