// Browser tests of the voice screens against the fake host, in a Chromium whose microphone plays a
// WAV file this test writes: the recorder's hold, release, click and preview, voice bubbles served
// from a routed fixture, autoplay, a transcription run from the menu, and the server transcription
// tab. Screenshots go to test-results/.
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { host, history } from "./conversation.mjs";
import { monoWav } from "./wav.mjs";
import { calls } from "./fakeCalls.mjs";

/** A mono 16-bit WAV of a 440 Hz tone whose loudness swells, `seconds` long. */
export function toneWav(seconds, rate = 16000) {
  const n = Math.round(seconds * rate);
  return monoWav(rate, n, (i) => {
    const swell = 0.3 + 0.7 * Math.abs(Math.sin((Math.PI * i) / rate));
    return Math.sin((2 * Math.PI * 440 * i) / rate) * 12000 * swell;
  });
}

export function voiceArgs() {
  const file = join(mkdtempSync(join(tmpdir(), "velmora-voice-")), "speech.wav");
  writeFileSync(file, toneWav(20, 48000));
  return [
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${file}`,
    "--autoplay-policy=no-user-gesture-required",
  ];
}

const staged = { path: "staged:rec", name: "recording.webm", size: 1, caption: "", temp: true, original: false };
const voiceSettings = { transcribe: "manual", keySet: true, keyHint: "…k3y9", model: "gemini-flash-latest", allowOthers: true, speed: 1 };
const recorderHost = (extra = {}) =>
  host({ "App.SendVoice": null, "App.StageClipboard": staged, "App.DropStaged": null, "App.VoiceSettings": voiceSettings, "App.SaveVoiceSettings": null, ...extra });

async function waitCalls(page, key, n = 1) {
  await page.waitForFunction(([k, n]) => window.__fake.callsOf(k).length >= n, [key, n], { timeout: 15000 });
  return calls(page, key);
}

async function micButton(page) {
  const b = page.getByRole("button", { name: "Записать голосовое" });
  await b.waitFor();
  return b;
}

async function center(locator) {
  const r = await locator.boundingBox();
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}

const voiceFile = (id, seconds, extra = {}) => ({
  id, name: `Голосовое ${id}.wav`, size: 32000 * seconds, kind: "audio", mime: "audio/wav", voice: true, cached: true, duration: seconds * 1000,
  wave: Array.from({ length: 48 }, (_, i) => Math.round(40 + 200 * Math.abs(Math.sin(i / 5)))), ...extra,
});

async function routeMedia(page, seconds) {
  const wav = toneWav(seconds);
  // Served seekable, with byte ranges, as the window serves a voice recording.
  await page.route("**/velmora-media/*", (route) => {
    const m = /bytes=(\d+)-(\d*)/.exec(route.request().headers()["range"] ?? "");
    if (!m) return route.fulfill({ status: 200, contentType: "audio/wav", headers: { "accept-ranges": "bytes" }, body: wav });
    const from = Number(m[1]);
    const to = m[2] ? Math.min(Number(m[2]), wav.length - 1) : wav.length - 1;
    return route.fulfill({
      status: 206,
      contentType: "audio/wav",
      headers: { "accept-ranges": "bytes", "content-range": `bytes ${from}-${to}/${wav.length}` },
      body: wav.subarray(from, to + 1),
    });
  });
}

const bubble = (page, id) => page.locator(`[data-voice-line="${id}"]`);
const audioOf = (page, id) => page.locator(`[data-voice-line="${id}"] audio`);

export const voiceTests = [
  {
    name: "voice recorder: a 5 s hold released over the button stages and sends the recording",
    // Real-time recording: a loaded machine stretches every step of it.
    timeout: 60000,
    async run({ page, open, shot }) {
      await open(recorderHost(), { setup: history({ total: 3 }) });
      const mic = await micButton(page);
      await shot("voice-recorder-idle");
      const at = await center(mic);
      await page.mouse.move(at.x, at.y);
      const pressed = Date.now();
      await page.mouse.down();
      await page.getByText("Отпустите — отправить · отпустите в стороне — не отправлять").waitFor({ timeout: 15000 });
      await shot("voice-recorder-hold");
      await page.waitForTimeout(5000); // the user keeps talking for 5 s
      await page.mouse.up();
      const released = Date.now();
      const [stage] = await waitCalls(page, "App.StageClipboard");
      assert.match(stage[0], /^recording\.(m4a|webm|ogg)$/);
      assert.match(stage[1], /^audio\/(mp4|webm|ogg)$/);
      assert.ok(stage[2].length > 100, "the staged data carries the recording");
      const [send] = await waitCalls(page, "App.SendVoice");
      const [room, file, duration, samples, reply] = send;
      assert.equal(room, 1);
      assert.deepEqual(file, staged);
      assert.ok(Number.isInteger(duration) && duration >= 2000 && duration <= released - pressed, `duration ${duration} within ${released - pressed}`);
      assert.ok(samples.length > 20 && samples.every((v) => Number.isInteger(v) && v >= 0 && v <= 255));
      assert.ok(samples.some((v) => v > 0), "the fake microphone's tone is heard");
      assert.equal(reply, 0);
      await micButton(page);
    },
  },
  {
    name: "voice recorder: a release far away keeps the recording in the preview with a warning",
    // Real-time recording: a loaded machine stretches every step of it.
    timeout: 60000,
    async run({ page, open, shot }) {
      await open(recorderHost(), { setup: history({ total: 3 }) });
      const at = await center(await micButton(page));
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.getByText("Отпустите — отправить", { exact: false }).waitFor({ timeout: 15000 });
      await page.getByRole("timer").getByText("0:03").waitFor({ timeout: 15000 });
      await page.mouse.move(200, 100, { steps: 4 });
      await page.mouse.up();
      await page.getByRole("group", { name: "Прослушать голосовое перед отправкой" }).waitFor({ timeout: 15000 });
      await page.getByText("Голосовое не отправлено: кнопку отпустили в стороне. Прослушайте и отправьте или удалите").waitFor();
      await shot("voice-recorder-preview");
      assert.equal((await calls(page, "App.SendVoice")).length, 0);
      await page.getByRole("button", { name: "Удалить запись" }).click();
      await micButton(page);
    },
  },
  {
    name: "voice recorder: a click keeps recording, pauses, and stops into the preview",
    // Real-time recording: a loaded machine stretches every step of it.
    timeout: 60000,
    async run({ page, open, shot }) {
      await open(recorderHost({ "App.SendVoice": { $reject: "нет связи с сервером" } }), { setup: history({ total: 3 }) });
      await (await micButton(page)).click();
      const panel = page.getByRole("group", { name: "Запись голосового" });
      await panel.waitFor({ timeout: 15000 });
      await page.getByRole("timer").getByText("0:02").waitFor({ timeout: 15000 });
      await shot("voice-recorder-locked");
      await panel.getByRole("button", { name: "Пауза" }).click();
      await panel.getByRole("button", { name: "Продолжить запись" }).waitFor();
      await shot("voice-recorder-paused");
      await panel.getByRole("button", { name: "Стоп, прослушать" }).click();
      const preview = page.getByRole("group", { name: "Прослушать голосовое перед отправкой" });
      await preview.waitFor({ timeout: 15000 });
      await preview.getByRole("button", { name: "Отправить" }).click();
      await page.getByText("Голосовое не отправлено: нет связи с сервером").waitFor({ timeout: 15000 });
      await preview.waitFor();
      await waitCalls(page, "App.DropStaged");
    },
  },
  {
    name: "voice bubble: resumes 2 s before where listening stopped",
    async run({ page, open, shot }) {
      await routeMedia(page, 10);
      await open(recorderHost(), { setup: history({ total: 3, extra: { 2: { text: "", file: voiceFile(2, 10) } } }) });
      const b = bubble(page, 2);
      await b.waitFor();
      await audioOf(page, 2).waitFor({ state: "attached" });
      await shot("voice-bubble-unplayed");
      await b.getByRole("button", { name: "Слушать" }).click();
      await page.waitForFunction(() => !document.querySelector('[data-voice-line="2"] audio').paused);
      await page.evaluate(() => (document.querySelector('[data-voice-line="2"] audio').currentTime = 6));
      await page.waitForFunction(() => document.querySelector('[data-voice-line="2"] audio').currentTime > 6.2, null, { timeout: 15000 });
      await shot("voice-bubble-playing");
      await b.getByRole("button", { name: "Пауза" }).click();
      const stopped = await page.evaluate(() => document.querySelector('[data-voice-line="2"] audio').currentTime);
      await b.getByRole("button", { name: "Слушать" }).click();
      await page.waitForFunction(() => !document.querySelector('[data-voice-line="2"] audio').paused);
      const resumed = await page.evaluate(() => document.querySelector('[data-voice-line="2"] audio').currentTime);
      assert.ok(resumed >= stopped - 2.05 && resumed < stopped - 1.3, `resumed at ${resumed} after stopping at ${stopped}`);
      await b.getByRole("button", { name: "Пауза" }).click();
    },
  },
  {
    name: "voice bubble: autoplay goes on to the next voice message and stops at a text line",
    async run({ page, open }) {
      await routeMedia(page, 1.2);
      const extra = { 1: { text: "", file: voiceFile(1, 1.2) }, 2: { text: "", file: voiceFile(2, 1.2) }, 4: { text: "", file: voiceFile(4, 1.2) } };
      await open(recorderHost({ "App.VoiceSettings": { ...voiceSettings, speed: 2 } }), { setup: history({ total: 4, authors: ["anna"], extra }) });
      for (const id of [1, 2, 4]) await audioOf(page, id).waitFor({ state: "attached" });
      assert.equal(await page.getByTitle("Не прослушано").count(), 3);
      await bubble(page, 1).getByRole("button", { name: "Слушать" }).click();
      await bubble(page, 2).getByRole("button", { name: "Пауза" }).waitFor({ timeout: 15000 });
      await bubble(page, 2).getByRole("button", { name: "Слушать" }).waitFor({ timeout: 15000 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.ok(await page.evaluate(() => [...document.querySelectorAll("audio")].every((a) => a.paused)), "nothing plays after the text line");
      assert.equal(await bubble(page, 4).getByTitle("Не прослушано").count(), 1);
      assert.equal(await page.getByTitle("Не прослушано").count(), 1);
    },
  },
  {
    name: "voice bubble: the transcript view and a failed menu run with one notice",
    async run({ page, open, shot }) {
      await routeMedia(page, 3);
      const extra = {
        2: { text: "", file: voiceFile(2, 3), transcript: { text: "Буду через десять минут, закажите мне кофе.", by: "boris", via: "server:gemini" } },
        3: { text: "", file: voiceFile(3, 3) },
      };
      await open(recorderHost({ "App.Transcribe": null }), {
        setup: `(fake) => { (${history({ total: 3, extra })})(fake);
          fake.handle("App.Transcribe", (room, line) => { fake.emit("transcript", { room, line, state: "failed", error: "ключ Gemini не подошёл" }); return Promise.reject("ключ Gemini не подошёл"); }); }`,
      });
      await bubble(page, 2).getByRole("button", { name: "Показать расшифровку" }).click();
      await page.getByText("Буду через десять минут").waitFor();
      await page.getByText("расшифровано сервером · Gemini · заказал(а) boris").waitFor();
      await shot("voice-bubble-transcript");
      await bubble(page, 2).getByRole("button", { name: "показать голосовое" }).click();
      await bubble(page, 2).getByRole("button", { name: "Показать расшифровку" }).waitFor();
      const line3 = page.locator('[data-line-id="i-3"]');
      await line3.hover();
      await line3.getByRole("button", { name: "Действия" }).click();
      await page.getByRole("menuitem", { name: "Расшифровать" }).click();
      await page.getByText("ключ Gemini не подошёл").waitFor();
      await bubble(page, 3).getByText("Расшифровываю…").waitFor({ state: "detached" });
      assert.equal(await page.getByText("ключ Gemini не подошёл").count(), 1);
      assert.equal(await page.getByText("Автоматическая расшифровка", { exact: false }).count(), 0);
    },
  },
];

const owner = { hasAccount: true, unlocked: true, online: true, username: "alex", server: "chat.example.org", role: "owner", deviceId: 7, roomsLoaded: true };
const T0 = new Date("2025-03-10T12:00:00+03:00").getTime();
const view = {
  provider: "openrouter", fallback: "gemini", models: { openrouter: "openai/whisper-large-v3", gemini: "gemini-flash-latest" },
  key_tails: { openrouter: "…9f2c", gemini: "" }, user_minutes_day: 30, server_minutes_day: 600, monthly_usd: 20, long_minutes: 5,
  gemini_usd_in: 1, gemini_usd_out: 2.5, openrouter_chat: false, allow_training: false, language: "ru", configured: true, providers: ["gemini", "openrouter"],
};
const tally = (requests, seconds, cost, failed = 0) => ({ requests, seconds, cost, failed });
const usage = {
  today: tally(12, 310, 0.0421, 1),
  month: { ...tally(140, 5400, 3.127, 2), providers: { openrouter: tally(120, 4600, 2.5), gemini: tally(20, 800, 0.627) } },
  month_key: "2025-03",
  errors: { gemini: { text: "429: превышен лимит запросов", time: Math.floor(T0 / 1000) - 3600 } },
};
const record = (over = {}) => ({ available: true, configured: true, provider: "openrouter", fallback: "gemini", adminsOnly: false, canAdmin: true, config: view, usage, ...over });

async function openTab(page, open, answers) {
  await open(host({ "App.Status": owner, ...answers }), { clock: true });
  await page.getByRole("button", { name: "Настройки" }).first().click();
  await page.getByRole("tablist", { name: "Разделы настроек" }).getByRole("tab", { name: "Администрирование" }).click();
  await page.getByRole("heading", { name: "Администрирование" }).first().waitFor();
  await page.getByRole("tab", { name: "Расшифровка", exact: true }).click();
}

voiceTests.push(
  {
    name: "voice transcription tab: says so when the server has no service",
    async run({ page, open, shot }) {
      await openTab(page, open, { "App.ServerTranscription": record({ available: false, config: undefined, usage: undefined }) });
      await page.getByText("На сервере нет службы расшифровки", { exact: false }).waitFor();
      assert.equal(await page.getByText("Провайдер", { exact: true }).count(), 0);
      await shot("voice-transcribe-unavailable");
    },
  },
  {
    name: "voice transcription tab: testing a typed key saves it first and empties the field",
    async run({ page, open, shot }) {
      await openTab(page, open, {
        "App.ServerTranscription": record(),
        "App.SaveServerTranscription": record(),
        "App.TestServerTranscription": { $reject: "Gemini: ключ отклонён" },
        "App.AdminServerSettings": { transcribe_admins_only: 1 },
        "App.AdminSetServerSettings": null,
      });
      await page.getByText("Сегодня: 12 запросов, 5,2 мин, $0,0421, ошибок 1").waitFor();
      assert.equal(await page.getByRole("checkbox", { name: "Только админы сервера" }).isChecked(), true);
      await shot("voice-transcribe-usage");
      const field = page.getByLabel("Ключ Gemini", { exact: true });
      await field.fill("AIzaSyExampleExampleExample123");
      const section = page.locator("section.provider").filter({ has: field });
      await section.getByRole("button", { name: "Проверить" }).click();
      await page.getByText("Gemini: ключ отклонён").waitFor();
      const saves = await calls(page, "App.SaveServerTranscription");
      assert.deepEqual(saves, [[{ keys: { gemini: "AIzaSyExampleExampleExample123" } }]]);
      assert.deepEqual(await calls(page, "App.TestServerTranscription"), [["gemini"]]);
      const order = await page.evaluate(() => window.__fake.calls.filter((c) => /ServerTranscription$/.test(c.name) && c.name !== "ServerTranscription").map((c) => c.name));
      assert.deepEqual(order, ["SaveServerTranscription", "TestServerTranscription"]);
      assert.equal(await field.inputValue(), "");
      // A refused limit sends nothing.
      const limit = page.getByLabel("Записи длиннее (минут) — только в Gemini");
      await limit.fill("16");
      await page.locator("section.group").filter({ has: limit }).getByRole("button", { name: "Сохранить" }).click();
      await page.getByText("Записи длиннее (минут) — только в Gemini: от 1 до 15").waitFor();
      assert.equal((await calls(page, "App.SaveServerTranscription")).length, 1);
    },
  },
);
