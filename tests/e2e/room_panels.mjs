// The room panels through the real program: alice makes a room with boris in the new-room form and
// it reaches him; both read the same safety code in the members dialog; a third instance joins as
// alice's phone with the link of "Подключить телефон"; boris gets the new-device alert, compares
// the phone's code in the members dialog and trusts it, and the alert goes; after the test server
// replaces the phone's keys (`rekey`), boris's warning shows the new code and trusting clears it.
// Then alice, the server's owner, gives Ambrik its key and lets it into the room from the room
// panel; boris reads her notice, and both see the bot's account marked as the bot.
import { join } from "node:path";
import { check, closeAndCheck, drive, joinUser, resultsDir, waitFor } from "./harness.mjs";

const roomName = "Планы на выходные";
const phoneName = "Телефон Алисы";
const users = {
  alice: { login: "alice", passphrase: "Тихий-берег-2026-сосна", device: "Ноутбук Алисы" },
  boris: { login: "boris", passphrase: "Ветер-над-рекой-2026-ель", device: "Компьютер Бориса" },
  phone: { login: "alice", passphrase: "Горный-ручей-2026-кедр", device: phoneName },
};

async function shot(prog, name) {
  const path = join(resultsDir(), `room_panels-${name}-${prog.label}.png`);
  await prog.page.screenshot({ path, fullPage: true });
  console.log(`screenshot: ${path}`);
}

const alertsOf = (page) => page.evaluate(() => window.velmora.App.Alerts());

function listen(prog) {
  const page = prog.page;
  page.on("console", (m) => console.log(`${prog.label} console: ${m.text()}`));
  page.on("pageerror", (e) => console.log(`${prog.label} page error: ${e.message}`));
}

const roomRow = (page) => page.locator("[data-room-row]", { hasText: roomName });

async function openRoom(page) {
  await roomRow(page).click();
  await page.locator(".room-view .room-head h2", { hasText: "# " + roomName }).waitFor();
}

const membersDialog = (page) => page.getByRole("dialog", { name: "Участники # " + roomName });

async function openMembers(page) {
  await page.locator(".room-view .room-head").getByRole("button", { name: "Участники", exact: true }).click();
  await membersDialog(page).waitFor();
  return membersDialog(page);
}

async function closeDialog(page, dialog) {
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
}

// The person's row in the members dialog: "Код" opens the compare box.
async function pressCode(dialog, person) {
  const row = dialog.locator("li.members-row").filter({ has: dialog.page().locator("strong", { hasText: new RegExp(`^${person}$`) }) });
  await row.getByRole("button", { name: "Код", exact: true }).click();
  return dialog.locator(".verify-box");
}

// The compare box with the list of the person's devices and their codes.
async function codesOf(dialog, person) {
  const box = await pressCode(dialog, person);
  await box.getByText(`Сверьте голосом с ${person}`).waitFor();
  return box;
}

// The code list of the compare box, device name → code.
async function codeList(box) {
  const items = box.locator(".code-list > li");
  await items.first().waitFor();
  const out = {};
  for (const li of await items.all()) {
    out[(await li.locator("strong").innerText()).trim()] = (await li.locator("code.safety-code").innerText()).trim();
  }
  return out;
}

// The open alerts of one kind for alice's phone on a side.
async function phoneAlert(page, kind) {
  return waitFor(`a ${kind} alert for the phone`, async () => {
    const list = await alertsOf(page);
    return list.find((a) => a.user === "alice" && a.device === phoneName && a.kind === kind);
  }, 90000);
}

drive("room_panels", 240000, async (run, progs) => {
  const server = await run.startServer(["--invites", "2", "--features", "3", "--services", "--owner-invite"]);
  check(server.invites.length === 2, `invites: ${JSON.stringify(server.invites)}`);

  const [alice, boris] = await Promise.all([
    run.startProgram("alice", { home: run.home }),
    run.startProgram("boris", { home: run.newHome() }),
  ]);
  progs.push(alice, boris);
  for (const p of progs) listen(p);
  await joinUser(alice, server.invites[0], server.addr, users.alice);
  await joinUser(boris, server.invites[1], server.addr, users.boris);

  // Alice makes the room in the new-room form with boris; the form closes on the room it made.
  await alice.page.locator("section.list-pane .list-head").getByRole("button", { name: "Новая комната" }).click();
  const form = alice.page.getByRole("dialog", { name: "Новая комната" });
  await form.getByLabel("Название").fill(roomName);
  await form.getByLabel("Участники (логины людей и своих агентов через пробел)").fill("boris");
  await shot(alice, "new-room");
  await form.getByRole("button", { name: "Создать" }).click();
  await form.waitFor({ state: "detached" });
  await alice.page.locator(".room-view .room-head h2", { hasText: "# " + roomName }).waitFor();

  // It reaches boris with both of them as members.
  await roomRow(boris.page).waitFor();
  await waitFor("alice and boris in the room on boris's side", async () => {
    const rooms = await boris.page.evaluate(() => window.velmora.App.Rooms());
    const r = rooms.find((x) => x.name === roomName);
    return r && ["alice", "boris"].every((n) => r.members.some((m) => m.name === n));
  });
  await openRoom(boris.page);

  // Both read the same safety code for the other's device.
  let dlg = await openMembers(alice.page);
  const aliceSees = await codeList(await codesOf(dlg, "boris"));
  await shot(alice, "codes");
  await closeDialog(alice.page, dlg);
  dlg = await openMembers(boris.page);
  const borisSees = await codeList(await codesOf(dlg, "alice"));
  await shot(boris, "codes");
  await closeDialog(boris.page, dlg);
  const aliceCode = aliceSees[users.boris.device];
  check(aliceCode && aliceCode === borisSees[users.alice.device], `codes: alice sees ${JSON.stringify(aliceSees)}, boris sees ${JSON.stringify(borisSees)}`);
  check((await alertsOf(boris.page)).length === 0, "boris has alerts before the phone joined");

  // Alice's "Мои устройства": "Подключить телефон" shows the one-time link.
  // The rail has the button in wide windows; narrower ones have it in the menu.
  const rail = alice.page.locator("nav.rail").getByRole("button", { name: "Мои устройства" });
  if (await rail.count()) await rail.click();
  else {
    await alice.page.getByRole("button", { name: "Меню" }).click();
    await alice.page.getByRole("menuitem", { name: /Мои устройства/ }).click();
  }
  const devices = alice.page.getByRole("dialog", { name: "Мои устройства" });
  await devices.getByRole("button", { name: "Подключить телефон" }).click();
  const linkField = devices.getByLabel("Ссылка подключения");
  await linkField.waitFor();
  const link = await linkField.inputValue();
  check(link.startsWith("velmora://") && link.includes("device=1") && link.includes("user=alice"), `device link: ${link}`);
  await devices.locator("img.qr").waitFor();
  await shot(alice, "pairing");
  await closeDialog(alice.page, devices);

  // The third instance joins with that link as alice's phone.
  const phone = await run.startProgram("phone", { home: run.newHome() });
  progs.push(phone);
  listen(phone);
  await joinUser(phone, link, server.addr, users.phone);
  await roomRow(phone.page).waitFor();

  // Boris gets the new-device alert: the room's banner and the alert of the phone.
  const fresh = await phoneAlert(boris.page, "new");
  const banner = boris.page.locator(".room-view .room-banner");
  await banner.getByText("Сменился ключ шифрования: alice", { exact: false }).waitFor();
  await shot(boris, "new-device");

  // He compares in the members dialog: the box names the new device, the list has its code, the
  // same the phone reads for boris's device; he trusts it and the alert goes.
  dlg = await openMembers(boris.page);
  const box = await codesOf(dlg, "alice");
  const warning = box.locator(".key-warning");
  await warning.getByText(`⚠ У alice новое устройство «${phoneName}». Его код — в списке ниже.`).waitFor();
  const withPhone = await codeList(box);
  const phoneSees = await phone.page.evaluate(() => window.velmora.App.Verify("boris"));
  const phoneCode = phoneSees.find((c) => c.device === users.boris.device)?.code;
  check(withPhone[phoneName] && withPhone[phoneName] === phoneCode, `the phone's code: boris sees ${JSON.stringify(withPhone)}, the phone sees ${JSON.stringify(phoneSees)}`);
  await shot(boris, "compare-new");
  await warning.getByRole("button", { name: "Коды совпали, доверять" }).click();
  await warning.waitFor({ state: "detached" });
  await waitFor("no alerts on boris's side", async () => (await alertsOf(boris.page)).length === 0);
  await closeDialog(boris.page, dlg);
  await banner.waitFor({ state: "detached" });
  check(fresh.deviceId > 0, `the alert: ${JSON.stringify(fresh)}`);

  // The server replaces the phone's keys; boris's warning shows the new code, no list until he
  // trusts it, and trusting clears the alert.
  await run.serverCommand(`rekey alice ${phoneName}`);
  await phoneAlert(boris.page, "changed");
  await banner.waitFor();
  dlg = await openMembers(boris.page);
  await pressCode(dlg, "alice");
  const changed = dlg.locator(".key-warning");
  await changed.getByText(`⚠ У alice на устройстве «${phoneName}» новый ключ. Новый код:`).waitFor();
  const newCode = (await changed.locator("code.safety-code").innerText()).trim();
  const expected = await boris.page.evaluate((id) => window.velmora.App.NewSafetyCode(id), fresh.deviceId);
  check(newCode !== "" && newCode === expected && newCode !== withPhone[phoneName], `the new code ${newCode}, expected ${expected}, old ${withPhone[phoneName]}`);
  check((await dlg.locator(".code-list").count()) === 0, "the code list shows before the changed key is trusted");
  await shot(boris, "compare-changed");
  await changed.getByRole("button", { name: "Коды совпали, доверять" }).click();
  await changed.waitFor({ state: "detached" });
  await waitFor("no alerts after trusting the changed key", async () => (await alertsOf(boris.page)).length === 0);
  // The list comes back, read again after trusting: the phone's code is the new one.
  await waitFor("the new code in the list", async () => (await codeList(dlg.locator(".verify-box")))[phoneName] === newCode);
  await closeDialog(boris.page, dlg);
  await banner.waitFor({ state: "detached" });
  await shot(boris, "trusted");

  // Ambrik: the owner saves the bot's key, then switches it on in the room panel's management.
  const saved = await alice.page.evaluate(() => window.velmora.App.SaveBotSettings({ key: "sk-or-v1-0123456789abcdef" }));
  check(saved.configured && saved.canAdmin && saved.config.key_tail === "…cdef", `the bot's settings: ${JSON.stringify(saved)}`);
  await alice.page.getByRole("button", { name: "О комнате" }).first().click();
  const info = alice.page.locator('[data-mount="info-panel"]');
  await info.locator(".room-info").waitFor();
  await info.getByText("Управление комнатой").click();
  const mode = info.locator("label", { hasText: "Ambrik" }).locator("select");
  await waitFor("Ambrik's modes offered", async () => (await mode.locator("option[value=mentions]:not([disabled])").count()) === 1);
  await mode.selectOption("mentions");
  await alice.page.getByRole("button", { name: "Подключить", exact: true }).click();
  const notice = "Ambrik подключён к комнате: он отвечает на обращения к нему и на ответы на свои сообщения.";
  await boris.page.locator(".room-view").getByText(notice, { exact: false }).first().waitFor({ timeout: 60000 });
  await shot(alice, "ambrik");
  await shot(boris, "ambrik");
  for (const p of [alice, boris]) {
    await waitFor(`the bot marked on ${p.label}'s side`, async () => {
      const rooms = await p.page.evaluate(() => window.velmora.App.Rooms());
      const r = rooms.find((x) => x.name === roomName);
      return r && r.bot === "mentions" && r.members.some((m) => m.name === "ambrik" && m.bot && m.agent);
    }, 60000);
  }

  for (const p of progs) await closeAndCheck(run, p);
  console.log("room panels between three instances: ok");
});
