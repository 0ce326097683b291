// Shared pieces of the end-to-end runs: the standalone test server, the real program in its own
// account folder with a DevTools port for the driver, waiting on conditions, and a teardown that
// runs whatever happened.
import { execFileSync, spawn } from "node:child_process";
import { createRequire } from "node:module";
import { createWriteStream, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const need = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};

export const programPath = () => need("VELMORA_PROGRAM");
export const serverPath = () => need("VELMORA_TEST_SERVER");
export const sourceDir = () => need("VELMORA_SOURCE_DIR");
export const resultsDir = () => {
  const d = need("VELMORA_E2E_RESULTS");
  mkdirSync(d, { recursive: true });
  return d;
};

// A fresh folder for this run's screenshots and logs, so nothing stale is mistaken for its output.
export function clearResults(name) {
  const d = resultsDir();
  for (const f of readdirSync(d)) if (f.startsWith(`${name}-`) || f === `${name}.failure.png`) rmSync(join(d, f), { force: true });
}

// playwright-core comes from the page's own dependencies; no browser is ever downloaded.
export function playwright() {
  const require = createRequire(join(sourceDir(), "frontend", "package.json"));
  return require("playwright-core");
}

export const origin = "http://velmora.localhost";

// Polls a condition until it holds or the limit passes; the interval is only the polling pace.
export async function waitFor(what, check, limitMs = 60000, paceMs = 100) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, paceMs));
  }
}

// A PNG of the program's whole X window, as a user sees it (browser bars would show here, not in a
// screenshot of the page). The window is found by a title of the moment, then given its own back.
let shotCount = 0;
export async function windowShot(page, path) {
  const marker = `velmora-e2e-shot-${process.pid}-${++shotCount}`;
  const title = await page.evaluate((m) => {
    const old = document.title;
    document.title = m;
    return old;
  }, marker);
  const id = await waitFor("the window under its shot title", () => {
    try {
      return /Window id: (0x[0-9a-f]+)/.exec(execFileSync("xwininfo", ["-name", marker], { stdio: ["ignore", "pipe", "ignore"] }).toString())?.[1];
    } catch {
      return undefined;
    }
  });
  await page.evaluate((t) => {
    document.title = t;
  }, title);
  const raw = `${path}.xwd`;
  execFileSync("xwd", ["-silent", "-id", id, "-out", raw]);
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-i", raw, path]);
  rmSync(raw, { force: true });
}

// Resolves once the process has exited and its output pipes are drained.
function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve({ code: child.exitCode, signal: child.signalCode });
    else child.once("close", (code, signal) => resolve({ code, signal }));
  });
}

// Kills a process group this run started, first politely, then for certain.
async function killGroup(child, limitMs = 10000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const done = exited(child);
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    /* already gone */
  }
  const timer = new Promise((r) => setTimeout(() => r("late"), limitMs));
  if ((await Promise.race([done, timer])) === "late") {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      /* already gone */
    }
    await done;
  }
}

// Everything a run starts registers its teardown here; they run in reverse order.
export class Run {
  constructor(name) {
    this.name = name;
    clearResults(name);
    this.cleanups = [];
    this.home = this.newHome();
  }

  // One more account folder, removed at teardown. The program keeps its single-instance lock,
  // socket and Chromium profile inside the folder, so programs on different folders run side by side.
  newHome() {
    const home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
    this.defer(() => rmSync(home, { recursive: true, force: true }));
    return home;
  }

  defer(fn) {
    this.cleanups.push(fn);
  }

  async teardown() {
    while (this.cleanups.length) {
      const fn = this.cleanups.pop();
      try {
        await fn();
      } catch (e) {
        console.error(`teardown: ${e?.message ?? e}`);
      }
    }
  }

  // The test server serves until its standard input closes; it prints one JSON line first, then
  // one JSON line in answer to each command line it reads (see `serverCommand`).
  async startServer(args = []) {
    const child = spawn(serverPath(), args, { stdio: ["pipe", "pipe", "inherit"], detached: true });
    this.defer(async () => {
      child.stdin.end();
      await killGroup(child);
    });
    const lines = [];
    const waiters = [];
    let text = "";
    let stopped = null;
    child.stdout.on("data", (d) => {
      text += d.toString();
      for (let nl = text.indexOf("\n"); nl >= 0; nl = text.indexOf("\n")) {
        lines.push(text.slice(0, nl));
        text = text.slice(nl + 1);
      }
      while (lines.length && waiters.length) waiters.shift().resolve(lines.shift());
    });
    child.once("exit", (code) => {
      stopped = new Error(`the test server stopped with ${code}`);
      while (waiters.length) waiters.shift().reject(stopped);
    });
    const nextLine = (what) =>
      new Promise((resolve, reject) => {
        if (lines.length) return resolve(lines.shift());
        if (stopped) return reject(stopped);
        const limit = setTimeout(() => reject(new Error(what)), 60000);
        waiters.push({
          resolve: (l) => (clearTimeout(limit), resolve(l)),
          reject: (e) => (clearTimeout(limit), reject(e)),
        });
      });
    this.serverCommand = async (line) => {
      child.stdin.write(line + "\n");
      const answer = JSON.parse(await nextLine(`the test server did not answer ${line}`));
      if (!answer.ok) throw new Error(`the test server refused ${line}: ${answer.error}`);
      return answer;
    };
    return JSON.parse(await nextLine("the test server printed nothing"));
  }

  // Launches the program once more on `prog`'s account folder with `args` (as a file manager's "open
  // with" or "--send" would): the new process hands them to the running one and leaves; resolves
  // with its exit code.
  async launchAgain(prog, args) {
    const user = join(prog.home, "user");
    const child = spawn(programPath(), args, {
      env: { ...process.env, VELMORA_HOME: prog.home, HOME: user, XDG_DATA_HOME: join(user, ".local", "share") },
      stdio: ["ignore", "inherit", "inherit"],
    });
    return new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  }

  // Starts the program on an account folder (the run's first one unless `home` names another)
  // and connects the driver to its window. The port is Chromium's own choice, read from the
  // profile's port file. `chromiumArgs` are browser flags the test build lets through (fake media);
  // `program` runs another copy of the program, `env` adds to its environment.
  async startProgram(label, { home = this.home, chromiumArgs = [], program = programPath(), env = {} } = {}) {
    const { chromium } = playwright();
    const profile = join(home, "chromium");
    const portFile = join(profile, "DevToolsActivePort");
    rmSync(portFile, { force: true });
    const logPath = join(resultsDir(), `${this.name}-${label}.log`);
    const log = createWriteStream(logPath);
    // Every launch writes its desktop entry and icons under HOME and the XDG folders: the run's own.
    const user = join(home, "user");
    const xdg = {
      HOME: user,
      XDG_DATA_HOME: join(user, ".local", "share"),
      XDG_CONFIG_HOME: join(user, ".config"),
      XDG_CACHE_HOME: join(user, ".cache"),
      XDG_STATE_HOME: join(user, ".local", "state"),
    };
    for (const d of Object.values(xdg)) mkdirSync(d, { recursive: true });
    const child = spawn(program, ["--automation-port=0", ...chromiumArgs.map((a) => "--chromium-arg=" + a)], {
      env: { ...process.env, VELMORA_HOME: home, ...xdg, ...env },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    const prog = { label, home, child, exit: exited(child), logPath, output: "", browser: null, page: null };
    for (const s of [child.stdout, child.stderr]) {
      s.on("data", (d) => {
        prog.output += d.toString();
        log.write(d);
      });
    }
    this.defer(async () => {
      if (prog.browser) await prog.browser.close().catch(() => {});
      await killGroup(child);
      log.end();
    });

    const port = await waitFor("the window's DevTools port", () => {
      if (child.exitCode !== null || child.signalCode !== null) {
        throw new Error(`the program stopped before its window opened (${child.exitCode ?? child.signalCode}); see ${logPath}`);
      }
      if (!existsSync(portFile)) return null;
      const first = readFileSync(portFile, "utf8").split("\n")[0].trim();
      return /^\d+$/.test(first) ? first : null;
    });
    prog.browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: 60000 });
    prog.page = await waitFor("the program's page", () => {
      for (const ctx of prog.browser.contexts()) {
        for (const p of ctx.pages()) if (p.url().startsWith(origin)) return p;
      }
      return null;
    });
    prog.page.setDefaultTimeout(60000);
    return prog;
  }

  // Closes the window the way the browser ends, and waits for the program to leave by itself.
  async closeProgram(prog) {
    const cdp = await prog.browser.newBrowserCDPSession();
    await cdp.send("Browser.close").catch(() => {});
    const limit = new Promise((r) => setTimeout(() => r(null), 60000));
    const res = await Promise.race([prog.exit, limit]);
    if (!res) throw new Error(`the program did not exit after its window closed; see ${prog.logPath}`);
    prog.browser = null;
    return { ...res, output: prog.output };
  }
}

// The first-run screen: the invite, then the profile with login, passphrase and device name.
export async function joinUser(prog, invite, addr, user) {
  const page = prog.page;
  await page.locator("main.access[data-screen='first-run']").waitFor({ state: "visible" });
  await page.getByLabel("Приглашение").fill(invite);
  await page.getByRole("button", { name: "Продолжить" }).click();
  await page.getByRole("heading", { name: "Ваш профиль" }).waitFor();
  await page.getByText(addr, { exact: true }).waitFor();
  await page.getByLabel("Логин").fill(user.login);
  await page.getByLabel("Пароль для этого компьютера").fill(user.passphrase);
  await page.getByLabel("Повторите пароль").fill(user.passphrase);
  await page.locator("details.fold > summary", { hasText: "Название устройства" }).click();
  const device = page.locator("input[name='device']");
  await waitFor("the suggested device name", async () => (await device.inputValue()) !== "");
  await device.fill(user.device);
  await page.getByRole("button", { name: "Создать профиль" }).click();
  await page.locator("section.list-pane[aria-label='Комнаты']").waitFor({ state: "visible" });
  await page.locator("main.access").waitFor({ state: "detached" });
  await page.locator("section.list-pane").getByText("на связи", { exact: true }).waitFor();
  const s = await page.evaluate(() => window.velmora.App.Status());
  check(s.username === user.login && s.unlocked === true, `status of ${user.login}: ${JSON.stringify(s)}`);
}

export function check(cond, what) {
  if (!cond) throw new Error(what);
}

// The program leaves by itself once its window is gone; a leak report is a finding, not noise.
export async function closeAndCheck(run, prog) {
  const res = await run.closeProgram(prog);
  const leaks = /LeakSanitizer/.test(res.output);
  const sanitizer = /(AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:)/.test(res.output);
  if (leaks || sanitizer || res.code !== 0) {
    console.error(res.output.slice(-20000));
    throw new Error(`${prog.label}: the program ended with ${res.code ?? res.signal}${leaks ? " and reported leaks" : ""}${sanitizer ? " and a sanitizer report" : ""}; see ${prog.logPath}`);
  }
}

// What each window showed when a step failed, for the reader of the log.
async function describe(name, progs) {
  for (const prog of progs) {
    const page = prog?.page;
    if (!page || page.isClosed()) continue;
    const look = async () => {
      await page.screenshot({ path: join(resultsDir(), `${name}-${prog.label}.failure.png`), timeout: 10000 }).catch(() => {});
      const body = await page.evaluate(() => document.body?.innerText ?? "").catch((e) => `(no text: ${e.message})`);
      const state = await page
        .evaluate(() => `focus ${document.hasFocus()}, ${document.visibilityState}`)
        .catch((e) => `(no state: ${e.message})`);
      console.error(`${prog.label}'s page ${page.url()} (${state}) showed:\n${body.slice(0, 4000)}`);
    };
    await Promise.race([look(), new Promise((r) => setTimeout(r, 15000))]);
  }
}

// Runs one driver: `body(run, progs)` pushes every program it starts onto `progs`, so that a
// failure shows what their windows showed. Whatever hangs, the run tears down before the test's
// own time limit ends it from outside; the process exits with the outcome.
export function drive(name, limitMs, body) {
  const run = new Run(name);
  const progs = [];
  const stop = async (why) => {
    console.error(why);
    await describe(name, progs);
    await run.teardown();
    process.exit(1);
  };
  const deadline = setTimeout(() => void stop(`the run took longer than ${limitMs / 1000} seconds`), limitMs);
  for (const sig of ["SIGTERM", "SIGINT", "SIGHUP"]) process.once(sig, () => void stop(`stopped by ${sig}`));
  const main = async () => {
    try {
      await body(run, progs);
    } catch (e) {
      await describe(name, progs);
      throw e;
    } finally {
      clearTimeout(deadline);
      await run.teardown();
    }
  };
  main().then(
    () => process.exit(0),
    (e) => {
      console.error(e?.stack ?? e);
      process.exit(1);
    },
  );
}

// The two users of the two-instance runs.
export const twoUsers = {
  alice: { login: "alice", passphrase: "Тихий-берег-2026-сосна", device: "Ноутбук Алисы" },
  boris: { login: "boris", passphrase: "Ветер-над-рекой-2026-ель", device: "Компьютер Бориса" },
};

// Logs what the page says, and lets it believe it has the focus: each user looks at their own
// window, as on two computers, although one display gives the focus to one window only.
export async function watchPage(prog) {
  const page = prog.page;
  page.on("console", (m) => console.log(`${prog.label} console: ${m.text()}`));
  page.on("pageerror", (e) => console.log(`${prog.label} page error: ${e.message}`));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: true });
}

// A screenshot of the page of `prog`, named for the run, the step and the user.
export async function pageShot(run, prog, name) {
  const path = join(resultsDir(), `${run.name}-${name}-${prog.label}.png`);
  await prog.page.screenshot({ path });
  console.log(`screenshot: ${path}`);
}

// The test server (one room of this name that every new user joins; `serverArgs` added), alice and
// boris joined in two instances (alice first, so the room is hers), the room open in both windows.
// `envFor` adds to one user's environment, by label; `labels` renames the two instances.
export async function twoInARoom(
  run,
  progs,
  roomName,
  { serverArgs = [], chromiumArgs = [], env = {}, envFor = {}, labels = ["alice", "boris"], home = run.home } = {},
) {
  const server = await run.startServer(["--invites", "2", "--room", roomName, "--features", "3", ...serverArgs]);
  const [alice, boris] = await Promise.all([
    run.startProgram(labels[0], { home, chromiumArgs, env: { ...env, ...(envFor.alice ?? {}) } }),
    run.startProgram(labels[1], { home: run.newHome(), chromiumArgs, env: { ...env, ...(envFor.boris ?? {}) } }),
  ]);
  progs.push(alice, boris);
  for (const p of progs) await watchPage(p);
  await joinUser(alice, server.invites[0], server.addr, twoUsers.alice);
  await joinUser(boris, server.invites[1], server.addr, twoUsers.boris);
  await waitFor("boris in the room on alice's side", async () => {
    const rooms = await alice.page.evaluate(() => window.velmora.App.Rooms());
    const r = rooms.find((x) => x.name === roomName);
    return r && r.members.some((m) => m.name === "boris");
  });
  for (const p of [alice, boris]) await openRoomNamed(p.page, roomName);
  return { server, alice, boris };
}

export async function openRoomNamed(page, roomName) {
  await page.locator("[data-room-row]", { hasText: roomName }).click();
  await page.locator(".room-view .room-head h2", { hasText: "# " + roomName }).waitFor();
}
