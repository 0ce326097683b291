// Browser tests of the call screens in the built page against the fake host, with Chromium's fake
// media: starting and answering, the cards, the window and the bar, the device setup and the
// "Звонки" section. Remote peers are call engines inside the same page (the call-engine bundle)
// joined to the page through the fake host, so tiles really connect on loopback.
import assert from "node:assert/strict";
import { join } from "node:path";
import { build } from "vite";
import { callBundle } from "./callDriver.mjs";
import { root } from "./harness.mjs";
import { host as baseHost, roomOf } from "./conversation.mjs";
import { calls, emit, waitCalls } from "./fakeCalls.mjs";

const setTheme = (page, theme) => page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme).then(() => page.waitForTimeout(300));

let sectionCode;
async function sectionBundle() {
  if (sectionCode) return sectionCode;
  const out = await build({
    root,
    configFile: false,
    logLevel: "silent",
    define: { "process.env.NODE_ENV": '"production"' },
    build: { write: false, minify: false, lib: { entry: join(root, "src/testing/callsSectionEntry.tsx"), formats: ["iife"], name: "VelmoraCallsSection" } },
  });
  for (const o of Array.isArray(out) ? out : [out]) for (const chunk of o.output) if (chunk.type === "chunk") return (sectionCode = chunk.code);
  throw new Error("calls section bundle is empty");
}
const peerOf = (d, user) => ({ device: d, userId: d * 10, user });

function host(answers = {}) {
  return baseHost({
    "App.Features": ["outbox", "actions", "calls"],
    "App.Rooms": [roomOf(1, "Проект Альфа"), roomOf(2, "Бета")],
    "App.ShowRoom": { lines: [], hasOlder: false, hasNewer: false, unread: 0 },
    "Calls.Current": "",
    "Calls.Hangup": null,
    "Calls.Start": "c1",
    "Calls.Accept": null,
    "Calls.Decline": null,
    "Calls.Signal": null,
    "Calls.ICEServers": [],
    "Calls.LogAppend": null,
    "Calls.Devices": { audioInput: "", audioOutput: "", videoInput: "" },
    "Calls.SetDevices": null,
    "Calls.VideoQuality": "auto",
    "Calls.SetVideoQuality": null,
    "Calls.Options": { phoneAudio: true, shareQuality: false, maxFps: 0 },
    "Calls.SetOptions": null,
    "Calls.Peer": null,
    "Calls.Logs": [],
    ...answers,
  });
}

/**
 * Inside the page: `window.__remotes.join(n, video)` makes n call engines that answer the page's
 * current call; the page's `Signal` reaches them and theirs comes back as "call" events.
 */
function remotes(fake) {
  const list = new Map();
  const names = ["maria", "oleg", "anna", "ivan", "petr", "olga", "igor", "vera"];
  fake.handle("Calls.Signal", (id, to, kind, data) => {
    const r = list.get(to);
    if (r) setTimeout(() => void r.t.engine.handle({ type: "signal", callId: id, roomId: 1, peer: { device: 7, userId: 70, user: "alex" }, kind, data }));
    return null;
  });
  window.__remotes = {
    list,
    async join(n, video, callId = "c1") {
      for (let i = 0; i < n; i++) {
        const device = 20 + list.size;
        const peer = { device, userId: device * 10, user: names[list.size] };
        const bridge = {
          start: async () => callId,
          accept: async () => {},
          decline: async () => {},
          hangup: async () => {},
          signal: async (id, _to, kind, data) => setTimeout(() => fake.emit("call", { type: "signal", callId: id, roomId: 1, peer, kind, data })),
          iceServers: async () => [],
          logAppend: async () => {},
        };
        const t = window.velmoraCallTest.createTestEngine(bridge);
        list.set(device, { t, peer });
        await t.engine.handle({ type: "incoming", callId, roomId: 1, video, peer: { device: 7, userId: 70, user: "alex" } });
        await t.engine.accept(callId, { video });
        await t.engine.handle({ type: "peer-join", callId, roomId: 1, peer: { device: 7, userId: 70, user: "alex" }, offer: false });
        fake.emit("call", { type: "peer-join", callId, roomId: 1, peer, offer: true });
      }
    },
    async leaveAll(callId = "c1") {
      for (const { t, peer } of list.values()) {
        await t.engine.hangup().catch(() => {});
        fake.emit("call", { type: "peer-leave", callId, roomId: 1, peer });
      }
      list.clear();
    },
  };
}

async function openWithRemotes(page, open, answers = {}, opts = {}) {
  await page.addInitScript({ content: await callBundle() });
  await open(host(answers), { ...opts, setup: opts.setup ?? remotes });
  await page.locator('[data-active-room="1"]').waitFor();
}

async function placeCall(page, { video }) {
  await page.getByRole("button", { name: video ? "Видеозвонок" : "Голосовой звонок" }).click();
  const dlg = page.getByRole("dialog", { name: "Звонок в #Проект Альфа" });
  await dlg.waitFor();
  await dlg.getByRole("meter", { name: "Уровень микрофона" }).waitFor();
  await dlg.getByRole("button", { name: "Позвонить" }).click();
  await dlg.waitFor({ state: "detached" });
  await page.getByRole("region", { name: "Звонок в комнате Проект Альфа" }).waitFor();
}

const connectedTiles = (page, n) =>
  page.waitForFunction((n) => document.querySelectorAll('.call-tile[data-status="connected"]').length >= n, n, { timeout: 20000 });

export const callScreenTests = [
  {
    name: "calls: the check dialog starts a video call with the choice; a second call is refused; hanging up shows the ended card",
    async run({ page, open, shot }) {
      await openWithRemotes(page, open);
      await page.getByRole("button", { name: "Голосовой звонок" }).click();
      const dlg = page.getByRole("dialog", { name: "Звонок в #Проект Альфа" });
      await dlg.getByRole("radio", { name: "Видео" }).check();
      await dlg.locator("video.call-setup-camera").waitFor();
      await dlg.getByRole("meter", { name: "Уровень микрофона" }).waitFor();
      await shot("call-check-light");
      await setTheme(page, "dark");
      await shot("call-check-dark");
      await setTheme(page, "light");
      await dlg.getByRole("button", { name: "Позвонить" }).click();
      const starts = await waitCalls(page, "Calls.Start");
      assert.deepEqual(starts, [[1, true]]);
      const win = page.getByRole("region", { name: "Звонок в комнате Проект Альфа" });
      await win.getByText("Вызываем участников комнаты…").waitFor();
      await win.getByText("звоним, ждём ответа").waitFor();
      await page.locator("[data-call-status]", { hasText: "Вызов…" }).waitFor();
      // Another call from the bar's room actions is refused.
      await win.getByRole("button", { name: "Свернуть звонок" }).click();
      const bar = page.getByRole("region", { name: "Текущий звонок" });
      await bar.waitFor();
      await shot("call-bar-light");
      await setTheme(page, "dark");
      await shot("call-bar-dark");
      await setTheme(page, "light");
      await page.getByRole("button", { name: "Видеозвонок" }).click();
      await page.getByText("Вы уже в звонке").waitFor();
      assert.equal(await page.getByRole("dialog", { name: "Звонок в #Проект Альфа" }).count(), 0);
      assert.equal((await calls(page, "Calls.Start")).length, 1);
      await bar.getByRole("button", { name: "Положить трубку" }).click();
      const card = page.getByRole("status").filter({ hasText: "Звонок завершён" });
      await card.waitFor();
      await card.getByRole("button", { name: "Перезвонить" }).waitFor();
      await shot("call-ended-light");
      await setTheme(page, "dark");
      await shot("call-ended-dark");
      await setTheme(page, "light");
      assert.deepEqual(await calls(page, "Calls.Hangup"), [["c1"]]);
      const start = JSON.parse((await calls(page, "Calls.LogAppend"))[0][1][0]);
      assert.equal(start.ev, "start");
      assert.equal(start.os, "linux");
      assert.equal(start.app, "window");
      await card.getByRole("button", { name: "Перезвонить" }).click();
      await page.getByRole("dialog", { name: "Звонок в #Проект Альфа" }).getByRole("radio", { name: "Видео" }).isChecked().then((v) => assert.ok(v));
    },
  },
  {
    name: "calls: the incoming card answers by voice; a missed call offers a call back",
    async run({ page, open, shot }) {
      await openWithRemotes(page, open, { "Calls.Devices": { audioInput: "", audioOutput: "", videoInput: "" } });
      await emit(page, "call", { type: "incoming", callId: "in1", roomId: 2, video: true, peer: peerOf(30, "maria") });
      const card = page.getByRole("alertdialog", { name: "Входящий звонок" });
      await card.getByText("звонит в #Бета").waitFor();
      await card.getByText("видеозвонок").waitFor();
      await card.getByText("Микрофон: системный по умолчанию · Камера: системный по умолчанию").waitFor();
      await card.getByRole("button", { name: "С видео" }).waitFor();
      await shot("call-incoming-light");
      await setTheme(page, "dark");
      await shot("call-incoming-dark");
      await setTheme(page, "light");
      await card.getByRole("button", { name: "Голосом" }).click();
      assert.deepEqual(await waitCalls(page, "Calls.Accept"), [["in1", false]]);
      const win = page.getByRole("region", { name: "Звонок в комнате Бета" });
      await win.getByText("вы ответили").waitFor();
      assert.equal(await win.getByRole("button", { name: "Выключить камеру" }).count(), 0);
      await emit(page, "call", { type: "ended", callId: "in1", roomId: 2, reason: "alone" });
      await page.getByRole("status").filter({ hasText: "Собеседники вышли из звонка" }).waitFor();
      await page.getByRole("button", { name: "Скрыть" }).click();
      // A call that rings out.
      await emit(page, "call", { type: "incoming", callId: "in2", roomId: 1, video: false, peer: peerOf(30, "maria") });
      await card.getByText("голосовой звонок").waitFor();
      await emit(page, "call", { type: "ended", callId: "in2", roomId: 1, reason: "missed" });
      await card.waitFor({ state: "detached" });
      const missed = page.getByRole("status").filter({ hasText: "Пропущенный звонок" });
      await missed.getByText("#Проект Альфа").waitFor();
      await missed.getByRole("button", { name: "Перезвонить" }).click();
      await page.getByRole("dialog", { name: "Звонок в #Проект Альфа" }).getByRole("radio", { name: "Голосовой" }).isChecked().then((v) => assert.ok(v));
    },
  },
  {
    name: "calls: a reload hangs up the call the back end still holds",
    async run({ page, open }) {
      await openWithRemotes(page, open, { "Calls.Current": "left-over" });
      assert.deepEqual(await waitCalls(page, "Calls.Hangup"), [["left-over"]]);
    },
  },
  {
    name: "calls: a busy camera gives an audio-only preview with the camera's error",
    async run({ page, open }) {
      await page.addInitScript(() => {
        const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
        navigator.mediaDevices.getUserMedia = (c) =>
          c && c.video ? Promise.reject(new DOMException("Could not start video source", "NotReadableError")) : real(c);
      });
      await openWithRemotes(page, open);
      await page.getByRole("button", { name: "Видеозвонок" }).click();
      const dlg = page.getByRole("dialog", { name: "Звонок в #Проект Альфа" });
      await dlg.getByText("Камера: Устройство занято другой программой или недоступно.").waitFor();
      await dlg.getByText("Камера выключена или недоступна").waitFor();
      await dlg.getByRole("meter", { name: "Уровень микрофона" }).waitFor();
    },
  },
  {
    name: "calls: one connected peer, then five tiles; the participants panel refreshes the path every 3 s",
    async run({ page, open, shot }) {
      await openWithRemotes(page, open, { "Calls.Peer": { device: 20, user: "maria", deviceName: "ноутбук", code: "12345 67890" } });
      await placeCall(page, { video: true });
      await page.evaluate(() => window.__remotes.join(1, true));
      await connectedTiles(page, 1);
      const win = page.getByRole("region", { name: "Звонок в комнате Проект Альфа" });
      await page.locator("[data-call-status]", { hasText: /^(Подключено|0:0\d) · напрямую$/ }).waitFor();
      await win.getByRole("group", { name: "Ваше изображение" }).waitFor();
      await page.waitForFunction(() => document.querySelector('.call-tile[data-tile="maria"] video'), null, { timeout: 10000 });
      await shot("call-window-one-light");
      await setTheme(page, "dark");
      await shot("call-window-one-dark");
      await setTheme(page, "light");
      await win.getByRole("button", { name: "Участники и ключи" }).click();
      const panel = page.getByRole("complementary", { name: "Участники звонка" });
      await panel.getByText("Участники · 2").waitFor();
      await panel.getByText(/ноутбук · на связи · напрямую \d+ мс/).waitFor();
      await panel.getByRole("button", { name: "Показать код устройства" }).click();
      await panel.getByText("12345 67890").waitFor();
      // The panel reads the statistics again every 3 s while it is open.
      await page.waitForFunction(() => Number(document.querySelector('[aria-label="Участники звонка"]')?.dataset.reads) >= 1);
      const first = Date.now();
      await page.waitForFunction(() => Number(document.querySelector('[aria-label="Участники звонка"]')?.dataset.reads) >= 2, null, { timeout: 10000 });
      assert.ok(Date.now() - first >= 2000, "the second reading comes about 3 s after the first");
      await win.getByRole("button", { name: "Скрыть участников" }).click();
      await page.evaluate(() => window.__remotes.join(3, true));
      await connectedTiles(page, 4);
      assert.equal(await win.getByRole("group", { name: "Ваше изображение" }).count(), 0, "with more peers the own picture is a tile");
      const grid = win.locator(".call-stage.grid");
      assert.equal(await grid.getAttribute("data-columns"), "3");
      assert.equal(await win.locator(".call-tile").count(), 5);
      await shot("call-window-five-light");
      await setTheme(page, "dark");
      await shot("call-window-five-dark");
      await setTheme(page, "light");
      const peerAsks = await calls(page, "Calls.Peer");
      assert.equal(new Set(peerAsks.map((a) => a[0])).size, peerAsks.length, "Peer is asked once per device");
      await page.evaluate(() => window.__remotes.leaveAll());
      await emit(page, "call", { type: "ended", callId: "c1", roomId: 1, reason: "alone" });
      await page.getByRole("status").filter({ hasText: "Собеседники вышли из звонка" }).waitFor();
    },
  },
  {
    name: "calls: a shared screen fills the stage; zoom, pan and full screen, which is left when the share ends",
    async run({ page, open, shot }) {
      await openWithRemotes(page, open);
      await placeCall(page, { video: true });
      await page.evaluate(() => window.__remotes.join(1, true));
      await connectedTiles(page, 1);
      await page.waitForFunction(() => document.querySelector('.call-tile[data-tile="maria"] video'), null, { timeout: 10000 });
      const note = (screen) => ({ type: "signal", callId: "c1", roomId: 1, peer: peerOf(20, "maria"), kind: "media", data: JSON.stringify({ mic: false, cam: true, weak: false, paused: false, screen, can: [] }) });
      await emit(page, "call", note(true));
      const box = page.getByLabel("Экран собеседника");
      await box.waitFor();
      await page.getByText("maria показывает экран").waitFor();
      const scale = () => box.getAttribute("data-scale").then(Number);
      assert.equal(await page.getByRole("button", { name: "Уменьшить" }).isDisabled(), true);
      await page.getByRole("button", { name: "Увеличить" }).click();
      assert.equal(await scale(), 1.25);
      await page.getByRole("button", { name: "125%" }).click();
      assert.equal(await scale(), 1);
      // A double click zooms to 2× at the pointer; dragging pans, never past the picture's edges.
      const r = await box.boundingBox();
      await page.mouse.dblclick(r.x + r.width / 2, r.y + r.height / 2);
      assert.equal(await scale(), 2);
      await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
      await page.mouse.down();
      await page.mouse.move(r.x + r.width / 2 + 5000, r.y + r.height / 2 + 5000, { steps: 4 });
      await page.mouse.up();
      assert.deepEqual([Number(await box.getAttribute("data-x")), Number(await box.getAttribute("data-y"))], [0, 0]);
      await box.focus();
      await page.keyboard.press("0");
      assert.equal(await scale(), 1);
      await page.getByRole("button", { name: "Во весь экран" }).click();
      await page.waitForFunction(() => !!document.fullscreenElement, null, { timeout: 10000 });
      await page.getByRole("button", { name: "Выйти из полноэкранного режима" }).waitFor();
      await shot("call-screen-view");
      await emit(page, "call", note(false));
      await box.waitFor({ state: "detached" });
      await page.waitForFunction(() => !document.fullscreenElement, null, { timeout: 10000 });
    },
  },
  {
    name: "calls: the settings section lists logs, exports one and keeps the phone-audio option when saving",
    async run({ page, open, shot }) {
      const t0 = 1738321509000;
      await openWithRemotes(page, open, {
        "Calls.Logs": [
          { name: "20250131-140509-ab12.jsonl", size: 900, modified: t0, first: JSON.stringify({ t: t0, ev: "app", version: "v0.4.28" }), last: JSON.stringify({ t: t0 + 65000, ev: "end", reason: "hangup" }) },
          { name: "20250130-090000-cd34.jsonl", size: 90, modified: t0, first: JSON.stringify({ t: t0, ev: "app", version: "v0.4.28" }), last: JSON.stringify({ t: t0 + 1000, ev: "s" }) },
        ],
        "Calls.LogExport": "/home/alex/Загрузки/call.jsonl",
        "App.ShowInFolder": null,
        "Calls.LogDelete": null,
      });
      // The settings screen registers the section; until then it is mounted here by its own bundle.
      await page.addScriptTag({ content: await sectionBundle() });
      await page.evaluate(() => window.velmoraCallsSection.mount());
      const sec = page.locator('[data-section="calls"]');
      await sec.getByText("31.01.2025 14:05 · v0.4.28 · 1:05 · завершён").waitFor();
      await sec.getByText("30.01.2025 09:00 · v0.4.28 · 0:01 · не закончен").waitFor();
      await sec.getByText("Микрофон: системный по умолчанию").waitFor();
      await shot("call-settings-light");
      await setTheme(page, "dark");
      await shot("call-settings-dark");
      await setTheme(page, "light");
      await sec.getByRole("radio", { name: "15" }).check();
      assert.deepEqual(await waitCalls(page, "Calls.SetOptions"), [[{ phoneAudio: true, shareQuality: false, maxFps: 15 }]]);
      await sec.getByRole("checkbox", { name: "Делиться качеством связи с собеседником" }).check();
      const saved = await waitCalls(page, "Calls.SetOptions", 2);
      assert.deepEqual(saved[1], [{ phoneAudio: true, shareQuality: true, maxFps: 15 }]);
      await sec.getByRole("radio", { name: "Экономно" }).check();
      assert.deepEqual(await waitCalls(page, "Calls.SetVideoQuality"), [["low"]]);
      await sec.getByRole("button", { name: "Сохранить в «Загрузки»" }).first().click();
      await page.getByText("Журнал сохранён: /home/alex/Загрузки/call.jsonl").waitFor();
      assert.deepEqual(await waitCalls(page, "App.ShowInFolder"), [["/home/alex/Загрузки/call.jsonl"]]);
      await page.evaluate(() => window.__fake.answer("Calls.Logs", []));
      await sec.getByRole("button", { name: "Удалить все журналы" }).click();
      assert.deepEqual(await waitCalls(page, "Calls.LogDelete"), [[""]]);
      await sec.getByText("Звонков в журнале пока нет.").waitFor();
    },
  },
];
