// Two instances of the real program, each in its own account folder, joined to one test server
// that puts every new user into one shared room: a message typed into alice's composer reaches
// boris's room view, boris's reading comes back to alice as the read mark, alice's edit reaches
// boris with its edited mark, boris's reaction reaches alice, and a file alice pastes into her
// composer reaches boris with its caption.
import { join } from "node:path";
import { check, closeAndCheck, drive, joinUser, resultsDir, waitFor } from "./harness.mjs";

const roomName = "Общая комната";
const users = {
  alice: { login: "alice", passphrase: "Тихий-берег-2026-сосна", device: "Ноутбук Алисы" },
  boris: { login: "boris", passphrase: "Ветер-над-рекой-2026-ель", device: "Компьютер Бориса" },
};
const first = "Привет, Борис! Это первое сообщение.";
const edited = "Привет, Борис! Это сообщение исправлено.";
const emoji = "👍";

async function shot(prog, name) {
  const path = join(resultsDir(), `conversation-${name}-${prog.label}.png`);
  await prog.page.screenshot({ path, fullPage: true });
  console.log(`screenshot: ${path}`);
}

async function shotBoth(progs, name) {
  for (const p of progs) await shot(p, name);
}


const roomRow = (page) => page.locator("[data-room-row]", { hasText: roomName });
// One message line of the open room's history, found by its text.
const lineWith = (page, text) => page.locator(".room-view .line", { hasText: text });

async function openRoom(page) {
  await roomRow(page).click();
  await page.locator(".room-view .room-head h2", { hasText: "# " + roomName }).waitFor();
}

// The line's own tools show while the pointer is over it.
async function lineTool(page, text, label) {
  const line = lineWith(page, text);
  await line.hover();
  const button = line.locator(".line-tools").getByRole("button", { name: label, exact: true });
  await button.click();
}

async function listen(prog) {
  const page = prog.page;
  page.on("console", (m) => console.log(`${prog.label} console: ${m.text()}`));
  page.on("pageerror", (e) => console.log(`${prog.label} page error: ${e.message}`));
  page.on("response", (r) => r.status() >= 400 && console.log(`${prog.label} request ${r.url()}: ${r.status()}`));
  // Each user looks at their own window, as on two computers; on one display only one window can
  // hold the focus, and the room view marks lines read only while its window has it.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: true });
}

drive("conversation", 150000, async (run, progs) => {
  // Feature bits: de-duplication by client id and message changes (edits, reactions, receipts).
  const server = await run.startServer(["--invites", "2", "--room", roomName, "--features", "3"]);
  check(server.invites.length === 2, `invites: ${JSON.stringify(server.invites)}`);

  const [alice, boris] = await Promise.all([
    run.startProgram("alice", { home: run.home }),
    run.startProgram("boris", { home: run.newHome() }),
  ]);
  progs.push(alice, boris);
  for (const p of progs) await listen(p);

  // Alice joins first, so the shared room is made with her as its creator; boris's joining
  // pushes the room's new member list to her.
  await joinUser(alice, server.invites[0], server.addr, users.alice);
  await joinUser(boris, server.invites[1], server.addr, users.boris);
  for (const p of progs) await roomRow(p.page).waitFor();
  await waitFor("boris among the room's members on alice's side", async () => {
    const rooms = await alice.page.evaluate(() => window.velmora.App.Rooms());
    const r = rooms.find((x) => x.name === roomName);
    return r && r.members.some((m) => m.name === "boris");
  });
  await shotBoth(progs, "joined");

  // Alice writes into the composer and sends with Enter; the server accepts the line.
  await openRoom(alice.page);
  const field = alice.page.getByRole("textbox", { name: "Сообщение" });
  await field.click();
  await field.pressSequentially(first);
  await field.press("Enter");
  const sent = lineWith(alice.page, first);
  await sent.locator(".state-mark.state-sent").waitFor();
  check((await field.inputValue()) === "", "the composer kept the sent text");

  // Boris's list previews the new line; his room view shows it (the frame may already have the
  // room open, and opening it again keeps it).
  await roomRow(boris.page).locator(".room-preview", { hasText: "alice: " + first }).waitFor();
  await shotBoth(progs, "sent");
  await openRoom(boris.page);
  await lineWith(boris.page, first).waitFor();
  await lineWith(boris.page, first).locator(".author", { hasText: "alice" }).waitFor();

  // Boris's view marks the line read as it shows it; his receipt reaches alice as the read mark.
  await waitFor("the room read on boris's side", async () => {
    const rooms = await boris.page.evaluate(() => window.velmora.App.Rooms());
    return rooms.find((x) => x.name === roomName)?.unread === 0;
  });
  const read = sent.locator(".state-mark.state-read");
  await read.waitFor();
  check((await read.getAttribute("title")) === "Прочитали: boris", `read mark title: ${await read.getAttribute("title")}`);
  await shotBoth(progs, "read");

  // Alice edits her line through its menu; boris sees the new text with the edited mark.
  await lineTool(alice.page, first, "Действия");
  await alice.page.getByRole("menu", { name: "Действия с сообщением" }).getByRole("menuitem", { name: "Изменить" }).click();
  await alice.page.locator(".composer-bar", { hasText: "Редактирование" }).waitFor();
  await waitFor("the line's text in the composer", async () => (await field.inputValue()) === first);
  await field.fill(edited);
  await field.press("Enter");
  await lineWith(alice.page, edited).locator("[title='Сообщение изменено автором']").waitFor();
  const changed = lineWith(boris.page, edited);
  await changed.waitFor();
  await changed.locator("[title='Сообщение изменено автором']").waitFor();
  check((await lineWith(boris.page, first).count()) === 0, "boris still sees the old text");
  await shotBoth(progs, "edited");

  // Boris reacts from the line's picker; alice sees the reaction with boris as its author.
  await lineTool(boris.page, edited, "Реакция");
  await boris.page.getByRole("dialog", { name: "Выбор реакции" }).getByRole("button", { name: "Реакция " + emoji }).click();
  await lineWith(boris.page, edited).locator(".reactions .chip[aria-pressed='true']", { hasText: emoji }).waitFor();
  const chip = lineWith(alice.page, edited).locator(".reactions .chip", { hasText: emoji });
  await chip.waitFor();
  check((await chip.getAttribute("title")) === "boris", `reaction title on alice's side: ${await chip.getAttribute("title")}`);
  check((await chip.getAttribute("aria-pressed")) === "false", "alice's side marks boris's reaction as hers");
  await shotBoth(progs, "reacted");

  // Alice pastes a file into the composer, which stages a copy, and sends it with a caption typed
  // as the message; boris's room view shows the file's line with its text.
  const pasted = "отчёт за неделю.txt";
  const caption = "Файл к отчёту";
  await field.click();
  await alice.page.evaluate((name) => {
    const data = new DataTransfer();
    data.items.add(new File(["строка отчёта\n".repeat(200)], name, { type: "text/plain" }));
    const box = document.querySelector("textarea.composer-field");
    box.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, pasted);
  const fileChip = alice.page.locator(".composer .file-name", { hasText: pasted });
  await fileChip.waitFor();
  await waitFor("the pasted file staged", async () => !(await alice.page.locator(".composer .file-size", { hasText: "подготовка" }).count()));
  await field.pressSequentially(caption);
  await field.press("Enter");
  const fileLine = (page) => page.locator(".room-view .line", { hasText: caption }).locator(".file-row .file-name", { hasText: pasted });
  await fileLine(alice.page).waitFor();
  await lineWith(alice.page, caption).locator(".state-mark.state-sent").waitFor();
  await fileLine(boris.page).waitFor();
  await shotBoth(progs, "file");

  for (const p of progs) await closeAndCheck(run, p);
  console.log("conversation between two instances: ok");
});
