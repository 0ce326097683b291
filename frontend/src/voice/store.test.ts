import { describe, expect, it } from "vitest";
import { createVoiceStore, PLAYED_KEY, serverLabel, type VoiceSettings } from "./store";
import { startPosition, withPlace } from "./places";
import { nextSpeed, speedText, durationText } from "./timeText";
import { transcriptNote } from "./transcriptNote";
import { voiceMenuEntries } from "./menu";

const settings = (over: Partial<VoiceSettings> = {}): VoiceSettings => ({ transcribe: "manual", keySet: true, model: "gemini-flash-latest", allowOthers: true, speed: 1, ...over });

function setup(methods: Record<string, (...a: unknown[]) => unknown> = {}, stored: Record<string, string> = {}) {
  const storage = new Map(Object.entries(stored));
  const warnings: string[] = [];
  const calls: [string, unknown[]][] = [];
  const subs = new Map<string, (p: unknown) => void>();
  const store = createVoiceStore({
    has: (n) => n in methods,
    call: async <T,>(n: string, ...a: unknown[]) => {
      calls.push([n, a]);
      return (await methods[n](...a)) as T;
    },
    on: (ev, cb) => {
      subs.set(ev, cb);
      return () => {};
    },
    warn: (t) => void warnings.push(t),
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
  });
  const emit = (ev: string, p: unknown) => subs.get(ev)?.(p);
  return { store, storage, warnings, calls, emit };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("kept marks", () => {
  it("keeps the 500 highest played ids: the 501st pushes the lowest out", () => {
    const ids = Array.from({ length: 500 }, (_, i) => i + 1);
    const { store, storage } = setup({}, { [PLAYED_KEY]: JSON.stringify(ids) });
    store.start();
    store.markPlayed(1000);
    const kept = JSON.parse(storage.get(PLAYED_KEY)!);
    expect(kept).toHaveLength(500);
    expect(kept[0]).toBe(2);
    expect(kept[499]).toBe(1000);
  });

  it("reads unreadable stored lists as empty", () => {
    for (const raw of ["{", '{"a":1}', '"x"', "[1,\"2\",null,3]"]) {
      const { store } = setup({}, { [PLAYED_KEY]: raw });
      store.start();
      expect([...store.state.get().played]).toEqual(raw.startsWith("[") ? [1, 3] : []);
    }
  });

  it("remembers a place only where resuming makes sense, and resumes 2 s before it", () => {
    expect(withPlace(new Map(), 7, 1.5, 60).has(7)).toBe(false);
    expect(withPlace(new Map([[7, 30]]), 7, 1.5, 60).has(7)).toBe(false);
    expect(withPlace(new Map(), 7, 59.8, 60).has(7)).toBe(false);
    const places = withPlace(new Map(), 7, 40, 60);
    expect(places.get(7)).toBe(40);
    // A fresh element (position 0) starts from the place, 2 s earlier.
    expect(startPosition(0, places.get(7), 60, false)).toBe(38);
    expect(startPosition(1.2, undefined, 60, false)).toBe(0);
    expect(startPosition(59.97, undefined, 60, false)).toBe(0);
    // A seek while paused is taken as it is.
    expect(startPosition(40, undefined, 60, true)).toBe(40);
  });

  it("keeps 300 places, dropping the lowest line id", () => {
    let places = new Map<number, number>();
    for (let id = 1; id <= 301; id++) places = withPlace(places, id, 10, 60);
    expect(places.size).toBe(300);
    expect(places.has(1)).toBe(false);
    expect(places.has(301)).toBe(true);
  });
});

describe("speed", () => {
  it.each([
    [1, 1.5],
    [1.5, 2],
    [2, 1],
    [1.25, 1],
    [NaN, 1],
  ])("after %s comes %s", (from, to) => expect(nextSpeed(from)).toBe(to));

  it("writes speeds and durations as the bubble shows them", () => {
    expect(speedText(1.5)).toBe("1,5×");
    expect(speedText(2)).toBe("2×");
    expect(durationText(65)).toBe("1:05");
    expect(durationText(3725)).toBe("1:02:05");
  });

  it("saves the stepped speed with the whole settings record and ignores a failed save", async () => {
    const { store, calls } = setup({ VoiceSettings: () => settings({ speed: 2 }), SaveVoiceSettings: () => Promise.reject("нет") });
    store.start();
    await tick();
    store.stepSpeed();
    await tick();
    expect(store.speed()).toBe(1);
    expect(calls.filter((c) => c[0] === "SaveVoiceSettings").map((c) => c[1][0])).toEqual([settings({ speed: 1 })]);
  });
});

describe("can-transcribe", () => {
  const voiceFile = (noTranscribe = false) => ({ id: 1, name: "v.m4a", size: 1, kind: "audio", voice: true, noTranscribe });
  it.each([
    ["no Transcribe method", {}, "manual", false, false, false, false, undefined],
    ["mode off", { Transcribe: 1 }, "off", false, false, false, false, undefined],
    ["mode off in a server room", { Transcribe: 1, ServerTranscription: 1 }, "off", false, false, true, true, undefined],
    ["server room without the server method", { Transcribe: 1 }, "off", false, false, true, false, undefined],
    ["unknown mode counts as manual", { Transcribe: 1 }, "weird", false, false, false, true, undefined],
    ["the author's request", { Transcribe: 1, ServerTranscription: 1 }, "auto", true, false, true, false, "Автор попросил не расшифровывать свои голосовые"],
    ["own voice despite the request", { Transcribe: 1 }, "auto", true, true, false, true, undefined],
  ])("%s", async (_name, methods, mode, request, own, serverRoom, ok, why) => {
    const m: Record<string, () => unknown> = { VoiceSettings: () => settings({ transcribe: mode }) };
    for (const k of Object.keys(methods)) m[k] = () => null;
    const { store } = setup(m);
    store.start();
    await tick();
    expect(store.canTranscribe(voiceFile(request), own, serverRoom)).toEqual(why ? { ok, why } : { ok });
  });
});

describe("transcription runs", () => {
  it("tells a failed automatic run once, and a menu run's failure only by its own text", async () => {
    const { store, warnings, emit } = setup({ Transcribe: () => Promise.reject("ключ не подошёл") });
    store.start();
    emit("transcript", { room: 1, line: 5, state: "working" });
    expect(store.state.get().busy.has(5)).toBe(true);
    emit("transcript", { room: 1, line: 5, state: "failed" });
    expect(store.state.get().busy.has(5)).toBe(false);
    expect(warnings).toEqual(["Автоматическая расшифровка: не удалась"]);
    warnings.length = 0;
    const run = store.transcribe(1, 6);
    expect(store.state.get().busy.has(6)).toBe(true);
    emit("transcript", { room: 1, line: 6, state: "failed", error: "ключ не подошёл" });
    await run;
    expect(warnings).toEqual(["ключ не подошёл"]);
    expect(store.state.get().busy.has(6)).toBe(false);
  });

  it("shows the transcript after a successful menu run", async () => {
    const { store } = setup({ Transcribe: () => null });
    store.start();
    await store.transcribe(1, 9);
    expect(store.state.get().shown.has(9)).toBe(true);
  });

  it("drops unsent recordings with a notice when the account locks, and keeps none while locked", () => {
    const { store, warnings, emit } = setup();
    store.start();
    const rec = { data: new Blob(["x"]), type: "audio/webm", ext: ".webm", duration: 5000, samples: [] };
    expect(store.unsent.keep(3, rec)).toBe(true);
    emit("status", { unlocked: false });
    expect(store.unsent.has(3)).toBe(false);
    expect(warnings).toEqual(["Неотправленное голосовое удалено: окно заблокировано"]);
    expect(store.unsent.keep(3, rec)).toBe(false);
    store.unsent.take(3);
    expect(store.unsent.keep(3, rec)).toBe(true);
  });
});

describe("menu entries", () => {
  const line = (over = {}) => ({ id: 4, t: 0, from: "anna", text: "", file: { id: 1, name: "v", size: 1, kind: "audio", voice: true }, ...over });
  it("offers show, copy and transcribe again, disabled with its reason offline or busy", async () => {
    const copied: string[] = [];
    const { store, emit } = setup({ Transcribe: () => null, VoiceSettings: () => settings() });
    store.start();
    await tick();
    const c = { room: 1, own: false, online: true, serverRoom: false, copy: (_w: string, v: string) => void copied.push(v) };
    const withText = line({ transcript: { text: "Привет" } });
    expect(voiceMenuEntries(store, withText, c).map((e) => e.label)).toEqual(["Показать расшифровку", "Копировать расшифровку", "Расшифровать заново"]);
    voiceMenuEntries(store, withText, c)[1].run();
    expect(copied).toEqual(["Привет"]);
    expect(voiceMenuEntries(store, line(), { ...c, online: false })[0]).toMatchObject({ label: "Расшифровать", disabled: true, hint: "Нужна связь с сервером" });
    emit("transcript", { room: 1, line: 4, state: "working" });
    expect(voiceMenuEntries(store, line(), c)[0]).toMatchObject({ disabled: true, hint: "Уже расшифровывается" });
    const refused = line({ file: { id: 1, name: "v", size: 1, kind: "audio", voice: true, noTranscribe: true } });
    expect(voiceMenuEntries(store, refused, c)[0]).toMatchObject({ disabled: true, hint: "Автор попросил не расшифровывать свои голосовые" });
  });
});

describe("who made a transcript", () => {
  it.each([
    [{ text: "x", via: "server:gemini", by: "boris" }, "расшифровано сервером · Gemini · заказал(а) boris"],
    [{ text: "x", via: "server:openrouter", author: true, local: true }, "расшифровано сервером · OpenRouter · видна только вам"],
    [{ text: "x", via: "server:whisperx", author: true }, "расшифровано сервером · whisperx"],
    [{ text: "x", by: "boris" }, "расшифровал(а) boris"],
    [{ text: "x", by: "anbot", agent: true }, "расшифровал(а) 🤖 anbot"],
    [{ text: "x", by: "boris", local: true }, "расшифровал(а) boris · видна только вам"],
    [{ text: "x", by: "anna", author: true, local: true }, "видна только вам"],
    [{ text: "x", by: "anna", author: true }, ""],
  ])("%j", (t, want) => expect(transcriptNote(t)).toBe(want));

  it("labels only server transcripts", () => {
    expect(serverLabel({ text: "", via: "" })).toBe("");
    expect(serverLabel(undefined)).toBe("");
  });
});
