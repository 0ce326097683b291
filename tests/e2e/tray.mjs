// The tray in the real program: under a fake StatusNotifierWatcher with a host (the watcher is
// velmora-fake-watcher; the host's reads and clicks go through GIO's gdbus), the item's tooltip
// says "заблокировано" while the account is locked and "на связи" once it is open; the menu's
// "Заблокировать" shows the unlock screen; with a tray, closing the window asks first.
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import { check, closeAndCheck, drive, joinUser, waitFor } from "./harness.mjs";

const run_ = promisify(execFile);
const user = { login: "tanya", passphrase: "Ясный-полдень-2026-липа", device: "Домашний ноутбук" };

async function gdbus(item, path, method, ...args) {
  const { stdout } = await run_("gdbus", ["call", "--session", "--dest", item, "--object-path", path, "--method", method, "--", ...args]);
  return stdout;
}
const tooltip = (item) => gdbus(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip");

drive("tray", 160000, async (run, progs) => {
  if (!process.env.VELMORA_FAKE_WATCHER) throw new Error("VELMORA_FAKE_WATCHER is not set");
  const watcher = spawn(process.env.VELMORA_FAKE_WATCHER, [], { stdio: ["pipe", "pipe", "inherit"] });
  run.defer(() => {
    watcher.stdin.end();
    watcher.kill();
  });
  let out = "";
  watcher.stdout.on("data", (d) => (out += d.toString()));
  await waitFor("the watcher", () => out.includes("ready\n"), 30000);
  const item = () => {
    const lines = out.split("\n").filter((l) => l.startsWith("items"));
    const last = lines.at(-1)?.split(" ").slice(1) ?? [];
    return last.length === 1 ? last[0] : null;
  };

  const server = await run.startServer(["--invites", "1"]);
  const prog = await run.startProgram("main");
  progs.push(prog);
  const page = prog.page;
  const name = await waitFor("the program's tray item", item);
  await waitFor("the locked tooltip", async () => (await tooltip(name)).includes("Velmora — заблокировано"));

  await joinUser(prog, server.invites[0], server.addr, user);
  await waitFor("the open tooltip", async () => (await tooltip(name)).includes("Velmora — на связи"));

  // The menu's "Заблокировать" (the fourth entry) locks the account: the unlock screen shows.
  const layout = await gdbus(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
  check(/'label': <'Заблокировать'>, 'enabled': <true>/.test(layout), `the menu: ${layout}`);
  await gdbus(name, "/MenuBar", "com.canonical.dbusmenu.Event", "4", "clicked", "<0>", "0");
  await page.locator("main.access[data-screen='unlock']").waitFor({ state: "visible" });
  await waitFor("the locked tooltip again", async () => (await tooltip(name)).includes("Velmora — заблокировано"));
  const locked = await gdbus(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
  check(/'label': <'Заблокировать'>, 'enabled': <false>/.test(locked), `the locked menu: ${locked}`);

  await page.getByLabel("Пароль", { exact: true }).fill(user.passphrase);
  await page.getByRole("button", { name: "Открыть" }).click();
  await page.locator("main.access").waitFor({ state: "detached" });
  await waitFor("the open tooltip again", async () => (await tooltip(name)).includes("Velmora — на связи"));

  // With a tray, closing the window asks what to do; "Отмена" keeps it.
  page.on("dialog", () => {}); // the program answers the browser's leave question itself
  await page.close({ runBeforeUnload: true });
  const dialog = prog.page.getByRole("dialog", { name: "Закрыть окно Velmora?" });
  await dialog.waitFor({ state: "visible" });
  await dialog.getByRole("button", { name: "Отмена" }).click();
  await dialog.waitFor({ state: "detached" });
  check(!page.isClosed(), "the window closed without asking");

  await closeAndCheck(run, prog);
  await waitFor("the item to leave the watcher", () => out.split("\n").filter((l) => l.startsWith("items")).at(-1) === "items", 30000);
  console.log("tray: ok");
});
