// A large file by link between two instances of the real program on the test server with file
// links (feature 0x1000): alice sends a 5 MiB file with "Отправить по ссылке…" (a stand-in zenity on
// her PATH picks it), boris presses "Скачать" on the card and reads "Скачано · 5,0 МБ"; the file
// lands identical in his downloads. Then again with both instances on one loopback "home network",
// where the bytes go directly ("напрямую по Wi‑Fi").
import { createHash, randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check, closeAndCheck, drive, pageShot, twoInARoom, waitFor } from "./harness.mjs";

const roomName = "Большие файлы";
const size = 5 * 1024 * 1024;

// A folder with a "zenity" that answers every file dialog with `path`.
function fakeZenity(dir, path) {
  const bin = join(dir, "bin");
  mkdirSync(bin, { recursive: true });
  const script = join(bin, "zenity");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' '${path.replace(/'/g, "'\\''")}'\n`);
  chmodSync(script, 0o755);
  return bin;
}

const sha = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

// Remembers every state line a card showed, so a line that shows only for a moment is not missed,
// and the path of every "filelink" event the page heard.
async function recordStates(page) {
  await page.evaluate(() => {
    window.__linkStates = new Set();
    window.__linkPaths = new Set();
    window.velmora.on("filelink", (e) => e && e.path && window.__linkPaths.add(e.path));
    const note = () => document.querySelectorAll(".link-card-state").forEach((el) => window.__linkStates.add(el.textContent));
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

async function sendAndFetch(run, progs, { label, envFor, name }) {
  const dir = run.newHome();
  const file = join(dir, name);
  writeFileSync(file, randomBytes(size));
  const bin = fakeZenity(dir, file);
  const path = `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}`;
  const { alice, boris } = await twoInARoom(run, progs, roomName, {
    serverArgs: ["--features", "1003"],
    env: {},
    envFor: { alice: { ...(envFor.alice ?? {}), PATH: path }, boris: envFor.boris ?? {} },
    labels: [`alice-${label}`, `boris-${label}`],
    home: label === "relay" ? run.home : run.newHome(),
  });
  await recordStates(boris.page);

  // alice: the composer's link button, which her stand-in picker answers.
  const send = alice.page.getByRole("button", { name: /^Отправить по ссылке…/ });
  await send.waitFor({ timeout: 60000 });
  await send.click();
  const mine = alice.page.locator(".link-card", { hasText: name });
  await mine.locator(".link-card-state", { hasText: "Раздаётся с этого компьютера" }).waitFor({ timeout: 90000 });
  await pageShot(run, alice, "offered");

  // boris: the card from alice, "Скачать", then "Скачано · 5,0 МБ".
  const card = boris.page.locator(".link-card", { hasText: name });
  await card.getByText("Раздаёт alice с компьютера", { exact: false }).waitFor({ timeout: 90000 });
  await pageShot(run, boris, "card");
  await card.getByRole("button", { name: "Скачать" }).click();
  await card.locator(".link-card-state", { hasText: "Скачано · 5,0 МБ" }).waitFor({ timeout: 120000 });
  await pageShot(run, boris, "downloaded");
  await boris.page.emulateMedia({ colorScheme: "dark" });
  await pageShot(run, boris, "downloaded-dark");
  await boris.page.emulateMedia({ colorScheme: "light" });

  const got = join(boris.home, "user", "Downloads", "Velmora", name);
  await waitFor("the downloaded file in boris's downloads", () => existsSync(got));
  check(sha(got) === sha(file), `${label}: the downloaded file differs from the sent one`);
  const seen = await boris.page.evaluate(() => ({ states: [...window.__linkStates], paths: [...window.__linkPaths] }));
  console.log(`${label}: states ${JSON.stringify(seen.states)}, paths ${JSON.stringify(seen.paths)}`);
  for (const p of [alice, boris]) await closeAndCheck(run, p);
  progs.length = 0;
  return seen;
}

drive("file_link", 320000, async (run, progs) => {
  const relay = await sendAndFetch(run, progs, { label: "relay", envFor: {}, name: "отчёт-2026.bin" });
  check(relay.paths.length > 0 && relay.paths.every((p) => p === "server"), `the relay run: ${JSON.stringify(relay)}`);
  check(!relay.states.some((t) => t.includes("напрямую")), `the relay run showed a direct path: ${JSON.stringify(relay)}`);
  const lan = await sendAndFetch(run, progs, {
    label: "lan",
    envFor: { alice: { VELMORA_TEST_LINK_NET: "127.0.0.2" }, boris: { VELMORA_TEST_LINK_NET: "127.0.0.3" } },
    name: "фильм.bin",
  });
  check(lan.paths.length > 0 && lan.paths.every((p) => p === "direct"), `the LAN run: ${JSON.stringify(lan)}`);
  check(lan.states.some((t) => t.includes("напрямую по Wi\u2011Fi")), `the LAN run never showed the direct path: ${JSON.stringify(lan)}`);
  console.log("file_link: ok");
});
