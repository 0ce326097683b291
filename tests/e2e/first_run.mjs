// The first run of the real program against the standalone test server: the first-run screen
// joins with an invite and the frame opens; a second start on the same account folder asks for
// the passphrase and opens the frame again.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { check, closeAndCheck, drive, resultsDir, waitFor, windowShot } from "./harness.mjs";

const login = "alex";
const passphrase = "Тихий-берег-2026-сосна";
const deviceName = "Рабочий ноутбук";

// The whole X window: what the user sees, browser bars included if there were any.
async function shot(page, name) {
  const path = join(resultsDir(), `first_run-${name}.png`);
  await windowShot(page, path);
  console.log(`screenshot: ${path}`);
}

// The browser profile never keeps the passphrase: its password manager is off and its login
// database holds nothing of the program's origin.
function expectNoSavedLogin(home) {
  const prefs = JSON.parse(readFileSync(join(home, "chromium", "Default", "Preferences"), "utf8"));
  check(prefs.credentials_enable_service === false, `credentials_enable_service: ${prefs.credentials_enable_service}`);
  check(prefs.profile?.password_manager_enabled === false, "the password manager is on");
  for (const f of ["Login Data", "Login Data-journal", "Login Data For Account"]) {
    const p = join(home, "chromium", "Default", f);
    if (existsSync(p)) check(!readFileSync(p).includes("velmora.localhost"), `${f} holds an entry of the program's origin`);
  }
}

// A bare application window: the page fills it, no tab strip, address bar or warning bar.
async function expectBareWindow(page) {
  const g = await page.evaluate(() => [window.outerWidth - window.innerWidth, window.outerHeight - window.innerHeight]);
  check(g[0] === 0 && g[1] === 0, `the window is larger than its page by ${JSON.stringify(g)}: browser bars`);
}

const status = (page) => page.evaluate(() => window.velmora.App.Status());

// The frame is on screen: the room list and the content area (the rail only shows in wide
// windows), and no access screen left.
async function expectFrame(page) {
  await page.locator("section.list-pane[aria-label='Комнаты']").waitFor({ state: "visible" });
  await page.locator("main.content[data-region='content']").waitFor({ state: "visible" });
  await page.locator("main.access").waitFor({ state: "detached" });
  const s = await status(page);
  check(s.hasAccount === true && s.unlocked === true, `status after opening: ${JSON.stringify(s)}`);
  // The account talks to the test server: the list's state line says so.
  await page.locator("section.list-pane").getByText("на связи", { exact: true }).waitFor();
}

drive("first_run", 150000, async (run, progs) => {
  const server = await run.startServer(["--invites", "1"]);
  const invite = server.invites[0];
  check(typeof invite === "string" && invite.startsWith("velmora://"), `invite link: ${invite}`);

  // First start: no account yet.
  let prog = await run.startProgram("first");
  progs.push(prog);
  let page = prog.page;
  page.on("console", (m) => console.log(`page console: ${m.text()}`));
  page.on("pageerror", (e) => console.log(`page error: ${e.message}`));
  page.on("response", (r) => r.status() >= 400 && console.log(`page request ${r.url()}: ${r.status()}`));
  await page.locator("main.access[data-screen='first-run']").waitFor({ state: "visible" });
  await page.getByRole("heading", { name: "Присоединиться" }).waitFor();
  await page.getByText("Вставьте приглашение, которое вам прислал администратор.").waitFor();
  await page.getByRole("heading", { name: "Velmora" }).waitFor();
  await expectBareWindow(page);
  await shot(page, "first-run");

  await page.getByLabel("Приглашение").fill(invite);
  await page.getByRole("button", { name: "Продолжить" }).click();

  await page.getByRole("heading", { name: "Ваш профиль" }).waitFor();
  await page.getByText("Приглашение принято").waitFor();
  await page.getByText(server.addr, { exact: true }).waitFor();
  await page.getByLabel("Логин").fill(login);
  await page.getByLabel("Пароль для этого компьютера").fill(passphrase);
  await page.getByLabel("Повторите пароль").fill(passphrase);
  await page.locator("details.fold > summary", { hasText: "Название устройства" }).click();
  const device = page.locator("input[name='device']");
  // The program suggests a device name before the user types one.
  await waitFor("the suggested device name", async () => (await device.inputValue()) !== "");
  await device.fill(deviceName);
  await page.locator(".strength").waitFor();
  await shot(page, "first-run-filled");

  await page.getByRole("button", { name: "Создать профиль" }).click();
  await expectFrame(page);
  const s = await status(page);
  check(s.username === login, `login in status: ${JSON.stringify(s)}`);
  check(existsSync(join(run.home, "state.bin")), "the state file is missing");
  check(existsSync(join(run.home, "state.db")), "the database is missing");
  await shot(page, "frame");
  await closeAndCheck(run, prog);

  // Second start on the same folder: the account is there and locked.
  prog = await run.startProgram("second");
  progs.push(prog);
  page = prog.page;
  await page.locator("main.access[data-screen='unlock']").waitFor({ state: "visible" });
  const field = page.getByLabel("Пароль", { exact: true });
  await field.waitFor();
  const before = await status(page);
  check(before.hasAccount === true && before.unlocked !== true, `status before unlock: ${JSON.stringify(before)}`);
  // A wrong passphrase is refused with the back end's text and the screen stays.
  await field.fill("неверный-пароль-123");
  await page.getByRole("button", { name: "Открыть" }).click();
  const refusal = page.locator("main.access .form-error[role='alert']");
  await refusal.waitFor();
  const refused = (await refusal.innerText()).trim();
  check(refused === "неверный пароль", `the refusal reads ${JSON.stringify(refused)}`);
  check((await status(page)).unlocked !== true, "a wrong passphrase opened the account");
  await field.fill(passphrase);
  await shot(page, "unlock");
  await page.getByRole("button", { name: "Открыть" }).click();
  await expectFrame(page);
  await shot(page, "frame-again");
  await closeAndCheck(run, prog);
  expectNoSavedLogin(run.home);
  console.log("first run and unlock: ok");
});
