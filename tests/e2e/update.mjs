// Self-update of the real program: a copy of it in a folder of its own, unlocked against the
// standalone test server, whose update area offers v0.4.29 signed by a key made for this run and
// serves the program itself as that build. From "О программе" the check finds it, the download
// shows its percent, the installation puts it in place, and the restart hands over to a new
// process that waited for the old one, owns the window and has removed the ".old" copy.
import { generateKeyPairSync } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, drive, joinUser, origin, playwright, programPath, resultsDir, waitFor } from "./harness.mjs";

const user = { login: "alex", passphrase: "Тихий-берег-2026-сосна", device: "Рабочий ноутбук" };

async function shot(page, name) {
  const path = join(resultsDir(), `update-${name}.png`);
  await page.screenshot({ path });
  console.log(`screenshot: ${path}`);
}

// The process, other than `not`, that runs the executable at `exe`.
function processOf(exe, not) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === not) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === exe) return Number(name);
    } catch {
      /* gone, or not ours to read */
    }
  }
  return 0;
}

const alive = (pid) => existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));
const firstLine = (file) => (existsSync(file) ? readFileSync(file, "utf8").split("\n")[0].trim() : "");

drive("update", 420000, async (run, progs) => {
  // The release key of this run: the server signs with its seed, the program trusts its public half.
  const jwk = generateKeyPairSync("ed25519").privateKey.export({ format: "jwk" });
  const seed = Buffer.from(jwk.d, "base64url").toString("hex");
  const pub = Buffer.from(jwk.x, "base64url").toString("hex");

  const dir = mkdtempSync(join(tmpdir(), "velmora-e2e-update-"));
  run.defer(() => rmSync(dir, { recursive: true, force: true }));
  const exe = join(dir, "velmora");
  copyFileSync(programPath(), exe);
  chmodSync(exe, 0o755);

  const server = await run.startServer([
    "--invites", "1",
    "--update-key", seed,
    "--update-version", "v0.4.29",
    "--update-artifact", programPath(),
    "--update-slow",
  ]);
  check(server.updateKey === pub, `the update area's key: ${server.updateKey}`);

  const prog = await run.startProgram("old", { program: exe, env: { VELMORA_TEST_UPDATE_KEYS: pub } });
  progs.push(prog);
  const page = prog.page;
  page.on("pageerror", (e) => console.log(`page error: ${e.message}`));
  await page.locator("main.access[data-screen='first-run']").waitFor({ state: "visible" });
  // Checked today already: the unlock only refreshes, so the check is the one pressed below.
  await page.evaluate(() => localStorage.setItem("velmora.updateChecked", String(Date.now())));
  await joinUser(prog, server.invites[0], server.addr, user);

  await page.keyboard.press("Control+,");
  await page.getByRole("tablist", { name: "Разделы настроек" }).getByRole("tab", { name: "О программе", exact: true }).click();
  const panel = page.getByRole("tabpanel");
  await panel.getByRole("heading", { name: "О программе", exact: true }).waitFor();
  await panel.getByText("Velmora v0.4.28", { exact: true }).waitFor();
  await panel.getByText("alex · участник", { exact: true }).waitFor();
  await shot(page, "about");

  await panel.getByRole("button", { name: "Проверить обновления" }).click();
  await panel.getByText(/^Доступна Velmora v0\.4\.29, [\d.]+ МБ\.$/).waitFor();
  await shot(page, "available");

  await panel.getByRole("button", { name: "Установить" }).click();
  const seen = [];
  await waitFor(
    "the download's percent to rise",
    async () => {
      const m = (await panel.innerText()).match(/Загрузка Velmora v0\.4\.29: (\d+)%/);
      if (m && Number(m[1]) !== seen[seen.length - 1]) seen.push(Number(m[1]));
      return seen.length >= 3;
    },
    180000,
    50,
  );
  check(seen.every((p, i) => i === 0 || p > seen[i - 1]), `percents shown: ${seen}`);
  await shot(page, "installing");
  await panel.getByText("Velmora v0.4.29 установлена. Новая версия запустится после перезапуска.").waitFor({ timeout: 300000 });
  check(existsSync(exe + ".old"), "the previous executable waits beside the new one");
  await shot(page, "ready");

  const oldPid = prog.child.pid;
  const portFile = join(prog.home, "chromium", "DevToolsActivePort");
  const oldPort = firstLine(portFile);
  await panel.getByRole("button", { name: "Перезапустить" }).click();
  // The new process starts at once and waits for this one.
  const pid = await waitFor("the new process", () => processOf(exe, oldPid), 60000, 20);
  run.defer(async () => {
    for (const sig of ["SIGTERM", "SIGKILL"]) {
      if (!alive(pid)) return;
      try {
        process.kill(pid, sig);
      } catch {
        return;
      }
      await waitFor("the new process to end", () => !alive(pid), 10000).catch(() => {});
    }
  });
  const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);

  // The old process leaves cleanly, without the close question.
  const res = await Promise.race([prog.exit, new Promise((r) => setTimeout(() => r(null), 60000))]);
  check(res && res.code === 0, `the old process ended with ${JSON.stringify(res)}; see ${prog.logPath}`);
  check(!/(LeakSanitizer|AddressSanitizer|runtime error:)/.test(prog.output), `the old process's sanitizer report; see ${prog.logPath}`);
  prog.browser = null;
  progs.length = 0;

  check(alive(pid), "the new process outlived the old one");
  check(args.includes(`--after-update=${oldPid}`), `the new process's arguments: ${args}`);
  check(args.includes("--automation-port=0"), `the driver's port is passed on: ${args}`);

  // The new process owns the window: the driver attaches to it.
  const port = await waitFor("the new window's DevTools port", () => {
    const p = firstLine(portFile);
    return /^\d+$/.test(p) && p !== oldPort ? p : null;
  }, 120000);
  const { chromium } = playwright();
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: 60000 });
  run.defer(() => browser.close().catch(() => {}));
  const next = await waitFor("the new program's page", () => {
    for (const ctx of browser.contexts()) for (const p of ctx.pages()) if (p.url().startsWith(origin)) return p;
    return null;
  });
  next.setDefaultTimeout(60000);
  progs.push({ label: "new", page: next });
  await next.locator("main.access[data-screen='unlock']").waitFor({ state: "visible" });
  check(!existsSync(exe + ".old"), "the new process removed the previous executable");
  await shot(next, "after-restart");
  await next.getByLabel("Пароль", { exact: true }).fill(user.passphrase);
  await next.getByRole("button", { name: "Открыть" }).click();
  await next.locator("section.list-pane[aria-label='Комнаты']").waitFor({ state: "visible" });
  await next.locator("section.list-pane").getByText("на связи", { exact: true }).waitFor();
  await shot(next, "unlocked-after-restart");

  const cdp = await browser.newBrowserCDPSession();
  await cdp.send("Browser.close").catch(() => {});
  await waitFor("the new process to leave with its window", () => !alive(pid), 60000);
});
