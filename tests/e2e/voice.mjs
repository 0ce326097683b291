// A voice message between two instances of the real program: the test server (one shared room), the
// local Gemini double, and Chromium's fake microphone playing a tone. Alice holds the microphone
// button for 5 s and lets go; the bubble reaches boris's room and plays to its end; boris asks for a
// transcript, which the double writes; both windows show it with "расшифровал(а) boris".
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { check, closeAndCheck, drive, pageShot, twoInARoom, waitFor } from "./harness.mjs";
import { monoWav } from "../../frontend/browser-tests/wav.mjs";

const roomName = "Голосовые";
const transcript = "Привет, это проверка расшифровки.";


// The Gemini double serves until its standard input closes; it prints "url", "openrouter" and "ca".
async function startGemini(run) {
  const bin = process.env.VELMORA_GEMINI_DOUBLE;
  check(bin, "VELMORA_GEMINI_DOUBLE is not set");
  const ca = join(run.newHome(), "gemini-ca.pem");
  const child = spawn(bin, [ca], { stdio: ["pipe", "pipe", "inherit"], detached: true });
  run.defer(() => {
    child.stdin.end();
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {}
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d.toString()));
  const url = await waitFor("the Gemini double's address", () => /^url (\S+)$/m.exec(out)?.[1]);
  await waitFor("the Gemini double's CA file", () => /^ca (\S+)$/m.test(out));
  return { url, ca };
}


const bubbles = (page) => page.locator(".room-view [data-voice-line]");

drive("voice", 240000, async (run, progs) => {
  const gemini = await startGemini(run);
  const wav = join(run.newHome(), "tone.wav");
  writeFileSync(wav, monoWav(48000, 48000 * 20, (i) => 12000 * Math.sin((2 * Math.PI * 440 * i) / 48000)));
  const chromiumArgs = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", `--use-file-for-fake-audio-capture=${wav}`];
  const env = { VELMORA_TEST_GEMINI_URL: gemini.url, VELMORA_TEST_GEMINI_CA: gemini.ca };
  const { alice, boris } = await twoInARoom(run, progs, roomName, { chromiumArgs, env });
  // Boris transcribes on this computer, with a Gemini key of his own.
  await boris.page.evaluate(() => window.velmora.App.SetGeminiKey("AIzaSyA1234567890abcdefghij"));

  // Alice holds the microphone for 5 s and lets go over the button: the recording goes out.
  const mic = alice.page.getByRole("button", { name: "Записать голосовое" });
  await mic.waitFor();
  const box = await mic.boundingBox();
  await alice.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await alice.page.mouse.down();
  await alice.page.getByText("Отпустите — отправить · отпустите в стороне — не отправлять").waitFor({ timeout: 30000 });
  await pageShot(run, alice, "hold");
  await alice.page.waitForTimeout(5000); // she keeps talking for 5 s
  await alice.page.mouse.up();
  await bubbles(alice.page).first().waitFor({ timeout: 60000 });

  // The bubble reaches boris and plays to its end.
  const bubble = bubbles(boris.page).first();
  await bubble.waitFor({ timeout: 60000 });
  await pageShot(run, boris, "arrived");
  await bubble.getByRole("button", { name: "Слушать" }).click();
  await bubble.getByRole("button", { name: "Пауза" }).waitFor({ timeout: 30000 });
  await bubble.getByRole("button", { name: "Слушать" }).waitFor({ timeout: 60000 });
  await waitFor("the bubble heard to its end", () => bubble.locator(".voice-unheard").count().then((n) => n === 0));

  // Boris asks for the transcript; the double's words show in both windows.
  const line = boris.page.locator(".room-view .line", { has: boris.page.locator("[data-voice-line]") }).first();
  await line.hover();
  await line.getByRole("button", { name: "Действия" }).click();
  await boris.page.getByRole("menuitem", { name: "Расшифровать" }).click();
  for (const p of progs) {
    const b = bubbles(p.page).first();
    await waitFor(`the transcript in ${p.label}'s window`, async () => {
      if ((await b.getByText(transcript).count()) > 0) return true;
      const show = b.getByRole("button", { name: "Показать расшифровку" });
      if ((await show.count()) > 0) await show.click().catch(() => {});
      return false;
    });
    await b.getByText("расшифровал(а) boris", { exact: false }).waitFor();
    await pageShot(run, p, "transcript");
  }
  for (const p of progs) await closeAndCheck(run, p);
  console.log("voice: ok");
});
