import { describe, expect, it } from "vitest";
import {
  callPath,
  detailedPathText,
  durationText,
  endText,
  phaseOf,
  pathText,
  qualityLine,
  rateText,
  summaryText,
  trafficLine,
  triedText,
  windowStatus,
  type PhaseInput,
} from "./texts";
import { videoSize } from "./sample";
import type { PeerStatus, QualityView } from "./types";

const tile = (status: PeerStatus) => ({ status });
const base: PhaseInput = { inCall: true, outgoing: true, joined: false, everConnected: false, tiles: [] };
const view = (o: Partial<QualityView> = {}): QualityView => ({ level: "", relay: false, via: "", weak: false, red: false, outVideo: "", inVideo: "", ...o });

describe("derived phase", () => {
  it.each<[string, Partial<PhaseInput>, string]>([
    ["not in a call", { inCall: false }, "idle"],
    ["placed here, nobody yet", {}, "calling"],
    ["answered here, no tiles", { outgoing: false }, "connecting"],
    ["a tile appeared", { joined: true, tiles: [tile("connecting")] }, "connecting"],
    ["any tile connected", { joined: true, everConnected: true, tiles: [tile("reconnecting"), tile("connected")] }, "active"],
    ["connected before, every tile broken", { joined: true, everConnected: true, tiles: [tile("reconnecting"), tile("lost")] }, "reconnecting"],
    ["never connected, tiles broken", { joined: true, tiles: [tile("reconnecting")] }, "connecting"],
    ["connected before, one tile still connecting", { joined: true, everConnected: true, tiles: [tile("lost"), tile("connecting")] }, "connecting"],
  ])("%s", (_n, over, want) => {
    expect(phaseOf({ ...base, ...over })).toBe(want);
  });
});

describe("end reasons", () => {
  it.each([
    ["hangup", "Звонок завершён", true],
    ["alone", "Собеседники вышли из звонка", true],
    ["cancelled", "Звонящий положил трубку", false],
    ["missed", "Пропущенный звонок", true],
    ["no-answer", "Никто не ответил", true],
    ["declined", "Звонок отклонён", true],
    ["busy", "Собеседник занят", true],
    ["full", "В звонке нет мест", false],
    ["answered-elsewhere", "Ответили на другом устройстве", false],
    ["declined-elsewhere", "Отклонили на другом устройстве", false],
    ["network", "Связь потеряна: за 30 секунд соединение не восстановилось", true],
    ["media", "Не удалось открыть микрофон или камеру", false],
    ["something-new", "Звонок завершён", false],
    ["toString", "Звонок завершён", false],
  ])("%s", (reason, text, redial) => {
    expect(endText(reason)).toEqual({ text, redial });
  });
});

describe("display formats", () => {
  it.each([
    [0, "0:00"],
    [65, "1:05"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
  ])("duration %i s is %s", (s, want) => expect(durationText(s)).toBe(want));

  it.each([
    ["direct", "напрямую", "напрямую (P2P)"],
    ["udp", "через сервер (UDP)", "через сервер TURN по UDP"],
    ["tcp", "через сервер (TCP)", "через сервер TURN по TCP"],
    ["tls", "через сервер (443)", "через сервер TURN по TLS, порт 443"],
    ["relay", "через сервер", "через сервер TURN"],
  ])("path %s", (p, short, long) => {
    expect(pathText(p)).toBe(short);
    expect(detailedPathText(p)).toBe(long);
  });

  it.each<[string[], string]>([
    [["direct"], "напрямую"],
    [["udp", "tls"], "через сервер (UDP, TLS 443)"],
    [["direct", "udp", "tcp", "tls"], "напрямую и через сервер (UDP, TCP, TLS 443)"],
    [["direct", "relay"], "напрямую и через сервер"],
    [[], ""],
  ])("paths tried %j", (trying, want) => expect(triedText(trying)).toBe(want));

  it.each([
    [0, "0 кбит/с"],
    [999, "0 кбит/с"],
    [64_900, "64 кбит/с"],
    [999_999, "999 кбит/с"],
    [1_000_000, "1,0 Мбит/с"],
    [2_560_000, "2,5 Мбит/с"],
  ])("rate %i b/s is %s", (bps, want) => expect(rateText(bps)).toBe(want));

  it.each<[unknown, unknown, unknown, string]>([
    [1280, 720, 29.6, "1280×720 30 к/с"],
    [640, 360, undefined, "640×360"],
    [0, 360, 30, ""],
    [undefined, undefined, 30, ""],
  ])("video size %s×%s at %s fps", (w, h, fps, want) => expect(videoSize(w, h, fps)).toBe(want));

  it("tile quality and traffic lines", () => {
    const q = view({ relay: true, via: "tls", rtt: 0.0424, loss: 0.013, sent: 640_000, got: 1_200_000, outVideo: "1280×720 30 к/с", inVideo: "640×360" });
    expect(qualityLine(q)).toBe("через сервер (443) · 42 мс · потери 1,3 %");
    expect(trafficLine(q)).toBe("отправка 640 кбит/с (1280×720 30 к/с) · приём 1,2 Мбит/с (640×360)");
    expect(qualityLine(view())).toBe("напрямую");
    expect(trafficLine(view({ sent: 30_000 }))).toBe("отправка 30 кбит/с");
  });

  it("the ended card's summary comes from the longest peer summary", () => {
    expect(summaryText([])).toBe("");
    const short = { seconds: 5, via: "direct", rtt: 10, loss: 0, pausedSec: 0, red: 0 };
    const long = { seconds: 60, via: "udp", rtt: 85, loss: 2.5, pausedSec: 12, red: 0 };
    expect(summaryText([short, long])).toBe("Шёл через сервер (UDP), пинг 85 мс, потери 2,5 %, видео на паузе 12 с");
    expect(summaryText([short])).toBe("Шёл напрямую, пинг 10 мс, потери 0 %");
  });
});

describe("window status", () => {
  const tls = [{ status: "connected" as PeerStatus, quality: view({ relay: true, via: "tls" }) }];
  it.each([
    [0, "Подключено · через сервер (443)"],
    [2, "Подключено · через сервер (443)"],
    [3, "0:03 · через сервер (443)"],
    [65, "1:05 · через сервер (443)"],
  ])("one peer over a TLS relay, %i s after connecting", (secs, want) => {
    expect(windowStatus("active", secs, callPath(tls), true)).toBe(want);
  });

  it("other phases give their text, or the duration once connected before", () => {
    expect(windowStatus("calling", 0, "", false)).toBe("Вызов…");
    expect(windowStatus("connecting", 0, "", false)).toBe("Соединение…");
    expect(windowStatus("reconnecting", 70, "", false)).toBe("Связь прервалась, переподключаемся…");
    expect(windowStatus("reconnecting", 70, "", true)).toBe("1:10");
  });

  it("the path shows only for exactly one connected tile, from progress before the first sample", () => {
    expect(callPath([{ status: "connected", progress: { stage: "connected", trying: [], path: "udp" } }])).toBe("udp");
    expect(callPath([{ status: "connecting", quality: view() }])).toBe("");
    expect(callPath([{ status: "connected", quality: view() }, { status: "connected", quality: view() }])).toBe("");
  });
});
