import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buttonTitle, PanelController, releasedOver, type PanelDeps } from "./panel";
import { Recorder } from "./recorder";
import { fakeMedia, type FakeMedia } from "./recorderFakes";
import { createUnsent } from "./unsent";
import type { Recording } from "./unsent";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const box = { left: 100, top: 500, right: 140, bottom: 540 };
const over = [120, 520] as const;
const away = [600, 200] as const;

function panel(over: Partial<PanelDeps> = {}, media: FakeMedia = fakeMedia()) {
  const warnings: string[] = [];
  const sent: Recording[] = [];
  const unsent = over.unsent ?? createUnsent((t) => warnings.push(t));
  let inCall = false;
  const d: PanelDeps = {
    room: 3, roomName: "Проект", replyId: () => 0, online: () => true, inCall: () => inCall,
    makeRecorder: () => new Recorder(media.env), loadDevices: async () => {}, mic: () => "",
    permissionText: (e) => "нет доступа: " + String(e),
    send: async (_room, rec) => void sent.push(rec), unsent, warn: (t) => void warnings.push(t), onSent: vi.fn(),
    setRecording: vi.fn(), pauseAll: vi.fn(),
    timers: { setTimeout, clearTimeout: (id) => clearTimeout(id as never), setInterval, clearInterval: (id) => clearInterval(id as never), now: () => Date.now() },
    ...over,
  };
  const ctl = new PanelController(d);
  return { ctl, warnings, sent, unsent, media, d, call: (on: boolean) => void (inCall = on) };
}

/** Lets the recorder's start, stop and the send settle. */
const settle = async () => {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
};

describe("recording panel", () => {
  it("sends nothing for a 1.5 s hold and warns about the 2-second minimum", async () => {
    const p = panel();
    p.ctl.press();
    await settle();
    await vi.advanceTimersByTimeAsync(1500);
    expect(p.ctl.get().state).toBe("hold");
    p.ctl.release(...over, box);
    await settle();
    expect(p.sent).toEqual([]);
    expect(p.ctl.get().state).toBe("idle");
    expect(p.warnings).toEqual(["Короче 2 секунд — не отправлено. Удерживайте микрофон, пока говорите"]);
  });

  it("sends a 5 s hold released over the button, and previews one released away from it", async () => {
    const p = panel();
    p.ctl.press();
    await settle();
    await vi.advanceTimersByTimeAsync(5000);
    p.ctl.release(...over, box);
    await settle();
    expect(p.sent).toHaveLength(1);
    expect(p.sent[0].duration).toBeGreaterThanOrEqual(5000);
    expect(p.d.onSent).toHaveBeenCalled();
    expect(p.ctl.get().state).toBe("idle");

    p.ctl.press();
    await settle();
    await vi.advanceTimersByTimeAsync(5000);
    p.ctl.release(...away, box);
    await settle();
    expect(p.sent).toHaveLength(1);
    expect(p.ctl.get().state).toBe("preview");
    expect(p.warnings).toEqual(["Голосовое не отправлено: кнопку отпустили в стороне. Прослушайте и отправьте или удалите"]);
  });

  it("keeps recording after a click", async () => {
    const p = panel();
    p.ctl.press();
    p.ctl.release(...over, box);
    await settle();
    await vi.advanceTimersByTimeAsync(3000);
    expect(p.ctl.get().state).toBe("locked");
    expect(p.d.setRecording).toHaveBeenLastCalledWith(true);
    p.ctl.click(true);
    expect(p.ctl.get().state).toBe("locked");
  });

  it("shows the warning style from 14:30 and stops into the preview at 15:00", async () => {
    const p = panel();
    p.ctl.click(true);
    await settle();
    await vi.advanceTimersByTimeAsync(869800);
    expect(p.ctl.get().warnStyle).toBe(false);
    await vi.advanceTimersByTimeAsync(400);
    expect(p.ctl.get().warnStyle).toBe(true);
    expect(p.ctl.get().state).toBe("locked");
    await vi.advanceTimersByTimeAsync(30000);
    await settle();
    expect(p.ctl.get().state).toBe("preview");
    expect(p.ctl.get().preview?.duration).toBe(900000);
  });

  it("offers what was recorded when the microphone is pulled out", async () => {
    const p = panel();
    p.ctl.click(true);
    await settle();
    await vi.advanceTimersByTimeAsync(6000);
    p.media.track.unplug();
    await settle();
    expect(p.ctl.get().state).toBe("preview");
    expect(p.ctl.get().preview?.duration).toBe(6000);
    expect(p.warnings).toEqual(["Микрофон отключился, запись остановлена. Её можно прослушать и отправить"]);
  });

  it("keeps a 10 s recording when the room is left, shows it on return, and a lock drops it with the notice", async () => {
    const p = panel();
    p.ctl.click(true);
    await settle();
    await vi.advanceTimersByTimeAsync(10000);
    await p.ctl.remove();
    expect(p.unsent.has(3)).toBe(true);
    expect(p.warnings).toEqual(["Голосовое не отправлено и сохранено в комнате «Проект»: откройте её, чтобы прослушать и отправить"]);
    const back = panel({ unsent: p.unsent });
    back.ctl.mount();
    expect(back.ctl.get().state).toBe("preview");
    expect(back.ctl.get().preview?.duration).toBe(10000);
    await back.ctl.remove();
    expect(p.unsent.has(3)).toBe(true);
    p.unsent.lock();
    p.unsent.dropAll();
    expect(p.unsent.has(3)).toBe(false);
    expect(p.warnings.at(-1)).toBe("Неотправленное голосовое удалено: окно заблокировано");
  });

  it("cancels a short recording when the room is left", async () => {
    const p = panel();
    p.ctl.click(true);
    await settle();
    await vi.advanceTimersByTimeAsync(1000);
    await p.ctl.remove();
    expect(p.unsent.has(3)).toBe(false);
    expect(p.warnings).toEqual([]);
  });

  it("returns to the preview on a failed send, and keeps the recording when the panel is gone", async () => {
    let fail = true;
    let release: () => void = () => {};
    const p = panel({
      send: () => (fail ? Promise.reject("нет связи") : new Promise<void>((_, rej) => (release = () => rej("сервер занят")))),
    });
    p.ctl.click(true);
    await settle();
    await vi.advanceTimersByTimeAsync(3000);
    await p.ctl.send();
    expect(p.ctl.get().state).toBe("preview");
    expect(p.warnings).toEqual(["Голосовое не отправлено: нет связи"]);
    fail = false;
    const sending = p.ctl.send();
    expect(p.ctl.get().state).toBe("sending");
    await p.ctl.remove();
    release();
    await sending;
    expect(p.unsent.has(3)).toBe(true);
    expect(p.warnings.at(-1)).toBe("Голосовое не отправлено: сервер занят. Оно сохранено в комнате «Проект»");
  });

  it("does not start during a call or offline, and says why", async () => {
    const p = panel();
    p.call(true);
    p.ctl.press();
    await settle();
    expect(p.ctl.get().state).toBe("idle");
    expect(p.media.constraints).toEqual([]);
    expect(buttonTitle(true, true)).toBe("Во время звонка запись недоступна");
    expect(buttonTitle(false, false)).toBe("Нет связи с сервером");
    expect(buttonTitle(true, false)).toBe("Голосовое: удерживайте, чтобы говорить, или щёлкните");
  });

  it("goes back to idle with the permission text when the microphone is refused", async () => {
    const m = fakeMedia();
    m.refuse = new Error("denied");
    const p = panel({}, m);
    p.ctl.click(false);
    await settle();
    expect(p.ctl.get().state).toBe("idle");
    expect(p.warnings).toEqual(["нет доступа: Error: denied"]);
  });

  it("widens the release box by 24 px sideways and 32 px up and down", () => {
    expect(releasedOver(76, 520, box)).toBe(true);
    expect(releasedOver(75, 520, box)).toBe(false);
    expect(releasedOver(164, 572, box)).toBe(true);
    expect(releasedOver(120, 467, box)).toBe(false);
  });
});
