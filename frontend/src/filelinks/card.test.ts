import { describe, expect, it } from "vitest";
import { actionInfo, cardState, type CardInput } from "./card";
import type { LinkEvent } from "./texts";

const now = new Date(2026, 11, 10).getTime();
const expires = new Date(2026, 11, 20, 12).getTime();
const link = { offer: "ab", name: "film.mkv", size: 3 * 2 ** 20, kind: "video", expires, valid: true };
const get = (state: string, more: Partial<LinkEvent> = {}): LinkEvent => ({
  offer: "ab",
  room: 1,
  role: "get",
  state,
  done: 2 ** 20,
  total: 3 * 2 ** 20,
  ...more,
});
const input = (more: Partial<CardInput>): CardInput => ({
  link,
  own: false,
  phone: false,
  from: "alice",
  sending: false,
  loaded: true,
  now,
  ...more,
});

describe("card states", () => {
  it("on the offering computer", () => {
    const mine = { ...link, mine: true };
    const seed = (state: string): LinkEvent => ({ offer: "ab", room: 1, role: "seed", state, total: link.size });
    const cases: [Partial<CardInput>, string, string, string[]][] = [
      [{ link: mine, sending: true }, "Отправляется в комнату…", "plain", []],
      [{ link: mine, event: seed("stopped") }, "Раздача остановлена", "muted", []],
      [{ link: mine, event: seed("expired") }, "Срок раздачи закончился", "muted", []],
      [{ link: mine, event: seed("broken") }, "Файл изменился или удалён — раздача остановлена", "muted", []],
      [{ link: mine, loaded: false }, "Раздаётся с этого компьютера", "plain", []],
      [{ link: mine }, "Раздача остановлена", "muted", []],
      [{ link: mine, event: seed("serving"), now: expires + 1 }, "Срок раздачи закончился", "muted", []],
      [{ link: mine, event: seed("serving") }, "Раздаётся с этого компьютера · до 20 декабря", "plain", ["stop"]],
    ];
    for (const [more, text, tone, actions] of cases) {
      const st = cardState(input(more));
      expect([st.text, st.tone, st.actions], text).toEqual([text, tone, actions]);
    }
  });

  it("on a downloading computer", () => {
    const cases: [Partial<CardInput>, string, string, string[], boolean][] = [
      [{ link: { ...link, valid: false } }, "Повреждённая ссылка на файл", "error", [], false],
      [{}, "Раздаёт alice с компьютера · до 20 декабря", "plain", ["download"], false],
      [{ phone: true }, "Раздаёт alice с телефона · до 20 декабря", "plain", ["download"], false],
      [{ own: true }, "Раздаётся с вашего компьютера · до 20 декабря", "plain", ["download"], false],
      [{ own: true, phone: true }, "Раздаётся с вашего телефона · до 20 декабря", "plain", ["download"], false],
      [{ now: expires + 1 }, "Срок раздачи закончился", "muted", [], false],
      [{ event: get("cancelled") }, "Раздаёт alice с компьютера · до 20 декабря", "plain", ["download"], false],
      [{ event: get("queued") }, "В очереди", "plain", ["cancel"], false],
      [{ event: get("connecting") }, "Соединяюсь… · 1,0 МБ из 3,0 МБ", "plain", ["pause", "cancel"], true],
      [{ event: get("running", { bps: 2 ** 20, path: "server" }) }, "1,0 МБ из 3,0 МБ · 1,0 МБ/с · ~2 с · через сервер", "plain", ["pause", "cancel"], true],
      [{ event: get("waiting", { done: 0 }) }, "Отправитель не в сети. Скачаем, когда он появится", "plain", ["cancel"], false],
      [{ event: get("waiting", { error: "busy" }) }, "Отправитель сейчас занят другими закачками, попробуем чуть позже", "plain", ["cancel"], true],
      [{ event: get("paused") }, "На паузе · 1,0 МБ из 3,0 МБ", "plain", ["resume", "cancel"], true],
      [{ event: get("done", { done: 3 * 2 ** 20 }) }, "Скачано · 3,0 МБ", "plain", ["open", "folder"], false],
      [{ event: get("failed", { error: "hash" }) }, "Файл пришёл с ошибкой", "error", ["retry"], false],
      [{ event: get("failed", { error: "hash" }), now: expires + 1 }, "Файл пришёл с ошибкой", "error", [], false],
      [{ event: get("failed", { error: "stopped" }) }, "Отправитель остановил раздачу", "error", [], false],
      [{ event: get("failed") }, "Не скачалось", "error", ["retry"], false],
    ];
    for (const [more, text, tone, actions, bar] of cases) {
      const st = cardState(input(more));
      expect([st.text, st.tone, st.actions, st.progress !== undefined], text).toEqual([text, tone, actions, bar]);
    }
    expect(cardState(input({ event: get("running") })).progress).toBeCloseTo(1 / 3);
  });

  it("labels actions", () => {
    expect(actionInfo("open", false)).toEqual({ label: "Открыть", primary: true, errorPrefix: "Не открылся" });
    expect(actionInfo("open", true)).toEqual({ label: "Открыть папку", primary: true, errorPrefix: "Папка не открылась" });
    expect(actionInfo("stop", false).label).toBe("Остановить раздачу");
    expect(actionInfo("retry", false)).toEqual({ label: "Скачать заново", primary: true, errorPrefix: "Не скачивается" });
  });
});
