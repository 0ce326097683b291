import { describe, expect, it } from "vitest";
import {
  dialogLines,
  isFinal,
  linkDate,
  linkIcon,
  linkSize,
  nameList,
  pathText,
  peerLines,
  prepLine,
  progressOf,
  reasonText,
  runningLine,
  shortName,
  speedText,
  timeLeft,
} from "./texts";

describe("file-link texts", () => {
  it("writes sizes with a decimal comma", () => {
    const cases: [number, string][] = [
      [0, "0 Б"],
      [1023, "1023 Б"],
      [1024, "1 КБ"],
      [1536, "2 КБ"],
      [2 ** 20 - 1, "1024 КБ"],
      [2 ** 20, "1,0 МБ"],
      [5 * 2 ** 20, "5,0 МБ"],
      [1.55 * 2 ** 20, "1,6 МБ"],
      [2 ** 30, "1,0 ГБ"],
      [2 ** 36, "64,0 ГБ"],
    ];
    for (const [n, want] of cases) expect(linkSize(n), String(n)).toBe(want);
    expect(speedText(1.5 * 2 ** 20)).toBe("1,5 МБ/с");
  });

  it("rounds the time left up", () => {
    const cases: [number, number, string][] = [
      [0, 100, ""],
      [100, 0, ""],
      [1, 100, "~1 с"],
      [5900, 100, "~59 с"],
      [6000, 100, "~1 мин"],
      [6001, 100, "~2 мин"],
      [3599, 1, "~1 ч"],
      [3600, 1, "~1 ч"],
      [3601, 1, "~1 ч 1 мин"],
      [7200, 1, "~2 ч"],
    ];
    for (const [left, bps, want] of cases) expect(timeLeft(left, bps), `${left}/${bps}`).toBe(want);
  });

  it("names the day, the path and the reasons", () => {
    expect(linkDate(new Date(2026, 11, 20, 15).getTime())).toBe("20 декабря");
    expect(pathText("direct")).toBe("напрямую по Wi\u2011Fi");
    expect(pathText("server")).toBe("через сервер");
    expect(pathText("other")).toBe("");
    expect(reasonText("offline")).toBe("Отправитель не в сети. Скачаем, когда он появится");
    expect(reasonText("wifi")).toContain("Wi\u2011Fi");
    expect(reasonText("hash")).toBe("Файл пришёл с ошибкой");
    expect(reasonText("links_off")).toBe("Владелец сервера выключил большие файлы по ссылке");
    expect(reasonText("strange")).toBe("Не скачалось");
    expect(reasonText("")).toBe("");
    for (const c of ["member", "stopped", "expired", "changed", "unknown", "links_off"]) expect(isFinal(c), c).toBe(true);
    for (const c of ["offline", "busy", "wifi", "corrupt", "hash", "space", "disk", "", undefined]) expect(isFinal(c), String(c)).toBe(false);
  });

  it("builds the running and peer lines", () => {
    const ev = { offer: "a", room: 1, role: "get", state: "running", done: 2 ** 20, total: 3 * 2 ** 20, bps: 2 ** 20, path: "direct" };
    expect(runningLine(ev)).toBe("1,0 МБ из 3,0 МБ · 1,0 МБ/с · ~2 с · напрямую по Wi\u2011Fi");
    expect(runningLine({ ...ev, bps: 0, path: undefined, slow: true })).toBe("1,0 МБ из 3,0 МБ · идёт звонок, качаю медленнее");
    const seed = {
      offer: "a",
      room: 1,
      role: "seed",
      state: "serving",
      total: 2048,
      peers: [
        { user: "boris", finished: true, done: 2048 },
        { user: "vera", done: 1024, bps: 512, path: "server" },
      ],
    };
    expect(peerLines(seed)).toEqual(["boris скачал(а) ✓", "vera · 1 КБ из 2 КБ · 512 Б/с · через сервер"]);
    expect(progressOf(5, 0)).toBe(0);
    expect(progressOf(5, 10)).toBe(0.5);
    expect(progressOf(20, 10)).toBe(1);
  });

  it("lists names", () => {
    expect(nameList(["a"])).toBe("a");
    expect(nameList(["a", "b"])).toBe("a и b");
    expect(nameList(["a", "b", "c"])).toBe("a, b и c");
    expect(nameList(["a", "b", "c", "d"])).toBe("a, b, c и ещё 1");
  });

  it("shortens long names in the middle", () => {
    const name = "x".repeat(20) + "abc" + "y".repeat(21) + "0123456789abcdef";
    expect(Array.from(name).length).toBe(60);
    expect(shortName(name)).toBe("x".repeat(20) + "abc" + "…" + "0123456789abcdef");
    const forty = "я".repeat(40);
    expect(shortName(forty)).toBe(forty);
  });

  it("picks icons", () => {
    expect(linkIcon("video", "a.mkv")).toBe("video");
    expect(linkIcon("audio", "a.flac")).toBe("music");
    expect(linkIcon("file", "DISK.ISO")).toBe("archive");
    expect(linkIcon("file", "a.tar.gz")).toBe("archive");
    expect(linkIcon("file", "a.pdf")).toBe("file");
  });

  it("writes the preparation line", () => {
    expect(prepLine({ key: "k", room: 1, name: "film.mkv", done: 1, total: 3 })).toBe("Готовлю файл «film.mkv» для отправки по ссылке… 33% ");
    expect(prepLine({ key: "k", room: 1, name: "", done: 5, total: 0 })).toBe("Готовлю файл для отправки по ссылке… 0% ");
  });
});

describe("large-file dialog lines", () => {
  const base = { name: "film.mkv", size: 5 * 2 ** 30 };
  const open =
    "Можно отправить по ссылке: файл останется на этом компьютере, участники скачают его с этого компьютера, пока он включён и Velmora открыта или свёрнута в трей.";
  it.each([
    ["support", { ...base, support: true }, ["film.mkv — 5,0 ГБ.", "В обращениях большие файлы по ссылке недоступны."], false],
    ["huge", { ...base, huge: true, allowed: true }, ["film.mkv — 5,0 ГБ.", "Файл больше 64 ГБ: такой по ссылке не отправить."], false],
    [
      "off with a limit",
      { ...base, maxMB: 100 },
      ["film.mkv — 5,0 ГБ.", "Сервер принимает файлы до 100 МБ.", "Большие файлы по ссылке на этом сервере выключены или сервер ещё не обновлён."],
      false,
    ],
    ["off", { ...base }, ["film.mkv — 5,0 ГБ.", "Большие файлы по ссылке на этом сервере выключены или сервер ещё не обновлён."], false],
    ["allowed", { ...base, allowed: true, relay: true, maxMB: 100 }, ["film.mkv — 5,0 ГБ. Сервер принимает файлы до 100 МБ.", open], true],
    [
      "one old app, no relay",
      { ...base, allowed: true, old: ["boris"] },
      [
        "film.mkv — 5,0 ГБ.",
        open,
        "У boris старая версия Velmora: увидит текст вместо кнопки, пока не обновится.",
        "Передача через сервер выключена: скачать смогут только устройства в одной сети с вами.",
      ],
      true,
    ],
    [
      "four old apps",
      { ...base, allowed: true, relay: true, old: ["a", "b", "c", "d"] },
      ["film.mkv — 5,0 ГБ.", open, "У a, b, c и ещё 1 старая версия Velmora: увидят текст вместо кнопки, пока не обновятся."],
      true,
    ],
  ])("%s", (_name, check, lines, canSend) => {
    expect(dialogLines(check)).toEqual({ lines, canSend });
  });
});
